// The block cache and executor: the class table, block formation, invalidation, the run's stop
// conditions, and differential runs against Cpu::step alone on generated programs.

#include "core/cpu/block.h"
#include "core/cpu/cpu.h"
#include "core/machine.h"
#include "tests/support/cart.h"
#include "tests/support/mips.h"
#include "tests/support/options.h"

#include <bit>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace orv {
namespace {

using namespace mips;

constexpr uint64_t KSEG0 = 0xFFFFFFFF80000000ull;
constexpr uint64_t CODE = KSEG0 + 0x1000;
constexpr uint64_t NO_LIMIT = UINT64_MAX;

// COP1 arithmetic: fmt 16 single, 17 double.
constexpr uint32_t cop1_arith(uint32_t fmt, uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft) {
    return cop(1, fmt, ft, fs, funct) | ((fd & 31) << 6);
}

// --- Class bytes and costs ----------------------------------------------------------------------

TEST(BlockClass, ClassesOfTheTable) {
    struct Case {
        uint32_t word;
        uint8_t cls;
    };
    const Case cases[] = {
        {lb(T0, 0, A0), 0x11},
        {lbu(T0, 0, A0), 0x11},
        {lh(T0, 0, A0), 0x12},
        {lhu(T0, 0, A0), 0x12},
        {lw(T0, 0, A0), 0x14},
        {lwu(T0, 0, A0), 0x14},
        {lwc1(T0, 0, A0), 0x14},
        {ld(T0, 0, A0), 0x18},
        {ldc1(T0, 0, A0), 0x18},
        {lwl(T0, 0, A0), 0x54},
        {lwr(T0, 0, A0), 0x54},
        {sb(T0, 0, A0), 0x21},
        {sh(T0, 0, A0), 0x22},
        {sw(T0, 0, A0), 0x24},
        {swc1(T0, 0, A0), 0x24},
        {sd(T0, 0, A0), 0x28},
        {sdc1(T0, 0, A0), 0x28},
        {swl(T0, 0, A0), 0x64},
        {swr(T0, 0, A0), 0x64},
        {mtc0(T0, 12), 15},
        {ldl(T0, 0, A0), 128},
        {ldr(T0, 0, A0), 128},
        {sdl(T0, 0, A0), 128},
        {sdr(T0, 0, A0), 128},
        {ll(T0, 0, A0), 128},
        {lld(T0, 0, A0), 128},
        {sc(T0, 0, A0), 128},
        {scd(T0, 0, A0), 128},
        {mfc0(T0, 1), 128},
        {mfc0(T0, 9), 128},
        {dmfc0(T0, 1), 128},
        {dmfc0(T0, 9), 128},
        {mtc0(T0, 11), 128},
        {mtc0(T0, 9), 128},
        {dmtc0(T0, 12), 128},
        {cop(0, 2, T0, 12), 128},
        {cop(0, 6, T0, 12), 128},
        {cop(0, 8, 0, 0), 128},
        {tlbwi(), 128},
        {tlbwr(), 128},
        {tlbp(), 128},
        {tlbr(), 128},
        {eret(), 128},
        {cop(0, 16, 0, 0, 16), 128},
        {cop(0, 3, T0, 12), 128},
        {mfc0(T0, 12), 0},
        {dmfc0(T0, 13), 0},
        {mfc0(T0, 15), 0},
        {addu(T0, T1, T2), 0},
        {mult(T0, T1), 0},
        {beq(T0, T1, 4), 0},
        {mtc1(T0, 2), 0},
        {mfc2(T0, 2), 0},
        {cache(0, 0, A0), 0},
        {lwc2(T0, 0, A0), 0},
        {itype(19, 0, 0, 0), 0},
        {0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_opcode(c.word), c.cls) << std::hex << c.word;
}

TEST(BlockClass, WorstCaseCosts) {
    for (uint32_t w : {sll(T0, T1, 3),
                       sllv(T0, T1, T2),
                       jr(RA),
                       jalr(RA, T0),
                       mfhi(T0),
                       mtlo(T0),
                       dsrav(T0, T1, T2),
                       addu(T0, T1, T2),
                       nor(T0, T1, T2),
                       sltu(T0, T1, T2),
                       dsubu(T0, T1, T2),
                       dsra32(T0, T1, 3),
                       bltz(T0, 2),
                       bgezall(T0, 2),
                       j(CODE),
                       jal(CODE),
                       beql(T0, T1, 2),
                       bgtz(T0, 2),
                       addiu(T0, T1, 1),
                       lui(T0, 1),
                       lb(T0, 0, A0),
                       lwu(T0, 0, A0),
                       ldc1(T0, 0, A0),
                       sd(T0, 0, A0),
                       sdc1(T0, 0, A0),
                       0u}) {
        EXPECT_EQ(block_cost(w), 1) << std::hex << w;
    }
    // Interpreted words cost one cycle, but for their most extra cycles: multiplications,
    // divisions and COP1 arithmetic (a division or square root at most 56, the rest at most 6).
    for (uint32_t w : {lwl(T0, 0, A0), swr(T0, 0, A0), add(T0, T1, T2), addi(T0, T1, 1),
                       sub(T0, T1, T2), teq(T0, T1), tgei(T0, 1), syscall(), break_(), sync(),
                       daddi(T0, T1, 1), daddiu(T0, T1, 1), mfc0(T0, 12), mtc0(T0, 12), mtc1(T0, 1),
                       cache(0, 0, A0), mfc2(T0, 1), regimm(4, T0, 1)}) {
        EXPECT_EQ(block_cost(w), 1) << std::hex << w;
    }
    const auto fp = [](uint32_t fmt, uint32_t funct) { return 17u << 26 | fmt << 21 | funct; };
    const std::pair<uint32_t, int> dear[] = {
        {mult(T0, T1), 4},   {multu(T0, T1), 4},  {div(T0, T1), 37},  {divu(T0, T1), 37},
        {dmult(T0, T1), 7},  {dmultu(T0, T1), 7}, {ddiv(T0, T1), 68}, {ddivu(T0, T1), 68},
        {fp(17, 3), 57},     {fp(16, 4), 57},     {fp(20, 3), 57},    {fp(17, 0), 7},
        {fp(17, 2), 7},      {fp(16, 33), 7},     {fp(17, 13), 7},    {fp(16, 50), 7},
        {ll(T0, 0, A0), 80}, {26u << 26, 80},     {56u << 26, 80},    {mfc0(T0, 9), 80}};
    for (const auto& [w, cost] : dear) EXPECT_EQ(block_cost(w), cost) << std::hex << w;
}

// --- A machine with code in RDRAM -----------------------------------------------------------

class BlockRig {
  public:
    BlockRig()
        : m(std::make_unique<Machine>(test::CartBuilder().image(), test::options_with_pak(false))) {
        m->bus.rdram_flat = true;
        m->bus.next_event = UINT64_MAX;
        m->bus.vi.next_line = UINT64_MAX;
        cpu().gpr.fill(0);              // not the boot registers
        cpu().cop0.status = 0x20000000; // kernel, CU1
        cpu().cop0.compare = 0xFFFFFFFF;
    }

    Cpu& cpu() { return m->cpu; }
    Bus& bus() { return m->bus; }

    void place(uint32_t phys, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) put(phys, w), phys += 4;
    }
    void put(uint32_t phys, uint32_t w) {
        for (int i = 0; i < 4; i++) bus().rdram[phys + i] = uint8_t(w >> (24 - 8 * i));
    }
    uint32_t word(uint32_t phys) const {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w = w << 8 | m->bus.rdram[phys + i];
        return w;
    }

    // Puts the CPU at `vaddr` with the fetch translation cache holding its page.
    void start_at(uint64_t vaddr) {
        Cpu& c = cpu();
        c.pc = vaddr;
        c.next_pc = vaddr + 4;
        c.next_is_delay_slot = false;
        const Translation t = c.translate(vaddr, ACCESS_FETCH);
        c.fetch_cache = {vaddr >> 12, c.cop0.status & 0x020000FE, t.paddr & ~0xFFFu,
                         c.tlb_generation, uint8_t(c.cop0.entry_hi & 0xFF)};
    }

    uint64_t run(uint64_t budget, uint64_t limit = NO_LIMIT) {
        return cpu().run_block(bus(), budget, limit, nullptr);
    }
    const BlockEntry& entry(uint32_t phys) const { return m->cpu.blocks[(phys >> 2) & 0x1FFF]; }

    std::unique_ptr<Machine> m;
};

// --- Formation --------------------------------------------------------------------------------

TEST(BlockFormation, BlocksEndAtThePageAndAtBranches) {
    BlockRig r;
    // 40 ALU words from 0x1000: the first block holds 32.
    for (uint32_t i = 0; i < 40; i++) r.put(0x1000 + 4 * i, addiu(T0, T0, 1));
    r.start_at(CODE);
    EXPECT_EQ(r.run(20), 20u);
    EXPECT_EQ(r.entry(0x1000).length, 32);
    EXPECT_EQ(r.entry(0x1000).tag, 0x1000u);

    // Two words left in the page at 0x1FF8.
    r.place(0x1FF8, {addiu(T1, T1, 1), addiu(T1, T1, 1)});
    r.start_at(KSEG0 + 0x1FF8);
    r.run(2);
    EXPECT_EQ(r.entry(0x1FF8).length, 2);

    // A branch takes its delay slot along, and the block ends after it.
    r.place(0x3000, {addiu(T0, 0, 1), bne(T0, 0, 3), addiu(T1, 0, 2), addiu(T2, 0, 3)});
    r.start_at(KSEG0 + 0x3000);
    r.run(100);
    EXPECT_EQ(r.entry(0x3000).length, 3);
}

TEST(BlockFormation, BranchAsLastWordLeavesItsDelaySlotToTheStep) {
    BlockRig r;
    // 31 ALU words, then at 0x107C (word 32 of the block) a taken branch to 0x1100.
    for (uint32_t i = 0; i < 31; i++) r.put(0x1000 + 4 * i, addiu(T0, T0, 1));
    r.put(0x107C, beq(0, 0, (0x1100 - 0x1080) / 4));
    r.put(0x1080, addiu(T1, 0, 7)); // the delay slot
    r.place(0x1100, {addiu(T2, 0, 9), 0});
    r.start_at(CODE);
    EXPECT_EQ(r.run(1000), 32u);
    EXPECT_EQ(r.entry(0x1000).length, 32);
    EXPECT_TRUE(r.cpu().next_is_delay_slot);
    EXPECT_EQ(r.cpu().pc, CODE + 0x80);
    EXPECT_EQ(r.run(1000), 0u); // no block starts at a delay slot
    r.cpu().step(r.bus());
    EXPECT_EQ(r.cpu().gpr[T1], 7u);
    EXPECT_EQ(r.cpu().pc, CODE + 0x100);
    EXPECT_EQ(r.run(2), 2u);
    EXPECT_EQ(r.cpu().gpr[T2], 9u);
}

TEST(BlockFormation, InstructionsThatNeverRunInABlock) {
    BlockRig r;
    r.place(0x1000, {ll(T0, 0, A0), addiu(T1, 0, 1)});
    r.cpu().gpr[A0] = KSEG0 + 0x2000;
    r.start_at(CODE);
    EXPECT_EQ(r.run(100), 0u);
    EXPECT_EQ(r.entry(0x1000).length, 1); // the single word LL
    r.cpu().step(r.bus());
    EXPECT_TRUE(r.cpu().ll_bit);

    // In the middle the block ends in front of it.
    r.place(0x2000, {addiu(T1, 0, 1), mfc0(T2, 9), addiu(T3, 0, 1)});
    r.start_at(KSEG0 + 0x2000);
    EXPECT_EQ(r.run(100), 1u);
    EXPECT_EQ(r.entry(0x2000).length, 1);
    EXPECT_EQ(r.cpu().pc, KSEG0 + 0x2004);
    EXPECT_EQ(r.run(100), 0u); // MFC0 Count is the step's
}

TEST(BlockFormation, CodeOutsideRdramRunsNothing) {
    BlockRig r;
    r.start_at(0xFFFFFFFFA4000000ull); // DMEM
    EXPECT_EQ(r.run(100), 0u);
    r.bus().rdram_flat = false;
    r.start_at(CODE);
    EXPECT_EQ(r.run(100), 0u);
}

// --- Invalidation -----------------------------------------------------------------------------

TEST(BlockInvalidation, StoreIntoTheRunningBlockEndsTheRun) {
    BlockRig r;
    // SW rewrites the ADDIU two words on with ADDIU T2, 0, 5.
    r.place(0x1000, {sw(T0, 8, S7), 0, addiu(T2, 0, 1), addiu(T3, 0, 1), j(CODE + 0x10), 0});
    r.cpu().gpr[S7] = CODE;
    r.cpu().gpr[T0] = addiu(T2, 0, 5);
    r.start_at(CODE);
    EXPECT_EQ(r.run(100), 1u); // the store, then the run ends
    EXPECT_EQ(r.word(0x1008), addiu(T2, 0, 5));
    EXPECT_EQ(r.run(3), 3u); // a new block runs the new word
    EXPECT_EQ(r.cpu().gpr[T2], 5u);
    // From the start again: the stale block is rebuilt from what RDRAM holds now.
    r.start_at(CODE);
    EXPECT_EQ(r.run(100), 1u);
    EXPECT_EQ(r.entry(0x1000).words[2], addiu(T2, 0, 5));
}

TEST(BlockInvalidation, RewrittenWordsAreSeenAtTheNextUse) {
    BlockRig r;
    r.place(0x1000, {addiu(T0, T0, 1), j(CODE), 0});
    r.start_at(CODE);
    r.cpu().loop_candidate = CODE; // examined already: the run goes round
    r.cpu().loop_checked = true;
    EXPECT_EQ(r.run(30), 30u);
    EXPECT_EQ(r.cpu().gpr[T0], 10u);
    // A write from outside the CPU (a transfer, the RSP, the debugger) changes the loop.
    r.put(0x1000, addiu(T0, T0, 100));
    EXPECT_EQ(r.run(30), 30u);
    EXPECT_EQ(r.cpu().gpr[T0], 1010u);
}

// Within one run a block is compared with RDRAM once; a store into another block this run has
// already used makes that block compared (and formed) again at its next use.
TEST(BlockInvalidation, StoreIntoABlockUsedEarlierInTheRunIsSeen) {
    BlockRig r;
    // 0x1000 rewrites the first word of 0x2000 with ADDIU T1, T1, K and increments K; 0x2000
    // adds K to T1 and jumps back.
    r.place(0x1000, {sw(T0, 0, S7), addiu(T0, T0, 1), j(KSEG0 + 0x2000), 0});
    r.place(0x2000, {addiu(T1, T1, 0), j(CODE), 0});
    r.cpu().gpr[S7] = KSEG0 + 0x2000;
    r.cpu().gpr[T0] = addiu(T1, T1, 1);
    r.start_at(CODE);
    EXPECT_EQ(r.run(70), 70u); // ten rounds of seven instructions, all in one run
    EXPECT_EQ(r.cpu().block_instructions, 70u);
    EXPECT_EQ(r.cpu().gpr[T1], 55u); // 1 + 2 + ... + 10
}

TEST(BlockInvalidation, PiTransferIntoCodeIsNoticed) {
    // The cartridge holds a replacement for the loop body at 0x2000.
    test::CartBuilder cart;
    cart.word(0x2000, addiu(T0, T0, 100));
    Machine m(cart.image(), test::options_with_pak(false));
    m.bus.rdram_flat = true;
    m.bus.next_event = m.bus.vi.next_line = UINT64_MAX;
    Cpu& c = m.cpu;
    c.cop0.status = 0;
    c.cop0.compare = 0xFFFFFFFF;
    const uint32_t words[] = {
        addiu(T0, T0, 1),    // 0x1000: the word the transfer replaces
        addiu(T1, T1, -1),   //
        bne(T1, 0, -3),      //
        0,                   //
        lui(A0, 0xA460),     // 0x1010: the PI registers
        lui(A1, 0x1000),     //
        ori(A1, A1, 0x2000), // cartridge 0x10002000
        ori(A2, 0, 0x1000),  // RDRAM 0x1000
        sw(A2, 0, A0),       // PI_DRAM_ADDR
        sw(A1, 4, A0),       // PI_CART_ADDR
        sw(A3, 0xC, A0),     // PI_WR_LEN: A3 + 1 bytes to RDRAM
        ori(T1, 0, 3),       //
        j(CODE),             //
        0,                   //
    };
    for (uint32_t i = 0; i < std::size(words); i++) {
        for (int b = 0; b < 4; b++) {
            m.bus.rdram[0x1000 + 4 * i + b] = uint8_t(words[i] >> (24 - 8 * b));
        }
    }
    c.gpr[A3] = 3;
    c.gpr[T1] = 3;
    c.pc = CODE;
    c.next_pc = CODE + 4;
    // Loop three times in blocks, then the transfer (stepped), then three more passes.
    for (int i = 0; i < 200 && c.gpr[T0] < 300; i++) {
        if (m.cpu.run_block(m.bus, 50, NO_LIMIT, nullptr) == 0) c.step(m.bus);
    }
    EXPECT_EQ(c.gpr[T0], 303u);
    EXPECT_GT(c.block_instructions, 0u);
}

TEST(BlockInvalidation, TlbRemapTakesEffectOnTheNextFetch) {
    BlockRig r;
    Cpu& c = r.cpu();
    // Virtual page 0x00400000 maps to physical 0x6000 (even page of entry 0).
    c.cop0.entry_hi = 0x00400000;
    c.cop0.entry_lo0 = (0x6000 >> 12) << 6 | 0x6; // D, V
    c.cop0.entry_lo1 = 0;
    c.cop0.page_mask = 0;
    c.cop0.index = 0;
    c.tlb_write(0);
    // At 0x6000: load the new frame into EntryLo0, TLBWI, then code at the same virtual place.
    r.place(0x6000, {lui(T0, 0), ori(T0, T0, (0x7000 >> 12) << 6 | 0x6), mtc0(T0, 2),
                     cop(0, 16, 0, 0, 2), addiu(T1, 0, 1), addiu(T1, 0, 1), j(0x00400000), 0});
    r.place(0x7010, {addiu(T1, 0, 2), addiu(T2, 0, 3)});
    r.start_at(0x00400000);
    for (int i = 0; i < 10; i++) {
        if (r.run(1000) == 0) c.step(r.bus());
        if (c.gpr[T2] != 0) break;
    }
    EXPECT_EQ(c.gpr[T1], 2u); // the word after TLBWI came from the new frame
    EXPECT_EQ(c.gpr[T2], 3u);
}

// --- Stop conditions --------------------------------------------------------------------------

TEST(BlockStops, EntryConditions) {
    BlockRig r;
    r.place(0x1000, {addiu(T0, T0, 1), j(CODE), 0});
    r.start_at(CODE);
    r.cpu().fast_paths = false;
    EXPECT_EQ(r.run(100), 0u);
    r.cpu().fast_paths = true;
    EXPECT_EQ(r.run(0), 0u);
    r.cpu().tlb_generation++; // the fetch translation cache no longer matches
    EXPECT_EQ(r.run(100), 0u);
    r.start_at(CODE);
    // A pending interrupt: IP2 is set from MI and the step takes it.
    r.cpu().cop0.status = 0x20000401;
    r.start_at(CODE);
    r.bus().mi.intr = r.bus().mi.mask = MI_INTR_SI;
    EXPECT_EQ(r.run(100), 0u);
    EXPECT_TRUE(r.cpu().cop0.cause & Cop0::CAUSE_IP2);
    EXPECT_EQ(r.cpu().instructions, 0u);
    r.bus().mi.intr = 0;
    r.cpu().loop_candidate = CODE; // examined already: the run goes round
    r.cpu().loop_checked = true;
    EXPECT_EQ(r.run(100), 100u);
    EXPECT_EQ(r.cpu().block_instructions, 100u);
}

TEST(BlockStops, BudgetAndLimit) {
    BlockRig r;
    r.place(0x1000, {addiu(T0, T0, 1), mult(T0, T0), addiu(T0, T0, 1), j(CODE), 0});
    r.start_at(CODE);
    // MULT's worst case (1 + 3) does not fit a budget of 3: the run stops in front of it.
    EXPECT_EQ(r.run(3), 1u);
    EXPECT_EQ(r.run(3), 0u);
    EXPECT_EQ(r.run(81), 7u); // MULT 1 + 3 cycles, then back at the loop's start
    // The limit: no instruction starts once the cycles spent reach it.
    r.start_at(CODE);
    r.cpu().loop_checked = true;
    const uint64_t spent = r.run(10'000, 10);
    EXPECT_GE(spent, 10u);
    EXPECT_LE(spent, 13u);
}

TEST(BlockStops, LoadFromAnSpRegisterIsLeftToTheStep) {
    BlockRig r;
    r.bus().sp.status = 0x42;
    r.place(0x1000, {addiu(T1, 0, 1), lw(T0, 0x10, A0), addiu(T2, 0, 1)});
    r.cpu().gpr[A0] = 0xFFFFFFFFA4040000ull;
    r.start_at(CODE);
    EXPECT_EQ(r.run(100), 1u);
    EXPECT_EQ(r.run(100), 0u);
    const uint64_t before = r.bus().cycles;
    r.cpu().step(r.bus());
    EXPECT_EQ(r.cpu().gpr[T0], 0x42u);
    EXPECT_EQ(r.bus().cycles - before, 23u); // with the bus stall
    EXPECT_EQ(r.run(1), 1u);
}

// A VI or PI register poll runs in the block, stalled as in the step, and reads PI_STATUS at
// the time the step would: the cartridge latch is busy only until its deadline.
TEST(BlockStops, VideoAndPiRegisterPollsRunInTheBlock) {
    for (const auto& [latch_for, busy] : {std::pair{10u, 0u}, {30u, 2u}}) {
        BlockRig r;
        r.bus().vi.regs[VI_V_CURRENT] = 0x42;
        r.bus().cycles = 1000;
        r.bus().pi.latch = CartLatch{0, 1000 + latch_for};
        r.place(0x1000, {addiu(T1, 0, 1), lw(T0, 0x10, A0), lw(T2, 0x10, A1), addiu(T3, 0, 1),
                         mfc0(T0, 9)}); // Count: the step's
        r.cpu().gpr[A0] = 0xFFFFFFFFA4400000ull;
        r.cpu().gpr[A1] = 0xFFFFFFFFA4600000ull;
        r.start_at(CODE);
        EXPECT_EQ(r.run(100), 48u) << latch_for;
        EXPECT_EQ(r.cpu().block_instructions, 4u);
        EXPECT_EQ(r.cpu().gpr[T0], 0x42u);
        EXPECT_EQ(r.cpu().gpr[T2], busy) << latch_for;
        EXPECT_EQ(r.bus().cycles, 1048u);
        EXPECT_EQ(r.bus().stall_cycles, 0u);
    }
    // A poll whose stall would overrun the budget is left to the step.
    BlockRig r;
    r.place(0x1000, {addiu(T1, 0, 1), lw(T0, 0x10, A0), addiu(T2, 0, 1)});
    r.cpu().gpr[A0] = 0xFFFFFFFFA4400000ull;
    r.start_at(CODE);
    EXPECT_EQ(r.run(20), 1u);
}

// COP1 arithmetic inside a block: the division's extra cycles as the step counts them, and an
// enabled exception taken as the step takes it.
TEST(BlockStops, FpuArithmeticRunsInTheBlockAsInTheStep) {
    for (const double divisor : {3.0, 0.0}) {
        BlockRig blocks, steps;
        for (BlockRig* r : {&blocks, &steps}) {
            r->place(0x1000, {cop1_arith(17, 3, 4, 0, 2), mfc1(T1, 4), addiu(T0, 0, 1),
                              mfc0(T2, 9)}); // Count: the step's
            r->cpu().fpu.fpr[0] = std::bit_cast<uint64_t>(1.0);
            r->cpu().fpu.fpr[2] = std::bit_cast<uint64_t>(divisor);
            r->cpu().fpu.fcr31 = FCR31_ENABLE_Z;
            r->start_at(CODE);
        }
        SCOPED_TRACE(divisor);
        const uint64_t spent = blocks.run(1000);
        EXPECT_EQ(spent, divisor != 0 ? 59u : 1u); // DIV.D 1 + 56 (of a zero: 1), then 1 + 1
        while (steps.bus().cycles < spent) steps.cpu().step(steps.bus());
        EXPECT_EQ(steps.bus().cycles, spent);
        const Cpu &a = blocks.cpu(), &b = steps.cpu();
        EXPECT_EQ(a.pc, b.pc);
        EXPECT_EQ(a.gpr, b.gpr);
        EXPECT_EQ(a.fpu.fpr, b.fpu.fpr);
        EXPECT_EQ(a.fpu.fcr31, b.fpu.fcr31);
        EXPECT_EQ(a.cop0.cause, b.cop0.cause);
        EXPECT_EQ(a.cop0.epc, b.cop0.epc);
        EXPECT_EQ(a.exceptions, divisor != 0 ? 0u : 1u);
    }
}

TEST(BlockStops, IdleLoopHints) {
    BlockRig r;
    r.place(0x1000, {addiu(T0, T0, 1), bne(T0, T1, -2), 0, j(CODE + 0x0C), 0});
    r.cpu().gpr[T1] = 1000;
    r.start_at(CODE);
    // The backward branch records its target; the run returns there for the field loop.
    EXPECT_EQ(r.run(1000), 3u);
    EXPECT_EQ(r.cpu().loop_candidate, CODE);
    EXPECT_FALSE(r.cpu().loop_checked);
    // At the start of a call it runs on, and stops at the candidate again.
    EXPECT_EQ(r.run(1000), 3u);
    r.cpu().loop_checked = true;
    EXPECT_EQ(r.run(60), 60u);

    // A jump to itself is recorded and ends the run when reached again.
    r.place(0x2000, {addiu(T0, 0, 1), j(KSEG0 + 0x200C), 0, j(KSEG0 + 0x200C), 0});
    r.start_at(KSEG0 + 0x2000);
    EXPECT_EQ(r.run(1000), 5u);
    EXPECT_EQ(r.cpu().self_branch_pc, KSEG0 + 0x200C);
}

TEST(BlockStops, StatusWriteThatUnmasksAPendingInterruptEndsTheRun) {
    BlockRig r;
    r.bus().mi.intr = r.bus().mi.mask = MI_INTR_VI;
    r.place(0x1000, {ori(T0, 0, 0x0401), mtc0(T0, 12), addiu(T1, 0, 1), addiu(T2, 0, 1)});
    r.start_at(CODE);
    EXPECT_EQ(r.run(1000), 2u);
    EXPECT_EQ(r.cpu().gpr[T1], 0u);
    r.cpu().step(r.bus()); // takes the interrupt
    EXPECT_EQ(r.cpu().exceptions, 1u);
    EXPECT_EQ(r.cpu().cop0.epc, CODE + 8);
}

// --- Differential runs against the step alone -----------------------------------------------

// Registers the generated programs never write: the handler's, and the bases of code, data and
// the RCP window.
constexpr uint32_t CODE_BASE = S7, DATA_BASE = S6, USEG_BASE = S4, RCP_BASE = S5, COUNTER = S3;
constexpr uint32_t FREE[] = {AT, V0, V1, A0, A1, A2, A3, T0, T1, T2, T3, T4,
                             T5, T6, T7, S0, S1, S2, T8, T9, GP, FP, RA};

constexpr uint32_t CODE_PHYS = 0x1000, CODE_WORDS = 900;
constexpr uint32_t DATA_PHYS = 0x4000; // two pages, also mapped at useg 0x00010000
constexpr uint64_t USER_CODE = 0x00400000, USER_DATA = 0x00010000;

struct Options {
    bool user = false;   // user mode with code and data mapped through the TLB
    bool rsp = false;    // the RSP runs a loop, in step with the CPU
    bool limit = false;  // random slice limits
    bool timer = false;  // timer and VI interrupts enabled
    bool fields = false; // whole fields: reference against the default field loop
};

class ProgramGen {
  public:
    ProgramGen(uint64_t seed, const Options& o) : rng_(seed), o_(o) {}

    // Groups of words; jumps and branches land only at the start of a group.
    std::vector<uint32_t> code() {
        std::vector<uint32_t> out;
        const uint64_t base = o_.user ? USER_CODE : KSEG0 + CODE_PHYS;
        while (out.size() < CODE_WORDS - 16) {
            const uint32_t at = uint32_t(out.size());
            starts_.push_back(at);
            emit(out, at, base);
        }
        starts_.push_back(uint32_t(out.size()));
        out.push_back(j(base));
        out.push_back(0);
        for (const Fixup& f : fixups_) {
            const auto it = std::lower_bound(starts_.begin(), starts_.end(), f.desired);
            const uint32_t to = it == starts_.end() ? starts_.back() : *it;
            uint32_t& w = out[f.at];
            switch (f.kind) {
            case Fixup::BRANCH: w = (w & ~0xFFFFu) | ((to - f.at - 1) & 0xFFFF); break;
            case Fixup::JUMP:
                w = (w & ~0x3FFFFFFu) | uint32_t(((base + 4 * to) >> 2) & 0x3FFFFFF);
                break;
            default: w = (w & ~0xFFFFu) | (to * 4); break; // the offset from the code base
            }
        }
        return out;
    }

  private:
    uint32_t pick(std::initializer_list<uint32_t> v) {
        return *(v.begin() + uniform(uint32_t(v.size())));
    }
    uint32_t uniform(uint32_t n) { return uint32_t(rng_() % n); }
    uint32_t free_reg() { return FREE[uniform(std::size(FREE))]; }
    uint32_t dest_reg() { return uniform(16) == 0 ? 0 : free_reg(); } // sometimes the zero register
    uint32_t any_reg() { return uniform(8) == 0 ? uniform(32) : free_reg(); }

    // A word that is safe to place in the code area by a store.
    uint32_t safe_word() {
        switch (uniform(4)) {
        case 0: return addiu(free_reg(), any_reg(), rng_());
        case 1: return xor_(free_reg(), any_reg(), any_reg());
        case 2: return ori(free_reg(), any_reg(), rng_());
        default: return 0;
        }
    }

    uint32_t alu() {
        const uint32_t d = dest_reg(), s = any_reg(), t = any_reg(), sa = uniform(32);
        switch (uniform(34)) {
        case 0: return sll(d, t, sa);
        case 1: return srl(d, t, sa);
        case 2: return sra(d, t, sa);
        case 3: return sllv(d, t, s);
        case 4: return srlv(d, t, s);
        case 5: return srav(d, t, s);
        case 6: return addu(d, s, t);
        case 7: return subu(d, s, t);
        case 8: return and_(d, s, t);
        case 9: return or_(d, s, t);
        case 10: return xor_(d, s, t);
        case 11: return nor(d, s, t);
        case 12: return slt(d, s, t);
        case 13: return sltu(d, s, t);
        case 14: return daddu(d, s, t);
        case 15: return dsubu(d, s, t);
        case 16: return dsll(d, t, sa);
        case 17: return dsrl(d, t, sa);
        case 18: return dsra(d, t, sa);
        case 19: return dsll32(d, t, sa);
        case 20: return dsrl32(d, t, sa);
        case 21: return rtype(63, 0, t, d, sa); // DSRA32
        case 22: return rtype(20, s, t, d);     // DSLLV
        case 23: return rtype(22, s, t, d);     // DSRLV
        case 24: return rtype(23, s, t, d);     // DSRAV
        case 25: return addiu(d, s, rng_());
        case 26: return slti(d, s, rng_());
        case 27: return sltiu(d, s, rng_());
        case 28: return andi(d, s, rng_());
        case 29: return ori(d, s, rng_());
        case 30: return xori(d, s, rng_());
        case 31: return lui(d, rng_());
        case 32: return pick({mfhi(d), mflo(d), rtype(17, s, 0, 0), rtype(19, s, 0, 0)});
        default: return daddiu(d, s, rng_());
        }
    }

    uint32_t costly() {
        const uint32_t d = free_reg(), s = any_reg(), t = any_reg();
        switch (uniform(16)) {
        case 0: return add(d, s, t);
        case 1: return sub(d, s, t);
        case 2: return addi(d, s, rng_());
        case 3: return daddi(d, s, rng_());
        case 4: return dadd(d, s, t);
        case 5: return pick({mult(s, t), multu(s, t), div(s, t), divu(s, t)});
        case 6: return pick({dmult(s, t), dmultu(s, t), ddiv(s, t), ddivu(s, t)});
        case 7:
            return uniform(4) == 0 ? pick({teq(s, t), tne(s, t), tgei(s, 5), syscall()}) : sync();
        case 8:
            return pick({mtc1(s, uniform(32)), dmtc1(s, uniform(32)), mfc1(d, uniform(32)),
                         dmfc1(d, uniform(32))});
        case 9:
            return cop1_arith(16 + uniform(2), pick({0, 1, 2, 3, 4, 5, 6, 7}), uniform(32),
                              uniform(32), uniform(32));
        case 10: return pick({mfc0(d, 12), mfc0(d, 13), mfc0(d, 14), dmfc0(d, 8), mfc0(d, 7)});
        case 11: return pick({mfc0(d, 1), mfc0(d, 9), dmfc0(d, 9), dmfc0(d, 1)}); // the step's
        case 12: return cache(0, int32_t(rng_() & 0xFF), DATA_BASE);
        case 13: return pick({mtc2(s, 0), mfc2(d, 0), itype(19, 0, 0, 0), break_()});
        case 14:
            return pick({ll(d, int32_t(uniform(64) * 4), DATA_BASE),
                         sc(t, int32_t(uniform(64) * 4), DATA_BASE),
                         ldl(d, int32_t(uniform(512)), DATA_BASE),
                         sdr(t, int32_t(uniform(512)), DATA_BASE)});
        default: return pick({tlbp(), tlbr(), cop(0, 16, 0, 0, 0)});
        }
    }

    uint32_t memory() {
        // Mostly the data pages, sometimes the RCP window or a wild address.
        uint32_t base = o_.user ? USEG_BASE : (uniform(3) == 0 ? USEG_BASE : DATA_BASE);
        const uint32_t which = uniform(40);
        if (which == 0) base = RCP_BASE;
        if (which == 1) base = free_reg();
        const uint32_t op =
            pick({32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46, 49, 53, 55, 57, 61, 63});
        uint32_t size = 1;
        if (op == 33 || op == 37 || op == 41) size = 2;
        if (op == 35 || op == 39 || op == 43 || op == 49 || op == 57) size = 4;
        if (op == 53 || op == 55 || op == 61 || op == 63) size = 8;
        uint32_t off = uniform(0x2000 / size) * size;
        if (base == RCP_BASE) off = uniform(8) * 4;
        if (uniform(30) == 0) off += 1 + uniform(7); // misaligned sometimes
        const uint32_t rt = op >= 40 ? any_reg() : free_reg();
        return itype(op, base, op == 49 || op == 53 || op == 57 || op == 61 ? uniform(32) : rt,
                     off);
    }

    // Control flow goes forward, except for counted loops back to after the counter's last
    // reset, so that programs keep moving through their code.
    void emit(std::vector<uint32_t>& out, uint32_t at, uint64_t base) {
        const uint32_t kind = uniform(100);
        const auto forward = [&](uint32_t spread) {
            return std::min<uint32_t>(at + 2 + uniform(spread), CODE_WORDS - 3);
        };
        if (kind < 38) {
            out.push_back(alu());
        } else if (kind < 56) {
            out.push_back(memory());
        } else if (kind < 64) {
            out.push_back(costly());
        } else if (kind < 76) {
            // A conditional branch forward and its delay slot.
            const uint32_t s = any_reg(), t = any_reg();
            const uint32_t op =
                pick({4, 5, 6, 7, 20, 21, 22, 23, 100, 101, 102, 103, 116, 117, 118, 119});
            fixups_.push_back({at, forward(10), Fixup::BRANCH});
            out.push_back(
                op >= 100 ? regimm(op - 100, s, 0)
                          : itype(op, s, op == 4 || op == 5 || op == 20 || op == 21 ? t : 0, 0));
            out.push_back(uniform(3) == 0 ? memory() : alu());
        } else if (kind < 80 && at > reset_ + 2) {
            // A counted loop back: plain or likely, with the count or the link in the slot.
            const auto first = std::upper_bound(starts_.begin(), starts_.end(), reset_);
            const uint32_t back = *(first + uniform(uint32_t(starts_.end() - first)));
            out.push_back(addiu(COUNTER, COUNTER, -1));
            const int32_t off = int32_t(back) - int32_t(at + 1) - 1;
            out.push_back(pick({bgtz(COUNTER, off), bgtzl(COUNTER, off), bgezal(COUNTER, off)}));
            out.push_back(uniform(2) ? alu() : memory());
        } else if (kind < 82) {
            out.push_back(ori(COUNTER, 0, 1 + uniform(6)));
            reset_ = at;
        } else if (kind < 85) {
            const uint32_t to = forward(60);
            if (uniform(3) == 0) {
                // JR or JALR through a register computed from the code base.
                const uint32_t r = free_reg();
                fixups_.push_back({at, to, Fixup::OFFSET});
                out.push_back(addiu(r, CODE_BASE, 0));
                out.push_back(uniform(2) ? jr(r) : jalr(RA, r));
            } else {
                fixups_.push_back({at, to, Fixup::JUMP});
                out.push_back(uniform(2) ? j(base) : jal(base));
            }
            out.push_back(alu());
        } else if (kind < 89) {
            // A store into the code area: into one of the NOPs just ahead (in the same block),
            // or into an earlier NOP.
            const uint32_t r = free_reg();
            const uint32_t w = safe_word();
            out.push_back(lui(r, w >> 16));
            out.push_back(ori(r, r, w & 0xFFFF));
            const bool ahead = slots_.empty() || uniform(2) == 0;
            const uint32_t to = ahead ? at + 3 + uniform(3) : slots_[uniform(slots_.size())];
            out.push_back(sw(r, to * 4, CODE_BASE));
            for (int i = 0; i < 3; i++) out.push_back(0);
        } else if (kind < 92 && o_.timer) {
            // The next timer interrupt a little ahead.
            const uint32_t r = free_reg();
            out.push_back(mfc0(r, 9));
            out.push_back(addiu(r, r, 20 + uniform(200)));
            out.push_back(mtc0(r, 11));
        } else if (kind < 94) {
            // Status: CU1 and FR toggled, keeping the mode.
            const uint32_t r = free_reg();
            out.push_back(mfc0(r, 12));
            out.push_back(lui(RA, pick({0x0400, 0x2000, 0x2400})));
            out.push_back(xor_(r, r, RA));
            out.push_back(mtc0(r, 12));
        } else if (kind < 95) {
            // TLB: rewrite the data mapping's entry with the dirty bit on or off.
            const uint32_t r = free_reg();
            out.push_back(ori(r, 0, 1));
            out.push_back(mtc0(r, 0));
            out.push_back(lui(r, USER_DATA >> 16));
            out.push_back(mtc0(r, 10));
            out.push_back(lui(r, 0));
            out.push_back(ori(r, r, (DATA_PHYS >> 12) << 6 | 0x2 | (uniform(4) ? 0x4 : 0)));
            out.push_back(mtc0(r, 2));
            out.push_back(mtc0(r, 3));
            out.push_back(cop(0, 16, 0, 0, 2)); // TLBWI
        } else if (kind < 96 && o_.timer) {
            out.push_back(uniform(2) ? beq(0, 0, -1) : j(base + 4 * at)); // wait for an interrupt
            out.push_back(0);
        } else if (kind < 98 && o_.fields) {
            // Wait for a VI line: poll VI_V_CURRENT until it shows an early half-line.
            const uint32_t vi = free_reg(), line = free_reg(), seen = free_reg();
            if (vi != line && vi != seen && line != seen) {
                out.push_back(lui(vi, 0xA440));
                out.push_back(ori(line, 0, 2 * uniform(6)));
                out.push_back(lw(seen, 0x10, vi));
                out.push_back(bne(seen, line, -2));
                out.push_back(0);
            } else {
                out.push_back(0);
            }
        } else {
            slots_.push_back(at);
            out.push_back(0);
        }
    }

    struct Fixup {
        enum Kind { BRANCH, JUMP, OFFSET };
        uint32_t at;      // the word to patch
        uint32_t desired; // the target lies at the first group start from here
        Kind kind;
    };
    std::vector<uint32_t> starts_;
    std::vector<Fixup> fixups_;
    uint32_t reset_ = 0;          // where the loop counter was last set
    std::vector<uint32_t> slots_; // NOPs that stores may replace
    std::mt19937_64 rng_;
    Options o_;
};

// The exception handler: interrupts restart the timer, acknowledge the VI and restart an RSP
// that stopped at BREAK; every other exception continues after the faulting instruction.
const std::vector<uint32_t> HANDLER = {
    mfc0(K0, 13),         // 0: Cause
    andi(K1, K0, 0x7C),   //
    bne(K1, 0, 21),       // not an interrupt: to 24
    0,                    //
    andi(K1, K0, 0x8000), // 4: the timer
    beq(K1, 0, 4),        // to 10
    0,                    //
    mfc0(K1, 9),          //
    addiu(K1, K1, 400),   //
    mtc0(K1, 11),         // the next timer interrupt
    andi(K1, K0, 0x0400), // 10: MI
    beq(K1, 0, 10),       // to 22
    0,                    //
    lui(K1, 0xA440),      //
    sw(0, 0x10, K1),      // acknowledge the VI
    lui(K1, 0xA430),      //
    lw(K1, 8, K1),        // MI_INTR
    andi(K1, K1, MI_INTR_SP),
    beq(K1, 0, 3),    // to 22
    lui(K1, 0xA404),  //
    ori(K0, 0, 0xD),  // clear halt, broke and the SP interrupt
    sw(K0, 0x10, K1), //
    eret(),           // 22
    0,                //
    mfc0(K1, 14),     // 24: EPC + 4
    addiu(K1, K1, 4), //
    mtc0(K1, 14),     //
    eret(),           //
};

// The RSP's program: counts in DMEM, copies the count into the CPU's data every 32 passes, and
// stops at BREAK (raising the SP interrupt) every 128.
const std::vector<uint32_t> RSP_LOOP = {
    addi(AT, AT, 1), // 0x00
    sw(AT, 0, 0),    //
    andi(V0, AT, 0x1F),
    bne(V0, 0, -4), // to 0x00
    0,              //
    mtc0(0, 0),     // SP_MEM_ADDR
    ori(A0, 0, DATA_PHYS),
    mtc0(A0, 1),   // SP_DRAM_ADDR
    ori(A1, 0, 7), //
    mtc0(A1, 3),   // SP_WR_LEN: 8 bytes to RDRAM
    andi(V0, AT, 0x7F),
    bne(V0, 0, -12), // to 0x00
    0,               //
    break_(),        //
    j(0),            //
    0,               //
};

std::unique_ptr<Machine> build(uint64_t seed, const Options& o, bool reference) {
    auto m = std::make_unique<Machine>(test::CartBuilder().image(), test::options_with_pak(false));
    Machine& mm = *m;
    Bus& bus = mm.bus;
    Cpu& c = mm.cpu;
    mm.reference = reference;
    c.fast_paths = !reference;
    bus.rdram_flat = true;
    const auto put = [&](uint32_t phys, uint32_t w) {
        for (int i = 0; i < 4; i++) bus.rdram[phys + i] = uint8_t(w >> (24 - 8 * i));
    };
    for (uint32_t v : {0x000u, 0x080u}) { // refill vectors go to the common one
        put(v, j(KSEG0 + 0x180));
        put(v + 4, 0);
    }
    for (uint32_t i = 0; i < HANDLER.size(); i++) put(0x180 + 4 * i, HANDLER[i]);
    const std::vector<uint32_t> code = ProgramGen(seed, o).code();
    for (uint32_t i = 0; i < code.size(); i++) put(CODE_PHYS + 4 * i, code[i]);
    std::mt19937_64 data_rng(seed ^ 0xDA7A);
    for (uint32_t i = 0; i < 0x2000; i++) bus.rdram[DATA_PHYS + i] = uint8_t(data_rng());

    // TLB: entry 0 the user code page, entry 1 the two data pages.
    c.cop0.page_mask = 0;
    c.cop0.entry_hi = USER_CODE;
    c.cop0.entry_lo0 = (CODE_PHYS >> 12) << 6 | 0x7;
    c.cop0.entry_lo1 = 0;
    c.tlb_write(0);
    c.cop0.entry_hi = USER_DATA;
    c.cop0.entry_lo0 = (DATA_PHYS >> 12) << 6 | 0x7;
    c.cop0.entry_lo1 = ((DATA_PHYS + 0x1000) >> 12) << 6 | 0x7;
    c.tlb_write(1);
    c.cop0.entry_hi = 0;

    std::mt19937_64 reg_rng(seed ^ 0x5EED);
    for (uint32_t r : FREE) {
        const uint64_t v = reg_rng();
        c.gpr[r] = reg_rng() % 4 == 0 ? uint64_t(int64_t(int32_t(v))) : v % 4 ? v % 64 : v;
    }
    for (auto& f : c.fpu.fpr) f = reg_rng();
    c.gpr[CODE_BASE] = o.user ? USER_CODE : KSEG0 + CODE_PHYS;
    c.gpr[DATA_BASE] = KSEG0 + DATA_PHYS;
    c.gpr[USEG_BASE] = USER_DATA;
    // DMEM, or the MI, VI or PI registers (the last two polled inside blocks).
    constexpr uint64_t RCP_BASES[] = {0xFFFFFFFFA4300000ull, 0xFFFFFFFFA4400000ull,
                                      0xFFFFFFFFA4600000ull};
    c.gpr[RCP_BASE] = o.rsp ? 0xFFFFFFFFA4000000ull : RCP_BASES[seed % 3];
    c.cop0.wired = reg_rng() % 8;
    c.cop0.random = 31 - reg_rng() % 8;
    c.cop0.count = uint32_t(reg_rng());
    c.cop0.count_half = reg_rng() & 1;
    uint64_t status = Cop0::STATUS_CU1 | (reg_rng() & 1 ? Cop0::STATUS_FR : 0) |
                      (reg_rng() & 1 ? Cop0::STATUS_KX : 0);
    if (o.user) status |= 0x10 | (reg_rng() & 1 ? Cop0::STATUS_UX : 0);
    if (o.timer) {
        status |= 0x8401; // IE, IM2 (MI), IM7 (timer)
        c.cop0.compare = c.cop0.count + 300;
        bus.mi.mask = MI_INTR_VI;
        bus.vi.regs[VI_V_INTR] = 2 * (reg_rng() % 15);
    } else {
        c.cop0.compare = c.cop0.count - 1; // as far away as it gets
    }
    c.cop0.status = status;
    // Short lines and fields: events every few hundred cycles.
    bus.vi.regs[VI_H_SYNC] = 100 + reg_rng() % 100;
    bus.vi.regs[VI_V_SYNC] = 30;
    c.pc = c.gpr[CODE_BASE];
    c.next_pc = c.pc + 4;

    if (o.rsp) {
        for (uint32_t i = 0; i < RSP_LOOP.size(); i++) {
            for (int b = 0; b < 4; b++) {
                bus.sp.mem[SP_IMEM_OFFSET + 4 * i + b] = uint8_t(RSP_LOOP[i] >> (24 - 8 * b));
            }
        }
        bus.sp.status = SP_STATUS_INTR_BREAK;
        bus.sp.pc = 0;
        bus.mi.mask |= MI_INTR_SP;
    }
    return m;
}

uint64_t timer_headroom(const Cop0& c) {
    return 2 * uint64_t(uint32_t(c.compare - c.count - 1)) + (c.count_half ? 0 : 1);
}

void rsp_catch_up(Machine& m, uint64_t cycles) {
    if (m.bus.sp.status & SP_STATUS_HALT) {
        m.rsp.budget = 0;
    } else {
        m.rsp.run_cycles(m.bus, uint32_t(cycles));
    }
}

// Cpu::step alone (and the RSP caught up after each step).
void run_steps(Machine& m, uint64_t until, bool rsp) {
    while (m.bus.cycles < until) {
        const uint64_t before = m.bus.cycles;
        m.cpu.step(m.bus);
        if (rsp) rsp_catch_up(m, m.bus.cycles - before);
    }
}

// The block executor, with the step where it runs nothing, planned as the field loop plans.
void run_blocks(Machine& m, uint64_t until, const Options& o, std::mt19937_64& rng) {
    Bus& bus = m.bus;
    while (bus.cycles < until) {
        const uint64_t to_event =
            bus.next_event > bus.cycles + 1 ? bus.next_event - bus.cycles - 1 : 0;
        const uint64_t budget =
            std::min({until - bus.cycles, to_event, timer_headroom(m.cpu.cop0)});
        const uint64_t limit = o.limit && rng() % 2 ? rng() % 200 : NO_LIMIT;
        uint64_t ran;
        if (o.rsp && !(bus.sp.status & SP_STATUS_HALT)) {
            const LockstepUnit rsp = m.rsp.lockstep();
            ran = m.cpu.run_block(bus, budget, limit, &rsp);
        } else {
            ran = m.cpu.run_block(bus, budget, limit, nullptr);
        }
        if (ran == 0) {
            const uint64_t before = bus.cycles;
            m.cpu.step(bus);
            if (o.rsp) rsp_catch_up(m, bus.cycles - before);
        }
    }
}

// `hints`: the idle-loop hints too (the field loop's examination sets loop_checked only outside
// the reference mode).
void expect_same(const Machine& a, const Machine& b, bool hints = true) {
    const Cpu& x = a.cpu;
    const Cpu& y = b.cpu;
    for (int r = 0; r < 32; r++) EXPECT_EQ(x.gpr[r], y.gpr[r]) << "gpr " << r;
    EXPECT_EQ(x.hi, y.hi);
    EXPECT_EQ(x.lo, y.lo);
    EXPECT_EQ(x.pc, y.pc);
    EXPECT_EQ(x.next_pc, y.next_pc);
    EXPECT_EQ(x.next_is_delay_slot, y.next_is_delay_slot);
    EXPECT_EQ(x.ll_bit, y.ll_bit);
    EXPECT_EQ(x.cop0.random, y.cop0.random);
    EXPECT_EQ(x.cop0.count, y.cop0.count);
    EXPECT_EQ(x.cop0.count_half, y.cop0.count_half);
    EXPECT_EQ(x.cop0.compare, y.cop0.compare);
    EXPECT_EQ(x.cop0.cause, y.cop0.cause);
    EXPECT_EQ(x.cop0.status, y.cop0.status);
    EXPECT_EQ(x.cop0.epc, y.cop0.epc);
    EXPECT_EQ(x.cop0.bad_vaddr, y.cop0.bad_vaddr);
    EXPECT_EQ(x.cop0.entry_hi, y.cop0.entry_hi);
    EXPECT_EQ(x.cop0.index, y.cop0.index);
    EXPECT_EQ(x.fpu.fpr, y.fpu.fpr);
    EXPECT_EQ(x.fpu.fcr31, y.fpu.fcr31);
    EXPECT_EQ(x.instructions, y.instructions);
    EXPECT_EQ(x.exceptions, y.exceptions);
    EXPECT_EQ(x.self_branch_pc, y.self_branch_pc);
    EXPECT_EQ(x.loop_candidate, y.loop_candidate);
    if (hints) {
        EXPECT_EQ(x.loop_checked, y.loop_checked);
    }
    EXPECT_EQ(a.bus.cycles, b.bus.cycles);
    EXPECT_EQ(a.bus.next_event, b.bus.next_event);
    EXPECT_EQ(a.bus.mi.intr, b.bus.mi.intr);
    if (a.bus.rdram != b.bus.rdram) {
        size_t i = 0;
        while (a.bus.rdram[i] == b.bus.rdram[i]) i++;
        ADD_FAILURE() << "RDRAM differs first at " << std::hex << i << ": " << int(a.bus.rdram[i])
                      << " vs " << int(b.bus.rdram[i]);
    }
    EXPECT_EQ(a.bus.sp.mem, b.bus.sp.mem);
    EXPECT_EQ(a.rsp.scalar, b.rsp.scalar);
    EXPECT_EQ(a.rsp.budget, b.rsp.budget);
}

struct Variant {
    const char* name;
    Options options;
    uint64_t cycles;
};

class BlockDifferential : public ::testing::TestWithParam<Variant> {};

TEST_P(BlockDifferential, SameMachineAsTheStepAlone) {
    const Variant& v = GetParam();
    for (uint64_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(testing::Message() << v.name << " seed " << seed);
        auto stepped = build(seed, v.options, true);
        auto blocked = build(seed, v.options, false);
        if (v.options.fields) {
            for (int f = 0; f < 40; f++) {
                stepped->run_field();
                blocked->run_field();
            }
        } else {
            std::mt19937_64 rng(seed);
            // In several legs, so that the states are compared along the way too.
            for (uint64_t leg = 1; leg <= 4; leg++) {
                const uint64_t until = v.cycles * leg / 4;
                run_steps(*stepped, until, v.options.rsp);
                run_blocks(*blocked, until, v.options, rng);
                expect_same(*stepped, *blocked);
                if (testing::Test::HasFailure()) return;
            }
        }
        expect_same(*stepped, *blocked, !v.options.fields);
        const Cpu& bc = blocked->cpu;
        EXPECT_GT(bc.block_instructions, (bc.instructions - bc.skipped_instructions) / 4);
        if (testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BlockDifferential,
    ::testing::Values(Variant{"kernel", {}, 60'000},
                      Variant{"kernel_limits", {.limit = true}, 60'000},
                      Variant{"kernel_interrupts", {.timer = true}, 60'000},
                      Variant{"user", {.user = true, .timer = true}, 60'000},
                      Variant{"rsp_lockstep", {.rsp = true, .timer = true}, 40'000},
                      Variant{"fields", {.timer = true, .fields = true}, 0}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
} // namespace orv
