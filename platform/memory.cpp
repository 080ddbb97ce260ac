#include "platform/memory.h"

#include <malloc.h>

namespace orv::platform {

bool keep_freed_memory() {
    // Fixed values also stop the allocator's own adjustment of them.
    const bool heap = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    const bool kept = mallopt(M_TRIM_THRESHOLD, 128 << 20) == 1;
    return heap && kept;
}

void give_back_freed_memory() {
    ::malloc_trim(0);
}

} // namespace orv::platform
