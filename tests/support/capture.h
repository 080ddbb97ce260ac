#pragma once
// Runs something that prints to a FILE* and keeps what it printed.

#include "core/base/error.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orv::test {

struct Captured {
    Result<void> result;
    std::string out;
};

template <typename F> Captured capture_output(F&& run) {
    Captured r;
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    r.result = run(out);
    std::fclose(out);
    r.out.assign(buf, len);
    std::free(buf);
    return r;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace orv::test
