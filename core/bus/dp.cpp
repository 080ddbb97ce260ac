// DP command registers (DPC_START .. DPC_TMEM, repeating every 32 bytes).

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

namespace orv {

namespace {

// A (clear, set) pair of a DPC_STATUS write; set wins when both are given.
void apply_pair(uint32_t& reg, uint32_t written, uint32_t clear, uint32_t set, uint32_t bit) {
    // Set is tested first, so a write with both bits of a pair ends with the flag set. For
    // example, 0x3 sets DPC_XBUS.
    if (written & set) {
        reg |= bit;
    } else if (written & clear) {
        reg &= ~bit;
    }
}

} // namespace

// The index is (addr >> 2) & 7, so the registers repeat every 32 bytes; 0x04100024 reads as end.
uint32_t dp_read(const Bus& bus, uint32_t addr) {
    const Dp& dp = bus.dp;
    switch ((addr >> 2) & 7) {
    case 0: return dp.start;
    case 1: return dp.end;
    case 2: return dp.current;
    // DPC_CBUF_READY is added on every read; it is not kept in status.
    case 3: return dp.status | DPC_CBUF_READY;
    // The clock is 2/3 of the bus cycles since clock_base, cut to 24 bits; 300 cycles gives 200.
    case 4: return uint32_t((2 * (bus.cycles - dp.clock_base) / 3) & 0xFFFFFF);
    default: return 0;
    }
}

void dp_write(Bus& bus, uint32_t addr, uint32_t value) {
    Dp& dp = bus.dp;
    switch ((addr >> 2) & 7) {
    case 0:
        // A start write is ignored while an earlier one awaits its end write.
        if (!(dp.status & DPC_START_VALID)) {
            dp.start = value & 0x00FFFFF8;
            dp.status |= DPC_START_VALID;
        }
        break;
    case 1:
        dp.end = value & 0x00FFFFF8;
        // With no pending start, current keeps its place, so raising end continues the list.
        if (dp.status & DPC_START_VALID) {
            dp.current = dp.start;
            dp.status &= ~DPC_START_VALID;
        }
        dp.status |= DPC_START_CLOCK | DPC_PIPE_BUSY;
        bus.run_dp_commands();
        break;
    case 3:
        // The low six bits hold the three clear/set pairs.
        if (value & 0x3F) {
            apply_pair(dp.status, value, 1u << 0, 1u << 1, DPC_XBUS);
            apply_pair(dp.status, value, 1u << 2, 1u << 3, DPC_FREEZE);
            apply_pair(dp.status, value, 1u << 4, 1u << 5, DPC_FLUSH);
        }
        if (value & 0x200) dp.clock_base = bus.cycles;
        // Clearing freeze takes in the words held while frozen.
        if (value & (1u << 2)) bus.run_dp_commands();
        break;
    default: break; // DPC_CURRENT, DPC_CLOCK and the counters are read-only
    }
}

} // namespace orv
