// The VI on the bus: its registers and the line events.

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

namespace orv {

namespace {
constexpr uint32_t VI_REGS_END = 0x38;
}

// Steps once for each line whose start time has been reached, so a large jump in now catches up
// several lines in one call. VI_V_CURRENT rises by 2 per line. Past VI_V_SYNC's low 10 bits (or
// the standard's default when those are 0) it wraps to the field number and sets field_done. The
// interrupt compare ignores bit 0.
void vi_lines(Bus& bus, uint64_t now) {
    Vi& vi = bus.vi;
    const VideoStandard standard = VideoStandard::from_region(bus.rom.header.region);
    while (now >= vi.next_line) {
        const uint64_t line = vi_line_length_fixed(vi.regs[VI_H_SYNC], standard);
        uint32_t& current = vi.regs[VI_V_CURRENT];
        current += 2;
        const uint32_t v_sync = vi.regs[VI_V_SYNC] & 0x3FF;
        if (current > (v_sync != 0 ? v_sync : standard.default_v_sync)) {
            bus.field_done = true;
            vi.field = (vi.regs[VI_CONTROL] & 0x40) ? 1 - vi.field : 0;
            current = vi.field;
        }
        if ((current & ~1u) == (vi.regs[VI_V_INTR] & 0x3FE)) bus.mi.intr |= MI_INTR_VI;
        // Line length is 16.16 fixed point: 0x18000 adds 1 to next_line and keeps 0x8000, so the
        // following line adds 2 with no remainder.
        const uint64_t t = line + vi.line_frac;
        vi.next_line += t >> 16;
        vi.line_frac = uint32_t(t & 0xFFFF);
    }
}

uint32_t vi_read(const Bus& bus, uint32_t addr) {
    uint32_t e = addr & 0xFFFFF;
    return e < VI_REGS_END ? bus.vi.regs[e >> 2] : 0;
}

void vi_write(Bus& bus, uint32_t addr, uint32_t value) {
    uint32_t e = addr & 0xFFFFF;
    if (e >= VI_REGS_END) return;
    if ((e >> 2) == VI_V_CURRENT) {
        bus.mi.intr &= ~MI_INTR_VI; // acknowledges the VI interrupt; the counter is not written
        return;
    }
    bus.vi.regs[e >> 2] = value;
}

} // namespace orv
