#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace orv {

struct CartLatch {
    uint32_t value = 0;
    uint64_t until = 0;
};

struct Pi {
    uint32_t dram_addr = 0;
    uint32_t cart_addr = 0;
    std::array<uint32_t, 8> domain{}; // PI_BSD_DOM1_LAT .. PI_BSD_DOM2_RLS
    uint64_t dma_end = 0;
    std::optional<CartLatch> latch; // the cartridge bus latch
};

} // namespace orv
