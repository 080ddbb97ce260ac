#pragma once
// The runs that start-up hands the command line to.

#include "core/base/error.h"
#include "frontend/cli.h"

namespace orv {

// Runs a cartridge without a window for --frames fields and prints the frame hash.
Result<void> run_headless(const Cli& cli);

// Runs --bench fields as fast as possible and prints the speed summary.
Result<void> run_bench(const Cli& cli);

} // namespace orv
