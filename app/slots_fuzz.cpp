// libFuzzer target for the slot-header reader (built with ORVINTALE_FUZZ under clang).
// A case is a file or a change to a valid one; see slots_fuzz.h.

#include "app/slots_fuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = orv::slots_fuzz::run_case(std::span<const uint8_t>(data, size));
    if (!failure.empty()) {
        std::fprintf(stderr, "slots_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
