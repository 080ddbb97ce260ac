/*
 * Exercises the PI through the RcpTest fixture's wr and rd register accesses. A table of
 * cartridge-to-RDRAM transfers runs against both flat and module-mapped RDRAM. Each case lists the
 * RDRAM runs it expects and whether they hold ROM or debug-port bytes, and the test compares all
 * of RDRAM, the updated address registers and the DMA end time. Further tests cover RDRAM to the
 * debug port, SRAM detection at DMA start, register masks and status bits.
 */
#include "core/bus/rcp_fixture.h"

#include <vector>

namespace orv::testing {
namespace {

constexpr uint32_t PI_DRAM_ADDR = 0x04600000, PI_CART_ADDR = 0x04600004, PI_RD_LEN = 0x04600008,
                   PI_WR_LEN = 0x0460000C, PI_STATUS = 0x04600010, PI_BSD_DOM1_LAT = 0x04600014,
                   PI_BSD_DOM2_RLS = 0x04600030;

// Adding i >> 7 shifts the pattern from one 128-byte block to the next.
uint8_t ram_pattern(uint32_t i) {
    return uint8_t(i * 11 + (i >> 7) + 5);
}
uint8_t debug_pattern(uint32_t i) {
    return uint8_t(0xA0 ^ (i * 3));
}

enum class Source { Rom, DebugPort, Nothing };

struct Written {
    uint32_t dram; // first RDRAM byte written
    uint32_t src;  // offset in the source region of its first byte
    uint32_t len;
};

// busy is the expected dma_end minus the start cycle, max(1, n * 19 >> 2) with n = len_word + 1:
// len 0 gives 4, len 1 gives 9, len 127 gives 608.
struct CartToRdramCase {
    const char* name;
    uint32_t dram_addr, cart_addr, len_word;
    Source source;
    std::vector<Written> written;
    uint32_t dram_after, cart_after;
    uint64_t busy;
};

// misaligned_128_bytes: RDRAM 0x100002 is 2 past an 8-byte boundary, so the first block reads 126
// bytes into the buffer at offset 2, writes 124 and moves on to 0x100080, where the last 2 come
// from ROM offset 126; offsets 124 and 125 are never written. misaligned_at_2k_boundary_carries: 6
// bytes fit before 0x100800, 4 are written, and a 2-byte carry makes the next block resume at ROM
// offset 6.
const CartToRdramCase kCartToRdram[] = {
    {"len_1_writes_2",
     0x100000,
     0x10000000,
     1,
     Source::Rom,
     {{0x100000, 0, 2}},
     0x100008,
     0x10000002,
     9},
    {"len_0_writes_1",
     0x100000,
     0x10000000,
     0,
     Source::Rom,
     {{0x100000, 0, 1}},
     0x100008,
     0x10000002,
     4},
    {"misaligned_128_bytes",
     0x100002,
     0x10000000,
     127,
     Source::Rom,
     {{0x100002, 0, 124}, {0x100080, 126, 2}},
     0x100088,
     0x10000080,
     608},
    {"three_full_blocks",
     0x200000,
     0x10001000,
     0x17F,
     Source::Rom,
     {{0x200000, 0x1000, 384}},
     0x200180,
     0x10001180,
     1824},
    {"odd_later_block_writes_one_more",
     0x100000,
     0x10000100,
     0x80,
     Source::Rom,
     {{0x100000, 0x100, 130}},
     0x100088,
     0x10000182,
     612},
    {"stops_at_2k_boundary",
     0x1007F0,
     0x10000000,
     0x2F,
     Source::Rom,
     {{0x1007F0, 0, 48}},
     0x100820,
     0x10000030,
     228},
    {"misaligned_at_2k_boundary_carries",
     0x1007FA,
     0x10000000,
     0x1F,
     Source::Rom,
     {{0x1007FA, 0, 4}, {0x100800, 6, 26}},
     0x100820,
     0x10000020,
     152},
    {"odd_address_rounded_down",
     0x1001,
     0x10000003,
     3,
     Source::Rom,
     {{0x1000, 2, 4}},
     0x1008,
     0x10000006,
     19},
    {"past_rom_end_reads_zero",
     0x3000,
     0x10000000 + kTestRomSize - 4,
     7,
     Source::Rom,
     {{0x3000, kTestRomSize - 4, 4}},
     0x3008,
     0x10000000 + kTestRomSize + 4,
     38},
    {"debug_port",
     0x4000,
     0x13FF0010,
     7,
     Source::DebugPort,
     {{0x4000, 0x10, 8}},
     0x4008,
     0x13FF0018,
     38},
    {"debug_port_mirror_is_empty",
     0x4000,
     0x93FF0000,
     7,
     Source::Nothing,
     {},
     0x4008,
     0x93FF0008,
     38},
    {"pif_window_is_empty", 0x4000, 0x1FC00000, 7, Source::Nothing, {}, 0x4008, 0x1FC00008, 38},
};

enum class Ram { Flat, Modules };

class PiCartToRdramTest : public RcpTest,
                          public ::testing::WithParamInterface<std::tuple<CartToRdramCase, Ram>> {};

TEST_P(PiCartToRdramTest, Transfer) {
    const auto& [c, ram] = GetParam();
    if (ram == Ram::Modules) use_module_map();
    for (uint32_t i = 0; i < DEBUG_PORT_SIZE; ++i) bus.debug_port[i] = debug_pattern(i);
    // dma_end becomes 100 + busy, and next_event is expected to equal it after the transfer
    // reschedules.
    bus.cycles = 100;

    // The address registers clear bit 0, so odd_address_rounded_down starts at 0x1000 and ROM
    // offset 2.
    wr(PI_DRAM_ADDR, c.dram_addr);
    wr(PI_CART_ADDR, c.cart_addr);
    wr(PI_WR_LEN, c.len_word);

    // Bytes outside the listed runs stay zero, which also covers the bytes past the ROM end.
    std::vector<uint8_t> expect(bus.rdram.size(), 0);
    for (const auto& w : c.written) {
        for (uint32_t k = 0; k < w.len; ++k) {
            uint32_t s = w.src + k;
            uint8_t b = 0;
            if (c.source == Source::Rom) b = s < kTestRomSize ? rom_pattern(s) : 0;
            if (c.source == Source::DebugPort) b = debug_pattern(s);
            expect[w.dram + k] = b;
        }
    }
    for (uint32_t i = 0; i < expect.size(); ++i) {
        if (bus.rdram[i] != expect[i]) {
            ADD_FAILURE() << "first difference at " << std::hex << i;
            break;
        }
    }
    EXPECT_EQ(rd(PI_DRAM_ADDR), c.dram_after);
    EXPECT_EQ(rd(PI_CART_ADDR), c.cart_after);
    EXPECT_EQ(bus.pi.dma_end, 100 + c.busy);
    EXPECT_EQ(bus.next_event, 100 + c.busy);
    EXPECT_EQ(rd(PI_STATUS), 1u);
    // The PI interrupt is raised only when run_events handles the transfer's end.
    EXPECT_EQ(bus.mi.intr, 0u); // raised when the transfer ends
}

INSTANTIATE_TEST_SUITE_P(Cases, PiCartToRdramTest,
                         ::testing::Combine(::testing::ValuesIn(kCartToRdram),
                                            ::testing::Values(Ram::Flat, Ram::Modules)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Ram::Flat ? "_flat" : "_modules");
                         });

using PiTest = RcpTest;

TEST_F(PiTest, RdramToCartridge) {
    struct Case {
        uint32_t dram, cart, len_word;
        uint32_t port_first, port_len; // debug port bytes written, from RDRAM dram onwards
        uint32_t dram_after, cart_after;
    };
    // The second case starts 8 bytes before the debug port's end: those land at 0xFFF8-0xFFFF and
    // the rest, from 0x14000000 on, is dropped. The last wraps RDRAM from 0xFFFFFF to 0 after two
    // bytes.
    const Case cases[] = {
        {0x2000, 0x13FF0010, 0x0F, 0x10, 16, 0x2010, 0x13FF0020},
        {0x2000, 0x13FFFFF8, 0x0F, 0xFFF8, 8, 0x2010, 0x14000008}, // the rest is dropped
        {0x2000, 0x10000000, 0x0F, 0, 0, 0x2010, 0x10000010},      // ROM drops everything
        {0x2000, 0x93FF0000, 0x0F, 0, 0, 0x2010, 0x93FF0010},      // not the debug port
        {0xFFFFFE, 0x13FF0000, 0x03, 0, 4, 0x000002, 0x13FF0004},  // wraps at 16 MB
    };
    for (uint32_t i = 0; i < bus.rdram.size(); ++i) bus.rdram[i] = ram_pattern(i);
    for (const auto& c : cases) {
        std::fill(bus.debug_port.begin(), bus.debug_port.end(), 0xCC);
        bus.cycles = 0;
        wr(PI_DRAM_ADDR, c.dram);
        wr(PI_CART_ADDR, c.cart);
        wr(PI_RD_LEN, c.len_word);
        std::vector<uint8_t> expect(DEBUG_PORT_SIZE, 0xCC);
        for (uint32_t k = 0; k < c.port_len; ++k) {
            const uint32_t a = (c.dram + k) & 0xFFFFFF;
            // Addresses past the RDRAM size are expected to read as zero.
            expect[c.port_first + k] = a < bus.rdram.size() ? ram_pattern(a) : 0;
        }
        EXPECT_TRUE(bus.debug_port == expect) << std::hex << c.cart;
        EXPECT_EQ(rd(PI_DRAM_ADDR), c.dram_after);
        EXPECT_EQ(rd(PI_CART_ADDR), c.cart_after);
        const uint64_t n = c.len_word + 1;
        // With cycles 0, n = 16 gives 16 * 19 >> 2 = 76.
        EXPECT_EQ(bus.pi.dma_end, std::max<uint64_t>(1, (n * 19) >> 2));
    }
}

TEST_F(PiTest, SramDetectedAtDmaStart) {
    bus.save.kind = SaveKind::Unknown;
    bus.save.data.clear();
    wr(PI_DRAM_ADDR, 0x1000);
    wr(PI_CART_ADDR, 0x08000000);
    wr(PI_WR_LEN, 7);
    // A DMA at 0x08000000 with the kind Unknown sets Sram32k before the copy, and fresh SRAM reads
    // as 0xFF.
    ASSERT_EQ(bus.save.kind, SaveKind::Sram32k);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(bus.rdram[0x1000 + k], 0xFF) << k;

    // RDRAM to SRAM, then back through a mirror that only a full address test rejects.
    for (uint32_t k = 0; k < 16; ++k) bus.rdram[0x2000 + k] = uint8_t(k + 1);
    wr(PI_DRAM_ADDR, 0x2000);
    wr(PI_CART_ADDR, 0x08000100);
    wr(PI_RD_LEN, 15);
    EXPECT_EQ(bus.save.data[0x100], 1);
    EXPECT_EQ(bus.save.data[0x10F], 16);
    EXPECT_TRUE(bus.save.dirty);

    wr(PI_DRAM_ADDR, 0x3000);
    wr(PI_CART_ADDR, 0x08000100);
    wr(PI_WR_LEN, 15);
    EXPECT_EQ(bus.rdram[0x3000], 1);
    EXPECT_EQ(bus.rdram[0x300F], 16);
    wr(PI_DRAM_ADDR, 0x3000);
    // 0x88000100 fails the full 32-bit SRAM test, so it is read as ROM at offset 0x78000100,
    // beyond the window, and gives zeros.
    wr(PI_CART_ADDR, 0x88000100);
    wr(PI_WR_LEN, 15);
    EXPECT_EQ(bus.rdram[0x3000], 0);
}

TEST_F(PiTest, NoDetectionOutsideTheSramWindow) {
    bus.save.kind = SaveKind::Unknown;
    bus.save.data.clear();
    // Neither a DMA at 0x08008000 nor one from ROM may settle the kind.
    wr(PI_CART_ADDR, 0x08008000);
    wr(PI_WR_LEN, 7);
    EXPECT_EQ(bus.save.kind, SaveKind::Unknown);
    wr(PI_CART_ADDR, 0x10000000);
    wr(PI_RD_LEN, 7);
    EXPECT_EQ(bus.save.kind, SaveKind::Unknown);
}

TEST_F(PiTest, Registers) {
    wr(PI_DRAM_ADDR, 0xFFFFFFFF);
    wr(PI_CART_ADDR, 0xFFFFFFFF);
    // The DRAM address keeps 24 bits with bit 0 clear; the cartridge address keeps all but bit 0.
    EXPECT_EQ(rd(PI_DRAM_ADDR), 0xFFFFFEu);
    EXPECT_EQ(rd(PI_CART_ADDR), 0xFFFFFFFEu);
    EXPECT_EQ(rd(PI_RD_LEN), 0x7Fu);
    EXPECT_EQ(rd(PI_WR_LEN), 0x7Fu);
    // Each domain register gets its own low byte, 0x14 to 0x30, with 0x12 above it that the write
    // drops.
    for (uint32_t a = PI_BSD_DOM1_LAT; a <= PI_BSD_DOM2_RLS; a += 4) wr(a, 0x1200 | (a & 0xFF));
    for (uint32_t a = PI_BSD_DOM1_LAT; a <= PI_BSD_DOM2_RLS; a += 4) {
        EXPECT_EQ(rd(a), a & 0xFF) << std::hex << a;
    }
    EXPECT_EQ(bus.pi.domain[0], 0x14u);
    EXPECT_EQ(bus.pi.domain[7], 0x30u);
    // 0x34 is past the last domain register: the write is ignored and the read gives 0.
    wr(0x04600034, 1);
    EXPECT_EQ(rd(0x04600034), 0u);
}

TEST_F(PiTest, Status) {
    EXPECT_EQ(rd(PI_STATUS), 0u);
    bus.cycles = 10;
    bus.pi.latch = CartLatch{0x12345678, 210};
    // Bit 1 holds while cycles < until, so at cycles 210 it is gone.
    EXPECT_EQ(rd(PI_STATUS), 2u); // I/O busy while the latch holds
    bus.cycles = 210;
    EXPECT_EQ(rd(PI_STATUS), 0u);
    bus.pi.latch.reset();

    wr(PI_WR_LEN, 7);
    EXPECT_EQ(rd(PI_STATUS), 1u);
    bus.mi.intr = MI_INTR_PI | MI_INTR_SI;
    // Busy (1) plus the PI interrupt (8); MI_INTR_SI does not show.
    EXPECT_EQ(rd(PI_STATUS), 9u);
    wr(PI_STATUS, 1); // drops the transfer's end, keeps the interrupt
    EXPECT_EQ(bus.pi.dma_end, 0u);
    EXPECT_EQ(rd(PI_STATUS), 8u);
    wr(PI_STATUS, 2); // clears the interrupt
    EXPECT_EQ(bus.mi.intr, MI_INTR_SI);
    EXPECT_EQ(rd(PI_STATUS), 0u);
}

} // namespace
} // namespace orv::testing
