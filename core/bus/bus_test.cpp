#include "core/bus/bus.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

RomImage patterned_rom(size_t size = 0x100000) {
    RomImage rom;
    rom.data.resize(size);
    for (size_t i = 0; i < size; ++i) rom.data[i] = uint8_t(i * 7 + 3);
    rom.data[0] = 0x80;
    return rom;
}

// DEVICE_ID register value that carries `id`.
uint32_t device_id_value(uint32_t id) {
    return (id & 0x3F) << 26 | ((id >> 6) & 1) << 23 | ((id >> 7) & 0xFF) << 8 |
           ((id >> 15) & 1) << 7;
}

constexpr uint32_t UNASSIGNED_DEVICE_ID_REG = 0x03F00000 + (0x1FF << 10) + 4;

// Numbers the modules 0, 2, 4, ... the way the boot code does.
void number_modules(Bus& bus) {
    for (size_t k = 0; k < bus.rdram_modules.size(); ++k)
        bus.write(UNASSIGNED_DEVICE_ID_REG, device_id_value(uint32_t(2 * k)), 4);
}

struct BusTest : ::testing::Test {
    Bus bus{patterned_rom(), false};
};

TEST_F(BusTest, RdramIsUnmappedUntilModulesAreNumbered) {
    EXPECT_FALSE(bus.rdram_flat);
    bus.write(0x00000000, 0x11223344, 4);
    EXPECT_EQ(bus.read(0x00000000, 4), 0u);
    EXPECT_EQ(bus.rdram[0], 0);

    number_modules(bus);
    EXPECT_TRUE(bus.rdram_flat);
    EXPECT_EQ(bus.rdram_modules[0].device_id, 0u);
    EXPECT_EQ(bus.rdram_modules[1].device_id, 2u);
    bus.write(0x00200004, 0x11223344, 4);
    EXPECT_EQ(bus.rdram[0x200004], 0x11);
    EXPECT_EQ(bus.read(0x00200006, 2), 0x3344u);
    EXPECT_EQ(bus.read(0x00200004, 8), 0x1122334400000000u);
    // Beyond the 4 MB in flat mode: reads 0, writes dropped whole.
    EXPECT_EQ(bus.read(0x003FFFFC, 8), 0u);
    bus.write(0x003FFFFC, ~0ull, 8);
    EXPECT_EQ(bus.rdram[0x3FFFFC], 0);
}

TEST_F(BusTest, BroadcastIdZeroMapsTheFirstTwoMegabytesToModuleZero) {
    bus.write(0x03F80004, device_id_value(0), 4);
    EXPECT_EQ(bus.rdram_modules[0].device_id, 0u);
    EXPECT_EQ(bus.rdram_modules[1].device_id, 0u);
    EXPECT_FALSE(bus.rdram_flat);
    bus.write(0x001FFFF0, 0xCAFEF00D, 4);
    EXPECT_EQ(bus.read(0x001FFFF0, 4), 0xCAFEF00Du);
    EXPECT_EQ(bus.rdram[0x1FFFF0], 0xCA);
    // An id covers two 1 MB steps: nothing answers above 2 MB.
    EXPECT_EQ(bus.rdram_index(0x001FFFF0, true), 0x1FFFF0);
    EXPECT_EQ(bus.rdram_index(0x00200000, true), -1);
    EXPECT_EQ(bus.read(0x00200000, 4), 0u);
}

TEST_F(BusTest, ModeRegisterControlsReadabilityAndReadsInverted) {
    number_modules(bus);
    bus.write(0x00000010, 0x55, 1);
    bus.write(0x03F0000C, 0x00808000, 4); // module 0 unreadable
    EXPECT_FALSE(bus.rdram_flat);
    EXPECT_EQ(bus.read(0x00000010, 1), 0u);
    bus.write(0x00000011, 0x66, 1); // writes still land
    EXPECT_EQ(bus.rdram[0x11], 0x66);

    struct Case {
        uint32_t written, read;
    } cases[] = {{0x80000000, 0x80C0C0C0}, {0x00000000, 0}, {0x800000C0, 0x80C0C000}};
    for (const Case& c : cases) {
        bus.write(0x03F0000C, c.written, 4);
        EXPECT_EQ(bus.read(0x03F0000C, 4), c.read) << std::hex << c.written;
        EXPECT_EQ(bus.rdram_modules[0].regs[3], __builtin_bswap32(c.written));
    }
    EXPECT_TRUE(bus.rdram_flat);
}

TEST_F(BusTest, RdramRegisterReadsByLane) {
    EXPECT_EQ(bus.read(0x03F00000, 8), 0u); // no module has id 0 yet
    number_modules(bus);
    EXPECT_EQ(bus.read(0x03F00000, 8), 0xB419001000000000u);
    EXPECT_EQ(bus.read(0x03F00000, 4), 0xB4190010u);
    EXPECT_EQ(bus.read(0x03F00001, 1), 0x19u);
    EXPECT_EQ(bus.read(0x03F00002, 2), 0x0010u);
    EXPECT_EQ(bus.read(0x03F00024, 4), 0x00000500u);
    EXPECT_EQ(bus.read(0x03F00028, 4), 0u); // no register 10
    EXPECT_EQ(bus.read(0x03F80000, 4), 0u); // broadcast half reads 0
    bus.write(0x03F00000, 0x12345678, 4);   // read-only
    EXPECT_EQ(bus.rdram_modules[0].regs[0], 0u);
    bus.write(0x03F00008, 0x12345678, 4);
    EXPECT_EQ(bus.read(0x03F00008, 4), 0x12345678u);
}

TEST_F(BusTest, InitModeRepeatsOneWriteThroughItsBlock) {
    number_modules(bus);
    bus.mi.mode = 0x80 | 15;
    bus.write(0x00000800, 0xA1B2C3D4, 4);
    EXPECT_EQ(bus.mi.mode, 15u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(bus.rdram[0x800 + i], (0xA1B2C3D4u >> ((3 - (i & 3)) * 8)) & 0xFF) << i;
    EXPECT_EQ(bus.rdram[0x810], 0);
    // A byte write places its data in its lane; the run wraps inside the 2 KB block.
    bus.mi.mode = 0x80 | 7;
    bus.write(0x00000FFD, 0xEE, 1);
    EXPECT_EQ(bus.rdram[0xFFD], 0xEE);
    EXPECT_EQ(bus.rdram[0xFFE], 0x00);
    EXPECT_EQ(bus.rdram[0x800], 0xA1); // bytes past 0xFFF would wrap, but last ends at 0x1000
}

TEST_F(BusTest, CartridgeReadsUseTheHalfwordBase) {
    const auto& rom = bus.rom.data;
    EXPECT_EQ(bus.read(0x10000002, 1), rom[4]);
    EXPECT_EQ(bus.read(0x10000001, 1), rom[1]);
    EXPECT_EQ(bus.read(0x10000002, 2), uint64_t(rom[4]) << 8 | rom[5]);
    EXPECT_EQ(bus.read(0x10000004, 4),
              uint64_t(rom[4]) << 24 | uint64_t(rom[5]) << 16 | uint64_t(rom[6]) << 8 | rom[7]);
    EXPECT_EQ(bus.read(0x10100000, 4), 0u); // past the image
    EXPECT_EQ(bus.read(0x1FC00000, 4), 0u); // PIF boot ROM is not modelled
}

TEST_F(BusTest, CartridgeWriteLatchesTheBusFor200Cycles) {
    bus.cycles = 1000;
    bus.write(0x10000000, 0xDEADBEEF, 4);
    bus.cycles = 1199;
    EXPECT_EQ(bus.read(0x10000003, 1), 0xDEu);
    EXPECT_EQ(bus.read(0x10000003, 1), bus.rom.data[5]); // halfword base (addr + 2) & ~3
    // A write while busy keeps the first value; an expired latch is cleared by the read.
    bus.write(0x10000000, 0x11111111, 4);
    bus.write(0x10000000, 0x22222222, 4);
    EXPECT_EQ(bus.read(0x10000000, 4), 0x11111111u);
    bus.write(0x10000000, 0x33333333, 4);
    bus.cycles += 200;
    EXPECT_EQ(bus.read(0x10000000, 2), uint64_t(bus.rom.data[0]) << 8 | bus.rom.data[1]);
    EXPECT_FALSE(bus.pi.latch.has_value());
}

TEST_F(BusTest, DebugPortAppendsText) {
    const char* text = "hello";
    for (int i = 0; i < 5; ++i)
        bus.write(0x13FF0020 + i, uint8_t(text[i]), 1); // sub-word writes store nothing
    EXPECT_EQ(bus.debug_port[0x20], 0);
    bus.write(0x13FF0020, 0x68656C6C, 4);
    bus.write(0x13FF0024, 0x6FFF0000, 4);
    bus.write(0x13FF0014, 5, 4);
    EXPECT_EQ(bus.debug_text, "hello");
    EXPECT_EQ(bus.read(0x13FF0014, 4), 5u);
    EXPECT_FALSE(bus.pi.latch.has_value()); // debug port accesses never touch the latch
    bus.debug_text.clear();
    bus.write(0x13FF0014, 6, 4); // the 0xFF byte is invalid UTF-8
    EXPECT_EQ(bus.debug_text, "hello\xEF\xBF\xBD");
    bus.debug_text.clear();
    bus.write(0x13FF0014, 0x20000, 4);
    EXPECT_EQ(bus.debug_text.size(), 0xFFE0u - 1 + 3); // the invalid byte became 3 bytes
}

TEST_F(BusTest, SpMemoryWindow) {
    bus.write(0x04000001, 0xAB, 1);
    EXPECT_EQ(bus.read(0x04000000, 4), 0x00AB0000u);
    bus.sp.mem[0x1FFF] = 0x5A;
    bus.stall_cycles = 0;
    EXPECT_EQ(bus.read(0x04001FFF, 2), 0x5Au);
    EXPECT_EQ(bus.read(0x04003FFF, 1), 0x5Au); // the 8 KB repeat
    EXPECT_EQ(bus.stall_cycles, 44u);
}

TEST_F(BusTest, PifRamLanesAndCommandParseTrigger) {
    bus.write(0x1FC007C1, 0x12, 1);
    EXPECT_EQ(bus.pif_ram[0], 0);
    EXPECT_EQ(bus.pif_ram[1], 0x12);
    EXPECT_EQ(bus.read(0x1FC007C0, 4), 0x00120000u);
    EXPECT_EQ(bus.read(0x1FC007C0, 2), 0x0012u);
    EXPECT_EQ(bus.read(0x1FC007C0, 8), 0x0012000000120000u);
    // Bit 0 of the control byte asks for a parse, which clears it.
    bus.write(0x1FC007F8, 1, 4);
    EXPECT_EQ(bus.pif_ram[59], 1);
    bus.write(0x1FC007FC, 1, 4);
    EXPECT_EQ(bus.pif_ram[63], 0);
}

} // namespace
} // namespace orv
