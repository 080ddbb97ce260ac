#include "platform/streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace orv::platform {

namespace {

// Writes all of `size` bytes or gives up at the first error. SIGPIPE is held back in this
// thread while writing; one the write itself raised is taken away again.
void write_or_drop(int fd, const char* data, size_t size) {
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    bool broken_pipe = false;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            broken_pipe = n < 0 && errno == EPIPE;
            break;
        }
    }
    if (broken_pipe && !was_pending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ssize_t cookie_write(void* cookie, const char* data, size_t size) {
    const int saved = errno;
    write_or_drop(int(reinterpret_cast<intptr_t>(cookie)), data, size);
    errno = saved;
    return ssize_t(size);
}

// Puts /dev/null, opened with `mode`, on `fd`.
void put_null(int fd, int mode) {
    const int null = ::open("/dev/null", mode);
    if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
}

} // namespace

std::FILE* open_message_stream(int fd) {
    cookie_io_functions_t io{};
    io.write = cookie_write;
    return fopencookie(reinterpret_cast<void*>(intptr_t(fd)), "w", io);
}

void drop_failed_writes(StandardStream which) {
    std::FILE*& stream = which == StandardStream::Output ? stdout : stderr;
    const int fd = which == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    // A closed descriptor gets /dev/null, so that no file the program opens later takes its
    // number and receives the messages; so does a closed standard output's holder, which would
    // refuse the writes of the programs the desktop starts.
    const int flags = ::fcntl(fd, F_GETFL);
    if ((flags < 0 && errno == EBADF) || (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)) {
        put_null(fd, O_WRONLY);
    }
    std::FILE* replacement = open_message_stream(fd);
    if (!replacement) return;
    std::setvbuf(replacement, nullptr, which == StandardStream::Output ? _IOLBF : _IONBF, 0);
    // Whatever the old stream still holds goes first; it stays open (closing it would close
    // the descriptor), unused from now on.
    std::fflush(stream);
    std::clearerr(stream);
    stream = replacement;
}

void hold_closed_output() {
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) put_null(STDOUT_FILENO, O_RDONLY);
}

} // namespace orv::platform
