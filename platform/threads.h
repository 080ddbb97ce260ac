#pragma once
// Naming the calling thread, as debuggers and `top -H` show it (at most 15 bytes are kept).

namespace orv::platform {

void name_this_thread(const char* name);

} // namespace orv::platform
