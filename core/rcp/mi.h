#pragma once
#include <cstdint>

namespace orv {

// MI_INTR bits.
constexpr uint32_t MI_INTR_SP = 0x01, MI_INTR_SI = 0x02, MI_INTR_AI = 0x04, MI_INTR_VI = 0x08,
                   MI_INTR_PI = 0x10, MI_INTR_DP = 0x20;

struct Mi {
    uint32_t mode = 0;
    uint32_t intr = 0;
    uint32_t mask = 0;
};

} // namespace orv
