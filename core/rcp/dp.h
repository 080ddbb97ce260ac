#pragma once
#include <cstdint>

namespace orv {

struct Dp {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t current = 0;
    uint32_t status = 0;
    uint64_t clock_base = 0; // cycle count at which DPC_CLOCK was last cleared
};

} // namespace orv
