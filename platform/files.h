#pragma once
// Whole-file writes that never leave a half-written file: the bytes go to a temporary file beside
// the target, are flushed to the disk, and the temporary file is renamed over the target.

#include "base/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace orv::platform {

// Replaces `target` with exactly `bytes`; a reader, or the program after a crash, finds either
// the old file or the new one. The folder must exist. The temporary name is unique per process
// and call, so two programs writing one target never share a temporary file.
Result<void> write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes);
Result<void> write_atomic(const std::filesystem::path& target, std::string_view text);

// A plain write: creates or truncates `path` and writes `bytes`; the error is the system's text.
Result<void> write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The first bytes of a file and its whole length, read without loading the rest.
struct FileHead {
    std::vector<uint8_t> bytes; // at most max_bytes
    uint64_t size = 0;
};
// On failure the error's text is the system's; `missing` tells a file that does not exist.
Result<FileHead> read_file_head(const std::filesystem::path& path, size_t max_bytes,
                                bool* missing = nullptr);

// The temporary path of one write: the target's name with ".{pid}-{n}.tmp" appended.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// As write_atomic, calling `before_rename` once the temporary file is complete and on the disk.
// Tests use it to stop a writer at that point.
Result<void>
write_atomic_with(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  const std::function<void(const std::filesystem::path&)>& before_rename);

} // namespace orv::platform
