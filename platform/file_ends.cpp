/*
 * Opens the path without blocking and checks it with fstat, then reads the head from offset 0 and
 * the tail ending at the size fstat gave, each through read_at. The local Closer closes the
 * descriptor on every return. The size and the modification time both come from that single fstat,
 * so they describe the same moment.
 */
#include "platform/file_ends.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {

namespace {

Error os_error(int err) {
    return Error(std::strerror(err));
}

// Fills `out` from `at`; a file that shrank meanwhile leaves it shorter.
Result<void> read_at(int fd, std::vector<uint8_t>& out, uint64_t at) {
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::pread(fd, out.data() + got, out.size() - got, off_t(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        // A zero read is the end of the file. A file that shrank since fstat ends the loop here,
        // and the resize drops the slots that were never filled.
        if (r == 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return {};
}

} // namespace

Result<FileEnds> read_file_ends(const std::filesystem::path& path, size_t head_bytes,
                                size_t tail_bytes, bool* missing) {
    if (missing) *missing = false;
    // Not blocking: a pipe in the file's place must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only ENOENT counts as missing. Any other failure to open, such as a permission error,
        // leaves it false.
        if (missing) *missing = errno == ENOENT;
        return os_error(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    FileEnds ends;
    ends.size = uint64_t(st.st_size);
    ends.modified_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    ends.head.resize(size_t(std::min<uint64_t>(ends.size, head_bytes)));
    if (Result<void> r = read_at(fd, ends.head, 0); !r) return std::move(r).error();
    const uint64_t tail = std::min<uint64_t>(ends.size, tail_bytes);
    ends.tail.resize(size_t(tail));
    // The tail starts at size minus its count. Head and tail overlap when the file is shorter than
    // both together: 6 bytes read with 4 and 4 give "abcd" and "cdef".
    if (Result<void> r = read_at(fd, ends.tail, ends.size - tail); !r) return std::move(r).error();
    return ends;
}

} // namespace orv::platform
