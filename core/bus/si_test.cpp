/*
 * Tests the serial interface on the fixture bus. They cover a 64-byte round trip between RDRAM and
 * PIF RAM with its busy deadline, a controller command list that is parsed on the way in and
 * answered on the way out, and the status register with its interrupt acknowledge.
 */
#include "core/bus/rcp_fixture.h"

namespace orv::testing {
namespace {

constexpr uint32_t SI_DRAM_ADDR = 0x04800000, SI_PIF_ADDR_RD64B = 0x04800004,
                   SI_PIF_ADDR_WR64B = 0x04800010, SI_STATUS = 0x04800018;

using SiTest = RcpTest;

TEST_F(SiTest, RdramToPifAndBack) {
    // A command list without the parse bit in byte 63: the bytes travel unchanged.
    for (uint32_t i = 0; i < 64; ++i) bus.rdram[0x2000 + i] = uint8_t(0xFE - i * 2);
    bus.cycles = 300;
    wr(SI_DRAM_ADDR, 0x2001); // rounded down to a halfword
    EXPECT_EQ(rd(SI_DRAM_ADDR), 0x2000u);
    wr(SI_PIF_ADDR_WR64B, 0x1FC007C0);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(bus.pif_ram[i], uint8_t(0xFE - i * 2)) << i;
    // The end is 4500 cycles after the start. next_event follows it because the fixture's VI line
    // sits far later, at 1,000,000.
    EXPECT_EQ(bus.si.dma_end, 300u + 4500);
    EXPECT_EQ(bus.next_event, 300u + 4500);
    EXPECT_EQ(rd(SI_STATUS), 1u);
    EXPECT_EQ(bus.mi.intr, 0u);

    // Clearing dma_end here lets the second transfer start from an idle SI.
    bus.si.dma_end = 0;
    bus.cycles = 5000;
    wr(SI_DRAM_ADDR, 0x3000);
    wr(SI_PIF_ADDR_RD64B, 0);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(bus.rdram[0x3000 + i], bus.pif_ram[i]) << i;
    // The byte just past the 64 that were copied stays zero.
    EXPECT_EQ(bus.rdram[0x3040], 0);
    EXPECT_EQ(bus.si.dma_end, 5000u + 4500);
}

TEST_F(SiTest, ParseAfterWriteJoybusBeforeRead) {
    bus.controllers[0].connected = true;
    bus.controllers[0].buttons = 0x8001;
    bus.controllers[0].stick_x = 5;
    bus.controllers[0].stick_y = -3;
    uint8_t list[64];
    std::fill(std::begin(list), std::end(list), 0);
    // Filler, then "read buttons" on channel 0 (1 byte sent, 4 received), then the end mark.
    const uint8_t cmd[] = {0xFF, 0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    std::copy(std::begin(cmd), std::end(cmd), list);
    // A 1 in byte 63 asks for a parse, and the parse clears it, as the check below shows.
    list[63] = 0x01;
    std::copy(std::begin(list), std::end(list), bus.rdram.begin() + 0x1000);

    wr(SI_DRAM_ADDR, 0x1000);
    wr(SI_PIF_ADDR_WR64B, 0);
    EXPECT_EQ(bus.pif_ram[63], 0);   // parsed
    EXPECT_EQ(bus.pif_ram[4], 0xFF); // not answered yet

    wr(SI_DRAM_ADDR, 0x1100);
    wr(SI_PIF_ADDR_RD64B, 0);
    // Bytes 4 to 7 of the list receive buttons high, buttons low, stick x and stick y. For 0x8001,
    // 5 and -3 these are 0x80, 0x01, 0x05 and 0xFD.
    EXPECT_EQ(bus.rdram[0x1104], 0x80);
    EXPECT_EQ(bus.rdram[0x1105], 0x01);
    EXPECT_EQ(bus.rdram[0x1106], 0x05);
    EXPECT_EQ(bus.rdram[0x1107], 0xFD);
}

TEST_F(SiTest, StatusAndInterrupt) {
    bus.mi.intr = MI_INTR_SI | MI_INTR_VI;
    // The VI bit set in mi.intr does not show here; only SI appears, at 0x1000.
    EXPECT_EQ(rd(SI_STATUS), 0x1000u);
    bus.si.dma_end = 20;
    EXPECT_EQ(rd(SI_STATUS), 0x1001u);
    wr(SI_STATUS, 0); // any write acknowledges
    EXPECT_EQ(bus.mi.intr, MI_INTR_VI);
    // The busy bit stays after the acknowledge, since it depends only on dma_end.
    EXPECT_EQ(rd(SI_STATUS), 1u);
    EXPECT_EQ(rd(SI_PIF_ADDR_RD64B), 0u);
    EXPECT_EQ(rd(SI_PIF_ADDR_WR64B), 0u);
    EXPECT_EQ(rd(0x0480001C), 0u);
}

} // namespace
} // namespace orv::testing
