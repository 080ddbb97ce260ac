#pragma once
// Process ids for tests of files that name their writer.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {

// The id of a child process that has ended and been reaped: no process runs under it.
inline pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace orv::test
