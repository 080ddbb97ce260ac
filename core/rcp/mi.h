/*
 * Holds the MI mode, pending-interrupt and interrupt-mask registers with their bit constants, and
 * the save-state visitor keeps each register only to its own width.
 */
#pragma once
#include "core/saved.h"

#include <cstdint>

namespace orv {

// MI_INTR bits.
constexpr uint32_t MI_INTR_SP = 0x01, MI_INTR_SI = 0x02, MI_INTR_AI = 0x04, MI_INTR_VI = 0x08,
                   MI_INTR_PI = 0x10, MI_INTR_DP = 0x20;

// MI_MODE bits.
constexpr uint32_t MI_MODE_INIT = 1u << 7, MI_MODE_EBUS_TEST = 1u << 8, MI_MODE_RDRAM_REG = 1u << 9;

struct Mi {
    uint32_t mode = 0;
    uint32_t intr = 0;
    uint32_t mask = 0;
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<Mi> M> void visit(V& v, M& m) {
    v.masked(m.mode, 0x3FF, "a 10-bit MI_MODE");
    // Six bits, one per MI_INTR flag, from SP at bit 0 to DP at bit 5.
    v.masked(m.intr, 0x3F, "a 6-bit MI_INTR");
    v.masked(m.mask, 0x3F, "a 6-bit MI_INTR_MASK");
}

} // namespace orv
