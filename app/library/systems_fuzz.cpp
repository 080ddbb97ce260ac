// libFuzzer target for the systems file reader (built with ORVINTALE_FUZZ under clang).

#include "app/file_checks.h"
#include "base/fuzz_start.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Both seed sets from file_checks go into the corpus before default_max_len sees the arguments.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    orv::fuzz::add_seeds(
        *argc, *argv, {orv::file_checks::systems_seeds(), orv::file_checks::systems_form_seeds()});
    orv::fuzz::default_max_len(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string failure = orv::file_checks::systems_case(bytes);
    // The form check runs only when the general check passed, so the first failure found is the
    // one reported.
    if (failure.empty()) failure = orv::file_checks::systems_form_case(bytes);
    if (!failure.empty()) {
        std::fprintf(stderr, "systems_fuzz: %s\n", failure.c_str());
        // Aborting on any failure message turns it into a crash that the fuzzer records with its
        // input.
        std::abort();
    }
    return 0;
}
