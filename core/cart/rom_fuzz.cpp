// libFuzzer target for the cartridge loader, plain files and zip archives (built with
// ORVINTALE_FUZZ under clang). A case is a mode byte and a file; see rom_fuzz.h.

#include "core/cart/rom_fuzz.h"
#include "base/fuzz_start.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::vector<std::string> seeds;
    for (const std::vector<uint8_t>& s : orv::rom_fuzz::seeds())
        seeds.emplace_back(s.begin(), s.end());
    orv::fuzz::add_seeds(*argc, *argv, {seeds});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = orv::rom_fuzz::run_case(std::span<const uint8_t>(data, size));
    if (!failure.empty()) {
        std::fprintf(stderr, "rom_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
