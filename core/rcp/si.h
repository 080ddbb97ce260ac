#pragma once
#include <cstdint>

namespace orv {

struct Si {
    uint32_t dram_addr = 0;
    uint64_t dma_end = 0;
};

} // namespace orv
