// The instruction interpreter.

#include "core/cpu/cpu.h"
#include "tests/support/cpu_rig.h"
#include "tests/support/mips.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace mips;

// Addresses built on K0BASE reach physical memory at the same offset in these tests:
// WidthsAndExtension writes physical 0x2000 and loads it back through K0BASE + 0x2000, with no TLB
// entry involved.
constexpr uint64_t K0BASE = 0xFFFFFFFF80000000ull;
// Status values that put the CPU in user or supervisor mode; a status of 0 leaves it in kernel
// mode, which the mode table below relies on.
constexpr uint64_t USR = 0x10, SUP = 0x08;
constexpr uint64_t ONES = ~0ull;

// Sign-extends the low 32 bits to 64, e.g. sx(0x80000000) = 0xFFFFFFFF80000000; an int argument
// such as -5 first converts to 0xFFFFFFFB and so yields 0xFFFFFFFFFFFFFFFB.
uint64_t sx(uint32_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// Runs one instruction through Cpu::execute as if fetched at `at`.
void exec_at(CpuRig& r, uint64_t at, uint32_t word) {
    // current_pc is the address the instruction counts as its own, so link values (at + 8) and EPC
    // are derived from it; pc is its delay slot, which is why jump regions come from at + 4.
    r.cpu.current_pc = at;
    r.cpu.current_in_delay_slot = false;
    // pc and next_pc hold the two following addresses, so a branch can redirect next_pc while the
    // slot at at + 4 still runs.
    r.cpu.pc = at + 4;
    r.cpu.next_pc = at + 8;
    // Both delay-slot flags are cleared on every call, so a branch run by an earlier call on the
    // same rig cannot make this instruction look like it sits in a delay slot.
    r.cpu.next_is_delay_slot = false;
    r.cpu.execute(r.bus, word);
}
void exec(CpuRig& r, uint32_t word) {
    // K0BASE + 0x1000 is also where r.program(0x1000, ...) code is seen from: the branch test
    // compares against that same address after running programmed code.
    exec_at(r, K0BASE + 0x1000, word);
}

// Maps useg 0x10000-0x11FFF to physical 0x2000-0x3FFF for every ASID, writable.
void map_user_page(CpuRig& r) {
    TlbEntry& e = r.cpu.tlb[0];
    e.entry_hi = 0x10000;
    e.global = true;
    // PFN 2 shifted into bit 6 upwards gives 0x80; the low 6 sets the bits that make the page
    // valid and writable. lo0 covers 0x10000-0x10FFF, lo1 covers 0x11000-0x11FFF.
    e.entry_lo0 = (0x2000 >> 12) << 6 | 6;
    e.entry_lo1 = (0x3000 >> 12) << 6 | 6;
    // The entry is edited in place rather than by an instruction, so the generation counter is
    // bumped by hand alongside it.
    r.cpu.tlb_generation++;
}

TEST(Integer, Results) {
    struct Case {
        // The destination is found from the encoding, not from this field name, so cases that
        // write R0 or use I-type forms still check the right register.
        uint32_t word; // reads A0 (rs) and A1 (rt), writes V0
        uint64_t a0, a1, v0;
    };
    // Shifts take only the low 32 bits of rt and sign-extend the 32-bit result: sll of 0x180000001
    // by 4 drops the top bits and gives 0x10. SRA is the exception shown: 0x100000000 shifted
    // right by 1 gives 0x80000000, which sign-extends, so bits above 31 feed in. Variable shifts
    // use the low 5 or 6 bits of rs: 33 acts as 1, 65 as 1, 127 as 63.
    const Case cases[] = {
        {sll(V0, A1, 4), 0, 0x0000000180000001ull, 0x10},
        {sll(V0, A1, 0), 0, 0x0000000180000000ull, 0xFFFFFFFF80000000ull},
        {srl(V0, A1, 1), 0, 0xFFFFFFFF00000002ull, 1},
        {srl(V0, A1, 0), 0, 0x0000000080000000ull, 0xFFFFFFFF80000000ull},
        {sra(V0, A1, 1), 0, 0x0000000100000000ull, 0xFFFFFFFF80000000ull},
        {sra(V0, A1, 4), 0, 0xFFFFFFFF80000000ull, 0xFFFFFFFFF8000000ull},
        {sllv(V0, A1, A0), 33, 0x40000001, 0xFFFFFFFF80000002ull},
        {srlv(V0, A1, A0), 36, 0xFFFFFFFFFFFFFFF0ull, 0x0FFFFFFF},
        {srav(V0, A1, A0), 33, 0x0000000100000000ull, 0xFFFFFFFF80000000ull},
        {dsllv(V0, A1, A0), 65, 0x8000000000000001ull, 2},
        {dsrlv(V0, A1, A0), 127, ONES, 1},
        {dsrav(V0, A1, A0), 68, 0x8000000000000000ull, 0xF800000000000000ull},
        {dsll(V0, A1, 4), 0, 0x0F00000000000001ull, 0xF000000000000010ull},
        {dsrl(V0, A1, 4), 0, ONES, 0x0FFFFFFFFFFFFFFFull},
        {dsra(V0, A1, 4), 0, 0x8000000000000000ull, 0xF800000000000000ull},
        {dsll32(V0, A1, 4), 0, 1, 1ull << 36},
        {dsrl32(V0, A1, 0), 0, ONES, 0xFFFFFFFF},
        {dsra32(V0, A1, 31), 0, 0x8000000000000000ull, ONES},
        {addu(V0, A0, A1), 0x7FFFFFFF, 1, 0xFFFFFFFF80000000ull},
        {addu(V0, A0, A1), 0x100000000ull, 5, 5},
        {subu(V0, A0, A1), 0, 1, ONES},
        {daddu(V0, A0, A1), 0x7FFFFFFFFFFFFFFFull, 1, 0x8000000000000000ull},
        {dsubu(V0, A0, A1), 0, 1, ONES},
        {add(V0, A0, A1), 3, ONES, 2},
        {sub(V0, A0, A1), 3, 4, ONES},
        {dadd(V0, A0, A1), 0x100000000ull, 0x100000000ull, 0x200000000ull},
        {dsub(V0, A0, A1), 0, 0x100000000ull, 0xFFFFFFFF00000000ull},
        {and_(V0, A0, A1), 0xF0F0, 0xFF00, 0xF000},
        {or_(V0, A0, A1), 0xF0F0, 0xFF00, 0xFFF0},
        {xor_(V0, A0, A1), 0xF0F0, 0xFF00, 0x0FF0},
        {nor(V0, A0, A1), 0xF0F0, 0xFF00, ~0xFFF0ull},
        {slt(V0, A0, A1), ONES, 1, 1},
        {sltu(V0, A0, A1), ONES, 1, 0},
        {slt(V0, A0, A1), 0x100000000ull, 0xFFFFFFFF, 0},
        {slti(V0, A0, -1), 0, 0, 0},
        {slti(V0, A0, -1), 0x8000000000000000ull, 0, 1},
        {sltiu(V0, A0, -1), 1, 0, 1}, // the immediate is sign-extended, then compared unsigned
        {sltiu(V0, A0, 0x8000), 0xFFFFFFFFFFFF7FFFull, 0, 1},
        {andi(V0, A0, 0x8000), ONES, 0, 0x8000},
        {ori(V0, A0, 0x8000), 0x100000000ull, 0, 0x100008000ull},
        {xori(V0, A0, 0xFFFF), ONES, 0, 0xFFFFFFFFFFFF0000ull},
        {lui(V0, 0x8000), 0, 0, 0xFFFFFFFF80000000ull},
        {lui(V0, 0x7FFF), 0, 0, 0x7FFF0000},
        {addiu(V0, A0, 1), 0x7FFFFFFF, 0, 0xFFFFFFFF80000000ull},
        {addiu(V0, A0, -1), 0, 0, ONES},
        {addi(V0, A0, -1), 5, 0, 4},
        {daddi(V0, A0, -1), 0, 0, ONES},
        {daddiu(V0, A0, 1), 0xFFFFFFFF, 0, 0x100000000ull},
        {sll(R0, A1, 1), 0, 5, 0}, // r0 stays 0
    };
    // Each case gets a fresh rig, so registers, HI/LO and the cycle count start from the same
    // state.
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.gpr[A0] = c.a0;
        r.cpu.gpr[A1] = c.a1;
        r.program(0x1000, {c.word});
        r.run(1);
        // Opcode 0 encodings keep their destination in bits 11-15 (rd); every other case here is
        // an immediate form whose destination is rt in bits 16-20. For sll(R0, ...) this picks
        // register 0, so the check becomes "r0 stays 0".
        uint32_t dest = (c.word >> 26) == 0 ? (c.word >> 11) & 31 : (c.word >> 16) & 31;
        EXPECT_EQ(r.cpu.gpr[dest], c.v0) << std::hex << c.word;
        EXPECT_EQ(r.cpu.gpr[0], 0u);
        EXPECT_EQ(r.cpu.exceptions, 0u) << std::hex << c.word;
        // Each of these instructions costs exactly one cycle on the bus counter, unlike the
        // multiply and divide cases below.
        EXPECT_EQ(r.bus.cycles, 1u);
    }
}

TEST(Integer, HiLoMoves) {
    CpuRig r;
    r.cpu.gpr[A0] = 0x1234;
    r.cpu.gpr[A1] = 0x5678;
    // The moves run in order, so the reads see the values just written to HI and LO with no gap
    // between them.
    r.program(0x1000, {mthi(A0), mtlo(A1), mfhi(V0), mflo(V1)});
    r.run(4);
    EXPECT_EQ(r.cpu.gpr[V0], 0x1234u);
    EXPECT_EQ(r.cpu.gpr[V1], 0x5678u);
}

TEST(Integer, MultiplyAndDivide) {
    struct Case {
        uint32_t word;
        uint64_t rs, rt, lo, hi;
        uint64_t cycles;
    };
    const uint64_t MIN64 = 0x8000000000000000ull;
    // MULT reads rt as a signed 35-bit value: 0x400000001 has bit 34 set, so it counts as
    // -0x3FFFFFFFF, and 1 times that is 0xFFFFFFFC00000001, giving LO = 1 and HI = sx(0xFFFFFFFC)
    // = ONES - 3. Division by zero does not trap: LO becomes ONES for a non-negative dividend and
    // 1 for a negative one, HI keeps the dividend. 0x80000000 / -1 yields 0xFFFFFFFF80000000
    // without an exception. Cycle counts are 4, 37, 7 and 68 for the four groups.
    const Case cases[] = {
        {mult(A0, A1), 1, 0x0000000100000000ull, 0, 1, 4}, // rt from its low 35 bits
        {mult(A0, A1), 1, 0x0000000400000001ull, 1, ONES - 3, 4},
        {mult(A0, A1), 0x100000000ull, 1, 0, 1, 4}, // all 64 bits of rs
        {mult(A0, A1), ONES, 2, ONES - 1, ONES, 4},
        {mult(A0, A1), 0x40000000, 4, 0, 1, 4},
        {multu(A0, A1), 0xFFFFFFFF, 0xFFFFFFFF, 1, ONES - 1, 4},
        {multu(A0, A1), 0x1FFFFFFFFull, 2, ONES - 1, 1, 4},
        {div(A0, A1), 5, 0, ONES, 5, 37},
        {div(A0, A1), sx(-5), 0, 1, sx(-5), 37},
        {div(A0, A1), 0x80000000, ONES, 0xFFFFFFFF80000000ull, 0, 37},
        {div(A0, A1), sx(-7), 2, sx(-3), sx(-1), 37},
        {div(A0, A1), 0x100000007ull, 2, 3, 1, 37}, // low 32 bits only
        {divu(A0, A1), 5, 0, ONES, 5, 37},
        {divu(A0, A1), 0x80000000, 0, ONES, 0xFFFFFFFF80000000ull, 37},
        {divu(A0, A1), 0xFFFFFFFF, 2, 0x7FFFFFFF, 1, 37},
        {divu(A0, A1), 0xFFFFFFFF, 1, ONES, 0, 37},
        {dmult(A0, A1), ONES, ONES, 1, 0, 7},
        {dmult(A0, A1), 1ull << 62, 4, 0, 1, 7},
        {dmult(A0, A1), MIN64, 2, 0, ONES, 7},
        {dmultu(A0, A1), ONES, ONES, 1, ONES - 1, 7},
        {ddiv(A0, A1), sx(-5), 0, 1, sx(-5), 68},
        {ddiv(A0, A1), 5, 0, ONES, 5, 68},
        {ddiv(A0, A1), MIN64, ONES, MIN64, 0, 68},
        {ddiv(A0, A1), sx(-7), 2, sx(-3), sx(-1), 68},
        {ddiv(A0, A1), 100, 7, 14, 2, 68},
        {ddiv(A0, A1), 0xFFFFFFFF, 0x10, 0xFFFFFFF, 0xF, 68},
        {ddiv(A0, A1), 1ull << 40, 3, 366503875925ull, 1, 68},
        {ddivu(A0, A1), 5, 0, ONES, 5, 68},
        {ddivu(A0, A1), ONES, 2, ONES >> 1, 1, 68},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.gpr[A0] = c.rs;
        r.cpu.gpr[A1] = c.rt;
        r.program(0x1000, {c.word});
        r.run(1);
        EXPECT_EQ(r.cpu.lo, c.lo) << std::hex << c.word << " " << c.rs << " " << c.rt;
        EXPECT_EQ(r.cpu.hi, c.hi) << std::hex << c.word << " " << c.rs << " " << c.rt;
        // The bus cycle count carries the whole multiply or divide latency after a single run
        // step.
        EXPECT_EQ(r.bus.cycles, c.cycles);
    }
}

TEST(Integer, OverflowTrapsLeaveTheDestination) {
    struct Case {
        uint32_t word;
        uint64_t a0, a1;
    };
    // Each case leaves the signed range of its width: 0x7FFFFFFF + 1 overflows 32 bits, while
    // 0x7FFFFFFFFFFFFFFF + 1 is needed before the doubleword forms overflow.
    const Case cases[] = {
        {add(V0, A0, A1), 0x7FFFFFFF, 1},
        {add(V0, A0, A1), 0xFFFFFFFF80000000ull, ONES},
        {sub(V0, A0, A1), 0xFFFFFFFF80000000ull, 1},
        {sub(V0, A0, A1), 0x7FFFFFFF, ONES},
        {addi(V0, A0, 1), 0x7FFFFFFF, 0},
        {addi(V0, A0, -1), 0xFFFFFFFF80000000ull, 0},
        {dadd(V0, A0, A1), 0x7FFFFFFFFFFFFFFFull, 1},
        {dsub(V0, A0, A1), 0x8000000000000000ull, 1},
        {daddi(V0, A0, -1), 0x8000000000000000ull, 0},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.gpr[A0] = c.a0;
        r.cpu.gpr[A1] = c.a1;
        // 0x55 is a marker: finding it unchanged proves the trapping instruction wrote nothing to
        // its destination.
        r.cpu.gpr[V0] = 0x55;
        r.program(0x1000, {c.word});
        r.run(1);
        // Code 12 is the one every overflow case must raise.
        EXPECT_EQ(r.exc_code(), 12u) << std::hex << c.word;
        EXPECT_EQ(r.cpu.exceptions, 1u);
        EXPECT_EQ(r.cpu.gpr[V0], 0x55u);
        // EPC points at the faulting instruction itself since it was not in a delay slot.
        EXPECT_EQ(r.cpu.cop0.epc, K0BASE + 0x1000);
    }
}

TEST(Integer, Traps) {
    struct Case {
        uint32_t word;
        uint64_t a0, a1;
        bool trapped;
    };
    // Comparisons use all 64 bits: teq of 0x100000000 against 0 does not trap. Immediates are
    // sign-extended first, so tgeiu(A0, -1) compares 0 against ONES unsigned and does not trap,
    // and teqi(A0, -1) matches ONES but not 0xFFFFFFFF. Signedness decides tge/tgeu with ONES
    // against 1.
    const Case cases[] = {
        {tge(A0, A1), ONES, 1, false},
        {tge(A0, A1), 1, 1, true},
        {tgeu(A0, A1), ONES, 1, true},
        {tlt(A0, A1), ONES, 1, true},
        {tltu(A0, A1), ONES, 1, false},
        {teq(A0, A1), 0x100000000ull, 0, false},
        {teq(A0, A1), 7, 7, true},
        {tne(A0, A1), 7, 7, false},
        {tne(A0, A1), 0x100000007ull, 7, true},
        {tgei(A0, -1), 0, 0, true},
        {tgeiu(A0, -1), 0, 0, false}, // against all ones, unsigned
        {tlti(A0, 0), ONES, 0, true},
        {tltiu(A0, -1), 5, 0, true},
        {teqi(A0, -1), ONES, 0, true},
        {teqi(A0, -1), 0xFFFFFFFF, 0, false},
        {tnei(A0, 3), 3, 0, false},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.gpr[A0] = c.a0;
        r.cpu.gpr[A1] = c.a1;
        exec(r, c.word);
        EXPECT_EQ(r.cpu.exceptions, c.trapped ? 1u : 0u) << std::hex << c.word;
        if (c.trapped) {
            // Every trap that fires reports code 13.
            EXPECT_EQ(r.exc_code(), 13u);
        }
    }
}

TEST(Integer, ReservedEncodings) {
    std::vector<uint32_t> words;
    // Primary opcodes with all other bits zero; none of them may execute as anything.
    for (uint32_t op : {19u, 28u, 29u, 30u, 31u, 51u, 59u}) words.push_back(op << 26);
    // Function codes under opcode 0 that must be rejected even with ordinary register fields.
    for (uint32_t f : {1u, 5u, 10u, 11u, 14u, 21u, 40u, 41u, 53u, 55u, 57u, 61u}) {
        words.push_back(rtype(f, A0, A1, V0));
    }
    // rt values under the REGIMM opcode that must be rejected.
    for (uint32_t rt : {4u, 5u, 6u, 7u, 13u, 15u, 20u, 21u, 25u, 31u}) {
        words.push_back(regimm(rt, A0, 0));
    }
    for (uint32_t w : words) {
        CpuRig r;
        r.cpu.gpr[V0] = 0x55;
        exec(r, w);
        EXPECT_EQ(r.cpu.exceptions, 1u) << std::hex << w;
        EXPECT_EQ(r.exc_code(), 10u) << std::hex << w;
        // Bits 28-29 of cause, which the coprocessor-unusable tests set to the coprocessor number,
        // must stay 0 for a reserved instruction.
        EXPECT_EQ((r.cpu.cop0.cause >> 28) & 3, 0u);
        // The rejected word must leave its would-be destination untouched.
        EXPECT_EQ(r.cpu.gpr[V0], 0x55u);
    }
    // SYNC and SYSCALL/BREAK are not reserved.
    CpuRig r;
    exec(r, sync());
    EXPECT_EQ(r.cpu.exceptions, 0u);
}

TEST(Integer, SixtyFourBitOperationsNeedTheMode) {
    const uint32_t words[] = {
        dsllv(V0, A1, A0), dsrlv(V0, A1, A0), dsrav(V0, A1, A0), dmult(A0, A1),
        dmultu(A0, A1),    ddiv(A0, A1),      ddivu(A0, A1),     dadd(V0, A0, A1),
        daddu(V0, A0, A1), dsub(V0, A0, A1),  dsubu(V0, A0, A1), dsll(V0, A1, 1),
        dsrl(V0, A1, 1),   dsra(V0, A1, 1),   dsll32(V0, A1, 1), dsrl32(V0, A1, 1),
        dsra32(V0, A1, 1), daddi(V0, A0, 1),  daddiu(V0, A0, 1), ldl(V0, 0, A2),
        ldr(V0, 0, A2),    lwu(V0, 0, A2),    sdl(V0, 0, A2),    sdr(V0, 0, A2),
        lld(V0, 0, A2),    ld(V0, 0, A2),     scd(V0, 0, A2),    sd(V0, 0, A2),
    };
    struct Mode {
        uint64_t status;
        bool allowed;
    };
    // In user mode only UX enables 64-bit operations: KX and SX together are not enough.
    // Supervisor mode needs SX; kernel mode allows them with KX clear; EXL set over a user-mode
    // status also allows them.
    const Mode modes[] = {
        {USR, false},
        {USR | Cop0::STATUS_KX | Cop0::STATUS_SX, false},
        {USR | Cop0::STATUS_UX, true},
        {SUP, false},
        {SUP | Cop0::STATUS_SX, true},
        {0, true}, // kernel, KX clear
        {USR | Cop0::STATUS_EXL, true},
    };
    // One rig serves every combination; cold_reset and a fresh mapping at the start of each
    // iteration keep one word's effects from reaching the next.
    CpuRig r;
    for (const Mode& m : modes) {
        for (uint32_t w : words) {
            r.cpu.cold_reset();
            map_user_page(r);
            r.cpu.cop0.status = m.status;
            r.cpu.gpr[A0] = 1;
            r.cpu.gpr[A1] = 1;
            // A2 points at the mapped user page, so the loads and stores have a valid target when
            // they are allowed.
            r.cpu.gpr[A2] = 0x10000;
            r.cpu.gpr[V0] = 0x55;
            // ll_bit is set so that SCD, when allowed, would actually store.
            r.cpu.ll_bit = true;
            // The instruction runs from a useg address, as it would in user mode.
            exec_at(r, 0x10100, w);
            if (m.allowed) {
                EXPECT_EQ(r.cpu.exceptions, 0u) << std::hex << m.status << " " << w;
            } else {
                EXPECT_EQ(r.cpu.exceptions, 1u) << std::hex << m.status << " " << w;
                EXPECT_EQ(r.exc_code(), 10u);
                EXPECT_EQ(r.cpu.gpr[V0], 0x55u);
                // A refused multiply or divide must not charge its latency through extra_cycles.
                EXPECT_EQ(r.cpu.extra_cycles, 0u);
            }
        }
    }
}

TEST(Branch, ConditionsAndDelaySlots) {
    struct Case {
        uint32_t word; // tests A0 (and A1), offset +4 instructions
        uint64_t a0, a1;
        bool taken, likely, link;
    };
    const uint64_t NEG = 0x8000000000000000ull;
    // Conditions read all 64 bits: 0x80000000 counts as positive for BLEZ and 0xFFFFFFFF as
    // non-negative for BLTZ. An offset of 4 means the target is the delay slot address plus 16,
    // i.e. at + 20.
    const Case cases[] = {
        {beq(A0, A1, 4), 5, 5, true, false, false},
        {beq(A0, A1, 4), 0x100000005ull, 5, false, false, false},
        {bne(A0, A1, 4), 0x100000005ull, 5, true, false, false},
        {bne(A0, A1, 4), 5, 5, false, false, false},
        {blez(A0, 4), 0, 0, true, false, false},
        {blez(A0, 4), 0x80000000, 0, false, false, false}, // positive in 64 bits
        {bgtz(A0, 4), 1, 0, true, false, false},
        {bgtz(A0, 4), NEG, 0, false, false, false},
        {bltz(A0, 4), NEG, 0, true, false, false},
        {bltz(A0, 4), 0xFFFFFFFF, 0, false, false, false},
        {bgez(A0, 4), 0, 0, true, false, false},
        {bgez(A0, 4), ONES, 0, false, false, false},
        {bltzal(A0, 4), ONES, 0, true, false, true},
        {bltzal(A0, 4), 1, 0, false, false, true},
        {bgezal(A0, 4), 1, 0, true, false, true},
        {bgezal(A0, 4), ONES, 0, false, false, true},
        {beql(A0, A1, 4), 5, 5, true, true, false},
        {beql(A0, A1, 4), 5, 6, false, true, false},
        {bnel(A0, A1, 4), 5, 6, true, true, false},
        {bnel(A0, A1, 4), 5, 5, false, true, false},
        {blezl(A0, 4), ONES, 0, true, true, false},
        {blezl(A0, 4), 1, 0, false, true, false},
        {bgtzl(A0, 4), 1, 0, true, true, false},
        {bgtzl(A0, 4), 0, 0, false, true, false},
        {bltzl(A0, 4), NEG, 0, true, true, false},
        {bltzl(A0, 4), 0, 0, false, true, false},
        {bgezl(A0, 4), 0, 0, true, true, false},
        {bgezl(A0, 4), NEG, 0, false, true, false},
        {bltzall(A0, 4), ONES, 0, true, true, true},
        {bltzall(A0, 4), 0, 0, false, true, true},
        {bgezall(A0, 4), 0, 0, true, true, true},
        {bgezall(A0, 4), ONES, 0, false, true, true},
    };
    const uint64_t at = K0BASE + 0x1000;
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.gpr[A0] = c.a0;
        r.cpu.gpr[A1] = c.a1;
        // Layout: branch at at, delay slot incrementing T0 at at + 4, fall-through incrementing T1
        // at at + 8, two nops, and the target incrementing T2 at at + 20.
        r.program(0x1000,
                  {c.word, addiu(T0, T0, 1), addiu(T1, T1, 1), nop(), nop(), addiu(T2, T2, 1)});
        // Only the branch runs here, so the pipeline fields show the decision before the delay
        // slot executes.
        r.run(1);
        if (c.taken) {
            EXPECT_EQ(r.cpu.next_pc, at + 20) << std::hex << c.word;
            EXPECT_TRUE(r.cpu.next_is_delay_slot);
        } else if (c.likely) {
            EXPECT_EQ(r.cpu.pc, at + 8) << std::hex << c.word;
            EXPECT_EQ(r.cpu.next_pc, at + 12);
            EXPECT_FALSE(r.cpu.next_is_delay_slot);
        } else {
            // A not-taken ordinary branch still marks at + 4 as a delay slot and continues to at +
            // 8.
            EXPECT_EQ(r.cpu.next_pc, at + 8) << std::hex << c.word;
            EXPECT_TRUE(r.cpu.next_is_delay_slot);
        }
        // Linking forms write at + 8 whether or not the branch is taken; RA starts at 0 in a fresh
        // rig otherwise.
        EXPECT_EQ(r.cpu.gpr[RA], c.link ? at + 8 : 0) << std::hex << c.word;
        // Two more steps: taken runs T0 then T2; ordinary not-taken runs T0 then T1; likely
        // not-taken runs T1 then the nop at at + 12.
        r.run(2);
        EXPECT_EQ(r.cpu.gpr[T0], (c.taken || !c.likely) ? 1u : 0u) << std::hex << c.word;
        EXPECT_EQ(r.cpu.gpr[T1], c.taken ? 0u : 1u) << std::hex << c.word;
        EXPECT_EQ(r.cpu.gpr[T2], c.taken ? 1u : 0u) << std::hex << c.word;
    }
}

TEST(Branch, BackwardOffsetsAndLinkThroughR31) {
    CpuRig r;
    r.cpu.gpr[RA] = ONES;
    exec_at(r, K0BASE + 0x1000, bltzal(RA, -2)); // condition read before the link is written
    // The target is the delay slot address plus -2 * 4, i.e. at + 4 - 8.
    EXPECT_EQ(r.cpu.next_pc, K0BASE + 0x1004 - 8);
    EXPECT_EQ(r.cpu.gpr[RA], K0BASE + 0x1008);
}

TEST(Branch, Jumps) {
    struct Case {
        uint64_t at;
        uint32_t word;
        uint64_t a0;
        uint64_t target;
        uint32_t link_reg; // 0: none
    };
    // J and JAL keep the upper bits of the delay slot's address and replace the low 28 with the
    // index: from 0xFFFFFFFF8FFFFFFC the delay slot is 0xFFFFFFFF90000000, so j(0x100) lands at
    // 0xFFFFFFFF90000100. JR and JALR take all 64 bits of the register.
    const Case cases[] = {
        {K0BASE + 0x1000, j(0x2340), 0, K0BASE + 0x2340, 0},
        {K0BASE + 0x1000, jal(0x0FFFFFFC), 0, K0BASE + 0x0FFFFFFC, RA},
        // The region comes from the delay slot's address.
        {0xFFFFFFFF8FFFFFFCull, j(0x100), 0, 0xFFFFFFFF90000100ull, 0},
        {K0BASE + 0x1000, jr(A0), 0x123456789ABCDEF0ull, 0x123456789ABCDEF0ull, 0},
        {K0BASE + 0x1000, jalr(V1, A0), 0x4000, 0x4000, V1},
        {K0BASE + 0x1000, jalr(A0, A0), 0x4000, 0x4000, A0}, // target read before the link
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.gpr[A0] = c.a0;
        exec_at(r, c.at, c.word);
        EXPECT_EQ(r.cpu.next_pc, c.target) << std::hex << c.word;
        EXPECT_TRUE(r.cpu.next_is_delay_slot);
        if (c.link_reg != 0) {
            // The link is at + 8, past the delay slot, even when the link register is also the
            // target register.
            EXPECT_EQ(r.cpu.gpr[c.link_reg], c.at + 8) << std::hex << c.word;
        }
    }
}

TEST(IdleHints, SelfBranches) {
    struct Case {
        uint32_t word;
        bool self;
    };
    const uint64_t at = K0BASE + 0x1000;
    // A self branch is one whose target equals its own address and whose condition cannot fail: J
    // to itself, or BEQ with identical registers and offset -1 (delay slot at + 4 minus 4). JAL,
    // the likely form, different registers and other targets do not count; self_branch_pc stays ~0
    // then.
    const Case cases[] = {
        {j(at), true},
        {beq(R0, R0, -1), true},
        {beq(T0, T0, -1), true},
        {beq(T0, T1, -1), false}, // taken (both 0) but rs != rt
        {bne(T0, T1, -1), false},
        {jal(at), false},
        {beql(R0, R0, -1), false},
        {j(at + 8), false},
    };
    for (const Case& c : cases) {
        CpuRig r;
        exec_at(r, at, c.word);
        EXPECT_EQ(r.cpu.self_branch_pc, c.self ? at : ~0ull) << std::hex << c.word;
    }
    // Nothing clears it.
    CpuRig r;
    exec_at(r, at, j(at));
    // A later branch elsewhere that is not a self branch leaves the recorded address in place.
    exec_at(r, at + 0x100, beq(T0, T1, 4));
    EXPECT_EQ(r.cpu.self_branch_pc, at);
}

TEST(IdleHints, LoopCandidates) {
    const uint64_t at = K0BASE + 0x1040;
    struct Case {
        uint32_t word;
        uint64_t a0;
        bool candidate;
        uint64_t target;
    };
    // A taken backward branch or jump whose target lies at most 60 bytes behind it becomes the
    // candidate: offset -5 gives at + 4 - 20 = at - 16, -16 gives at - 60, and -17 gives at - 64,
    // which is too far. A target equal to the branch address counts. JR qualifies; JALR does not,
    // while JAL does.
    const Case cases[] = {
        {bne(A0, R0, -5), 1, true, at - 16},  // taken, 16 bytes back
        {bne(A0, R0, -5), 0, false, 0},       // not taken
        {bne(A0, R0, 3), 1, false, 0},        // forward
        {beq(R0, R0, -16), 0, true, at - 60}, // 60 bytes back
        {beq(R0, R0, -17), 0, false, 0},      // 64 bytes back
        {beq(R0, R0, -1), 0, true, at},       // to itself
        {bnel(A0, R0, -3), 1, true, at - 8},  {bgez(R0, -3), 0, true, at - 8},
        {j(at - 32), 0, true, at - 32},       {jal(at - 32), 0, true, at - 32},
        {jr(A0), at - 4, true, at - 4},       {jalr(RA, A0), at - 64, false, 0},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.gpr[A0] = c.a0;
        // Preset to true so that clearing it shows the candidate was freshly armed.
        r.cpu.loop_checked = true;
        exec_at(r, at, c.word);
        if (c.candidate) {
            EXPECT_EQ(r.cpu.loop_candidate, c.target) << std::hex << c.word;
            EXPECT_FALSE(r.cpu.loop_checked) << std::hex << c.word;
        } else {
            EXPECT_EQ(r.cpu.loop_candidate, ~0ull) << std::hex << c.word;
            EXPECT_TRUE(r.cpu.loop_checked) << std::hex << c.word;
        }
    }
    // A rejected target is not made the candidate again; the current one is not re-armed.
    CpuRig r;
    // A target listed in loop_rejects is skipped, so the same taken branch arms nothing.
    r.cpu.loop_rejects[5] = at - 16;
    r.cpu.gpr[A0] = 1;
    exec_at(r, at, bne(A0, R0, -5));
    EXPECT_EQ(r.cpu.loop_candidate, ~0ull);
    // When the target already equals loop_candidate, loop_checked is left as it was instead of
    // being cleared.
    r.cpu.loop_candidate = at - 8;
    r.cpu.loop_checked = true;
    exec_at(r, at, bne(A0, R0, -3));
    EXPECT_TRUE(r.cpu.loop_checked);
}

TEST(LoadStore, WidthsAndExtension) {
    struct Case {
        uint32_t word; // base A0 = KSEG0 0x2000
        uint64_t v0;
    };
    // Memory holds 80 01 02 ... 07 from physical 0x2000 upwards, big-endian: lb sign-extends 0x80,
    // lbu does not, and lh at offset 6 reads 0x0607.
    const Case cases[] = {
        {lb(V0, 0, A0), sx(0xFFFFFF80)}, {lbu(V0, 0, A0), 0x80},
        {lb(V0, 1, A0), 0x01},           {lh(V0, 0, A0), sx(0xFFFF8001)},
        {lhu(V0, 0, A0), 0x8001},        {lh(V0, 6, A0), 0x0607},
        {lw(V0, 0, A0), sx(0x80010203)}, {lwu(V0, 0, A0), 0x80010203},
        {lw(V0, 4, A0), 0x04050607},     {ld(V0, 0, A0), 0x8001020304050607ull},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.write64(0x2000, 0x8001020304050607ull);
        r.cpu.gpr[A0] = K0BASE + 0x2000;
        exec(r, c.word);
        EXPECT_EQ(r.cpu.gpr[V0], c.v0) << std::hex << c.word;
    }
    CpuRig r;
    // This second segment base also reaches physical 0x2000, as the later read64 calls show.
    r.cpu.gpr[A0] = 0xFFFFFFFFA0002000ull;
    r.cpu.gpr[V0] = 0x1122334455667788ull;
    exec(r, sd(V0, 0, A0));
    exec(r, sw(V0, 8, A0));
    exec(r, sh(V0, 12, A0));
    exec(r, sb(V0, 15, A0));
    EXPECT_EQ(r.read64(0x2000), 0x1122334455667788ull);
    // SW at 8 writes 0x55667788, SH at 12 writes 0x7788 and SB at 15 writes 0x88, each from the
    // low end of V0; byte 14 is never written and stays 00.
    EXPECT_EQ(r.read64(0x2008), 0x5566778877880088ull);
}

TEST(LoadStore, MisalignedAccessesRaiseAddressErrors) {
    struct Case {
        uint32_t word;
        uint32_t exc;
    };
    // The offset sits in the low 16 bits of each word, so bad_vaddr is base plus that offset.
    // Loads and CACHE report code 4, stores code 5; FPU and LL/SC forms follow the same rule.
    const Case cases[] = {
        {lh(V0, 1, A0), 4},   {lhu(V0, 3, A0), 4}, {lw(V0, 2, A0), 4},  {lwu(V0, 1, A0), 4},
        {ll(V0, 2, A0), 4},   {ld(V0, 4, A0), 4},  {lld(V0, 4, A0), 4}, {sh(V0, 1, A0), 5},
        {sw(V0, 2, A0), 5},   {sc(V0, 2, A0), 5},  {sd(V0, 4, A0), 5},  {scd(V0, 4, A0), 5},
        {lwc1(0, 2, A0), 4},  {ldc1(0, 4, A0), 4}, {swc1(0, 2, A0), 5}, {sdc1(0, 4, A0), 5},
        {cache(0, 2, A0), 4},
    };
    for (const Case& c : cases) {
        CpuRig r;
        // CU1 is set so the FPU forms get as far as the alignment check instead of stopping at
        // coprocessor-unusable.
        r.cpu.cop0.status = Cop0::STATUS_CU1;
        r.cpu.gpr[A0] = K0BASE + 0x2000;
        r.cpu.gpr[V0] = 0x55;
        // With ll_bit set, SC and SCD would store if they got past the alignment check.
        r.cpu.ll_bit = true;
        // Both doublewords are all ones so any partial write before the fault would show up in the
        // read64 check.
        r.write64(0x2000, ONES);
        r.write64(0x2008, ONES);
        exec(r, c.word);
        EXPECT_EQ(r.exc_code(), c.exc) << std::hex << c.word;
        EXPECT_EQ(r.cpu.cop0.bad_vaddr, K0BASE + 0x2000 + (c.word & 0xFFFF)) << std::hex << c.word;
        EXPECT_EQ(r.cpu.gpr[V0], 0x55u);
        EXPECT_EQ(r.read64(0x2000), ONES);
    }
}

TEST(LoadStore, RcpReadsAreChargedTheirStall) {
    CpuRig r;
    r.cpu.gpr[A0] = 0xFFFFFFFFA4000000ull;
    r.program(0x1000, {lw(V0, 0, A0), sw(V0, 0, A0)});
    r.run(1);
    // The load is charged 23 cycles in total; the store that follows adds just 1.
    EXPECT_EQ(r.bus.cycles, 23u);
    r.run(1);
    EXPECT_EQ(r.bus.cycles, 24u);
}

// The partial loads and stores against a byte-wise model of the virtual memory. In big-endian
// mode the "left" instructions walk from the address upwards, in reverse-endian mode downwards.
struct PartialModel {
    // Selects reverse-endian mode, which flips the direction in which the left and right forms
    // walk.
    bool reverse;
    std::array<uint8_t, 16> mem; // virtual view of 0x10000-0x1000F

    int dir() const { return reverse ? -1 : 1; }
    // Bytes taken by a left/right instruction of `size` at offset `off`.
    uint32_t left_count(uint32_t off, uint32_t size) const {
        // Big-endian lwl at offset 1 takes 4 - 1 = 3 bytes (1, 2, 3); in reverse mode it takes 1 %
        // 4 + 1 = 2 bytes (1, 0).
        return reverse ? off % size + 1 : size - off % size;
    }
    uint32_t right_count(uint32_t off, uint32_t size) const {
        // The right forms take the complement: big-endian lwr at offset 1 takes 2 bytes (1, 0).
        // Every walk stays inside the 16-byte array because the counts stop at the aligned unit's
        // edge.
        return reverse ? size - off % size : off % size + 1;
    }
    uint64_t load(bool left, uint32_t off, uint32_t size, uint64_t rt) const {
        // Word forms start from the low 32 bits of rt; the upper half is handled after the merge.
        uint64_t v = size == 4 ? rt & 0xFFFFFFFF : rt;
        uint32_t n = left ? left_count(off, size) : right_count(off, size);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t lane = left ? size - 1 - i : i; // byte number from the least significant
            // Left forms walk in dir(), right forms the opposite way, so the byte address moves
            // away from the lane order in each mode.
            int a = int(off) + (left ? dir() : -dir()) * int(i);
            v = (v & ~(0xFFull << (8 * lane))) | (uint64_t{mem[a]} << (8 * lane));
        }
        if (size == 8) return v;
        // A doubleword returns as merged. A left word, or a right word that filled all 4 bytes,
        // sign-extends bit 31; a partial right word keeps rt's upper 32 bits untouched.
        if (left || n == 4) return sx(static_cast<uint32_t>(v));
        return (rt & 0xFFFFFFFF00000000ull) | v;
    }
    void store(bool left, uint32_t off, uint32_t size, uint64_t rt) {
        uint32_t n = left ? left_count(off, size) : right_count(off, size);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t lane = left ? size - 1 - i : i;
            int a = int(off) + (left ? dir() : -dir()) * int(i);
            mem[a] = static_cast<uint8_t>(rt >> (8 * lane));
        }
    }
};

TEST(LoadStore, PartialLoadsAndStoresMatchAByteModel) {
    struct Op {
        // Encoders take (rt, offset, base), matching the helper functions listed below.
        uint32_t (*enc)(uint32_t, int32_t, uint32_t);
        bool load, left;
        uint32_t size;
    };
    const Op ops[] = {
        {lwl, true, true, 4},  {lwr, true, false, 4},  {ldl, true, true, 8},
        {ldr, true, false, 8}, {swl, false, true, 4},  {swr, false, false, 4},
        {sdl, false, true, 8}, {sdr, false, false, 8},
    };
    const uint64_t rts[] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    CpuRig r;
    for (bool reverse : {false, true}) {
        for (const Op& op : ops) {
            for (uint32_t off = 0; off < 16; off++) {
                for (uint64_t rt : rts) {
                    r.cpu.cold_reset();
                    map_user_page(r);
                    // UX is needed for the doubleword forms in user mode; RE switches the byte
                    // order being modelled.
                    r.cpu.cop0.status = USR | Cop0::STATUS_UX | (reverse ? Cop0::STATUS_RE : 0);
                    PartialModel m{reverse, {}};
                    for (uint32_t i = 0; i < 16; i++) {
                        // 0x80 + 0x11 * i gives 16 distinct byte values, wrapping past 0xFF, so
                        // any misplaced byte is detected.
                        uint8_t b = static_cast<uint8_t>(0x80 + 0x11 * i);
                        m.mem[i] = b;
                        // In reverse mode virtual byte i lives at physical byte i ^ 7 of its
                        // doubleword, the same mapping ReverseEndianWholeAccesses shows.
                        r.bus.rdram[0x2000 + (reverse ? i ^ 7 : i)] = b;
                    }
                    r.cpu.gpr[A0] = 0x10000;
                    r.cpu.gpr[V0] = rt;
                    exec_at(r, 0x10100, op.enc(V0, static_cast<int32_t>(off), A0));
                    ASSERT_EQ(r.cpu.exceptions, 0u);
                    std::string what = std::string(reverse ? "reverse " : "") + "op " +
                                       std::to_string(op.enc(0, 0, 0) >> 26) + " offset " +
                                       std::to_string(off);
                    if (op.load) {
                        EXPECT_EQ(r.cpu.gpr[V0], m.load(op.left, off, op.size, rt)) << what;
                    } else {
                        m.store(op.left, off, op.size, rt);
                        for (uint32_t i = 0; i < 16; i++) {
                            EXPECT_EQ(r.bus.rdram[0x2000 + (reverse ? i ^ 7 : i)], m.mem[i])
                                << what << " byte " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(LoadStore, PartialAccessesFaultWithTheUnalignedAddress) {
    // The offsets 3 and 5 are unaligned and 0x40000 has no mapping, so the address fault comes
    // from translation, not alignment.
    const uint32_t words[] = {lwl(V0, 3, A0), lwr(V0, 3, A0), ldl(V0, 5, A0), ldr(V0, 5, A0),
                              swl(V0, 3, A0), swr(V0, 3, A0), sdl(V0, 5, A0), sdr(V0, 5, A0)};
    for (uint32_t w : words) {
        CpuRig r;
        r.cpu.gpr[A0] = 0x40000;
        r.cpu.gpr[V0] = 0x55;
        exec(r, w);
        // In this list only the store forms have primary opcodes of 40 or more.
        bool store = (w >> 26) >= 40;
        EXPECT_EQ(r.exc_code(), store ? 3u : 2u) << std::hex << w;
        // bad_vaddr records the unaligned address itself, not the aligned word or doubleword it
        // falls in.
        EXPECT_EQ(r.cpu.cop0.bad_vaddr, 0x40000u + (w & 0xFFFF)) << std::hex << w;
        EXPECT_EQ(r.cpu.gpr[V0], 0x55u);
    }
}

TEST(LoadStore, ReverseEndianWholeAccesses) {
    struct Case {
        uint32_t word; // base A0 = 0x10000, mapped to physical 0x2000
        uint64_t v0;
    };
    // Physical bytes 0x2000.. = 00 11 22 .. 77; in reverse-endian user mode the virtual bytes
    // of each doubleword run backwards.
    const Case cases[] = {
        {lbu(V0, 0, A0), 0x77},
        {lbu(V0, 7, A0), 0x00},
        {lhu(V0, 0, A0), 0x6677},
        {lhu(V0, 6, A0), 0x0011},
        {lwu(V0, 0, A0), 0x44556677},
        {lwu(V0, 4, A0), 0x00112233},
        {ld(V0, 0, A0), 0x0011223344556677ull},
    };
    for (const Case& c : cases) {
        CpuRig r;
        map_user_page(r);
        r.cpu.cop0.status = USR | Cop0::STATUS_UX | Cop0::STATUS_RE;
        r.write64(0x2000, 0x0011223344556677ull);
        r.cpu.gpr[A0] = 0x10000;
        exec_at(r, 0x10100, c.word);
        EXPECT_EQ(r.cpu.gpr[V0], c.v0) << std::hex << c.word;
    }
    CpuRig r;
    map_user_page(r);
    // UX is absent here: byte, halfword and word stores work in reverse-endian user mode without
    // 64-bit mode.
    r.cpu.cop0.status = USR | Cop0::STATUS_RE;
    r.cpu.gpr[A0] = 0x10000;
    r.cpu.gpr[V0] = 0xAABBCCDD;
    exec_at(r, 0x10100, sb(V0, 0, A0));
    exec_at(r, 0x10100, sh(V0, 2, A0));
    exec_at(r, 0x10100, sw(V0, 8, A0));
    // SB at virtual 0 writes DD at physical byte 7; SH at virtual 2 writes CC DD at physical 4-5;
    // SW at virtual 8 lands at physical 0x200C-0x200F.
    EXPECT_EQ(r.read64(0x2000), 0x00000000CCDD00DDull);
    EXPECT_EQ(r.read64(0x2008), 0x00000000AABBCCDDull);
    // RE needs user mode: in kernel mode it changes nothing.
    r.cpu.cop0.status = Cop0::STATUS_RE;
    // Physical byte 0 is 00 while virtual byte 0 under reversal would be DD, so reading 0 shows
    // plain big-endian order in kernel mode.
    exec_at(r, 0x10100, lbu(V1, 0, A0));
    EXPECT_EQ(r.cpu.gpr[V1], 0u);
}

TEST(LoadStore, ReverseEndianFetch) {
    CpuRig r;
    map_user_page(r);
    r.cpu.cop0.status = USR | Cop0::STATUS_RE;
    // Three words at physical 0x2000, 0x2004 and 0x2008.
    r.load(0x2000, {addiu(T0, R0, 1), addiu(T0, R0, 2), addiu(T0, R0, 3)});
    r.jump(0x10000);
    r.run(1);
    // Fetching virtual 0x10000 in reverse mode returns the word at physical 0x2004, so the
    // instruction that sets 2 is the one run.
    EXPECT_EQ(r.cpu.gpr[T0], 2u);
}

TEST(LoadLinked, LlScPairs) {
    CpuRig r;
    r.cpu.gpr[A0] = K0BASE + 0x2010;
    r.write32(0x2010, 0x80000001);
    exec(r, ll(V0, 0, A0));
    // LL sign-extends the loaded word like LW.
    EXPECT_EQ(r.cpu.gpr[V0], 0xFFFFFFFF80000001ull);
    EXPECT_TRUE(r.cpu.ll_bit);
    // ll_addr records the physical address shifted right by 4: 0x2010 >> 4 = 0x201.
    EXPECT_EQ(r.cpu.cop0.ll_addr, 0x201u);
    r.cpu.gpr[V1] = 0x1234;
    exec(r, sc(V1, 0, A0));
    EXPECT_EQ(r.cpu.gpr[V1], 1u);
    EXPECT_EQ(r.read32(0x2010), 0x1234u);
    EXPECT_TRUE(r.cpu.ll_bit); // SC does not clear it
    // Nothing compares the address.
    r.cpu.gpr[V1] = 0x5678;
    exec(r, sc(V1, 0x20, A0));
    // SC succeeds at 0x2030 although LL was at 0x2010; only ll_bit decides.
    EXPECT_EQ(r.cpu.gpr[V1], 1u);
    EXPECT_EQ(r.read32(0x2030), 0x5678u);

    r.cpu.ll_bit = false;
    r.cpu.gpr[V1] = 0x9999;
    exec(r, sc(V1, 0, A0));
    // With ll_bit clear SC writes 0 to rt and leaves memory unchanged.
    EXPECT_EQ(r.cpu.gpr[V1], 0u);
    EXPECT_EQ(r.read32(0x2010), 0x1234u);

    // LLD and SCD.
    r.write64(0x2018, 0x8877665544332211ull);
    exec(r, lld(V0, 8, A0));
    EXPECT_EQ(r.cpu.gpr[V0], 0x8877665544332211ull);
    EXPECT_TRUE(r.cpu.ll_bit);
    r.cpu.gpr[V1] = 0x0102030405060708ull;
    exec(r, scd(V1, 8, A0));
    EXPECT_EQ(r.cpu.gpr[V1], 1u);
    EXPECT_EQ(r.read64(0x2018), 0x0102030405060708ull);
}

TEST(LoadLinked, ScWithoutLlStillTranslates) {
    for (uint32_t w : {sc(V1, 0, A0), scd(V1, 0, A0)}) {
        CpuRig r;
        // A fresh rig, so the store runs with no LL before it; the address still goes through
        // translation and faults.
        r.cpu.gpr[A0] = 0x40000; // unmapped
        r.cpu.gpr[V1] = 0x55;
        exec(r, w);
        EXPECT_EQ(r.exc_code(), 3u);
        // The fault sends execution to K0BASE, and rt keeps its value because the store never
        // completed.
        EXPECT_EQ(r.cpu.pc, K0BASE); // refill vector
        EXPECT_EQ(r.cpu.gpr[V1], 0x55u);
    }
}

TEST(Cache, NeedsKernelOrCu0AndAlignment) {
    struct Case {
        uint64_t status;
        int32_t off;
        int exc;
        uint32_t ce;
    };
    // Kernel mode always runs CACHE; user mode needs CU0, else code 11 with 0 in the coprocessor
    // field. Offsets 1 and 2 fail alignment with code 4 wherever the instruction is permitted.
    // 0x40000 raises no TLB exception at all.
    const Case cases[] = {
        {0, 0, -1, 0},
        {0, 2, 4, 0},
        {USR, 0, 11, 0},
        {USR | Cop0::STATUS_CU0, 0, -1, 0},
        {USR | Cop0::STATUS_CU0, 1, 4, 0},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.cop0.status = c.status;
        r.cpu.gpr[A0] = 0x40000; // not even translated
        exec(r, cache(0x19, c.off, A0));
        if (c.exc < 0) {
            EXPECT_EQ(r.cpu.exceptions, 0u);
        } else {
            EXPECT_EQ(r.exc_code(), uint32_t(c.exc));
            EXPECT_EQ((r.cpu.cop0.cause >> 28) & 3, c.ce);
            if (c.exc == 4) {
                EXPECT_EQ(r.cpu.cop0.bad_vaddr, 0x40000u + c.off);
            }
        }
    }
}

TEST(Cop2, LatchAndUnusable) {
    struct Case {
        bool cu2;
        uint32_t word;
        int exc; // -1: none
        uint64_t v0;
    };
    // The latch is the single value behind every COP2 register number.
    const uint64_t latch = 0x11223344C5667788ull;
    // MFC2 and CFC2 return the latch's low 32 bits sign-extended (0xC5667788 is negative); DMFC2
    // returns all 64. Other COP2 encodings and the COP2 loads and stores raise code 10 with CU2
    // set, code 11 without; either way V0 keeps 0x55.
    const Case cases[] = {
        {true, mfc2(V0, 5), -1, 0xFFFFFFFFC5667788ull},
        {true, cfc2(V0, 5), -1, 0xFFFFFFFFC5667788ull},
        {true, dmfc2(V0, 5), -1, latch},
        {true, cop(2, 3, V0, 0), 10, 0x55},
        {true, cop(2, 8, V0, 0), 10, 0x55},
        {true, cop(2, 16, V0, 0, 1), 10, 0x55},
        {false, mfc2(V0, 5), 11, 0x55},
        {false, mtc2(V0, 5), 11, 0x55},
        {true, lwc2(V0, 0, A0), 10, 0x55},
        {true, ldc2(V0, 0, A0), 10, 0x55},
        {true, swc2(V0, 0, A0), 10, 0x55},
        {true, sdc2(V0, 0, A0), 10, 0x55},
        {false, lwc2(V0, 0, A0), 11, 0x55},
        {false, sdc2(V0, 0, A0), 11, 0x55},
    };
    for (const Case& c : cases) {
        CpuRig r;
        r.cpu.cop0.status = c.cu2 ? Cop0::STATUS_CU2 : 0;
        r.cpu.cop2_latch = latch;
        r.cpu.gpr[V0] = 0x55;
        r.cpu.gpr[A0] = K0BASE + 0x2000;
        exec(r, c.word);
        EXPECT_EQ(r.cpu.gpr[V0], c.v0) << std::hex << c.word;
        if (c.exc < 0) {
            EXPECT_EQ(r.cpu.exceptions, 0u) << std::hex << c.word;
        } else {
            EXPECT_EQ(r.exc_code(), uint32_t(c.exc)) << std::hex << c.word;
            // The coprocessor field holds 2 for both the reserved and the unusable COP2 cases.
            EXPECT_EQ((r.cpu.cop0.cause >> 28) & 3, 2u) << std::hex << c.word;
        }
    }
    for (uint32_t w : {mtc2(V0, 1), dmtc2(V0, 1), ctc2(V0, 1)}) {
        CpuRig r;
        r.cpu.cop0.status = Cop0::STATUS_CU2;
        r.cpu.gpr[V0] = 0x8877665544332211ull;
        exec(r, w);
        // MTC2, DMTC2 and CTC2 all store the full 64-bit register into the latch, upper half
        // included.
        EXPECT_EQ(r.cpu.cop2_latch, 0x8877665544332211ull);
    }
}

TEST(Cop1, LoadsAndStoresByRegisterMode) {
    CpuRig r;
    r.cpu.gpr[A0] = K0BASE + 0x2000;
    r.write64(0x2000, 0x1122334455667788ull);
    auto& fpr = r.cpu.fpu.fpr;

    // FR = 1: 32 independent 64-bit registers.
    r.cpu.cop0.status = Cop0::STATUS_CU1 | Cop0::STATUS_FR;
    fpr[3] = 0xAAAAAAAABBBBBBBBull;
    exec(r, lwc1(3, 4, A0));
    // With FR set, LWC1 replaces only the low 32 bits and leaves the upper half of the register.
    EXPECT_EQ(fpr[3], 0xAAAAAAAA55667788ull);
    exec(r, ldc1(5, 0, A0));
    EXPECT_EQ(fpr[5], 0x1122334455667788ull);
    fpr[7] = 0xCCCCCCCCDDDDDDDDull;
    exec(r, swc1(7, 0x10, A0));
    EXPECT_EQ(r.read32(0x2010), 0xDDDDDDDDu);
    exec(r, sdc1(7, 0x18, A0));
    EXPECT_EQ(r.read64(0x2018), 0xCCCCCCCCDDDDDDDDull);

    // FR = 0: odd registers are the high halves of the even ones.
    r.cpu.cop0.status = Cop0::STATUS_CU1;
    fpr.fill(0);
    exec(r, lwc1(3, 0, A0));
    exec(r, lwc1(2, 4, A0));
    // With FR clear, LWC1 to register 3 fills the upper half of register 2, so two word loads
    // assemble one doubleword.
    EXPECT_EQ(fpr[2], 0x1122334455667788ull);
    EXPECT_EQ(fpr[3], 0u);
    exec(r, ldc1(9, 0, A0));
    // LDC1 ignores the low bit of the register number: register 9 means 8.
    EXPECT_EQ(fpr[8], 0x1122334455667788ull);
    EXPECT_EQ(fpr[9], 0u);
    fpr[10] = 0xCCCCCCCCDDDDDDDDull;
    exec(r, swc1(11, 0x20, A0));
    // SWC1 to register 11 stores the upper half of register 10, so the pair of word stores
    // rebuilds the doubleword in memory.
    exec(r, swc1(10, 0x24, A0));
    EXPECT_EQ(r.read64(0x2020), 0xCCCCCCCCDDDDDDDDull);
    exec(r, sdc1(11, 0x28, A0));
    EXPECT_EQ(r.read64(0x2028), 0xCCCCCCCCDDDDDDDDull);
    EXPECT_EQ(r.cpu.exceptions, 0u);
}

TEST(Cop1, UnusableComesBeforeAlignmentAndDoublesNeedNo64BitMode) {
    // Status starts at 0, so CU1 is clear: each word raises coprocessor unusable with 1 in the
    // coprocessor field, ahead of the misaligned offsets and the unmapped base.
    for (uint32_t w : {lwc1(1, 2, A0), ldc1(2, 4, A0), swc1(1, 2, A0), sdc1(2, 4, A0), mtc1(A0, 1),
                       cop(1, 16, 0, 0, 0)}) {
        CpuRig r;
        r.cpu.gpr[A0] = 0x40000; // misaligned offsets and unmapped
        exec(r, w);
        EXPECT_EQ(r.exc_code(), 11u) << std::hex << w;
        EXPECT_EQ((r.cpu.cop0.cause >> 28) & 3, 1u) << std::hex << w;
    }
    CpuRig r;
    map_user_page(r);
    // UX is clear, yet SDC1 and LDC1 run without fault in user mode: doubleword FPU accesses do
    // not need 64-bit mode.
    r.cpu.cop0.status = USR | Cop0::STATUS_CU1 | Cop0::STATUS_FR;
    r.cpu.gpr[A0] = 0x10000;
    r.cpu.fpu.fpr[4] = 0x0102030405060708ull;
    exec_at(r, 0x10100, sdc1(4, 8, A0));
    exec_at(r, 0x10100, ldc1(6, 8, A0));
    EXPECT_EQ(r.cpu.exceptions, 0u);
    EXPECT_EQ(r.cpu.fpu.fpr[6], 0x0102030405060708ull);
}

} // namespace
} // namespace orv
