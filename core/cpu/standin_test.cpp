// Temporary stand-ins so that the CPU tests link before the physical bus and the FPU land.
// Remove each part when the real definition is merged.

#include "core/bus/bus.h"
#include "core/cpu/cpu.h"

namespace orv {

Bus::Bus(RomImage rom_image, bool expansion_pak)
    : rdram(expansion_pak ? 0x800000 : 0x400000), rom(std::move(rom_image)), rdp(rdram.size()) {}

uint64_t Bus::read(uint32_t addr, uint8_t size) {
    if (addr >= 0x04000000 && addr < 0x05000000) {
        stall_cycles += 22;
        uint64_t v = 0;
        for (uint32_t i = 0; i < size; i++) v = (v << 8) | sp.mem[(addr + i) & 0x1FFF];
        return v;
    }
    if (uint64_t{addr} + size > rdram.size()) return 0;
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; i++) v = (v << 8) | rdram[addr + i];
    return v;
}

void Bus::write(uint32_t addr, uint64_t value, uint8_t size) {
    if (addr >= 0x04000000 && addr < 0x05000000) {
        for (uint32_t i = 0; i < size; i++)
            sp.mem[(addr + i) & 0x1FFF] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
        return;
    }
    if (uint64_t{addr} + size > rdram.size()) return;
    for (uint32_t i = 0; i < size; i++)
        rdram[addr + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

void Bus::run_events() {
    next_event = UINT64_MAX;
}

void Cpu::execute_cop1(Bus&, uint32_t) {}

} // namespace orv
