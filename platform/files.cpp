#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {

namespace {

Error os_error(int err) {
    return Error(std::strerror(err));
}

// Closes a descriptor on every path out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the error close() found (a delayed write error on some filesystems).
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

int write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

int fsync_retry(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Writes and flushes the temporary file; 0 or the errno of the step that failed.
int write_temp(const std::filesystem::path& temp, std::span<const uint8_t> bytes) {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return errno;
    if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return err;
    if (int err = fsync_retry(fd.get())) return err;
    return fd.close();
}

// Makes the rename itself durable. Filesystems that cannot sync a folder say EINVAL; that is no
// failure of the write.
int sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    int err = fsync_retry(fd.get());
    return err == EINVAL ? 0 : err;
}

} // namespace

Result<void> write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return os_error(errno);
    if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return os_error(err);
    if (int err = fd.close()) return os_error(err);
    return {};
}

Result<FileHead> read_file_head(const std::filesystem::path& path, size_t max_bytes,
                                bool* missing) {
    if (missing) *missing = false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (missing) *missing = errno == ENOENT;
        return os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    FileHead head;
    head.size = static_cast<uint64_t>(st.st_size);
    head.bytes.resize(static_cast<size_t>(std::min<uint64_t>(head.size, max_bytes)));
    size_t got = 0;
    while (got < head.bytes.size()) {
        ssize_t r = ::read(fd.get(), head.bytes.data() + got, head.bytes.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (r == 0) break; // the file shrank meanwhile
        got += static_cast<size_t>(r);
    }
    head.bytes.resize(got);
    return head;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    static std::atomic<uint64_t> serial{0};
    uint64_t n = serial.fetch_add(1, std::memory_order_relaxed);
    std::filesystem::path temp = target;
    temp += fmt::format(".{}-{}.tmp", ::getpid(), n);
    return temp;
}

Result<void>
write_atomic_with(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  const std::function<void(const std::filesystem::path&)>& before_rename) {
    std::filesystem::path temp = atomic_temp_path(target);
    if (int err = write_temp(temp, bytes)) {
        ::unlink(temp.c_str());
        return os_error(err).context(fmt::format("writing {}", temp.string()));
    }
    if (before_rename) before_rename(temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return os_error(err).context(
            fmt::format("renaming {} -> {}", temp.string(), target.string()));
    }
    std::filesystem::path folder = target.parent_path();
    if (int err = sync_folder(folder)) {
        return os_error(err).context(
            fmt::format("syncing {}", folder.empty() ? std::string(".") : folder.string()));
    }
    return {};
}

Result<void> write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    return write_atomic_with(target, bytes, nullptr);
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view text) {
    return write_atomic_with(target, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                             nullptr);
}

} // namespace orv::platform
