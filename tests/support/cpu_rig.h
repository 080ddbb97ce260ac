#pragma once
// A CPU on a bus with flat RDRAM, for running small test programs through Cpu::step.

#include "core/bus/bus.h"
#include "core/cpu/cpu.h"
#include "tests/support/cart.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orv {

struct CpuRig {
    Bus bus;
    Cpu cpu;

    // Kernel mode with EXL, ERL and BEV clear; no event pending.
    CpuRig() : bus(test::CartBuilder(RomImage::MIN_SIZE).image(), false) {
        bus.rdram_flat = true;
        bus.next_event = UINT64_MAX;
        cpu.cold_reset();
        cpu.cop0.status = 0;
    }

    void write32(uint32_t paddr, uint32_t v) {
        for (int i = 0; i < 4; i++) bus.rdram[paddr + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    uint32_t read32(uint32_t paddr) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = (v << 8) | bus.rdram[paddr + i];
        return v;
    }
    void write64(uint32_t paddr, uint64_t v) {
        write32(paddr, static_cast<uint32_t>(v >> 32));
        write32(paddr + 4, static_cast<uint32_t>(v));
    }
    uint64_t read64(uint32_t paddr) const {
        return (uint64_t{read32(paddr)} << 32) | read32(paddr + 4);
    }

    // Places words at a physical address.
    void load(uint32_t paddr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            write32(paddr, w);
            paddr += 4;
        }
    }
    // Places the words at a physical address and points the CPU at them through KSEG0.
    void program(uint32_t paddr, std::initializer_list<uint32_t> words) {
        load(paddr, words);
        jump(0xFFFFFFFF80000000ull | paddr);
    }
    void jump(uint64_t vaddr) {
        cpu.pc = vaddr;
        cpu.next_pc = vaddr + 4;
        cpu.next_is_delay_slot = false;
    }
    void run(int steps) {
        for (int i = 0; i < steps; i++) cpu.step(bus);
    }
    uint32_t exc_code() const { return static_cast<uint32_t>(cpu.cop0.cause >> 2) & 31; }
};

} // namespace orv
