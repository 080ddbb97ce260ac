#pragma once
// The running process and the programs it starts.

#include "base/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform {

uint32_t process_id();

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG like any other write error,
// instead of ending the program with SIGXFSZ. Programs started later get the default back.
void ignore_file_size_signal();

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE like any other write
// error, instead of ending the program with SIGPIPE. Programs started later get the default back.
void ignore_broken_pipe_signal();

// Makes a hang-up (the terminal that started the program was closed) a request to close, as
// the window system makes of SIGTERM: `hangup_requested` turns true and stays so. A hang-up
// ignored when the program started (nohup) stays ignored.
void close_on_hangup();
bool hangup_requested();

// Starts `program` (looked up in PATH) with `args`, each passed as one argument, never through a
// shell. The child is reaped when it ends, so none is left behind as a zombie. Errors read
// "starting {program}: {reason}".
Result<void> start_program(const std::string& program, const std::vector<std::string>& args);

} // namespace orv::platform
