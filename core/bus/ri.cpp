// RDRAM interface registers: stored and read back as they are.

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

namespace orv {

uint32_t ri_read(const Bus& bus, uint32_t addr) {
    return bus.ri.regs[(addr & 0x1C) >> 2];
}

void ri_write(Bus& bus, uint32_t addr, uint32_t value) {
    bus.ri.regs[(addr & 0x1C) >> 2] = value;
}

} // namespace orv
