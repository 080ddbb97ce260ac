// CPU step, exception entry, interrupts, Count/Compare and COP0.

#include "core/cpu/cpu.h"
#include "tests/support/cpu_rig.h"
#include "tests/support/mips.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace mips;

// Programs placed at a low address run from this base, so code loaded at 0x1000 executes at K0BASE
// + 0x1000, which is what the EPC and PC checks below expect.
constexpr uint64_t K0BASE = 0xFFFFFFFF80000000ull;
constexpr uint64_t KX = Cop0::STATUS_KX, SX = Cop0::STATUS_SX, UX = Cop0::STATUS_UX;
constexpr uint64_t EXL = Cop0::STATUS_EXL, BEV = Cop0::STATUS_BEV;
// KSU is taken as Status bits 4:3; the vector cases also use 0x18, both bits set, and expect the
// vector chosen by UX just as for user mode.
constexpr uint64_t KSU_S = 0x08, KSU_U = 0x10;

// raise_exception takes the raw kind value, with TLB_REFILL or a coprocessor number in bits 32 and
// up ORed on top, so the enum is widened here.
uint64_t kind(ExceptionKind k) {
    return static_cast<uint64_t>(k);
}

// Cold reset zeroes the general registers and starts fetching at the sign-extended reset vector
// 0xBFC00000, with next_pc one word beyond it.
TEST(CpuReset, ColdResetState) {
    CpuRig r;
    r.cpu.gpr[5] = 7;
    r.cpu.cold_reset();
    EXPECT_EQ(r.cpu.gpr[5], 0u);
    EXPECT_EQ(r.cpu.pc, 0xFFFFFFFFBFC00000ull);
    EXPECT_EQ(r.cpu.next_pc, 0xFFFFFFFFBFC00004ull);
    EXPECT_EQ(r.cpu.cop0.status, 0x400004u);
    EXPECT_EQ(r.cpu.cop0.config, 0x7006E463u);
    EXPECT_EQ(r.cpu.cop0.random, 31u);
    EXPECT_EQ(r.cpu.tlb_generation, 32u);
    for (uint32_t i = 0; i < 32; i++) {
        // Entry i's EntryHi sits 0x2000 above entry i-1's, so each of the 32 reset entries has its
        // own VPN2 and no two can match the same page pair.
        EXPECT_EQ(r.cpu.tlb[i].entry_hi, 0xC00000FF80000000ull + i * 0x2000ull);
    }
    // No reset entry maps anything reachable.
    r.cpu.cop0.status = 0;
    // With Status cleared, both a useg address and a kseg3 address miss every reset entry and
    // report a refill rather than an invalid-entry fault.
    EXPECT_EQ(r.cpu.translate(0x0000000000000000ull, ACCESS_LOAD).status,
              kind(ExceptionKind::TlbLoad) | TLB_REFILL);
    EXPECT_EQ(r.cpu.translate(0xFFFFFFFFE0000000ull, ACCESS_LOAD).status,
              kind(ExceptionKind::TlbLoad) | TLB_REFILL);
}

TEST(CpuException, ExcCodeAndCeOfEveryKind) {
    // Indexed by kind, not by code: two kinds share ExcCode 10, and the last kind maps to 23, so
    // codes 14 and 16 to 22 never appear.
    const uint32_t codes[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 11, 12, 13, 15, 23};
    for (uint64_t k = 0; k < 17; k++) {
        CpuRig r;
        r.cpu.cop0.cause = 0x8000 | Cop0::CAUSE_BD | 0x7C; // IP7 survives, BD and ExcCode do not
        // Coprocessor number 2 goes in the high word of the code, and the check below expects it
        // in Cause bits 29:28 as CE.
        r.cpu.raise_exception(k | (2ull << 32), 0);
        EXPECT_EQ(r.exc_code(), codes[k]) << k;
        EXPECT_EQ((r.cpu.cop0.cause >> 28) & 3, 2u) << k;
        EXPECT_EQ(r.cpu.cop0.cause & Cop0::CAUSE_BD, 0u);
        EXPECT_TRUE(r.cpu.cop0.cause & 0x8000);
        EXPECT_TRUE(r.cpu.cop0.status & EXL);
        // A fresh rig per kind means the counter proves exactly one entry per raise_exception
        // call.
        EXPECT_EQ(r.cpu.exceptions, 1u);
    }
}

// Offsets 0x000 (refill), 0x080 (64-bit refill) and 0x180 (general) sit on base
// 0xFFFFFFFF80000000, or on 0xFFFFFFFFBFC00200 when BEV is set, so BEV's general vector is
// 0xBFC00380; EXL sends even a refill to 0x180, and the 64-bit refill follows KX, SX or UX
// according to the mode in KSU.
TEST(CpuException, Vectors) {
    struct Case {
        uint64_t status;
        uint64_t code;
        uint64_t pc;
    };
    const uint64_t tlbl = kind(ExceptionKind::TlbLoad), tlbs = kind(ExceptionKind::TlbStore);
    const Case cases[] = {
        {0, kind(ExceptionKind::Syscall), 0xFFFFFFFF80000180ull},
        {BEV, kind(ExceptionKind::Syscall), 0xFFFFFFFFBFC00380ull},
        {0, kind(ExceptionKind::Interrupt), 0xFFFFFFFF80000180ull},
        {0, tlbl | TLB_REFILL, 0xFFFFFFFF80000000ull},
        {KX, tlbl | TLB_REFILL, 0xFFFFFFFF80000080ull},
        {BEV, tlbs | TLB_REFILL, 0xFFFFFFFFBFC00200ull},
        {BEV | KX, tlbs | TLB_REFILL, 0xFFFFFFFFBFC00280ull},
        {0, tlbl, 0xFFFFFFFF80000180ull}, // invalid entry: general vector
        {EXL, tlbl | TLB_REFILL, 0xFFFFFFFF80000180ull},
        {EXL | KX, tlbs | TLB_REFILL, 0xFFFFFFFF80000180ull},
        {UX | SX, tlbl | TLB_REFILL, 0xFFFFFFFF80000000ull}, // kernel looks at KX only
        {KSU_S | SX, tlbl | TLB_REFILL, 0xFFFFFFFF80000080ull},
        {KSU_S | KX | UX, tlbl | TLB_REFILL, 0xFFFFFFFF80000000ull},
        {KSU_U | UX, tlbs | TLB_REFILL, 0xFFFFFFFF80000080ull},
        {KSU_U | KX | SX, tlbs | TLB_REFILL, 0xFFFFFFFF80000000ull},
        {0x18 | UX, tlbl | TLB_REFILL, 0xFFFFFFFF80000080ull},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.cop0.status = c.status;
        // 0x1000 is only the faulting address argument; none of these kinds record it in a way the
        // vector checks depend on.
        r.cpu.raise_exception(c.code, 0x1000);
        EXPECT_EQ(r.cpu.pc, c.pc) << std::hex << c.status << " " << c.code;
        EXPECT_EQ(r.cpu.next_pc, c.pc + 4);
        EXPECT_FALSE(r.cpu.next_is_delay_slot);
    }
}

// 0xC000001234567ABC has both top bits set and a non-zero page offset, so the region field,
// BadVPN2 and the masked-off low 13 bits are all visible.
TEST(CpuException, AddressFaultsUpdateContextXContextEntryHi) {
    const ExceptionKind kinds[] = {ExceptionKind::TlbModified, ExceptionKind::TlbLoad,
                                   ExceptionKind::TlbStore, ExceptionKind::AddressLoad,
                                   ExceptionKind::AddressStore};
    const uint64_t vaddr = 0xC000001234567ABCull;
    for (ExceptionKind k : kinds) {
        CpuRig r;
        r.cpu.cop0.context = 0xFFFFFFFFFF80000Full; // PTEBase and the low bits are kept
        r.cpu.cop0.xcontext = 0xFFFFFFFE0000000Full;
        r.cpu.cop0.entry_hi = 0x42;
        r.cpu.raise_exception(kind(k), vaddr);
        EXPECT_EQ(r.cpu.cop0.bad_vaddr, vaddr);
        EXPECT_EQ(r.cpu.cop0.context, 0xFFFFFFFFFF80000Full | (((vaddr >> 13) & 0x7FFFF) << 4));
        // XContext takes 27 BadVPN2 bits from vaddr >> 13 and puts the region, vaddr >> 62 = 3, at
        // bits 32:31.
        EXPECT_EQ(r.cpu.cop0.xcontext,
                  0xFFFFFFFE0000000Full | (((vaddr >> 13) & 0x7FFFFFF) << 4) | (3ull << 31));
        // EntryHi gets vaddr with its low 13 bits cleared, 0xC000001234566000, while the ASID 0x42
        // survives: 0xC000001234566000 | 0x42.
        EXPECT_EQ(r.cpu.cop0.entry_hi, 0xC000001234566042ull);
    }
    // Other kinds leave them alone.
    CpuRig r;
    // Syscall is not an address fault, so BadVAddr and EntryHi keep their zero reset values even
    // though an address was passed.
    r.cpu.raise_exception(kind(ExceptionKind::Syscall), vaddr);
    EXPECT_EQ(r.cpu.cop0.bad_vaddr, 0u);
    EXPECT_EQ(r.cpu.cop0.entry_hi, 0u);
}

TEST(CpuException, EpcAndBdInAndOutOfDelaySlots) {
    // Syscall in the delay slot of a taken branch.
    {
        CpuRig r;
        // beq r0, r0 is always taken; the syscall in its slot records the branch's address,
        // 0x1000, as EPC and sets BD.
        r.program(0x1000, {beq(R0, R0, 4), syscall()});
        r.run(2);
        EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x1000);
        EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_BD);
        EXPECT_EQ(r.exc_code(), 8u);
        EXPECT_EQ(r.cpu.pc, K0BASE + 0x180);
    }
    // Syscall in the delay slot of a branch not taken: still a delay slot.
    {
        CpuRig r;
        // bne r0, r0 is never taken, yet the next word still counts as a delay slot, so EPC and BD
        // are the same as for a taken branch.
        r.program(0x1000, {bne(R0, R0, 4), syscall()});
        r.run(2);
        EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x1000);
        EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_BD);
    }
    // Outside a delay slot.
    {
        CpuRig r;
        // BD is seeded so the check below proves a non-slot exception clears it, rather than
        // merely never setting it.
        r.cpu.cop0.cause = Cop0::CAUSE_BD;
        r.program(0x1000, {nop(), break_()});
        r.run(2);
        EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x1004);
        EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_BD);
        EXPECT_EQ(r.exc_code(), 9u);
    }
    // With EXL already set EPC and BD stay, and even a TLB miss uses offset 0x180.
    {
        CpuRig r;
        r.cpu.cop0.status = EXL;
        r.cpu.cop0.epc = 0x1234;
        r.cpu.cop0.cause = Cop0::CAUSE_BD;
        // Address 0 goes through the TLB and misses (ExcCode 2, TLB load); with EXL already set
        // the miss uses the general vector 0x180 instead of refill offset 0x000.
        r.program(0x1000, {lw(T0, 0, R0)});
        r.run(1);
        EXPECT_EQ(r.cpu.cop0.epc, 0x1234u);
        EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_BD);
        EXPECT_EQ(r.exc_code(), 2u);
        EXPECT_EQ(r.cpu.pc, K0BASE + 0x180);
    }
}

// The syscall is counted as an executed instruction and charged one bus cycle even though it ends
// in an exception.
TEST(CpuException, FaultingInstructionStillCountsItsTime) {
    CpuRig r;
    r.program(0x1000, {syscall()});
    r.run(1);
    EXPECT_EQ(r.cpu.instructions, 1u);
    EXPECT_EQ(r.bus.cycles, 1u);
}

// Three steps: jr, its delay slot, then the fetch at K0BASE + 0x2002, which is not word aligned
// and raises an address error on load (code 4).
TEST(CpuFetch, MisalignedJumpTargetFaultsOnFetch) {
    CpuRig r;
    r.cpu.gpr[T0] = K0BASE + 0x2002;
    r.program(0x1000, {jr(T0), nop()});
    r.run(3);
    EXPECT_EQ(r.exc_code(), 4u);
    EXPECT_EQ(r.cpu.cop0.bad_vaddr, K0BASE + 0x2002);
    // EPC is the bad target itself, not the jr, and BD is clear because the faulting fetch is not
    // in a delay slot.
    EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x2002);
    EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_BD);
    // The faulting fetch is counted as an instruction, making three.
    EXPECT_EQ(r.cpu.instructions, 3u);
}

TEST(CpuFetch, UncachedSegmentAndRcpWindow) {
    CpuRig r;
    r.load(0x2000, {addiu(T0, R0, 5)});
    // 0xA0002000 reaches the same memory as the code loaded at 0x2000, through the uncached
    // segment.
    r.jump(0xFFFFFFFFA0002000ull);
    r.run(1);
    EXPECT_EQ(r.cpu.gpr[T0], 5u);
    // A fetch from SP memory goes through the bus and is charged its stall.
    r.bus.sp.mem[0x40] = 0x24; // addiu t1, zero, 9
    r.bus.sp.mem[0x41] = 0x09;
    // The bytes form a big-endian word at SP offset 0x40, with byte 0x42 left zero.
    r.bus.sp.mem[0x43] = 0x09;
    r.jump(0xFFFFFFFFA4000040ull);
    uint64_t before = r.bus.cycles;
    r.run(1);
    EXPECT_EQ(r.cpu.gpr[T1], 9u);
    // The whole step, fetch included, costs 23 bus cycles, against the single cycle the
    // cached-segment steps in this file are charged.
    EXPECT_EQ(r.bus.cycles - before, 23u);
}

// beq at 0x1000 with offset 3 targets 0x1004 + 12 = 0x1010, the fifth word, so T1 is incremented
// only if the branch is re-run after ERET.
TEST(CpuInterrupt, TakenAtStepStartInDelaySlotAndReturnedByEret) {
    CpuRig r;
    r.cpu.cop0.status = Cop0::STATUS_IE | 0x400; // IM2
    // The handler is a lone ERET, so the return path can be traced in one step.
    r.load(0x180, {eret()});
    r.program(0x1000, {beq(R0, R0, 3), addiu(T0, T0, 1), nop(), nop(), addiu(T1, T1, 1)});
    r.run(1); // the branch
    r.bus.mi.intr = MI_INTR_VI;
    r.bus.mi.mask = MI_INTR_VI;
    // The pending interrupt is taken at the start of the step that would run the delay slot, so
    // the slot's addiu never executes and EPC points back at the branch with BD set.
    r.run(1); // interrupt instead of the delay slot
    EXPECT_EQ(r.cpu.gpr[T0], 0u);
    EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x1000);
    EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_BD);
    EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_IP2);
    EXPECT_EQ(r.exc_code(), 0u);
    EXPECT_EQ(r.cpu.pc, K0BASE + 0x180);
    // The interrupted step still counts as an instruction, giving two.
    EXPECT_EQ(r.cpu.instructions, 2u);
    EXPECT_EQ(r.cpu.exceptions, 1u);
    r.bus.mi.intr = 0;
    r.run(1); // ERET
    EXPECT_EQ(r.cpu.pc, K0BASE + 0x1000);
    EXPECT_FALSE(r.cpu.cop0.status & EXL);
    // With the MI line cleared, IP2 drops, and the re-run branch, slot and target each add 1 to
    // their register.
    r.run(3); // branch, delay slot, target
    EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_IP2);
    EXPECT_EQ(r.cpu.gpr[T0], 1u);
    EXPECT_EQ(r.cpu.gpr[T1], 1u);
}

// An interrupt needs IE set, EXL and ERL clear, and a pending IP bit whose IM bit is set; IP7
// pending with only IM6 (0x4000) is not taken.
TEST(CpuInterrupt, NeedsIeAndNoExlErlAndUnmaskedPending) {
    struct Case {
        uint64_t status;
        bool taken;
    };
    const Case cases[] = {
        {Cop0::STATUS_IE | 0x8000, true},
        {0x8000, false},
        {Cop0::STATUS_IE | 0x8000 | EXL, false},
        {Cop0::STATUS_IE | 0x8000 | Cop0::STATUS_ERL, false},
        {Cop0::STATUS_IE | 0x4000, false},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.cop0.status = c.status;
        r.cpu.cop0.cause = Cop0::CAUSE_IP7;
        r.program(0x1000, {addiu(T0, R0, 1)});
        r.run(1);
        // When the interrupt is taken, the addiu never runs, so T0 shows which way each case went.
        EXPECT_EQ(r.cpu.gpr[T0], c.taken ? 0u : 1u) << std::hex << c.status;
        EXPECT_EQ(r.cpu.exceptions, c.taken ? 1u : 0u);
    }
}

// Each nop is one cycle: the first only sets count_half, and the second carries it into Count, 10
// becoming 11, which equals Compare and raises IP7.
TEST(CpuTimer, CountAdvancesEveryTwoCyclesAndFiresOnPassingCompare) {
    CpuRig r;
    r.cpu.cop0.count = 10;
    r.cpu.cop0.compare = 11;
    r.program(0x1000, {nop(), nop(), nop()});
    r.run(1);
    EXPECT_EQ(r.cpu.cop0.count, 10u);
    EXPECT_TRUE(r.cpu.cop0.count_half);
    EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    r.run(1);
    EXPECT_EQ(r.cpu.cop0.count, 11u);
    EXPECT_FALSE(r.cpu.cop0.count_half);
    EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    EXPECT_EQ(r.bus.cycles, 2u);
}

// Count advances by (half + cycles) / 2 and keeps the remainder in count_half; for example, DIV
// costs 37 cycles, so from 100 with no half it reaches 118 with a half left over, and with a half
// pending, 38 half-steps give 119 and no remainder.
TEST(CpuTimer, MultiCycleInstructionsCarryTheOddCycle) {
    struct Case {
        uint32_t word;
        bool half_before;
        uint32_t count_after;
        bool half_after;
        uint64_t cycles;
    };
    const Case cases[] = {
        {mult(R0, R0), false, 102, false, 4},   // 1 + 3
        {mult(R0, R0), true, 102, true, 4},     // 4 + 1 pending
        {div(R0, R0), false, 118, true, 37},    // 1 + 36
        {div(R0, R0), true, 119, false, 37},    // 38
        {ddivu(R0, R0), false, 134, false, 68}, // 1 + 67
        {dmult(R0, R0), true, 104, false, 7},   // 1 + 6, + 1 pending
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.cop0.count = 100;
        r.cpu.cop0.count_half = c.half_before;
        // Compare 0 lies outside every range of counts reached here, so no case raises IP7.
        r.cpu.cop0.compare = 0;
        r.program(0x1000, {c.word});
        r.run(1);
        EXPECT_EQ(r.cpu.cop0.count, c.count_after) << std::hex << c.word;
        EXPECT_EQ(r.cpu.cop0.count_half, c.half_after);
        EXPECT_EQ(r.bus.cycles, c.cycles);
        // extra_cycles must be consumed by the step that produced it, not left for the next one.
        EXPECT_EQ(r.cpu.extra_cycles, 0u);
    }
}

TEST(CpuTimer, CompareInsideAMultiCycleIncrementAndWrapping) {
    {
        CpuRig r;
        r.cpu.cop0.count = 100;
        // DIV moves Count through 101 to 118, so a Compare of 110 matched partway through the
        // increment still fires.
        r.cpu.cop0.compare = 110; // passed during the DIV's 18 counts
        r.program(0x1000, {div(R0, R0)});
        r.run(1);
        EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    }
    {
        CpuRig r;
        r.cpu.cop0.count = 100;
        r.cpu.cop0.compare = 119; // one beyond the last count
        r.program(0x1000, {div(R0, R0)});
        r.run(1);
        EXPECT_EQ(r.cpu.cop0.count, 118u);
        EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    }
    {
        CpuRig r;
        r.cpu.cop0.count = 0xFFFFFFFF;
        r.cpu.cop0.compare = 1;
        r.cpu.cop0.count_half = true;
        // 0xFFFFFFFF with a pending half plus MULT's four cycles makes five half-steps, two
        // counts, passing 0 and landing on Compare 1.
        r.program(0x1000, {mult(R0, R0)}); // 5 half-cycles: two counts, through 0 to 1
        r.run(1);
        EXPECT_EQ(r.cpu.cop0.count, 1u);
        EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    }
}

TEST(CpuTimer, CompareWrittenEqualToCountWaitsForTheWrap) {
    CpuRig r;
    r.cpu.gpr[T0] = 50;
    r.cpu.cop0.count = 50;
    r.cpu.cop0.cause = Cop0::CAUSE_IP7;
    r.program(0x1000, {mtc0(T0, 11), nop(), nop(), nop()});
    // MTC0 to Compare clears the pre-set IP7, and its single cycle only fills count_half, so Count
    // is never incremented onto 50 and nothing fires.
    r.run(1);
    EXPECT_EQ(r.cpu.cop0.count, 50u);
    EXPECT_TRUE(r.cpu.cop0.count_half);
    EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    // The three nops move Count to 52, past Compare, without it having been incremented onto 50.
    r.run(3);
    EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    // Count comes round to 50 again only after wrapping.
    r.cpu.cop0.count = 48;
    r.cpu.cop0.count_half = false;
    r.program(0x1000, {nop(), nop(), nop(), nop()});
    // From 48 with no half, three cycles leave 49 plus a half, and the fourth reaches 50, the
    // first increment that lands on Compare.
    r.run(3);
    EXPECT_FALSE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
    r.run(1);
    EXPECT_TRUE(r.cpu.cop0.cause & Cop0::CAUSE_IP7);
}

TEST(CpuTimer, WritingCountClearsTheHalfCycle) {
    CpuRig r;
    r.cpu.gpr[T0] = 7;
    r.cpu.cop0.count_half = true;
    // MTC0 to Count, register 9, sets the value and drops the pending half-cycle, so the next
    // increment takes two full cycles.
    r.cpu.execute(r.bus, mtc0(T0, 9));
    EXPECT_EQ(r.cpu.cop0.count, 7u);
    EXPECT_FALSE(r.cpu.cop0.count_half);
}

TEST(CpuRandom, StepsDownAndWrapsAtWired) {
    CpuRig r;
    r.program(0x1000, {nop(), nop(), nop(), nop()});
    r.cpu.cop0.wired = 29;
    r.cpu.cop0.random = 31;
    // Each instruction steps Random down by one; with Wired 29 it goes 31, 30, 29, then wraps back
    // to 31.
    r.run(1);
    EXPECT_EQ(r.cpu.cop0.random, 30u);
    r.run(1);
    EXPECT_EQ(r.cpu.cop0.random, 29u);
    r.run(1);
    EXPECT_EQ(r.cpu.cop0.random, 31u);

    r.jump(K0BASE + 0x1000);
    r.cpu.cop0.wired = 31;
    // With Wired at 31 the range is a single value, so Random stays 31.
    r.run(3);
    EXPECT_EQ(r.cpu.cop0.random, 31u);

    // Wired above 31: Random runs through 63 down to Wired.
    r.jump(K0BASE + 0x1000);
    r.cpu.cop0.wired = 40;
    r.cpu.cop0.random = 0;
    r.run(1);
    EXPECT_EQ(r.cpu.cop0.random, 63u);

    // Writing Wired resets Random.
    r.cpu.gpr[T0] = 0x45;
    r.cpu.cop0.random = 3;
    // MTC0 to Wired, register 6, keeps only its low bits (0x45 becomes 5) and resets Random to 31.
    r.cpu.execute(r.bus, mtc0(T0, 6));
    EXPECT_EQ(r.cpu.cop0.wired, 5u);
    EXPECT_EQ(r.cpu.cop0.random, 31u);
}

TEST(Cop0, WriteMasks) {
    struct Case {
        uint32_t reg;
        uint64_t old;
        uint64_t value;
        uint64_t expect; // as read back by DMFC0
    };
    // All ones shows which bits each register accepts, while the seeded old values show which bits
    // a write of 0 leaves untouched.
    const uint64_t ones = ~0ull;
    const Case cases[] = {
        {0, 0, ones, 0x8000003F},
        {2, 0, ones, 0x3FFFFFFF},
        {3, 0, ones, 0x3FFFFFFF},
        {4, 0x7FFFF0 | 0xF, 0, 0x7FFFF0},
        {4, 0, ones, 0xFFFFFFFFFF800000ull},
        {5, 0, ones, 0x01FFE000},
        {10, 0, ones, 0xC00000FFFFFFE0FFull},
        {12, 0, ones, 0xFF57FFFF},
        {12, 0x00A80000, 0, 0x00A80000}, // bits 19, 21 and 23 keep their old values
        {13, 0x8400, ones, 0x8700},      // only IP0 and IP1
        {13, 0x8700, 0, 0x8400},
        {14, 0, ones, ones},
        {16, 0x7006E463, 0, 0x7006E463 & 0xF0FF7FF0},
        {16, 0, ones, 0x0F00800F},
        {17, 0, ones, 0xFFFFFFFF},
        {18, 0, ones, 0xFFFFFFFB},
        {19, 0, ones, 0xF},
        {20, 0x1FFFFFFF0ull | 1, 0, 0x1FFFFFFF0ull},
        {20, 0, ones, 0xFFFFFFFE00000000ull},
        {26, 0, ones, 0xFF},
        {28, 0, ones, 0xFFFFFFFF},
        {29, 0, ones, 0},
        {30, 0, ones, ones},
    };
    for (const Case& c : cases) {
        // A fresh Cop0 record per case, seeded only for registers whose old bits survive a write.
        Cop0 cop0;
        // Seed the old value through the record, then write with DMTC0 and read with DMFC0.
        switch (c.reg) {
        case 4: cop0.context = c.old; break;
        case 12: cop0.status = c.old; break;
        case 13: cop0.cause = c.old; break;
        case 16: cop0.config = c.old; break;
        case 20: cop0.xcontext = c.old; break;
        default: break;
        }
        CpuRig r;
        r.cpu.cop0 = cop0; // kernel mode: Status is 0, or has EXL once written with all ones
        r.cpu.gpr[T0] = c.value;
        r.cpu.execute(r.bus, dmtc0(T0, c.reg));
        r.cpu.execute(r.bus, dmfc0(T1, c.reg));
        EXPECT_EQ(r.cpu.gpr[T1], c.expect) << "register " << c.reg;
        // The latch holds the full 64-bit value written, whatever the register's mask keeps.
        EXPECT_EQ(r.cpu.cop0.write_latch, c.value);
    }
}

TEST(Cop0, ReadsOfSpecialRegisters) {
    CpuRig r;
    r.cpu.gpr[T0] = 0x123456789ABCDEF0ull;
    // The DMTC0 to EPC also loads the latch, which the registers listed next read back.
    r.cpu.execute(r.bus, dmtc0(T0, 14)); // EPC, also the latch
    const uint32_t latch_regs[] = {7, 21, 22, 23, 24, 25, 31};
    for (uint32_t reg : latch_regs) {
        r.cpu.execute(r.bus, dmfc0(T1, reg));
        EXPECT_EQ(r.cpu.gpr[T1], 0x123456789ABCDEF0ull) << reg;
        r.cpu.execute(r.bus, mfc0(T1, reg));
        // MFC0 sign-extends the latch's low word 0x9ABCDEF0, whose top bit is set, so it reads
        // 0xFFFFFFFF9ABCDEF0.
        EXPECT_EQ(r.cpu.gpr[T1], 0xFFFFFFFF9ABCDEF0ull) << reg;
    }
    r.cpu.execute(r.bus, mfc0(T1, 15));
    EXPECT_EQ(r.cpu.gpr[T1], 0xB22u);
    r.cpu.execute(r.bus, mfc0(T1, 27));
    EXPECT_EQ(r.cpu.gpr[T1], 0u);
    // Count and Compare are unsigned for DMFC0 and sign-extended for MFC0.
    r.cpu.cop0.count = 0x80000000;
    r.cpu.execute(r.bus, dmfc0(T1, 9));
    EXPECT_EQ(r.cpu.gpr[T1], 0x80000000u);
    r.cpu.execute(r.bus, mfc0(T1, 9));
    EXPECT_EQ(r.cpu.gpr[T1], 0xFFFFFFFF80000000ull);
    // MTC0 writes all 64 bits of rt, like DMTC0.
    r.cpu.execute(r.bus, mtc0(T0, 30));
    EXPECT_EQ(r.cpu.cop0.error_epc, 0x123456789ABCDEF0ull);
    // Writes to read-only registers only change the latch.
    r.cpu.gpr[T0] = 5;
    r.cpu.execute(r.bus, mtc0(T0, 8));
    EXPECT_EQ(r.cpu.cop0.bad_vaddr, 0u);
    // Register 31 reads the latch, so it shows the ignored BadVAddr write of 5 was still latched.
    r.cpu.execute(r.bus, mfc0(T1, 31));
    EXPECT_EQ(r.cpu.gpr[T1], 5u);
}

// COP0 access outside kernel mode needs CU0 or EXL, else Coprocessor Unusable (11) with CE 0;
// under COP0, rs values 3, 7 and 15 and CO function 16 are reserved (10), while the other
// encodings listed run without an exception.
TEST(Cop0, UsabilityAndReservedEncodings) {
    struct Case {
        uint64_t status;
        uint32_t word;
        int exc; // -1: none
        uint32_t ce;
    };
    const Case cases[] = {
        {KSU_U, mfc0(T0, 12), 11, 0},
        {KSU_S, mtc0(T0, 12), 11, 0},
        {KSU_U | Cop0::STATUS_CU0, mfc0(T0, 15), -1, 0},
        {KSU_U | EXL, mfc0(T0, 15), -1, 0},
        {0, cop(0, 16, 0, 0, 16), 10, 0},
        {0, cop(0, 16, 0, 0, 0), -1, 0},
        {0, cop(0, 31, 0, 0, 63), -1, 0},
        {0, cop(0, 2, T0, 0), -1, 0}, // CFC0
        {0, cop(0, 6, T0, 0), -1, 0}, // CTC0
        {0, cop(0, 8, 0, 0), -1, 0},  // BC0
        {0, cop(0, 3, 0, 0), 10, 0},
        {0, cop(0, 7, 0, 0), 10, 0},
        {0, cop(0, 15, 0, 0), 10, 0},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.cop0.status = c.status;
        r.cpu.gpr[T0] = 0x77;
        r.cpu.execute(r.bus, c.word);
        if (c.exc < 0) {
            EXPECT_EQ(r.cpu.exceptions, 0u) << std::hex << c.word;
        } else {
            EXPECT_EQ(r.cpu.exceptions, 1u) << std::hex << c.word;
            EXPECT_EQ(r.exc_code(), uint32_t(c.exc)) << std::hex << c.word;
            EXPECT_EQ((r.cpu.cop0.cause >> 28) & 3, c.ce);
            // A faulting instruction leaves its destination T0 at the seeded 0x77.
            EXPECT_EQ(r.cpu.gpr[T0], 0x77u);
        }
    }
}

TEST(Cop0, EretPrefersErrorEpcAndClearsLlBit) {
    {
        CpuRig r;
        r.cpu.cop0.status = Cop0::STATUS_ERL | EXL;
        r.cpu.cop0.error_epc = 0xFFFFFFFFA0000100ull;
        r.cpu.cop0.epc = 0xFFFFFFFF80000200ull;
        r.cpu.ll_bit = true;
        r.cpu.next_is_delay_slot = true;
        // With ERL set, ERET jumps to ErrorEPC, clears ERL but leaves EXL, and also clears the LL
        // bit and any pending delay-slot flag.
        r.cpu.execute(r.bus, eret());
        EXPECT_EQ(r.cpu.pc, 0xFFFFFFFFA0000100ull);
        EXPECT_EQ(r.cpu.next_pc, 0xFFFFFFFFA0000104ull);
        EXPECT_EQ(r.cpu.cop0.status, EXL);
        EXPECT_FALSE(r.cpu.ll_bit);
        EXPECT_FALSE(r.cpu.next_is_delay_slot);
    }
    {
        CpuRig r;
        r.cpu.cop0.status = EXL | Cop0::STATUS_IE;
        r.cpu.cop0.epc = 0xFFFFFFFF80000200ull;
        // Without ERL, ERET jumps to EPC and clears EXL, keeping IE.
        r.cpu.execute(r.bus, eret());
        EXPECT_EQ(r.cpu.pc, 0xFFFFFFFF80000200ull);
        EXPECT_EQ(r.cpu.cop0.status, Cop0::STATUS_IE);
    }
}

} // namespace
} // namespace orv
