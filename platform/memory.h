#pragma once
// How the process's allocator hands back memory.

namespace orv::platform {

// Blocks of up to 32 MB come from the heap, and up to 128 MB of freed memory stays with the
// process. A buffer of the same size allocated again (a state file, a machine's RDRAM on a
// load) then finds its pages already there instead of faulting every page in anew, which on a
// busy virtual machine costs tens of milliseconds per load. False when the allocator refused.
bool keep_freed_memory();

// Hands the freed memory of every thread's heap back to the system now, whatever the settings
// above keep. For the end of a large piece of work that will not come again soon.
void give_back_freed_memory();

} // namespace orv::platform
