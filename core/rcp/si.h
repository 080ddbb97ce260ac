/*
 * Keeps the SI's DRAM address and DMA end cycle, saved with the address masked to even 24 bits.
 */
#pragma once
#include "core/saved.h"

#include <cstdint>

namespace orv {

struct Si {
    uint32_t dram_addr = 0;
    uint64_t dma_end = 0;
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<Si> S> void visit(V& v, S& s) {
    v.masked(s.dram_addr, 0xFFFFFE, "a 24-bit SI_DRAM_ADDR");
    v(s.dma_end);
}

} // namespace orv
