#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orv::platform {

uint32_t process_id() {
    return uint32_t(getpid());
}

void ignore_file_size_signal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

void ignore_broken_pipe_signal() {
    ::signal(SIGPIPE, SIG_IGN);
}

namespace {

std::atomic<bool> hung_up{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_hangup(int) {
    hung_up.store(true, std::memory_order_relaxed);
}

} // namespace

void close_on_hangup() {
    struct sigaction current {};
    if (::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_hangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
}

bool hangup_requested() {
    return hung_up.load(std::memory_order_relaxed);
}

Result<void> start_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program started gets the default file-size and broken-pipe signals back, whatever this
    // one ignores.
    // (The hang-up handler goes back to the default at exec by itself; a hang-up ignored by
    // whoever started this program stays ignored for its children too.)
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int rc = posix_spawnp(&child, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Error::format("starting {}: {}", program, std::strerror(rc));
    // A detached waiter reaps the child whenever it ends; the caller never waits for it.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

} // namespace orv::platform
