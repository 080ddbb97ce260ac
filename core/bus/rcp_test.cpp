#include "core/bus/rcp_fixture.h"

namespace orv::testing {
namespace {

constexpr uint32_t DPC_START = 0x04100000, DPC_END = 0x04100004, DPC_CURRENT = 0x04100008,
                   DPC_STATUS = 0x0410000C, DPC_CLOCK = 0x04100010;
constexpr uint32_t MI_MODE = 0x04300000, MI_VERSION = 0x04300004, MI_INTR = 0x04300008,
                   MI_MASK = 0x0430000C;
constexpr uint32_t VI_BASE = 0x04400000, RI_BASE = 0x04700000;

using RcpBlocksTest = RcpTest;

TEST_F(RcpBlocksTest, UnmappedBlocksReadZero) {
    for (uint32_t a : {0x04200000u, 0x0420001Cu, 0x04900000u, 0x04F00000u, 0x03F00000u, 0x00000000u,
                       0x05000000u}) {
        wr(a, 0xFFFFFFFF);
        EXPECT_EQ(rd(a), 0u) << std::hex << a;
    }
}

TEST_F(RcpBlocksTest, RescheduleTakesTheEarliestDeadline) {
    bus.vi.next_line = 1000;
    bus.next_event = 5;
    bus.reschedule();
    EXPECT_EQ(bus.next_event, 1000u); // the line is always taken, DMA ends of 0 never
    bus.pi.dma_end = 900;
    bus.reschedule();
    EXPECT_EQ(bus.next_event, 900u);
    bus.si.dma_end = 800;
    bus.reschedule();
    EXPECT_EQ(bus.next_event, 800u);
    bus.sp.dma_end = 700;
    bus.reschedule();
    EXPECT_EQ(bus.next_event, 700u);
    bus.ai.current = AiBuffer{0, 8, 0, 600};
    bus.reschedule();
    EXPECT_EQ(bus.next_event, 600u);
    bus.ai.next = AiBuffer{0, 8, 0, 1}; // a queued buffer has no deadline
    bus.reschedule();
    EXPECT_EQ(bus.next_event, 600u);
    bus.vi.next_line = 10;
    bus.reschedule();
    EXPECT_EQ(bus.next_event, 10u);
}

TEST_F(RcpBlocksTest, MiRegisters) {
    EXPECT_EQ(rd(MI_VERSION), 0x02020102u);
    wr(MI_VERSION, 0);
    EXPECT_EQ(rd(MI_VERSION), 0x02020102u);
    bus.mi.intr = 0x15;
    wr(MI_INTR, 0);
    EXPECT_EQ(rd(MI_INTR), 0x15u);
    bus.mi.mask = 0x2A;
    EXPECT_EQ(rd(MI_MASK), 0x2Au);
    EXPECT_EQ(rd(0x0430001C), 0x2Au); // the registers repeat every 16 bytes
    bus.mi.mode = 0xFFFFFFFF;
    EXPECT_EQ(rd(MI_MODE), 0x3FFu);
}

TEST_F(RcpBlocksTest, MiMaskWrites) {
    struct Case {
        uint32_t before, written, after;
    };
    const Case cases[] = {
        {0x00, 0x003, 0x01}, // clear and set: set wins
        {0x00, 0xAAA, 0x3F}, {0x3F, 0x555, 0x00},  {0x3F, 0x001, 0x3E}, {0x00, 0x800, 0x20},
        {0x3F, 0x400, 0x1F}, {0x15, 0x1000, 0x15}, // nothing in the low 12 bits: unchanged
        {0x15, 0x000, 0x15}, {0x01, 0x0C8, 0x0B},
    };
    for (const auto& c : cases) {
        bus.mi.mask = c.before;
        wr(MI_MASK, c.written);
        EXPECT_EQ(bus.mi.mask, c.after) << std::hex << c.before << " " << c.written;
    }
}

TEST_F(RcpBlocksTest, MiModeWrites) {
    struct Case {
        uint32_t before, written, after;
        uint32_t intr_before, intr_after;
    };
    const Case cases[] = {
        {0x000, 0x0000007F, 0x07F, 0, 0},       // init length
        {0x3FF, 0x00000000, 0x380, 0, 0},       // length replaced, flags kept
        {0x000, 0x00000100, 0x080, 0, 0},       // set init mode
        {0x080, 0x00000080, 0x000, 0, 0},       // clear init mode
        {0x000, 0x00000180, 0x080, 0, 0},       // both: set wins
        {0x000, 0x00000400, 0x100, 0, 0},       // set EBUS test
        {0x100, 0x00000200, 0x000, 0, 0},       // clear EBUS test
        {0x000, 0x00000600, 0x100, 0, 0},       // both: set wins
        {0x000, 0x00002000, 0x200, 0, 0},       // set RDRAM register mode
        {0x200, 0x00001000, 0x000, 0, 0},       // clear RDRAM register mode
        {0x000, 0x00000800, 0x000, 0x21, 0x01}, // clear the DP interrupt
        {0x000, 0x0000250F, 0x38F, 0x20, 0x20}, // several fields at once
    };
    for (const auto& c : cases) {
        bus.mi.mode = c.before;
        bus.mi.intr = c.intr_before;
        wr(MI_MODE, c.written);
        EXPECT_EQ(bus.mi.mode, c.after) << std::hex << c.before << " " << c.written;
        EXPECT_EQ(bus.mi.intr, c.intr_after) << std::hex << c.before << " " << c.written;
    }
}

TEST_F(RcpBlocksTest, ViRegisters) {
    for (uint32_t i = 0; i < 14; ++i) wr(VI_BASE + 4 * i, 0x1000 + i);
    for (uint32_t i = 0; i < 14; ++i) {
        if (i == VI_V_CURRENT) continue;
        EXPECT_EQ(rd(VI_BASE + 4 * i), 0x1000 + i) << i;
    }
    bus.vi.regs[VI_V_CURRENT] = 42;
    bus.mi.intr = MI_INTR_VI | MI_INTR_AI;
    wr(VI_BASE + 0x10, 7); // V_CURRENT: acknowledges, stores nothing
    EXPECT_EQ(rd(VI_BASE + 0x10), 42u);
    EXPECT_EQ(bus.mi.intr, MI_INTR_AI);
    wr(VI_BASE + 0x38, 1);
    EXPECT_EQ(rd(VI_BASE + 0x38), 0u);
    EXPECT_EQ(rd(VI_BASE + 0x40), 0u);
}

TEST_F(RcpBlocksTest, RiRegistersRepeatEvery32Bytes) {
    for (uint32_t i = 0; i < 8; ++i) wr(RI_BASE + 4 * i, 0xABCD0000 | i);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rd(RI_BASE + 4 * i), 0xABCD0000 | i);
        EXPECT_EQ(rd(RI_BASE + 0x20 + 4 * i), 0xABCD0000 | i);
    }
    wr(RI_BASE + 0xFFFE4, 5);
    EXPECT_EQ(bus.ri.regs[1], 5u);
}

TEST_F(RcpBlocksTest, DpClock) {
    bus.cycles = 1000;
    wr(DPC_STATUS, 0x200); // clear the clock counter
    EXPECT_EQ(rd(DPC_CLOCK), 0u);
    bus.cycles += 300;
    EXPECT_EQ(rd(DPC_CLOCK), 200u);
    bus.cycles += 1;
    EXPECT_EQ(rd(DPC_CLOCK), 200u);
    bus.cycles = 1000 + 3 * (uint64_t(1) << 23) + 3;
    EXPECT_EQ(rd(DPC_CLOCK), 2u); // wraps at 2^24
}

TEST_F(RcpBlocksTest, DpStartEndCurrent) {
    EXPECT_EQ(rd(DPC_STATUS), 0x80u);
    wr(DPC_STATUS, 0x008); // freeze: the intake takes nothing in, so current stays visible
    wr(DPC_START, 0xFF123457);
    EXPECT_EQ(rd(DPC_START), 0x123450u);
    EXPECT_EQ(rd(DPC_STATUS), 0x482u);
    wr(DPC_START, 0x2000); // start valid: ignored
    EXPECT_EQ(rd(DPC_START), 0x123450u);
    wr(DPC_END, 0x123500);
    EXPECT_EQ(rd(DPC_END), 0x123500u);
    EXPECT_EQ(rd(DPC_CURRENT), 0x123450u);
    EXPECT_EQ(rd(DPC_STATUS), 0x80u | 0x08 | 0x20 | 0x02);
    // Without a new start the list continues from current.
    bus.dp.current = 0x123500;
    wr(DPC_END, 0x123600);
    EXPECT_EQ(rd(DPC_CURRENT), 0x123500u);
    wr(DPC_CURRENT, 0);
    wr(DPC_CLOCK, 0);
    EXPECT_EQ(rd(DPC_CURRENT), 0x123500u);
    // The registers repeat every 32 bytes; the three counters read 0.
    EXPECT_EQ(rd(DPC_START + 0x20), 0x123450u);
    EXPECT_EQ(rd(DPC_START + 0xFFFE4), 0x123600u);
    for (uint32_t a : {0x04100014u, 0x04100018u, 0x0410001Cu}) EXPECT_EQ(rd(a), 0u);
}

TEST_F(RcpBlocksTest, DpStatusWrites) {
    struct Case {
        uint32_t before, written, after;
    };
    const Case cases[] = {
        {0x000, 0x002, 0x001}, {0x001, 0x001, 0x000}, {0x000, 0x003, 0x001}, // XBUS, set wins
        {0x000, 0x008, 0x002}, {0x002, 0x004, 0x000}, {0x000, 0x00C, 0x002}, // freeze
        {0x000, 0x020, 0x004}, {0x004, 0x010, 0x000}, {0x000, 0x030, 0x004}, // flush
        {0x428, 0x1C0, 0x428}, // counter clears have no effect
        {0x007, 0x015, 0x000},
    };
    for (const auto& c : cases) {
        bus.dp.status = c.before;
        wr(DPC_STATUS, c.written);
        EXPECT_EQ(bus.dp.status, c.after) << std::hex << c.before << " " << c.written;
    }
}

} // namespace
} // namespace orv::testing
