#pragma once
// Runs something that prints to a FILE* and keeps what it printed.

#include "base/error.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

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

// The text with every number's integer digits shown as "N" and each decimal as "d", so that a
// line's format can be compared without its measured values.
inline std::string shape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
            continue;
        }
        const bool decimals = i > 0 && text[i - 1] == '.';
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (decimals) out += 'd';
            ++i;
        }
        if (!decimals) out += 'N';
    }
    return out;
}

} // namespace orv::test
