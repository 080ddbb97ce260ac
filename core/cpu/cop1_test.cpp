// COP1 through the CPU: usability, moves, control registers, branches and exceptions.

#include "core/cpu/cpu.h"
#include "core/cpu/fpu.h"
#include "tests/support/cpu_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace orv {
namespace {

// Kernel unmapped segment that the tests place code in.
constexpr uint64_t K0BASE = 0xFFFFFFFF80000000ull;
constexpr uint64_t CU1 = 1ull << 29, FR = 1ull << 26;
// Cause.ExcCode values that raise_exception stores for CoprocessorUnusable and FloatingPoint.
constexpr uint32_t EXC_CPU = 11, EXC_FPE = 15;

// Packs the COP1 fields: rs at bit 21, rt at 16, fs at 11, fd at 6, and funct in the low six bits.
constexpr uint32_t cop1(unsigned rs, unsigned rt, unsigned fs, unsigned fd = 0, unsigned funct = 0) {
    return (17u << 26) | (rs << 21) | (rt << 16) | (fs << 11) | (fd << 6) | funct;
}
constexpr uint32_t mfc1(unsigned rt, unsigned fs) { return cop1(0, rt, fs); }
constexpr uint32_t dmfc1(unsigned rt, unsigned fs) { return cop1(1, rt, fs); }
constexpr uint32_t cfc1(unsigned rt, unsigned fs) { return cop1(2, rt, fs); }
constexpr uint32_t mtc1(unsigned rt, unsigned fs) { return cop1(4, rt, fs); }
constexpr uint32_t dmtc1(unsigned rt, unsigned fs) { return cop1(5, rt, fs); }
constexpr uint32_t ctc1(unsigned rt, unsigned fs) { return cop1(6, rt, fs); }
// The condition goes in the rt field and the word offset in the low 16 bits.
constexpr uint32_t bc1(unsigned cond, int16_t off) {
    return cop1(8, cond, 0) | uint16_t(off);
}
constexpr uint32_t addiu(unsigned rt, unsigned rs, int16_t imm) {
    return (9u << 26) | (rs << 21) | (rt << 16) | uint16_t(imm);
}

struct Cop1Exec : ::testing::Test {
    CpuRig r;
    // CU1 is set so COP1 is usable, and FR is set so registers default to the 64-bit mode.
    Cop1Exec() { r.cpu.cop0.status = CU1 | FR; }

    // Runs one word through Cpu::execute as if fetched at `at`.
    void exec(uint32_t word, uint64_t at = K0BASE + 0x1000) {
        // These are the same values step leaves before execute. pc holds the delay-slot address,
        // so branch targets are computed from at + 4.
        r.cpu.current_pc = at;
        r.cpu.current_in_delay_slot = false;
        r.cpu.pc = at + 4;
        r.cpu.next_pc = at + 8;
        r.cpu.next_is_delay_slot = false;
        r.cpu.execute(r.bus, word);
    }
    // ExcCode occupies Cause bits 2-6.
    uint32_t exc_code() const { return uint32_t(r.cpu.cop0.cause >> 2) & 31; }
    // CE, the coprocessor number, occupies Cause bits 28-29.
    uint32_t ce() const { return uint32_t(r.cpu.cop0.cause >> 28) & 3; }
};

TEST_F(Cop1Exec, UnusableWithoutCu1) {
    r.cpu.cop0.status = FR;
    for (uint32_t word : {mfc1(2, 1), cop1(17, 2, 4, 6, 0), bc1(1, 4)}) {
        // raise_exception sets EXL and writes EPC only while EXL is clear, so EXL must be cleared
        // before each word.
        r.cpu.cop0.status &= ~uint64_t(2); // EXL clear so that EPC is written
        exec(word, K0BASE + 0x2000);
        EXPECT_EQ(exc_code(), EXC_CPU);
        EXPECT_EQ(ce(), 1u);
        EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x2000);
        // With BEV clear the general vector is K0BASE + 0x180.
        EXPECT_EQ(r.cpu.pc, K0BASE + 0x180);
    }
    // The block executor calls execute_cop1 directly; it checks too.
    r.cpu.cop0.status &= ~uint64_t(2);
    r.cpu.cop0.cause = 0;
    // This call bypasses execute, so the CU1 check inside execute_cop1 itself must raise.
    r.cpu.execute_cop1(r.bus, mfc1(2, 1));
    EXPECT_EQ(exc_code(), EXC_CPU);
    EXPECT_EQ(ce(), 1u);
}

TEST_F(Cop1Exec, MovesFollowTheRegisterMode) {
    r.cpu.gpr[8] = 0x00000000DEADBEEFull;
    r.cpu.gpr[9] = 0x0123456789ABCDEFull;
    r.cpu.cop0.status = CU1; // FR = 0
    r.cpu.fpu.fpr[2] = 0x1111111122222222ull;
    // With FR clear, odd fs addresses the high half of the even register below it, so fpr[3] is
    // untouched.
    exec(mtc1(8, 3)); // high half of fpr[2]
    EXPECT_EQ(r.cpu.fpu.fpr[2], 0xDEADBEEF22222222ull);
    EXPECT_EQ(r.cpu.fpu.fpr[3], 0u);
    exec(mfc1(10, 3));
    // The high word 0xDEADBEEF has its sign bit set, so MFC1 sign-extends it into the upper half.
    EXPECT_EQ(r.cpu.gpr[10], 0xFFFFFFFFDEADBEEFull);
    exec(mfc1(10, 2));
    EXPECT_EQ(r.cpu.gpr[10], 0x22222222u);
    exec(dmfc1(10, 3));
    EXPECT_EQ(r.cpu.gpr[10], 0xDEADBEEF22222222ull);
    // DMTC1 with FR clear also drops the low bit of fs and writes fpr[4].
    exec(dmtc1(9, 5));
    EXPECT_EQ(r.cpu.fpu.fpr[4], 0x0123456789ABCDEFull);
    EXPECT_EQ(r.cpu.fpu.fpr[5], 0u);

    r.cpu.cop0.status = CU1 | FR;
    // With FR set, a 32-bit move writes the low half of the named register.
    exec(mtc1(8, 3)); // low half of fpr[3], upper kept
    exec(dmtc1(9, 5));
    EXPECT_EQ(r.cpu.fpu.fpr[3], 0xDEADBEEFull);
    EXPECT_EQ(r.cpu.fpu.fpr[5], 0x0123456789ABCDEFull);
    exec(dmfc1(10, 5));
    EXPECT_EQ(r.cpu.gpr[10], 0x0123456789ABCDEFull);
    // The destination is r0, so the write is skipped and r0 stays 0.
    exec(mfc1(0, 5));
    EXPECT_EQ(r.cpu.gpr[0], 0u);
}

TEST_F(Cop1Exec, ControlRegisters) {
    r.cpu.fpu.fcr31 = FCR31_C | 3;
    exec(cfc1(10, 0));
    EXPECT_EQ(r.cpu.gpr[10], 0xA00u);
    exec(cfc1(10, 31));
    EXPECT_EQ(r.cpu.gpr[10], uint64_t(FCR31_C | 3));
    exec(cfc1(10, 5));
    EXPECT_EQ(r.cpu.gpr[10], 0u);

    r.cpu.gpr[8] = ~0ull;
    // All-ones written to register 30 must leave FCR31 unchanged.
    exec(ctc1(8, 30)); // only FCR31 is writable
    EXPECT_EQ(r.cpu.fpu.fcr31, FCR31_C | 3);
    r.cpu.gpr[8] = FCR31_FS | FCR31_ENABLE_V | FCR31_CAUSE_I;
    exec(ctc1(8, 31));
    EXPECT_EQ(r.cpu.fpu.fcr31, FCR31_FS | FCR31_ENABLE_V | FCR31_CAUSE_I);
    EXPECT_EQ(r.cpu.exceptions, 0u);

    // Cause V with enable V raises at once, with FCR31 written.
    r.cpu.gpr[8] = FCR31_ENABLE_V | FCR31_CAUSE_V;
    exec(ctc1(8, 31), K0BASE + 0x3000);
    EXPECT_EQ(r.cpu.exceptions, 1u);
    EXPECT_EQ(exc_code(), EXC_FPE);
    EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x3000);
    EXPECT_EQ(r.cpu.fpu.fcr31, FCR31_ENABLE_V | FCR31_CAUSE_V);
}

TEST_F(Cop1Exec, ReservedEncodingsRaiseUnimplemented) {
    for (uint32_t word : {cop1(3, 0, 0), cop1(7, 0, 0), cop1(9, 0, 0), cop1(15, 0, 0),
                          bc1(4, 2), bc1(31, 2)}) {
        r.cpu.cop0.status = CU1 | FR;
        // Unimplemented must replace the old cause bits with Cause E while leaving the sticky flag
        // O alone.
        r.cpu.fpu.fcr31 = FCR31_CAUSE_I | FCR31_FLAG_O;
        const uint64_t before = r.cpu.exceptions;
        exec(word);
        // Each reserved word must count exactly one exception.
        EXPECT_EQ(r.cpu.exceptions, before + 1) << std::hex << word;
        EXPECT_EQ(exc_code(), EXC_FPE);
        EXPECT_EQ(r.cpu.fpu.fcr31, FCR31_CAUSE_E | FCR31_FLAG_O);
    }
}

TEST_F(Cop1Exec, BranchesOnTheCondition) {
    struct Case {
        unsigned cond; // 0 BC1F, 1 BC1T, 2 BC1FL, 3 BC1TL
        bool c;
        bool taken, runs_delay_slot;
    };
    // A taken branch always runs its delay slot. A not-taken likely branch (cond 2 or 3) skips it.
    const Case cases[] = {
        {0, false, true, true},  {0, true, false, true},   {1, true, true, true},
        {1, false, false, true}, {2, false, true, true},   {2, true, false, false},
        {3, true, true, true},   {3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cond " << c.cond << " C " << c.c);
        CpuRig rig;
        rig.cpu.cop0.status = CU1 | FR;
        rig.cpu.fpu.fcr31 = c.c ? FCR31_C : 0;
        // 0x1000: bc1 +3; 0x1004: addiu t0 += 1 (delay slot); 0x1008: addiu t1 += 1;
        // 0x100C: addiu t2 += 1; 0x1010: addiu t3 += 1 (the target)
        rig.program(0x1000, {bc1(c.cond, 3), addiu(8, 8, 1), addiu(9, 9, 1), addiu(10, 10, 1),
                             addiu(11, 11, 1)});
        rig.run(3);
        // After the branch and two more instructions, t0 shows whether the delay slot ran.
        EXPECT_EQ(rig.cpu.gpr[8], c.runs_delay_slot ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(rig.cpu.gpr[9], 0u);
            // Taken: the branch, its delay slot and then the target at 0x1010 run, so t1 is never
            // reached.
            EXPECT_EQ(rig.cpu.gpr[11], 1u);
        } else {
            EXPECT_EQ(rig.cpu.gpr[9], 1u);
            // A nullified slot lets t2 run as the third instruction; otherwise the slot and t1
            // fill the three.
            EXPECT_EQ(rig.cpu.gpr[10], c.runs_delay_slot ? 0u : 1u);
        }
    }
}

TEST_F(Cop1Exec, BackwardBranchSetsTheLoopCandidate) {
    r.cpu.fpu.fcr31 = FCR31_C;
    // pc is at + 4 = 0x1014, and 0x1014 + (-4 << 2) = 0x1004.
    exec(bc1(1, -4), K0BASE + 0x1010); // target 0x1014 - 16 = 0x1004
    EXPECT_EQ(r.cpu.next_pc, K0BASE + 0x1004);
    EXPECT_TRUE(r.cpu.next_is_delay_slot);
    // A backward branch records its target as a loop candidate for the block executor, still
    // unchecked.
    EXPECT_EQ(r.cpu.loop_candidate, K0BASE + 0x1004);
    EXPECT_FALSE(r.cpu.loop_checked);
}

TEST_F(Cop1Exec, ArithmeticChargesCyclesAndRaises) {
    r.cpu.fpu.fpr[2] = std::bit_cast<uint64_t>(1.0);
    r.cpu.fpu.fpr[4] = std::bit_cast<uint64_t>(3.0);
    r.cpu.extra_cycles = 0;
    // rs 17 selects the double format and funct 3 selects division, so f6 = 1.0 / 3.0.
    exec(cop1(17, 4, 2, 6, 3)); // DIV.D f6 = f2 / f4
    // DIV.D must charge 56 extra cycles on top of the base step.
    EXPECT_EQ(r.cpu.extra_cycles, 56u);
    EXPECT_EQ(r.cpu.fpu.fpr[6], std::bit_cast<uint64_t>(1.0 / 3.0));
    EXPECT_EQ(r.cpu.exceptions, 0u);

    // With the inexact enable set the same division raises and leaves f6 alone.
    r.cpu.fpu.fpr[6] = 0;
    r.cpu.fpu.fcr31 = FCR31_ENABLE_I;
    r.cpu.extra_cycles = 0;
    exec(cop1(17, 4, 2, 6, 3), K0BASE + 0x4000);
    EXPECT_EQ(r.cpu.extra_cycles, 56u);
    EXPECT_EQ(r.cpu.exceptions, 1u);
    EXPECT_EQ(exc_code(), EXC_FPE);
    EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x4000);
    EXPECT_EQ(r.cpu.fpu.fpr[6], 0u);
    EXPECT_EQ(r.cpu.fpu.fcr31, FCR31_ENABLE_I | FCR31_CAUSE_I);
}

} // namespace
} // namespace orv
