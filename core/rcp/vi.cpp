// Video interface registers. The line counter in VI_V_CURRENT is kept by the field loop.

#include "core/bus/bus.h"
#include "core/rcp/blocks.h"

namespace orv {

namespace {
constexpr uint32_t VI_REGS_END = 0x38;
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
