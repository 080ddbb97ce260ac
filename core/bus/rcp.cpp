// Dispatch of the RCP register window (0x04000000-0x048FFFFF) and the event deadline.

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

#include <algorithm>

namespace orv {

namespace {

// Routes 32-bit reads and writes in the RCP register window to the handler of one block, picked by
// the address bits from bit 20 up. The index is (addr >> 20) - 0x40, so 0x04400010 gives 4 and
// goes to the VI handlers. Each handler gets the whole Bus and the full address. Indices with no
// handler, DP_SPAN included, read 0 and drop writes.
enum Block : uint32_t {
    SP = 0,
    DP = 1,
    DP_SPAN = 2,
    MI = 3,
    VI = 4,
    AI = 5,
    PI = 6,
    RI = 7,
    SI = 8
};

} // namespace

uint32_t Bus::read_rcp(uint32_t addr) {
    // An address below 0x04000000 wraps to a huge unsigned index, so it reaches default too:
    // 0x03F00000 gives 0xFFFFFFFF.
    switch ((addr >> 20) - 0x40) {
    case SP: return sp_read(*this, addr);
    case DP: return dp_read(*this, addr);
    case MI: return mi_read(*this, addr);
    case VI: return vi_read(*this, addr);
    case AI: return ai_read(*this, addr);
    case PI: return pi_read(*this, addr);
    case RI: return ri_read(*this, addr);
    case SI: return si_read(*this, addr);
    default: return 0; // DP span registers and everything else
    }
}

void Bus::write_rcp(uint32_t addr, uint32_t value) {
    switch ((addr >> 20) - 0x40) {
    case SP: sp_write(*this, addr, value); break;
    case DP: dp_write(*this, addr, value); break;
    case MI: mi_write(*this, addr, value); break;
    case VI: vi_write(*this, addr, value); break;
    case AI: ai_write(*this, addr, value); break;
    case PI: pi_write(*this, addr, value); break;
    case RI: ri_write(*this, addr, value); break;
    case SI: si_write(*this, addr, value); break;
    default: break;
    }
}

} // namespace orv
