// Serial interface: transfers of the 64 PIF RAM bytes to and from RDRAM.

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

namespace orv {

namespace {

// Serial interface registers. A write to 0x10 copies RDRAM into the 64 bytes of PIF RAM and has
// the bus parse them as commands. A write to 0x04 runs the joybus first and then copies PIF RAM
// out to RDRAM. Each transfer marks the SI busy for a fixed cycle count and moves the bus
// deadline.
constexpr uint64_t SI_DMA_CYCLES = 4500;

void start(Bus& bus) {
    bus.si.dma_end = bus.cycles + SI_DMA_CYCLES;
    bus.reschedule();
}

void pif_to_rdram(Bus& bus) {
    bus.run_joybus();
    for (uint32_t j = 0; j < PIF_RAM_SIZE; ++j)
        bus.write_rdram_byte(bus.si.dram_addr + j, bus.pif_ram[j]);
    start(bus);
}

void rdram_to_pif(Bus& bus) {
    for (uint32_t i = 0; i < PIF_RAM_SIZE; ++i)
        bus.pif_ram[i] = bus.read_rdram_byte(bus.si.dram_addr + i);
    bus.parse_pif_commands();
    start(bus);
}

} // namespace

uint32_t si_read(const Bus& bus, uint32_t addr) {
    switch (addr & 0xFFFFF) {
    case 0x00: return bus.si.dram_addr;
    // Only the SI interrupt bit passes the mask and is shifted to bit 12. Bit 0 means busy, and it
    // follows dma_end alone.
    case 0x18: return ((bus.mi.intr & MI_INTR_SI) << 11) | (bus.si.dma_end != 0 ? 1 : 0);
    default: return 0;
    }
}

void si_write(Bus& bus, uint32_t addr, uint32_t value) {
    switch (addr & 0xFFFFF) {
    case 0x00: bus.si.dram_addr = value & 0xFFFFFE; break;
    case 0x04: pif_to_rdram(bus); break; // SI_PIF_ADDR_RD64B; the address is not used
    case 0x10: rdram_to_pif(bus); break; // SI_PIF_ADDR_WR64B
    case 0x18: bus.mi.intr &= ~MI_INTR_SI; break;
    default: break;
    }
}

} // namespace orv
