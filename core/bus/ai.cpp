// Audio interface: registers, the buffer queue and the sample fetch.

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

namespace orv {

namespace {

// The clock of the video standard picked by the ROM header's region, which times the AI here.
uint64_t vi_clock(const Bus& bus) {
    return VideoStandard::from_region(bus.rom.header.region).vi_clock;
}

uint32_t ai_status(const Bus& bus) {
    const uint32_t queued = bus.ai.next ? 1 : 0;
    const uint32_t playing = bus.ai.current ? 1 : 0;
    const uint32_t enabled = bus.ai.dma_enabled ? 1 : 0;
    // A queued buffer sets both bit 31 and bit 0. For example, queued while DMA is off gives
    // 0x81100001.
    return queued << 31 | playing << 30 | enabled << 25 | 0x01100000 | queued;
}

} // namespace

uint32_t ai_len(const Bus& bus) {
    const auto& cur = bus.ai.current;
    if (!cur) return 0;
    // A start still in the future counts as nothing consumed.
    const uint64_t elapsed = bus.cycles > cur->start ? bus.cycles - cur->start : 0;
    using u128 = unsigned __int128;
    const u128 den = u128(bus.ai.dacrate + 1) * CPU_CLOCK;
    // Frames consumed = elapsed × clock ÷ ((dacrate+1) × CPU_CLOCK), in 128 bits so the product
    // cannot overflow. With dacrate 1103 and 100000 cycles this gives 47 frames, 188 bytes, so
    // 0x2000 reads 8004.
    const uint32_t consumed = uint32_t((u128(elapsed) * vi_clock(bus)) / den);
    const uint64_t used = uint64_t(consumed) * 4;
    return used > cur->length ? 0 : uint32_t(cur->length - used);
}

void Bus::ai_start_next(uint64_t now) {
    // Returns early unless nothing is playing, DMA is on and a buffer is queued. end_buffer-style
    // callers must clear current first.
    if (ai.current || !ai.dma_enabled || !ai.next) return;
    const AiBuffer queued = *ai.next;
    ai.next.reset();

    uint32_t addr = queued.dram_addr;
    if (ai.carry) addr = (addr + 0x2000) & 0xFFFFF8;
    ai.carry = false;

    // All samples of a buffer are fetched when it starts; left channel in the low half.
    const uint32_t frames = queued.length / 4;
    ai.samples.reserve(ai.samples.size() + frames);
    // The fast path needs flat RDRAM and the whole range inside it. Otherwise read_rdram_byte maps
    // each byte and yields 0 past the end.
    if (rdram_flat && uint64_t(addr) + queued.length <= rdram.size()) {
        rdp_wait(addr, queued.length);
        const uint8_t* p = rdram.data() + addr;
        for (uint32_t i = 0; i < frames; ++i, p += 4) {
            ai.samples.push_back(uint32_t(p[0] << 8 | p[1]) | uint32_t(p[2] << 8 | p[3]) << 16);
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t a = addr + 4 * i;
            const uint32_t left = uint32_t(read_rdram_byte(a)) << 8 | read_rdram_byte(a + 1);
            const uint32_t right = uint32_t(read_rdram_byte(a + 2)) << 8 | read_rdram_byte(a + 3);
            ai.samples.push_back(left | right << 16);
        }
    }

    const uint64_t clock = vi_clock(*this);
    // The remainder of the last division is added in, so fractions of a cycle add up across
    // buffers instead of being lost.
    const uint64_t total = uint64_t(frames) * (ai.dacrate + 1) * CPU_CLOCK + ai.remainder;
    const uint64_t duration = total / clock;
    ai.remainder = total % clock;
    // A zero duration becomes 1, so the end always lies after now.
    const uint64_t end = now + (duration == 0 ? 1 : duration);

    // A buffer that ends exactly on an 8 KB boundary makes the next one start 8 KB further on.
    ai.carry = ((addr + queued.length) & 0x1FFF) == 0;
    ai.current = AiBuffer{addr, queued.length, now, end};
    // The interrupt marks the queued buffer as taken, which frees the queue slot.
    mi.intr |= MI_INTR_AI;
}

uint32_t ai_read(const Bus& bus, uint32_t addr) {
    return (addr & 0x1F) == 0x0C ? ai_status(bus) : ai_len(bus);
}

void ai_write(Bus& bus, uint32_t addr, uint32_t value) {
    Ai& ai = bus.ai;
    switch (addr & 0x1F) {
    case 0x00: ai.dram_addr = value & 0xFFFFF8; break;
    case 0x04: {
        // A length that is 0 after masking, or a write while a buffer is still queued, is dropped.
        const uint32_t len = value & 0x3FFF8;
        if (len == 0 || ai.next) break;
        ai.next = AiBuffer{ai.dram_addr, len, 0, 0};
        // The buffer end is a scheduled event, so reschedule follows every start attempt.
        bus.ai_start_next(bus.cycles);
        bus.reschedule();
        break;
    }
    case 0x08:
        ai.dma_enabled = (value & 1) != 0;
        bus.ai_start_next(bus.cycles);
        bus.reschedule();
        break;
    case 0x0C: bus.mi.intr &= ~MI_INTR_AI; break;
    case 0x10: ai.dacrate = value & 0x3FFF; break;
    case 0x14: ai.bitrate = value & 0xF; break;
    default: break;
    }
}

} // namespace orv
