/*
 * Tests the DP command intake, driven both by calling run_dp_commands directly and by writing the
 * DPC registers through the RCP window. IntakeRig stores big-endian 64-bit command words in RDRAM
 * or DMEM and reads back 16-bit pixels of an 8-pixel-wide image at IMAGE. Most tests run FILL_LIST
 * and then check the pixels, the DP bit of MI_INTR, the status bits and where DPC_CURRENT ends up.
 * A test presets status and current/end before running, because the intake reads only those
 * fields.
 */
#include "core/bus/bus.h"
#include "tests/support/cart.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace orv {
namespace {

// The command id goes in the top byte of the first word.
constexpr uint64_t cmd(uint64_t id) {
    return id << 56;
}
constexpr uint32_t LIST = 0x100000;
constexpr uint32_t IMAGE = 0x200000;
constexpr uint32_t DPC_XBUS = 0x001, DPC_FREEZE = 0x002, DPC_START_CLOCK = 0x008,
                   DPC_PIPE_BUSY = 0x020;

// A display list that fills an 8x4 16-bit image with 0xF801F801 and ends with Sync Full.
const std::initializer_list<uint64_t> FILL_LIST = {
    cmd(0x2F) | uint64_t(3) << 52,                               // fill mode
    cmd(0x2D) | uint64_t(8 << 2) << 12 | (4 << 2),               // scissor 0,0 - 8,4
    cmd(0x3F) | uint64_t(2) << 51 | uint64_t(7) << 32 | IMAGE,   // 16-bit, 8 wide
    cmd(0x37) | 0xF801F801,                                      // fill colour
    cmd(0x36) | uint64_t(7 << 2) << 44 | uint64_t(3 << 2) << 32, // whole image
    cmd(0x29),                                                   // sync full
};

struct IntakeRig {
    Bus bus{test::CartBuilder().image(), false};

    void put(uint32_t addr, std::initializer_list<uint64_t> words) {
        for (uint64_t w : words) {
            // The most significant byte goes first, so the intake's big-endian fetch reads the
            // word back unchanged.
            for (int i = 0; i < 8; ++i) bus.rdram[addr + i] = uint8_t(w >> (56 - 8 * i));
            addr += 8;
        }
    }
    void put_dmem(uint32_t addr, std::initializer_list<uint64_t> words) {
        for (uint64_t w : words) {
            for (int i = 0; i < 8; ++i) bus.sp.mem[addr + i] = uint8_t(w >> (56 - 8 * i));
            addr += 8;
        }
    }
    void run(uint32_t current, uint32_t end) {
        bus.dp.current = current;
        bus.dp.end = end;
        bus.run_dp_commands();
    }
    uint16_t pixel(uint32_t x, uint32_t y) const {
        // For example, (3, 2) is pixel 2 * 8 + 3 = 19, at byte IMAGE + 38.
        uint32_t a = IMAGE + 2 * (y * 8 + x);
        return uint16_t(bus.rdram[a] << 8 | bus.rdram[a + 1]);
    }
};

TEST(DpIntake, RunsAListFromRdramAndRaisesSyncFull) {
    IntakeRig r;
    r.put(LIST, FILL_LIST);
    // Preset as a DPC_END write leaves them, so that clearing them can only come from Sync Full.
    r.bus.dp.status = DPC_START_CLOCK | DPC_PIPE_BUSY;
    r.run(LIST, LIST + 8 * 6);
    EXPECT_EQ(r.bus.dp.current, LIST + 8 * 6);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(r.pixel(x, y), 0xF801);
    EXPECT_EQ(r.bus.mi.intr & MI_INTR_DP, MI_INTR_DP);
    EXPECT_EQ(r.bus.dp.status & (DPC_START_CLOCK | DPC_PIPE_BUSY), 0u);
}

TEST(DpIntake, RegisterWritesDriveTheIntake) {
    IntakeRig r;
    r.put(LIST, FILL_LIST);
    // The first start write sets START_VALID, so the next start write is dropped until an end
    // write consumes it.
    r.bus.write_rcp(0x04100000, LIST);
    r.bus.write_rcp(0x04100000, 0x3000); // start valid: ignored
    // The end write copies start into current and takes in five words: everything except Sync
    // Full, so no interrupt yet.
    r.bus.write_rcp(0x04100004, LIST + 8 * 5);
    EXPECT_EQ(r.bus.dp.current, LIST + 8 * 5);
    EXPECT_EQ(r.pixel(3, 2), 0xF801);
    EXPECT_EQ(r.bus.mi.intr & MI_INTR_DP, 0u);
    // Extending the list in place continues from current.
    r.bus.write_rcp(0x04100004, LIST + 8 * 6);
    EXPECT_EQ(r.bus.mi.intr & MI_INTR_DP, MI_INTR_DP);
    // Register index 3 is DPC_STATUS.
    EXPECT_EQ(r.bus.read_rcp(0x0410000C) & (DPC_START_CLOCK | DPC_PIPE_BUSY), 0u);
}

TEST(DpIntake, NoSyncFullNoInterrupt) {
    IntakeRig r;
    r.put(LIST, FILL_LIST);
    r.bus.dp.status = DPC_START_CLOCK | DPC_PIPE_BUSY;
    r.run(LIST, LIST + 8 * 5);
    EXPECT_EQ(r.pixel(7, 3), 0xF801);
    EXPECT_EQ(r.bus.mi.intr & MI_INTR_DP, 0u);
    // Without Sync Full, the status stays exactly as preset.
    EXPECT_EQ(r.bus.dp.status, DPC_START_CLOCK | DPC_PIPE_BUSY);
}

TEST(DpIntake, FrozenTakesNothing) {
    IntakeRig r;
    r.put(LIST, FILL_LIST);
    r.bus.dp.status = DPC_FREEZE;
    r.run(LIST, LIST + 8 * 6);
    // While frozen, current stays at LIST. Current and end are kept, so clearing status and
    // calling again runs the whole list.
    EXPECT_EQ(r.bus.dp.current, LIST);
    EXPECT_EQ(r.pixel(0, 0), 0);
    r.bus.dp.status = 0;
    r.bus.run_dp_commands();
    EXPECT_EQ(r.pixel(0, 0), 0xF801);
}

TEST(DpIntake, CommandCutByEndContinuesLater) {
    IntakeRig r;
    // A texture rectangle (two words) split across two intakes, then Sync Full.
    r.put(LIST, {cmd(0x24), 0, cmd(0x29)});
    // Only the first of the texture rectangle's two words arrives, so it waits in words.
    r.run(LIST, LIST + 8);
    EXPECT_EQ(r.bus.rdp.main_rdp().words.size(), 1u);
    EXPECT_EQ(r.bus.rdp.main_rdp().prim_counter, 1u);
    // The second word completes the command and empties the pending words.
    r.run(LIST + 8, LIST + 16);
    EXPECT_TRUE(r.bus.rdp.main_rdp().words.empty());
    EXPECT_EQ(r.bus.rdp.main_rdp().prim_counter, 2u);
    EXPECT_EQ(r.bus.mi.intr & MI_INTR_DP, 0u);
    r.run(LIST + 16, LIST + 24);
    EXPECT_EQ(r.bus.mi.intr & MI_INTR_DP, MI_INTR_DP);
}

TEST(DpIntake, XbusReadsDmemAndWraps) {
    IntakeRig r;
    r.put_dmem(0xFF8, {cmd(0x37) | 0xAAAA5555});
    r.put_dmem(0, {cmd(0x29)});
    r.bus.dp.status = DPC_XBUS;
    // DMEM addresses wrap inside its 4 KB; the upper bits of DPC_CURRENT are ignored.
    r.run(0x7FF8, 0x8008);
    // 0x7FF8 masked with 0xFF8 gives DMEM 0xFF8. Then 0x8000 masks to 0, where Sync Full sits.
    EXPECT_EQ(r.bus.rdp.main_rdp().fill_color, 0xAAAA5555u);
    EXPECT_EQ(r.bus.mi.intr & MI_INTR_DP, MI_INTR_DP);
    // Current advances by 8 per word without the DMEM mask.
    EXPECT_EQ(r.bus.dp.current, 0x8008u);
}

TEST(DpIntake, WordsBeyondRdramReadAsNoOps) {
    IntakeRig r;
    // Both words lie past the 4 MB of RDRAM and fetch as 0.
    r.run(0xFFFFF0, 0x1000000);
    EXPECT_EQ(r.bus.dp.current, 0x1000000u);
    EXPECT_TRUE(r.bus.rdp.main_rdp().words.empty());
    EXPECT_EQ(r.bus.rdp.main_rdp().prim_counter, 1u);
}

} // namespace
} // namespace orv
