#pragma once
// The desktop program: start-up, the run loop and the orderly shut-down.

#include "base/error.h"
#include "frontend/cli.h"

#include <cstdio>

namespace orv {

// Runs the desktop program until its window is closed or it is asked to quit. Errors: the
// window cannot be created, or an update or draw failed (the shut-down steps that keep data
// still run).
Result<void> run_desktop(const Cli& cli);

} // namespace orv
