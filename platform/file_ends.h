#pragma once
// A file's first and last few bytes, its length and its modification time, read without the
// middle: enough to tell what a large file is and when it was written.

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace orv::platform {

struct FileEnds {
    std::vector<uint8_t> head; // at most the bytes asked for, fewer in a shorter file
    std::vector<uint8_t> tail; // the last bytes, at most the count asked for
    uint64_t size = 0;
    int64_t modified_ns = 0; // nanoseconds since 1970-01-01 UTC
};

// On failure the error's text is the system's, or "not a regular file" for a pipe, device or
// socket (never waited on); `missing` tells a file that does not exist.
Result<FileEnds> read_file_ends(const std::filesystem::path& path, size_t head_bytes,
                                size_t tail_bytes, bool* missing = nullptr);

} // namespace orv::platform
