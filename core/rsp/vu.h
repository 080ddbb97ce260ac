#pragma once
// The RSP's vector unit (COP2): registers, accumulators, flags and divide state.

#include "core/saved.h"

#include <array>
#include <cstdint>

namespace orv {

struct VectorUnit {
    // LWC2 and SWC2: one vector load or store form between DMEM (4096 bytes) and the
    // registers. `base` is the value of the instruction's base register.
    void load(const uint8_t* dmem, uint32_t word, uint32_t base);
    void store(uint8_t* dmem, uint32_t word, uint32_t base) const;

    std::array<std::array<uint16_t, 8>, 32> regs{}; // lane i = element i
    std::array<uint32_t, 8> acc_low{}; // accumulator bits 0-31 (middle slice high, low slice low)
    std::array<int32_t, 8> acc_high{}; // accumulator bits 32-47, sign-extended
    uint16_t vco = 0;
    uint16_t vcc = 0;
    uint8_t vce = 0;
    uint16_t div_in = 0;
    uint16_t div_out = 0;
    bool div_in_loaded = false;

    void execute(uint32_t word);
    void execute_generic(uint32_t word);
    void reciprocal(uint32_t word);
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<VectorUnit> U> void visit(V& v, U& u) {
    v(u.regs);
    v(u.acc_low);
    v(u.acc_high);
    v(u.vco);
    v(u.vcc);
    v(u.vce);
    v(u.div_in);
    v(u.div_out);
    v(u.div_in_loaded);
}

} // namespace orv
