#pragma once
#include "core/saved.h"

#include <cstdint>

namespace orv {

// DPC_STATUS bits.
constexpr uint32_t DPC_XBUS = 0x001, DPC_FREEZE = 0x002, DPC_FLUSH = 0x004, DPC_START_CLOCK = 0x008,
                   DPC_PIPE_BUSY = 0x020, DPC_CBUF_READY = 0x080, DPC_START_VALID = 0x400;

struct Dp {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t current = 0;
    uint32_t status = 0;
    uint64_t clock_base = 0; // cycle count at which DPC_CLOCK was last cleared
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<Dp> D> void visit(V& v, D& d) {
    v.masked(d.start, 0xFFFFF8, "a 24-bit DPC_START");
    v.masked(d.end, 0xFFFFF8, "a 24-bit DPC_END");
    v.masked(d.current, 0xFFFFF8, "a 24-bit DPC_CURRENT");
    v.masked(d.status, 0x7FF, "an 11-bit DPC_STATUS");
    v(d.clock_base);
}

} // namespace orv
