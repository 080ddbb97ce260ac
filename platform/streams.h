#pragma once
// Standard output and error as message streams whose writes never fail: a line that cannot be
// written (a full disk, a closed pipe, a terminal that hung up) is dropped, so printing a
// message never throws and never ends the program.

#include <cstdio>

namespace orv::platform {

enum class StandardStream { Output, Error };

// Puts a message stream over the same descriptor in the place of `stdout` or `stderr`, which
// every later print reaches (this program's, other threads', libraries'). Standard error stays
// unbuffered, standard output is line-buffered. A closed descriptor, or one open for reading
// only, is opened on /dev/null first. Call it before any other thread starts.
void drop_failed_writes(StandardStream which);

// A closed standard output is held by /dev/null opened for reading: no file opened later takes
// its number and receives what is printed, and a print still fails (EBADF) as on the closed
// descriptor. Call it first thing, before any file is opened.
void hold_closed_output();

// A stream writing to `fd` that reports every write as done and drops what the descriptor
// refuses; errno is kept, and a closed pipe raises no SIGPIPE. Closing it leaves `fd` open.
std::FILE* open_message_stream(int fd);

} // namespace orv::platform
