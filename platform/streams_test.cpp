#include "platform/streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace orv::platform {
namespace {

// Descriptors a message stream can meet: a full disk, a pipe whose reader is gone, a descriptor
// that cannot be written at all. Every print returns normally, errno is untouched, the stream
// shows no error, and the program goes on.
TEST(MessageStream, DropsWhatCannotBeWritten) {
    struct Case {
        const char* name;
        int (*open)(); // a descriptor for writing
    };
    const Case cases[] = {
        {"full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
        {"closed pipe",
         [] {
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
             ::close(ends[0]);
             return ends[1];
         }},
        {"read-only", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.open();
        ASSERT_GE(fd, 0);
        std::FILE* f = open_message_stream(fd);
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        errno = 12345;
        EXPECT_NO_THROW(fmt::print(f, "warning: {}\n", std::string(100000, 'x')));
        EXPECT_NO_THROW(fmt::print(f, "a short line\n"));
        EXPECT_EQ(errno, 12345);
        EXPECT_EQ(std::fflush(f), 0);
        EXPECT_EQ(std::ferror(f), 0);
        std::fclose(f);
        // The descriptor is the caller's: still open after the stream is closed.
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
        ::close(fd);
    }
    // No SIGPIPE was left pending for this thread either.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A closed standard error is taken by /dev/null, so a file opened later never receives the
// messages; and printing to it never throws.
TEST(MessageStreamDeathTest, ClosedStandardErrorKeepsItsNumber) {
    EXPECT_EXIT(
        {
            ::close(STDERR_FILENO);
            drop_failed_writes(StandardStream::Error);
            const int file = ::open("/dev/zero", O_RDONLY);
            fmt::print(stderr, "warning: not for the file\n");
            std::_Exit(file != STDERR_FILENO ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A closed standard output is held by a descriptor that refuses writes: a file opened later does
// not take its number, and a print fails as on the closed descriptor. The desktop's message
// stream puts a writable /dev/null there instead, for the programs it starts.
TEST(MessageStreamDeathTest, ClosedStandardOutputKeepsItsNumber) {
    EXPECT_EXIT(
        {
            ::close(STDOUT_FILENO);
            hold_closed_output();
            const int file = ::open("/dev/zero", O_RDONLY);
            fmt::print(stdout, "1 frames\n");
            errno = 0;
            const bool refused = std::fflush(stdout) == EOF && errno == EBADF;
            drop_failed_writes(StandardStream::Output);
            const bool writable = (::fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY;
            std::_Exit(file != STDOUT_FILENO && refused && writable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What can be written arrives whole and in order.
TEST(MessageStream, PassesWhatCanBeWritten) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::FILE* f = open_message_stream(ends[1]);
    ASSERT_NE(f, nullptr);
    const std::string long_line(20000, 'y');
    fmt::print(f, "window: 1280x800\n");
    fmt::print(f, "{}\n", long_line);
    fmt::print(f, "done\n");
    std::fclose(f);
    ::close(ends[1]);
    std::string received;
    char buf[8192];
    ssize_t n = 0;
    while ((n = ::read(ends[0], buf, sizeof buf)) > 0) received.append(buf, size_t(n));
    ::close(ends[0]);
    EXPECT_EQ(received, "window: 1280x800\n" + long_line + "\ndone\n");
}

} // namespace
} // namespace orv::platform
