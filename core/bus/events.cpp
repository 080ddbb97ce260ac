// The RCP's timed events, listed once: when each is due and what happens then. The field loop
// runs the CPU up to the earliest of them (Bus::next_event).

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

#include <algorithm>

namespace orv {

namespace {

constexpr uint64_t NOT_DUE = UINT64_MAX;

// A DMA end of 0 means no transfer is in flight.
constexpr uint64_t dma_due(uint64_t end) {
    return end != 0 ? end : NOT_DUE;
}

struct TimedEvent {
    uint64_t (*due)(const Bus&);
    void (*run)(Bus&, uint64_t now);
};

// In the order they run when several are due at once.
constexpr TimedEvent TIMED_EVENTS[] = {
    {[](const Bus& b) { return dma_due(b.pi.dma_end); },
     [](Bus& b, uint64_t) {
         b.pi.dma_end = 0;
         b.mi.intr |= MI_INTR_PI;
     }},
    {[](const Bus& b) { return dma_due(b.si.dma_end); },
     [](Bus& b, uint64_t) {
         b.si.dma_end = 0;
         b.mi.intr |= MI_INTR_SI;
     }},
    {[](const Bus& b) { return dma_due(b.sp.dma_end); },
     [](Bus& b, uint64_t) { b.sp.dma_end = 0; }},
    // The playing buffer ends; the queued one (if any) starts where it ended.
    {[](const Bus& b) { return b.ai.current ? b.ai.current->end : NOT_DUE; },
     [](Bus& b, uint64_t now) {
         while (b.ai.current && now >= b.ai.current->end) {
             const uint64_t end = b.ai.current->end;
             b.ai.current.reset();
             b.ai_start_next(end);
         }
     }},
    {[](const Bus& b) { return b.vi.next_line; }, &vi_lines},
};

} // namespace

void Bus::reschedule() {
    uint64_t next = NOT_DUE;
    for (const TimedEvent& e : TIMED_EVENTS) next = std::min(next, e.due(*this));
    next_event = next;
}

void Bus::run_events() {
    const uint64_t now = cycles;
    for (const TimedEvent& e : TIMED_EVENTS) {
        const uint64_t due = e.due(*this);
        if (due != NOT_DUE && now >= due) e.run(*this, now);
    }
    reschedule();
}

} // namespace orv
