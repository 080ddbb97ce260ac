/*
 * Tests the audio interface through the fixture's register reads and writes. RDRAM is filled with
 * a position-derived pattern so that fetched samples can be checked with frame_at. end_buffer
 * stands in for the event handler. The cases cover the status bits, queue chaining and the 8 KB
 * carry, sample packing, mapped versus flat fetches, reads past RDRAM, the AI_LEN countdown, PAL
 * timing, the schedule and register masks.
 */
#include "core/bus/rcp_fixture.h"

namespace orv::testing {
namespace {

// Offsets 0x00 to 0x14, matching ai_write's decode of addr & 0x1F.
constexpr uint32_t AI_DRAM_ADDR = 0x04500000, AI_LEN = 0x04500004, AI_CONTROL = 0x04500008,
                   AI_STATUS = 0x0450000C, AI_DACRATE = 0x04500010, AI_BITRATE = 0x04500014;

constexpr uint64_t NTSC_CLOCK = 48'681'812;

uint8_t ram_pattern(uint32_t i) {
    // i*29 alone repeats every 256 bytes. The i >> 10 term shifts it per kilobyte, so a fetch from
    // a wrong, far-off offset gives different bytes.
    return uint8_t(i * 29 + (i >> 10) + 7);
}

// The same packing as ai_start_next, read straight by index: the left 16 bits go low.
uint32_t frame_at(const Bus& bus, uint32_t a) {
    const auto& r = bus.rdram;
    return uint32_t(r[a] << 8 | r[a + 1]) | uint32_t(r[a + 2] << 8 | r[a + 3]) << 16;
}

class AiTest : public RcpTest {
  protected:
    AiTest() {
        for (uint32_t i = 0; i < bus.rdram.size(); ++i) bus.rdram[i] = ram_pattern(i);
    }
    void queue(uint32_t addr, uint32_t len) {
        wr(AI_DRAM_ADDR, addr);
        wr(AI_LEN, len);
    }
    // What the event handler does when the playing buffer's end comes.
    void end_buffer() {
        const uint64_t end = bus.ai.current->end;
        bus.cycles = end;
        bus.ai.current.reset();
        bus.ai_start_next(end);
    }
};

TEST_F(AiTest, StatusWord) {
    EXPECT_EQ(rd(AI_STATUS), 0x01100000u);
    queue(0x100000, 0x2000); // DMA disabled: stays queued
    EXPECT_EQ(rd(AI_STATUS), 0x81100001u);
    EXPECT_EQ(rd(AI_LEN), 0u); // nothing plays yet
    wr(AI_CONTROL, 1);
    // Playing (bit 30), DMA enabled (0x02000000) and the fixed 0x01100000 give 0x43100000.
    EXPECT_EQ(rd(AI_STATUS), 0x43100000u);
    queue(0x102000, 0x2000);
    EXPECT_EQ(rd(AI_STATUS), 0xC3100001u);
    wr(AI_CONTROL, 0);
    // Turning DMA off leaves the playing buffer in place and clears only bit 25.
    EXPECT_EQ(rd(AI_STATUS), 0xC1100001u);
}

TEST_F(AiTest, BuffersChainAndAcknowledge) {
    wr(AI_DACRATE, 1103);
    wr(AI_CONTROL, 1);
    bus.cycles = 500;
    queue(0x100000, 0x2000);
    ASSERT_TRUE(bus.ai.current);
    EXPECT_EQ(bus.ai.current->dram_addr, 0x100000u);
    EXPECT_EQ(bus.ai.current->start, 500u);
    // 2048 frames × 1104 × CPU_CLOCK ÷ NTSC_CLOCK gives 4354151 cycles, with 39598388 left over.
    EXPECT_EQ(bus.ai.current->end, 500u + 4354151);
    EXPECT_EQ(bus.ai.remainder, 39598388u);
    EXPECT_EQ(bus.mi.intr, MI_INTR_AI);
    // The line event is due before this buffer's end.
    EXPECT_EQ(bus.next_event, bus.vi.next_line); // the line comes first

    wr(AI_STATUS, 0);
    EXPECT_EQ(bus.mi.intr, 0u);

    // A buffer that ends on an 8 KB boundary moves the next one 8 KB further on.
    queue(0x102000, 0x2000);
    EXPECT_TRUE(bus.ai.next);
    queue(0x300000, 0x1000); // dropped: one is already queued
    EXPECT_EQ(bus.ai.next->dram_addr, 0x102000u);
    EXPECT_EQ(bus.ai.next->length, 0x2000u);
    EXPECT_EQ(bus.mi.intr, 0u);

    end_buffer();
    ASSERT_TRUE(bus.ai.current);
    EXPECT_FALSE(bus.ai.next);
    EXPECT_EQ(bus.ai.current->dram_addr, 0x104000u);
    EXPECT_EQ(bus.ai.current->start, 500u + 4354151);
    // The second leftover pushes the quotient up by one cycle.
    EXPECT_EQ(bus.ai.current->end, 500u + 4354151 + 4354152); // the carried fraction adds up
    EXPECT_EQ(bus.ai.remainder, 30514964u);
    EXPECT_EQ(bus.mi.intr, MI_INTR_AI);

    // Samples of both buffers, fetched when each started.
    ASSERT_EQ(bus.ai.samples.size(), 2u * 0x800);
    EXPECT_EQ(bus.ai.samples[0], frame_at(bus, 0x100000));
    EXPECT_EQ(bus.ai.samples[0x7FF], frame_at(bus, 0x101FFC));
    EXPECT_EQ(bus.ai.samples[0x800], frame_at(bus, 0x104000));
    EXPECT_EQ(bus.ai.samples[0xFFF], frame_at(bus, 0x105FFC));

    // The carry is used once; the second buffer ends at 0x106000 and sets it again.
    EXPECT_TRUE(bus.ai.carry);
    end_buffer();
    EXPECT_FALSE(bus.ai.current);
    queue(0x200010, 0x10);
    // The second buffer ended at 0x106000, so 0x200010 moves to 0x202010. Its own end at 0x202020
    // is off the boundary, so the carry clears.
    EXPECT_EQ(bus.ai.current->dram_addr, 0x202010u);
    EXPECT_FALSE(bus.ai.carry);
}

TEST_F(AiTest, SampleLayout) {
    for (uint32_t i = 0; i < 8; ++i) bus.rdram[0x1000 + i] = uint8_t(0x11 * (i + 1));
    wr(AI_CONTROL, 1);
    queue(0x1000, 8);
    ASSERT_EQ(bus.ai.samples.size(), 2u);
    EXPECT_EQ(bus.ai.samples[0], 0x33441122u); // left in the low half
    EXPECT_EQ(bus.ai.samples[1], 0x77885566u);
}

TEST_F(AiTest, SamplesThroughModuleMapMatchFlat) {
    wr(AI_CONTROL, 1);
    queue(0x1F0000, 0x20000); // crosses the 2 MB module boundary
    auto flat = bus.ai.samples;
    // Resets the AI so that only the mapped fetch fills samples.
    bus.ai = Ai{};
    use_module_map();
    wr(AI_CONTROL, 1);
    queue(0x1F0000, 0x20000);
    EXPECT_TRUE(bus.ai.samples == flat);
    ASSERT_EQ(flat.size(), 0x8000u);
    EXPECT_EQ(flat[0x7FFF], frame_at(bus, 0x20FFFC));
}

TEST_F(AiTest, SamplesBeyondRdramAreSilent) {
    wr(AI_CONTROL, 1);
    // The buffer runs past 0x400000, so the fast path is refused and the bytes past the end come
    // back as 0.
    queue(0x3FFFF8, 0x10);
    ASSERT_EQ(bus.ai.samples.size(), 4u);
    EXPECT_EQ(bus.ai.samples[0], frame_at(bus, 0x3FFFF8));
    EXPECT_EQ(bus.ai.samples[1], frame_at(bus, 0x3FFFFC));
    EXPECT_EQ(bus.ai.samples[2], 0u);
    EXPECT_EQ(bus.ai.samples[3], 0u);
}

TEST_F(AiTest, LengthCountsDown) {
    wr(AI_DACRATE, 1103);
    wr(AI_CONTROL, 1);
    bus.cycles = 1000;
    queue(0x100000, 0x2000);
    struct Case {
        uint64_t elapsed;
        uint32_t len;
    };
    for (const Case c : {Case{0, 0x2000}, Case{1000, 0x2000}, Case{100000, 8004},
                         Case{4000000, 668}, Case{4354151, 4}, Case{5000000, 0}}) {
        bus.cycles = 1000 + c.elapsed;
        EXPECT_EQ(rd(AI_LEN), c.len) << c.elapsed;
        EXPECT_EQ(rd(AI_DRAM_ADDR), c.len) << c.elapsed; // every other offset reads AI_LEN
    }
    bus.ai.current->start = bus.cycles + 10; // not started yet counts as nothing consumed
    EXPECT_EQ(rd(AI_LEN), 0x2000u);
}

TEST_F(AiTest, PalClockTimesBuffers) {
    // A separate bus whose test ROM has region 'P'. The PAL clock makes the same buffer end
    // earlier than under NTSC.
    Bus pal(make_test_rom(kTestRomSize, 'P'), false);
    pal.rdram_flat = true;
    pal.write_rcp(AI_DACRATE, 1103);
    pal.write_rcp(AI_CONTROL, 1);
    pal.write_rcp(AI_DRAM_ADDR, 0x100000);
    pal.write_rcp(AI_LEN, 0x2000);
    ASSERT_TRUE(pal.ai.current);
    EXPECT_EQ(pal.ai.current->end, 4268683u);
    EXPECT_EQ(pal.ai.remainder, 14550010u);
}

TEST_F(AiTest, EndComesFirstInTheSchedule) {
    wr(AI_CONTROL, 1);
    bus.vi.next_line = 10'000'000;
    queue(0x100000, 0x100); // 64 frames at the fastest rate
    // dacrate stays 0, so each frame takes CPU_CLOCK ÷ clock cycles.
    const uint64_t expect = uint64_t(64) * 93'750'000 / NTSC_CLOCK;
    EXPECT_EQ(bus.ai.current->end, expect);
    EXPECT_EQ(bus.next_event, expect);
}

TEST_F(AiTest, RegisterMasksAndIgnoredWrites) {
    wr(AI_DACRATE, 0xFFFFFFFF);
    wr(AI_BITRATE, 0xFFFFFFFF);
    EXPECT_EQ(bus.ai.dacrate, 0x3FFFu);
    EXPECT_EQ(bus.ai.bitrate, 0xFu);
    wr(AI_DRAM_ADDR, 0xFFFFFFFF);
    EXPECT_EQ(bus.ai.dram_addr, 0xFFFFF8u);
    wr(AI_LEN, 0x7); // a length of 0 after masking is ignored
    EXPECT_FALSE(bus.ai.next);
    wr(AI_LEN, 0xFFFFFFFF);
    ASSERT_TRUE(bus.ai.next);
    EXPECT_EQ(bus.ai.next->length, 0x3FFF8u);
    EXPECT_FALSE(bus.ai.current); // DMA is off
    // Offset 0x18 falls to the default case and changes nothing.
    wr(0x04500018, 1);
    EXPECT_FALSE(bus.ai.dma_enabled);
}

} // namespace
} // namespace orv::testing
