// libFuzzer target for the save-state decoder (built with ORVINTALE_FUZZ under clang).
// A case is a change to a base payload; see state_fuzz.h.

#include "core/state/state_fuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = orv::state_fuzz::run_case(std::span<const uint8_t>(data, size));
    if (!failure.empty()) {
        std::fprintf(stderr, "state_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
