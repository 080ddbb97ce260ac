// libFuzzer target for the cartridge loader, plain files and zip archives (built with
// ORVINTALE_FUZZ under clang). A case is a mode byte and a file; see rom_fuzz.h.

#include "core/cart/rom_fuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = orv::rom_fuzz::run_case(std::span<const uint8_t>(data, size));
    if (!failure.empty()) {
        std::fprintf(stderr, "rom_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
