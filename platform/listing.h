#pragma once
// Reading a folder's own entries (not recursively) with each file's size and last-write time,
// links never followed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orv::platform {

struct FileStat {
    uint64_t size = 0;
    int64_t mtime = 0; // whole seconds since 1970-01-01 UTC; 0 for earlier times
};

// The size and time of the regular file at `path`, judged without following a link at its name.
std::optional<FileStat> regular_file_stat(const std::filesystem::path& path);

class FolderListing {
  public:
    // None when the folder cannot be opened (missing, not a folder, no access, empty path).
    static std::optional<FolderListing> open(const std::filesystem::path& folder);

    FolderListing(FolderListing&&) noexcept;
    FolderListing& operator=(FolderListing&&) noexcept;
    ~FolderListing();

    // The next entry's name ("." and ".." left out); none at the end of the listing or when
    // reading it failed (failed() tells which).
    std::optional<std::string> next_name();
    bool failed() const { return failed_; }

    // Size and time of an entry of this folder when it is a regular file, judged without
    // following a link; none for folders, links, devices, and entries gone since.
    std::optional<FileStat> regular_file(const std::string& name) const;

  private:
    struct Dir;
    explicit FolderListing(std::unique_ptr<Dir> dir);
    std::unique_ptr<Dir> dir_;
    bool failed_ = false;
};

} // namespace orv::platform
