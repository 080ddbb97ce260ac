#include "frontend/runs.h"

namespace orv {

Result<void> run_headless(const Cli&) {
    return Error("the headless run is not built yet");
}

Result<void> run_bench(const Cli&) {
    return Error("the bench run is not built yet");
}

} // namespace orv
