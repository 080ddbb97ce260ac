#pragma once
// Whole-file writes that never leave a half-written file: the bytes go to a temporary file beside
// the target, are flushed to the disk, and the temporary file is renamed over the target.

#include "base/error.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orv::platform {

// What an atomic write does with a symbolic link in the target's place.
enum class AtLink {
    Replace, // the link itself is replaced by the new file; what it pointed to is untouched
    Follow,  // the file the link leads to is replaced, in its own folder; the link stays
};

// Replaces `target` with exactly `bytes`; a reader, or the program after a crash, finds either
// the old file or the new one. The folder must exist. The temporary name is unique per process
// and call, so two programs writing one target never share a temporary file; temporaries of the
// target left by writers that are gone are removed first. A file replaced keeps its permission
// bits. A failed folder sync after the rename (the new file is in place) is only a warning on
// standard error.
Result<void> write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                          AtLink at_link = AtLink::Replace);
Result<void> write_atomic(const std::filesystem::path& target, std::string_view text,
                          AtLink at_link = AtLink::Replace);

// A whole output the user named on the command line, opened before the run that makes it. A
// regular file, or nothing, at the path is replaced atomically when written (through symbolic
// links, the file they lead to). A device, pipe or socket is never replaced: it is opened now
// and written to as a stream, and a pipe without a reader is the error "no reader" at once
// instead of a wait for one. Errors name the path and the step that failed: "creating",
// "opening" (a device or pipe), "writing" or "replacing" (the rename).
class OutputFile {
  public:
    static Result<OutputFile> open(const std::filesystem::path& path);
    // Writes the whole output; once.
    Result<void> write(std::span<const uint8_t> bytes);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();

  private:
    OutputFile() = default;
    Error failed(int err, std::string_view step) const;
    std::filesystem::path path_;
    int fd_ = -1; // the device or pipe
};

// Whether `path` leads to the pipe or regular file that `stream` writes to (as /dev/stdout does
// to standard output's); devices, such as a terminal, do not count.
bool same_output(const std::filesystem::path& path, std::FILE* stream);

// Whether `a` and `b` name one regular file (through links and second names), or, where neither
// exists yet, one place in one folder. Devices and pipes never count.
bool one_file(const std::filesystem::path& a, const std::filesystem::path& b);

// A plain write: creates or truncates `path` and writes `bytes`; the error is the system's text.
Result<void> write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The first bytes of a file and its whole length, read without loading the rest.
struct FileHead {
    std::vector<uint8_t> bytes; // at most max_bytes
    uint64_t size = 0;
};
// On failure the error's text is the system's, or "not a regular file" for a pipe, device or
// socket (never waited on); `missing` tells a file that does not exist.
Result<FileHead> read_file_head(const std::filesystem::path& path, size_t max_bytes,
                                bool* missing = nullptr);

// A file's first and last few bytes, its length and its modification time, read without the
// middle: enough to tell what a large file is and when it was written.
struct FileEnds {
    std::vector<uint8_t> head; // at most the bytes asked for, fewer in a shorter file
    std::vector<uint8_t> tail; // the last bytes, at most the count asked for
    uint64_t size = 0;
    int64_t modified_ns = 0; // nanoseconds since 1970-01-01 UTC
};
// Fails as read_file_head does.
Result<FileEnds> read_file_ends(const std::filesystem::path& path, size_t head_bytes,
                                size_t tail_bytes, bool* missing = nullptr);

// The temporary path of one write: the target's name with ".{pid}-{n}.tmp" appended. When that
// is longer than the folder takes (NAME_MAX, else 255 bytes), the name keeps its start and its
// last 16 bytes with "~" and a hash of the whole name between them, so that the temporary fits
// wherever the target fits and is still known as the target's.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Removes the temporaries ("NAME.{pid}-{n}.tmp") in `folder` whose writing process no longer
// runs; with `target_name`, only those of that file. Another running program's are kept, and so
// are this process's own. Returns how many were removed.
size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                std::string_view target_name = {});

// Whether a target's file name is one this program writes in a folder (for a shortened
// temporary name, its start and end joined).
using TargetFilter = std::function<bool(std::string_view)>;
// As remove_stale_temporaries, for the targets `ours` accepts: in a folder that is the player's,
// another program's temporaries of the same form are left alone.
size_t remove_stale_temporaries_if(const std::filesystem::path& folder, const TargetFilter& ours);
// The same for the one entry `name` of `folder` (met while listing it): true when removed.
bool remove_if_stale_temporary(const std::filesystem::path& folder, std::string_view name,
                               const TargetFilter& ours);

// Keeps the file at `from` under the name `to` without copying it (a second name for it, or a
// rename where the filesystem has no second names), so that a later atomic write of `from` leaves
// the old bytes at `to`. Anything already at `to`, a link included, is kept as it is: false.
// True when the file was kept; a missing `from` is an error, and so is a filesystem that can
// neither give a second name nor rename without replacing.
Result<bool> keep_aside(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` as a new file at `target`, whole or not at all, never replacing anything that has
// the name meanwhile (a link included): false when something has it. The folder must exist.
Result<bool> write_new_file(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// Whether `name` itself (a link there is not followed) is another name of the file at `file`.
bool is_other_name(const std::filesystem::path& name, const std::filesystem::path& file);

// What tells one file at a name from another put there since: the file itself (device and
// inode), its length and its modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0; // nanoseconds since 1970-01-01 UTC
    bool regular = false;    // a regular file, not a folder, pipe or device
    bool operator==(const FileIdentity&) const = default;
};
// The identity of what is at `path`, through links; none when nothing is there (a link that
// leads nowhere included). An error when that cannot be told (a folder on the way without
// access); the text is the system's.
Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path);

// The numbered names of a copy kept beside `file`: "{file}{ending}" for 1, then
// "{file}.{number}{ending}" ("Game.eep.bak", "Game.eep.2.bak").
std::filesystem::path numbered_name(const std::filesystem::path& file, int number,
                                    std::string_view ending);

// Where keep_under_free_name kept a file.
struct KeptUnder {
    std::filesystem::path path;
    bool new_name = true; // false: the file already had that name (kept by an earlier call)
};
// Keeps `file` (keep_aside) under the first of `name(1)`, `name(2)`, ... `name(most)` that is
// free, or that already is another name of it. Whatever else has one of the names stays as it
// is; all of them taken is an error.
Result<KeptUnder> keep_under_free_name(const std::filesystem::path& file,
                                       const std::function<std::filesystem::path(int)>& name,
                                       int most);

// As write_atomic, calling `before_rename` once the temporary file is complete and on the disk.
// Tests use it to stop a writer at that point.
Result<void>
write_atomic_with(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  const std::function<void(const std::filesystem::path&)>& before_rename,
                  AtLink at_link = AtLink::Replace);

} // namespace orv::platform
