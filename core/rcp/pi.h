#pragma once
#include "core/saved.h"

#include <array>
#include <cstdint>
#include <optional>

namespace orv {

constexpr uint32_t PI_REGS_BASE = 0x04600000; // physical address of the PI registers

struct CartLatch {
    uint32_t value = 0;
    uint64_t until = 0;
};

struct Pi {
    uint32_t dram_addr = 0;
    uint32_t cart_addr = 0;
    std::array<uint32_t, 8> domain{}; // PI_BSD_DOM1_LAT .. PI_BSD_DOM2_RLS
    uint64_t dma_end = 0;
    std::optional<CartLatch> latch; // the cartridge bus latch
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<CartLatch> L> void visit(V& v, L& l) {
    v(l.value);
    v(l.until);
}

template <class V, StateRecord<Pi> P> void visit(V& v, P& p) {
    v.masked(p.dram_addr, 0xFFFFFF, "a 24-bit PI_DRAM_ADDR");
    v(p.cart_addr);
    for (auto& d : p.domain) v.masked(d, 0xFF, "an 8-bit PI domain setting");
    v(p.dma_end);
    v(p.latch);
}

} // namespace orv
