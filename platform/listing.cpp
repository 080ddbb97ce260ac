/*
 * Lists a folder's entries with POSIX opendir and readdir, and stats files with fstatat without
 * following links. A FolderListing owns one directory stream through Dir, which closes it on
 * destruction. next_name walks that stream, while regular_file looks names up relative to the same
 * open folder through its descriptor rather than through the folder's path again.
 */
#include "platform/listing.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orv::platform {

struct FolderListing::Dir {
    DIR* handle = nullptr;
    ~Dir() {
        if (handle) ::closedir(handle);
    }
};

FolderListing::FolderListing(std::unique_ptr<Dir> dir) : dir_(std::move(dir)) {}
FolderListing::FolderListing(FolderListing&&) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&&) noexcept = default;
FolderListing::~FolderListing() = default;

std::optional<FolderListing> FolderListing::open(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    auto dir = std::make_unique<Dir>();
    dir->handle = ::opendir(folder.c_str());
    if (!dir->handle) return std::nullopt;
    return FolderListing(std::move(dir));
}

std::optional<std::string> FolderListing::next_name() {
    // After a read error, or on a moved-from object, every later call returns none.
    if (!dir_ || failed_) return std::nullopt;
    for (;;) {
        // readdir returns null both at the end and on error; only errno, cleared beforehand, tells
        // them apart.
        errno = 0;
        const dirent* e = ::readdir(dir_->handle);
        if (!e) {
            failed_ = errno != 0;
            return std::nullopt;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        return name;
    }
}

namespace {

std::optional<FileStat> regular_stat(int at, const char* path) {
    struct stat st {};
    if (::fstatat(at, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    FileStat out;
    // Negative sizes and times before 1970 become 0; fractions of a second are dropped.
    out.size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    out.mtime = st.st_mtim.tv_sec > 0 ? int64_t(st.st_mtim.tv_sec) : 0;
    return out;
}

} // namespace

std::optional<FileStat> regular_file_stat(const std::filesystem::path& path) {
    return regular_stat(AT_FDCWD, path.c_str());
}

std::optional<FileStat> FolderListing::regular_file(const std::string& name) const {
    if (!dir_) return std::nullopt;
    return regular_stat(::dirfd(dir_->handle), name.c_str());
}

} // namespace orv::platform
