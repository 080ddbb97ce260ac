/*
 * Tests the SP block on the fixture bus. A table of DMA cases runs in both directions, each over
 * flat RDRAM and over the module map, and compares whole memories with the expected runs, end
 * addresses, length read-back and busy deadline. Other tests cover DMA past the end of RDRAM,
 * pending against read-back addresses, the busy state, status pairs, register writes by offset,
 * the semaphore, and the memory window with PC.
 */
#include "core/bus/rcp_fixture.h"

#include <vector>

namespace orv::testing {
namespace {

constexpr uint32_t SP_MEM = 0x04000000;
constexpr uint32_t SP_MEM_ADDR = 0x04040000, SP_DRAM_ADDR = 0x04040004, SP_RD_LEN = 0x04040008,
                   SP_WR_LEN = 0x0404000C, SP_STATUS = 0x04040010, SP_DMA_FULL = 0x04040014,
                   SP_DMA_BUSY = 0x04040018, SP_SEMAPHORE = 0x0404001C, SP_PC = 0x04080000;

// The two byte patterns differ, so a byte taken from the wrong side or offset shows up. The
// shifted term stops them repeating every 256 bytes.
uint8_t ram_pattern(uint32_t i) {
    return uint8_t(i * 13 + (i >> 9) + 1);
}
uint8_t sp_pattern(uint32_t i) {
    return uint8_t(i * 5 + (i >> 8) + 0x41);
}

// One contiguous run moved by a DMA. The expected memories hold these runs, and all other bytes
// must stay zero.
struct Segment {
    uint32_t sp_off; // offset in the 8 KB SP memory
    uint32_t dram;   // RDRAM index
    uint32_t len;
};

// The first three values are written as given. The *_after values are read back once the DMA is
// done, and busy is the cycle count from the start to dma_end.
struct SpDmaCase {
    const char* name;
    uint32_t mem_addr, dram_addr, len_word;
    std::vector<Segment> moved;
    uint32_t mem_after, dram_after, len_after;
    uint64_t busy;
};

// In two_rows_with_skip, 0x040010FF gives length 0x100, count 1 and skip 0x40, so row 2 starts at
// 0x100000 + 0x100 + 0x40 = 0x100140 and busy is 65. In three_rows_into_imem, 0x10802007 gives
// length 8, count 2 and skip 0x108, so the rows start 0x110 apart.
const SpDmaCase kSpDmaCases[] = {
    {"length_field_0_moves_8",
     0x000,
     0x1000,
     0x00000007,
     {{0x000, 0x1000, 8}},
     0x008,
     0x1008,
     0x00000FF8,
     2},
    {"two_rows_with_skip",
     0x000,
     0x100000,
     0x040010FF,
     {{0x000, 0x100000, 0x100}, {0x100, 0x100140, 0x100}},
     0x200,
     0x100240,
     0x04000FF8,
     65},
    {"dmem_wraps_to_dmem",
     0xFF0,
     0x2000,
     0x0000001F,
     {{0xFF0, 0x2000, 0x10}, {0x000, 0x2010, 0x10}},
     0x010,
     0x2020,
     0x00000FF8,
     5},
    {"imem_wraps_to_imem",
     0x1FF8,
     0x3000,
     0x0000000F,
     {{0x1FF8, 0x3000, 8}, {0x1000, 0x3008, 8}},
     0x1008,
     0x3010,
     0x00000FF8,
     3},
    {"full_half_from_middle",
     0x800,
     0x8000,
     0x00000FF8,
     {{0x800, 0x8000, 0x800}, {0x000, 0x8800, 0x800}},
     0x800,
     0x9000,
     0x00000FF8,
     0x201},
    {"three_rows_into_imem",
     0x1100,
     0x20000,
     0x10802007,
     {{0x1100, 0x20000, 8}, {0x1108, 0x20110, 8}, {0x1110, 0x20220, 8}},
     0x1118,
     0x20228,
     0x10800FF8,
     4},
};

// Modules clears rdram_flat, so each case also runs byte by byte through the module map.
enum class Ram { Flat, Modules };

class SpDmaTest : public RcpTest,
                  public ::testing::WithParamInterface<std::tuple<SpDmaCase, Ram>> {};

TEST_P(SpDmaTest, ReadIntoSpMemory) {
    const auto& [c, ram] = GetParam();
    if (ram == Ram::Modules) use_module_map();
    for (uint32_t i = 0; i < bus.rdram.size(); ++i) bus.rdram[i] = ram_pattern(i);
    // A nonzero start time checks that dma_end is counted from cycles.
    bus.cycles = 1000;
    // Set beforehand, so the check below shows whether this DMA cleared it.
    bus.sp.imem_decoded = true;

    wr(SP_MEM_ADDR, c.mem_addr);
    wr(SP_DRAM_ADDR, c.dram_addr);
    wr(SP_RD_LEN, c.len_word);

    std::vector<uint8_t> expect(SP_MEM_SIZE, 0);
    for (const auto& s : c.moved) {
        for (uint32_t k = 0; k < s.len; ++k) expect[s.sp_off + k] = ram_pattern(s.dram + k);
    }
    EXPECT_EQ(std::vector<uint8_t>(bus.sp.mem.begin(), bus.sp.mem.end()), expect);
    EXPECT_EQ(rd(SP_MEM_ADDR), c.mem_after);
    EXPECT_EQ(rd(SP_DRAM_ADDR), c.dram_after);
    EXPECT_EQ(rd(SP_RD_LEN), c.len_after);
    EXPECT_EQ(rd(SP_WR_LEN), c.len_after);
    EXPECT_EQ(bus.sp.dma_end, 1000 + c.busy);
    EXPECT_EQ(bus.next_event, 1000 + c.busy);
    // Only cases that start in IMEM, with bit 0x1000 of mem_addr set, must clear it.
    EXPECT_EQ(bus.sp.imem_decoded, (c.mem_addr & 0x1000) == 0);
    EXPECT_EQ(bus.mi.intr, 0u); // SP DMA raises no interrupt
}

TEST_P(SpDmaTest, WriteToRdram) {
    const auto& [c, ram] = GetParam();
    if (ram == Ram::Modules) use_module_map();
    for (uint32_t i = 0; i < SP_MEM_SIZE; ++i) bus.sp.mem[i] = sp_pattern(i);
    bus.sp.imem_decoded = true;

    wr(SP_MEM_ADDR, c.mem_addr);
    wr(SP_DRAM_ADDR, c.dram_addr);
    wr(SP_WR_LEN, c.len_word);

    std::vector<uint8_t> expect(bus.rdram.size(), 0);
    for (const auto& s : c.moved) {
        for (uint32_t k = 0; k < s.len; ++k) expect[s.dram + k] = sp_pattern(s.sp_off + k);
    }
    EXPECT_TRUE(bus.rdram == expect);
    EXPECT_EQ(rd(SP_MEM_ADDR), c.mem_after);
    EXPECT_EQ(rd(SP_DRAM_ADDR), c.dram_after);
    EXPECT_EQ(rd(SP_RD_LEN), c.len_after);
    EXPECT_EQ(rd(SP_WR_LEN), c.len_after);
    // cycles stays at its starting value here, and the comparison holds only if that value is 0.
    EXPECT_EQ(bus.sp.dma_end, c.busy);
    EXPECT_TRUE(bus.sp.imem_decoded); // reading IMEM out keeps the decode table
}

INSTANTIATE_TEST_SUITE_P(Cases, SpDmaTest,
                         ::testing::Combine(::testing::ValuesIn(kSpDmaCases),
                                            ::testing::Values(Ram::Flat, Ram::Modules)),
                         [](const auto& info) {
                             // Names each instance after its case and RAM mode, for example
                             // two_rows_with_skip_modules.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Ram::Flat ? "_flat" : "_modules");
                         });

using SpTest = RcpTest;

// Index 0xFFFFF8 plus 8 passes the end of rdram, so the byte path runs even when flat. The test
// expects zeros there, a DRAM address that wraps at 24 bits, and a memory offset that wraps within
// IMEM.
TEST_F(SpTest, DmaBeyondRdramReadsZeroAndWrapsTheAddress) {
    for (auto& b : bus.sp.mem) b = 0xEE;
    wr(SP_MEM_ADDR, 0xFFFFFFFF);  // masked to 0x1FF8
    wr(SP_DRAM_ADDR, 0xFFFFFFFF); // masked to 0xFFFFF8
    wr(SP_RD_LEN, 0x00000007);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(bus.sp.mem[0x1FF8 + k], 0) << k;
    EXPECT_EQ(bus.sp.mem[0x1FF7], 0xEE);
    EXPECT_EQ(rd(SP_MEM_ADDR), 0x1000u); // wrapped inside IMEM
    EXPECT_EQ(rd(SP_DRAM_ADDR), 0u);
}

TEST_F(SpTest, AddressRegistersReadTheLastDmaPosition) {
    wr(SP_MEM_ADDR, 0x100);
    wr(SP_DRAM_ADDR, 0x2000);
    // The writes only fill the pending registers, so reads still show the last DMA position, which
    // is 0 at first.
    EXPECT_EQ(rd(SP_MEM_ADDR), 0u);
    EXPECT_EQ(rd(SP_DRAM_ADDR), 0u);
    wr(SP_RD_LEN, 0x0F);
    EXPECT_EQ(rd(SP_MEM_ADDR), 0x110u);
    EXPECT_EQ(rd(SP_DRAM_ADDR), 0x2010u);
    // The next DMA starts from the written values again, not from where the last one ended.
    wr(SP_RD_LEN, 0x07);
    // The start is 0x100 again, so the end is 0x108, not 0x118.
    EXPECT_EQ(rd(SP_MEM_ADDR), 0x108u);
}

TEST_F(SpTest, BusyStateUntilDmaEnd) {
    bus.cycles = 50;
    EXPECT_EQ(rd(SP_STATUS), SP_STATUS_HALT);
    EXPECT_EQ(rd(SP_DMA_BUSY), 0u);
    wr(SP_RD_LEN, 0xFF);
    EXPECT_EQ(rd(SP_STATUS), SP_STATUS_HALT | SP_STATUS_DMA_BUSY);
    EXPECT_EQ(rd(SP_DMA_BUSY), 1u);
    EXPECT_EQ(rd(SP_DMA_FULL), 0u);
    // Length field 0xFF moves 0x100 bytes: 50 + 32 + 1 = 83.
    EXPECT_EQ(bus.next_event, 50u + 0x100 / 8 + 1);
    // A second DMA while busy runs at once and replaces the end time.
    bus.cycles = 60;
    wr(SP_WR_LEN, 0x07);
    // 8 bytes: 60 + 1 + 1 = 62.
    EXPECT_EQ(bus.sp.dma_end, 62u);
    EXPECT_EQ(bus.next_event, 62u);
    bus.sp.dma_end = 0; // what the event handler does when the time comes
    EXPECT_EQ(rd(SP_STATUS), SP_STATUS_HALT);
    // Writing the busy bit's position stores nothing.
    wr(SP_STATUS, SP_STATUS_DMA_BUSY);
    EXPECT_EQ(rd(SP_STATUS), SP_STATUS_HALT);
}

struct StatusCase {
    uint32_t before, written, after;
    uint32_t intr_before, intr_after;
};

TEST_F(SpTest, StatusSetAndClearPairs) {
    // The last case clears halt with bit 0, sets signal 0 (0x80) with bit 10 and clears the SP
    // interrupt with bit 3.
    const StatusCase cases[] = {
        {0x0001, 0x00000001, 0x0000, 0, 0},          // clear halt
        {0x0000, 0x00000002, 0x0001, 0, 0},          // set halt
        {0x0000, 0x00000003, 0x0000, 0, 0},          // both: unchanged
        {0x0001, 0x00000003, 0x0001, 0, 0},          // both: unchanged
        {0x0003, 0x00000004, 0x0001, 0, 0},          // clear broke
        {0x0000, 0x00000040, 0x0020, 0, 0},          // set single step
        {0x0020, 0x00000020, 0x0000, 0, 0},          // clear single step
        {0x0000, 0x00000100, 0x0040, 0, 0},          // set interrupt on break
        {0x0040, 0x00000180, 0x0040, 0, 0},          // both: unchanged
        {0x0040, 0x00000080, 0x0000, 0, 0},          // clear interrupt on break
        {0x0000, 0x00000400, 0x0080, 0, 0},          // set signal 0
        {0x0000, 0x01000000, 0x4000, 0, 0},          // set signal 7
        {0x0000, 0x01555400, 0x7F80, 0, 0},          // set every signal
        {0x7F81, 0x00AAAA00, 0x0001, 0, 0},          // clear every signal
        {0x7F80, 0x00200000, 0x5F80, 0, 0},          // clear signal 6 only
        {0x0000, 0x00000010, 0x0000, 0, MI_INTR_SP}, // raise the SP interrupt
        {0x0000, 0x00000008, 0x0000, 0x21, 0x20},    // clear it, others stay
        {0x0000, 0x00000018, 0x0000, 0x01, 0x01},    // both: unchanged
        {0x0000, 0x00000018, 0x0000, 0x00, 0x00},    // both: unchanged
        {0x0001, 0x00000409, 0x0080, 0x01, 0x00},    // several pairs in one write
    };
    for (const auto& c : cases) {
        bus.sp.status = c.before;
        bus.mi.intr = c.intr_before;
        wr(SP_STATUS, c.written);
        EXPECT_EQ(bus.sp.status, c.after) << std::hex << c.before << " " << c.written;
        EXPECT_EQ(bus.mi.intr, c.intr_after) << std::hex << c.before << " " << c.written;
    }
}

TEST_F(SpTest, RspWritesRegistersByOffset) {
    // The register is reached by offset, without a bus address.
    bus.write_sp_register(0x10, 0x00000001); // MTC0 $4 (SP_STATUS): clear halt
    EXPECT_EQ(bus.sp.status, 0u);
    bus.write_sp_register(0x00, 0x12345);
    bus.write_sp_register(0x04, 0x12345678);
    // 0x12345 & 0x1FF8 = 0x0340, and 0x12345678 & 0xFFFFF8 = 0x345678.
    EXPECT_EQ(bus.sp.next_mem_addr, 0x0340u);
    EXPECT_EQ(bus.sp.next_dram_addr, 0x345678u);
}

TEST_F(SpTest, Semaphore) {
    EXPECT_EQ(rd(SP_SEMAPHORE), 0u); // taken by this read
    EXPECT_EQ(rd(SP_SEMAPHORE), 1u);
    // Writes to DMA_FULL and DMA_BUSY do not release the semaphore.
    wr(SP_DMA_FULL, 0);
    wr(SP_DMA_BUSY, 0);
    EXPECT_EQ(rd(SP_SEMAPHORE), 1u);
    wr(SP_SEMAPHORE, 0xFFFFFFFF); // any write releases it
    EXPECT_TRUE(!bus.sp.semaphore);
    EXPECT_EQ(rd(SP_SEMAPHORE + 0x20), 0u); // the registers repeat every 32 bytes
    EXPECT_TRUE(bus.sp.semaphore);
}

TEST_F(SpTest, MemoryWindowAndPc) {
    wr(SP_MEM + 0x10, 0x11223344);
    EXPECT_EQ(bus.sp.mem[0x10], 0x11);
    EXPECT_EQ(bus.sp.mem[0x13], 0x44);
    EXPECT_EQ(rd(SP_MEM + 0x10), 0x11223344u);
    // 0x2010 and 0x3E010 both mask to 0x10.
    EXPECT_EQ(rd(SP_MEM + 0x2010), 0x11223344u); // repeats through the window
    EXPECT_EQ(rd(SP_MEM + 0x3E010), 0x11223344u);

    bus.sp.imem_decoded = true;
    wr(SP_MEM + 0xFFC, 1); // DMEM
    EXPECT_TRUE(bus.sp.imem_decoded);
    wr(SP_MEM + 0x1000, 1); // IMEM
    EXPECT_FALSE(bus.sp.imem_decoded);

    wr(SP_PC, 0xFFFFFFFF);
    EXPECT_EQ(bus.sp.pc, 0xFFCu);
    EXPECT_TRUE(bus.sp.pc_written);
    EXPECT_EQ(rd(SP_PC), 0xFFCu);
    // 0x0408FFFC still falls in the PC window.
    EXPECT_EQ(rd(SP_PC + 0xFFFC), 0xFFCu);

    // The rest of the SP block.
    for (uint32_t a : {0x04050000u, 0x04070000u, 0x04090000u, 0x040FFFFCu}) {
        wr(a, 0xFFFFFFFF);
        EXPECT_EQ(rd(a), 0u) << std::hex << a;
    }
    EXPECT_EQ(bus.sp.pc, 0xFFCu);
}

} // namespace
} // namespace orv::testing
