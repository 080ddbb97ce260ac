#pragma once
// The VI registers of a plain NTSC picture: 16-bit pixels (or `control`'s), 320 a row from
// `origin`, in the usual window (237 lines), scaled 1:1 across and one line a field line.

#include "core/rcp/vi.h"

#include <cstdint>

namespace orv::test {

inline void set_vi_320x240(Vi& vi, uint32_t origin, uint32_t control = 2) {
    auto& r = vi.regs;
    r[VI_CONTROL] = control;
    r[VI_ORIGIN] = origin;
    r[VI_WIDTH] = 320;
    r[VI_V_SYNC] = 525;
    r[VI_H_VIDEO] = 108 << 16 | 748;
    r[VI_V_VIDEO] = 37 << 16 | 517;
    r[VI_X_SCALE] = 0x200;
    r[VI_Y_SCALE] = 0x400;
}

} // namespace orv::test
