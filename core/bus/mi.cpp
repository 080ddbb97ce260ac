// MIPS interface: mode, version, interrupt and mask registers.

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

namespace orv {

namespace {

constexpr uint32_t MI_VERSION = 0x02020102;

// Bit `bit` of `reg` is set by `set` in v, else cleared by `clear` in v.
void set_or_clear(uint32_t& reg, uint32_t v, uint32_t clear, uint32_t set, uint32_t bit) {
    if (v & set) {
        reg |= bit;
    } else if (v & clear) {
        reg &= ~bit;
    }
}

void write_mode(Bus& bus, uint32_t v) {
    uint32_t& mode = bus.mi.mode;
    mode = (mode & ~0x7Fu) | (v & 0x7F); // init length
    set_or_clear(mode, v, 1u << 7, 1u << 8, MI_MODE_INIT);
    set_or_clear(mode, v, 1u << 9, 1u << 10, MI_MODE_EBUS_TEST);
    set_or_clear(mode, v, 1u << 12, 1u << 13, MI_MODE_RDRAM_REG);
    if (v & (1u << 11)) bus.mi.intr &= ~MI_INTR_DP;
}

void write_mask(Bus& bus, uint32_t v) {
    if ((v & 0xFFF) == 0) return;
    for (uint32_t i = 0; i < 6; ++i)
        set_or_clear(bus.mi.mask, v, 1u << (2 * i), 1u << (2 * i + 1), 1u << i);
}

} // namespace

uint32_t mi_read(const Bus& bus, uint32_t addr) {
    switch (addr & 0xF) {
    case 0x0: return bus.mi.mode & 0x3FF;
    case 0x4: return MI_VERSION;
    case 0x8: return bus.mi.intr;
    default: return bus.mi.mask;
    }
}

void mi_write(Bus& bus, uint32_t addr, uint32_t value) {
    switch (addr & 0xF) {
    case 0x0: write_mode(bus, value); break;
    case 0xC: write_mask(bus, value); break;
    default: break; // MI_VERSION and MI_INTR are read-only
    }
}

} // namespace orv
