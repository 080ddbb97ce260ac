#pragma once
#include <array>
#include <cstdint>

namespace orv {

enum ViReg : uint32_t {
    VI_CONTROL = 0,
    VI_ORIGIN,
    VI_WIDTH,
    VI_V_INTR,
    VI_V_CURRENT,
    VI_BURST,
    VI_V_SYNC,
    VI_H_SYNC,
    VI_LEAP,
    VI_H_VIDEO,
    VI_V_VIDEO,
    VI_V_BURST,
    VI_X_SCALE,
    VI_Y_SCALE,
};

struct Vi {
    std::array<uint32_t, 14> regs{};
    // Line timing: the cycle of the next line event, its 16.16 fraction, the current field.
    uint64_t next_line = 0;
    uint32_t line_frac = 0;
    uint32_t field = 0;
};

} // namespace orv
