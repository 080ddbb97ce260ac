#pragma once
// The video interface: its registers, the TV standards and the line timing.

#include "core/saved.h"

#include <array>
#include <cstdint>

namespace orv {

constexpr uint32_t VI_REGS_BASE = 0x04400000; // physical address of the VI registers

// The CPU clock every time in the machine is counted in.
constexpr uint64_t CPU_CLOCK = 93'750'000;
// The most CPU cycles one field runs: a field also ends here when the VI never wraps.
constexpr uint64_t FIELD_CYCLE_LIMIT = 3'750'000;

enum class VideoKind : uint8_t { Ntsc, Pal, Mpal };

struct VideoStandard {
    VideoKind kind;
    uint32_t tv_type;        // what the boot code finds in s4: 0 PAL, 1 NTSC, 2 MPAL
    uint64_t vi_clock;       // Hz
    uint32_t default_h_sync; // line length used when VI_H_SYNC's low 12 bits are 0
    uint32_t default_v_sync; // half-lines per field used when VI_V_SYNC's low 10 bits are 0

    // By the cartridge header's region letter.
    static VideoStandard from_region(uint8_t region);
};

// Line length in CPU cycles as 16.16 fixed point for a VI_H_SYNC value.
uint64_t vi_line_length_fixed(uint32_t h_sync, const VideoStandard& standard);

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

// Save-state field list (core/saved.h).
template <class V, StateRecord<Vi> I> void visit(V& v, I& vi) {
    v(vi.regs);
    v(vi.next_line);
    v.masked(vi.line_frac, 0xFFFF, "a 16-bit line fraction");
    v.at_most(vi.field, 1, "a field bit of 0 or 1");
}

} // namespace orv
