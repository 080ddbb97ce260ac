#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orv::platform {

uint32_t process_id() {
    return uint32_t(getpid());
}

Result<void> start_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int rc = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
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
