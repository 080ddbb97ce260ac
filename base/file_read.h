#pragma once
// Whole-file reads with a size cap: a file larger than the cap is refused before its size is
// allocated, and files whose size is not known up front (devices, pipes) are read only up to it.

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// The cap for the text files the program reads (input scripts, settings, the library index).
inline constexpr uint64_t TEXT_FILE_LIMIT = 16ull << 20;

struct CappedRead {
    std::vector<uint8_t> bytes;   // empty when too_large
    bool too_large = false;       // the source holds more than the cap; reading stopped there
    std::optional<uint64_t> size; // the size announced up front, unless reading proved it wrong
};

// Fills up to `n` bytes at `to` and returns how many it wrote, 0 at the end.
using ChunkReader = std::function<Result<size_t>(uint8_t* to, size_t n)>;

// Reads a source to its end, or until it has given more than `limit` bytes. `announced` is the
// size it claims (a regular file's size, an archive entry's declared size), if any: more than the
// limit is refused before reading; otherwise it is the buffer's first capacity. The buffer never
// grows past `limit`.
Result<CappedRead> read_capped(const ChunkReader& read, uint64_t limit,
                               std::optional<uint64_t> announced);

// Refuses a pipe, device or socket at `path` with "not a regular file", before anything opens it
// (opening a pipe would wait for a writer). A regular file, a folder or nothing passes.
Result<void> refuse_special_file(const std::filesystem::path& path);

// The whole file at `path` through read_capped, after refuse_special_file; a regular file
// announces its size. Errors are the system's error text alone.
Result<CappedRead> read_file_capped(const std::filesystem::path& path, uint64_t limit);

// A whole text file of at most TEXT_FILE_LIMIT bytes, as read_file_capped. Errors are the
// system's error text or "the file is larger than {} bytes", without the path.
Result<std::string> read_text_file(const std::filesystem::path& path);

} // namespace orv
