// DP command intake: fetches command words from RDRAM or DMEM and hands them to the RDP unit.

#include "core/bus/bus.h"

namespace orv {

namespace {

constexpr uint32_t DPC_XBUS = 0x001, DPC_FREEZE = 0x002, DPC_START_CLOCK = 0x008,
                   DPC_PIPE_BUSY = 0x020;
constexpr uint32_t DMEM_SIZE = 0x1000;

inline uint64_t load_be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

uint64_t fetch_word(Bus& bus, uint32_t current) {
    if (bus.dp.status & DPC_XBUS) {
        static_assert(DMEM_SIZE <= SP_MEM_SIZE);
        return load_be64(&bus.sp.mem[current & (DMEM_SIZE - 8)]);
    }
    const uint32_t a = current & 0x00FFFFF8;
    if (bus.rdp.any_page_marked()) {
        const uint32_t page = a / RDP_PAGE_SIZE;
        if (uint64_t(page) * RDP_PAGE_SIZE >= bus.rdram.size() || bus.rdp.page_marked(page))
            bus.rdp.wait_range(a, a + 8);
    }
    if (uint64_t(a) + 8 > bus.rdram.size()) return 0;
    return load_be64(&bus.rdram[a]);
}

} // namespace

// Takes in every command word from DPC_CURRENT up to DPC_END; nothing while frozen.
void Bus::run_dp_commands() {
    if (dp.status & DPC_FREEZE) return;
    const RdramSpan ram(rdram.data(), rdram.size());
    while (dp.current < dp.end) {
        const uint64_t word = fetch_word(*this, dp.current);
        dp.current += 8;
        // Threaded mode draws on this thread too until the worker pool exists.
        if (rdp.run_serial(word, ram)) {
            // Sync Full: the interrupt is raised as the command is taken in.
            dp.status &= ~(DPC_START_CLOCK | DPC_PIPE_BUSY);
            mi.intr |= MI_INTR_DP;
        }
    }
}

} // namespace orv
