// libFuzzer target for the index file reader (built with ORVINTALE_FUZZ under clang).

#include "app/file_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure =
        orv::file_checks::index_case({reinterpret_cast<const char*>(data), size});
    if (!failure.empty()) {
        std::fprintf(stderr, "index_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
