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
#include <thread>

#include <unistd.h>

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

// What a run wrote into the pipe it was given as standard output and to standard error.
struct PipeCaptured {
    Result<void> result;
    std::string pipe, err;
};

// Runs `run(out, out_path, err)` with `out` writing to a pipe that a thread drains, `out_path`
// the name that leads to that pipe (/proc/self/fd/N, as /dev/stdout does), and `err` in memory.
template <typename F> PipeCaptured capture_through_pipe(F&& run) {
    PipeCaptured r;
    int ends[2];
    if (::pipe(ends) != 0) return {Error("pipe"), {}, {}};
    std::thread reader([&r, from = ends[0]] {
        char buf[65536];
        ssize_t n = 0;
        while ((n = ::read(from, buf, sizeof buf)) > 0) r.pipe.append(buf, size_t(n));
    });
    std::FILE* out = ::fdopen(ends[1], "w");
    char* err_buf = nullptr;
    size_t err_len = 0;
    std::FILE* err = open_memstream(&err_buf, &err_len);
    r.result = run(out, std::filesystem::path("/proc/self/fd") / std::to_string(ends[1]), err);
    std::fclose(out);
    std::fclose(err);
    r.err.assign(err_buf, err_len);
    std::free(err_buf);
    reader.join();
    ::close(ends[0]);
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
