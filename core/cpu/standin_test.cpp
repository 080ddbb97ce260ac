// Temporary stand-ins so that the CPU tests link before the RCP registers, the joybus and the
// event handler land. Remove each one when the real definition is merged.

#include "core/bus/bus.h"
#include "core/cpu/cpu.h"

namespace orv {

uint32_t Bus::read_rcp(uint32_t addr) {
    if (addr >= 0x04040000) return 0;
    const uint8_t* p = &sp.mem[addr & 0x1FFC];
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Bus::write_rcp(uint32_t addr, uint32_t value) {
    if (addr >= 0x04040000) return;
    for (int i = 0; i < 4; i++) sp.mem[(addr & 0x1FFC) + i] = uint8_t(value >> (24 - 8 * i));
}

void Bus::run_events() {
    next_event = UINT64_MAX;
}

} // namespace orv
