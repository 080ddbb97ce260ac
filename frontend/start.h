#pragma once
// Program start after pinning: the status line, the command line, and the one run it selects.

#include "base/error.h"
#include "frontend/cli.h"

#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace orv {

using RunFn = std::function<Result<void>(const Cli&)>;

struct Runs {
    RunFn bench;
    RunFn headless;
    RunFn desktop;
};

// Writes "orvintale: <status>" to `err`, parses `args` (the first is the program's path) with
// the version "1.0.0 (<status>)", and hands the result to the bench, headless or desktop run.
// Returns the exit code: 0 after help, version or a run that succeeded; 2 after a usage error or
// a run that failed (its error written to `err`), and 2 with "orvintale: <what>" when an exception
// other than a panic escapes (a failed allocation reads "out of memory"); a panic is rethrown.
int start_program(std::span<const std::string> args, const std::string& pin_status,
                  const Runs& runs, std::FILE* out, std::FILE* err);

} // namespace orv
