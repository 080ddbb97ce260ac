// libFuzzer target for the settings file reader (built with ORVINTALE_FUZZ under clang).

#include "app/file_checks.h"
#include "base/fuzz_start.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Seeds the fuzzer with the settings check's sample files and sets a default input length. Each
// input then goes to the settings check, and any failure it reports is printed and ends in abort,
// so libFuzzer records that input as a crash.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    orv::fuzz::add_seeds(*argc, *argv, {orv::file_checks::settings_seeds()});
    orv::fuzz::default_max_len(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure =
        orv::file_checks::settings_case({reinterpret_cast<const char*>(data), size});
    if (!failure.empty()) {
        std::fprintf(stderr, "settings_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
