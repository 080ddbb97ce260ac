// The RSP scalar unit: IMEM classes, execution by class, branches and delay slots, DMEM wrap,
// COP0 and COP2 moves, BREAK, and the time budget of run_cycles.

#include "core/bus/bus.h"
#include "core/rsp/rsp.h"
#include "tests/support/cart.h"
#include "tests/support/mips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

using namespace mips;

// Each case builds a new Rig, so the bus and the RSP start from the same state every time.
struct Rig {
    Bus bus{test::CartBuilder(RomImage::MIN_SIZE).image(), false};
    Rsp rsp;

    // Clears SP status so that the halt bit is off and run_cycles will step. Cases that need
    // status bits set them afterwards.
    Rig() { bus.sp.status = 0; } // running

    // Words into IMEM at an IMEM offset; the decode table becomes stale.
    void imem(uint32_t offset, std::initializer_list<uint32_t> words) {
        // Writes each word big-endian at the masked IMEM offset, so an offset of 0xFFC writes the
        // last word of IMEM.
        for (uint32_t w : words) {
            put32(SP_IMEM_OFFSET + (offset & 0xFFC), w);
            offset += 4;
        }
        // Marks the decode table stale so that the next advance rebuilds it before it fetches.
        bus.sp.imem_decoded = false;
    }
    // Writes a raw big-endian word into SP memory at an offset in which DMEM starts at 0 and IMEM
    // at SP_IMEM_OFFSET. Unlike imem, it leaves the decode flag untouched.
    void put32(uint32_t mem_offset, uint32_t v) {
        for (uint32_t i = 0; i < 4; i++) {
            bus.sp.mem[mem_offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        }
    }
    // The mask keeps any address inside DMEM, matching the wrap that step applies to loads and
    // stores.
    uint8_t& dmem(uint32_t addr) { return bus.sp.mem[addr & 0xFFF]; }

    // The IMEM addresses of the next `n` instructions, as they run.
    std::vector<uint32_t> trace(int n) {
        // Records the PC before each step, so the list shows instructions in run order, including
        // delay slots.
        std::vector<uint32_t> pcs;
        for (int i = 0; i < n; i++) {
            pcs.push_back(bus.sp.pc & 0xFFC);
            rsp.advance(bus);
        }
        return pcs;
    }
};

// rs stays below 16 in every use here, so bit 25 is clear and the word is classed Cop2Move. The
// element goes in bits 7 to 10.
constexpr uint32_t cop2_move(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t e) {
    return (18u << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (e << 7);
}
// The rs values that select each move, matching the cases of step's rs & 15 switch.
constexpr uint32_t MFC2 = 0, CFC2 = 2, MTC2 = 4, CTC2 = 6;

// ---- IMEM decode ----

TEST(RspDecode, ClassOfEveryOpcodeFunctAndField) {
    // Expected numbers follow the enum order, for example 1 for Sll, 10 for Add and 17 for Sltu. A
    // funct that is not listed must give 0 (Nop).
    const std::map<uint32_t, uint32_t> special = {{0, 1},   {2, 2},   {3, 3},   {4, 4},   {6, 5},
                                                  {7, 6},   {8, 7},   {9, 8},   {13, 9},  {32, 10},
                                                  {33, 10}, {34, 11}, {35, 11}, {36, 12}, {37, 13},
                                                  {38, 14}, {39, 15}, {42, 16}, {43, 17}};
    const std::map<uint32_t, uint32_t> regimm = {{0, 18}, {1, 19}, {16, 20}, {17, 21}};
    const std::map<uint32_t, uint32_t> primary = {
        {2, 22},  {3, 23},  {4, 24},  {5, 25},  {6, 26},  {7, 27},  {8, 28},  {9, 28},  {10, 29},
        {11, 30}, {12, 31}, {13, 32}, {14, 33}, {15, 34}, {32, 39}, {33, 40}, {35, 41}, {39, 41},
        {36, 42}, {37, 43}, {40, 44}, {41, 45}, {43, 46}, {50, 47}, {58, 48}};
    // A missing key gives 0, which is the Nop class.
    auto lookup = [](const std::map<uint32_t, uint32_t>& m, uint32_t k) {
        auto it = m.find(k);
        return it == m.end() ? 0u : it->second;
    };
    // Other fields set to ones, so that the class depends only on the selecting field.
    for (uint32_t funct = 0; funct < 64; funct++) {
        // 0x03FFFFC0 sets rs, rt, rd and sa to all ones, so only funct varies.
        EXPECT_EQ(rsp_op_class(0x03FFFFC0 | funct), lookup(special, funct)) << "funct " << funct;
    }
    for (uint32_t rt = 0; rt < 32; rt++) {
        // 0x03E0FFFF sets rs and the low 16 bits, leaving only rt to vary.
        EXPECT_EQ(rsp_op_class((1u << 26) | 0x03E0FFFF | (rt << 16)), lookup(regimm, rt))
            << "rt " << rt;
    }
    // Opcodes 0 and 1 were covered above, and 16 and 18 are checked below. Opcodes such as 17 fall
    // to the primary table and must give Nop.
    for (uint32_t op = 2; op < 64; op++) {
        if (op == 16 || op == 18) continue;
        EXPECT_EQ(rsp_op_class((op << 26) | 0x03FFFFFF), lookup(primary, op)) << "op " << op;
    }
    for (uint32_t rs = 0; rs < 32; rs++) {
        // COP0 classes: 35 is Mfc0 and 36 is Mtc0.
        const uint32_t want0 = rs == 0 ? 35 : rs == 4 ? 36 : 0;
        EXPECT_EQ(rsp_op_class((16u << 26) | (rs << 21) | 0xFFFF), want0) << "COP0 rs " << rs;
        // For COP2, rs 16 and above sets bit 25 and gives 38 (Cop2). Below that the class is 37
        // (Cop2Move).
        EXPECT_EQ(rsp_op_class((18u << 26) | (rs << 21) | 0xFFFF), rs >= 16 ? 38 : 37)
            << "COP2 rs " << rs;
    }
    // Words of the CPU's set that the RSP does not have run as no-ops.
    for (uint32_t w : {mips::mfc1(1, 2), mips::syscall(), mips::mult(1, 2), mips::lwl(1, 0, 2),
                       mips::ld(1, 0, 2), mips::dadd(1, 2, 3), mips::beql(1, 2, 3)}) {
        // Each of these CPU encodings must decode to class 0, so it runs as a no-op.
        EXPECT_EQ(rsp_op_class(w), 0u) << std::hex << w;
    }
}

TEST(RspDecode, TableIsRebuiltWholeOnlyWhenStale) {
    Rig rig;
    rig.imem(0, {addiu(1, 0, 7), addiu(2, 0, 9)});
    rig.imem(0xFFC, {addiu(3, 0, 5)});
    // The flag is clear after the imem calls, so this first step builds the whole table, including
    // entry 1023, before running ADDIU r1.
    rig.rsp.advance(rig.bus); // decodes first
    EXPECT_TRUE(rig.bus.sp.imem_decoded);
    EXPECT_EQ(rig.rsp.decoded[0].word, addiu(1, 0, 7));
    EXPECT_EQ(rig.rsp.decoded[0].op_class, static_cast<uint8_t>(RspOpClass::Addi));
    EXPECT_EQ(rig.rsp.decoded[1023].word, addiu(3, 0, 5));
    // No word was written at IMEM offset 8, and the rebuilt table holds 0 there.
    EXPECT_EQ(rig.rsp.decoded[2].word, 0u);
    EXPECT_EQ(rig.rsp.scalar[1], 7u);

    // IMEM changed behind the table's back: the table keeps running what it holds.
    rig.put32(SP_IMEM_OFFSET + 4, addiu(2, 0, 100));
    rig.rsp.advance(rig.bus);
    EXPECT_EQ(rig.rsp.scalar[2], 9u);

    // Once the flag is clear, the next step sees the new words.
    rig.put32(SP_IMEM_OFFSET + 8, addiu(4, 0, 11));
    // Clearing the flag forces a full rebuild: the step at offset 8 runs the new word, and entry 1
    // picks up the write made earlier at offset 4.
    rig.bus.sp.imem_decoded = false;
    rig.rsp.advance(rig.bus);
    EXPECT_EQ(rig.rsp.scalar[4], 11u);
    EXPECT_EQ(rig.rsp.decoded[1].word, addiu(2, 0, 100));
}

// ---- execution by class ----

struct ExecCase {
    std::string name;
    uint32_t word;
    // Pairs of register number and value, set before the single step.
    std::vector<std::pair<uint32_t, uint32_t>> regs; // before
    // Pairs of register number and expected value after the step.
    std::vector<std::pair<uint32_t, uint32_t>> want; // after
};

TEST(RspExecute, ScalarArithmeticAndLogic) {
    // Only the sign bit set: the most negative signed value.
    const uint32_t N = 0x80000000;
    const std::vector<ExecCase> cases = {
        {"SLL", sll(2, 1, 4), {{1, 0x8000000F}}, {{2, 0x000000F0}}},
        {"SRL", srl(2, 1, 4), {{1, 0x8000000F}}, {{2, 0x08000000}}},
        {"SRA keeps the sign", sra(2, 1, 4), {{1, 0x8000000F}}, {{2, 0xF8000000}}},
        {"SLLV uses rs & 31", sllv(2, 1, 3), {{1, 1}, {3, 33}}, {{2, 2}}},
        {"SRLV uses rs & 31", srlv(2, 1, 3), {{1, N}, {3, 0xFFFFFFFF}}, {{2, 1}}},
        {"SRAV", srav(2, 1, 3), {{1, N}, {3, 31}}, {{2, 0xFFFFFFFF}}},
        {"ADD wraps without a trap", add(2, 1, 3), {{1, 0x7FFFFFFF}, {3, 1}}, {{2, N}}},
        {"ADDU", addu(2, 1, 3), {{1, 0xFFFFFFFF}, {3, 2}}, {{2, 1}}},
        {"SUB wraps without a trap", sub(2, 1, 3), {{1, N}, {3, 1}}, {{2, 0x7FFFFFFF}}},
        {"SUBU", subu(2, 1, 3), {{1, 0}, {3, 1}}, {{2, 0xFFFFFFFF}}},
        {"AND", and_(2, 1, 3), {{1, 0xFF00FF00}, {3, 0x0FF00FF0}}, {{2, 0x0F000F00}}},
        {"OR", or_(2, 1, 3), {{1, 0xFF00FF00}, {3, 0x0FF00FF0}}, {{2, 0xFFF0FFF0}}},
        {"XOR", xor_(2, 1, 3), {{1, 0xFF00FF00}, {3, 0x0FF00FF0}}, {{2, 0xF0F0F0F0}}},
        {"NOR", nor(2, 1, 3), {{1, 0xFF00FF00}, {3, 0x0FF00FF0}}, {{2, 0x000F000F}}},
        {"SLT signed", slt(2, 1, 3), {{1, N}, {3, 1}}, {{2, 1}}},
        {"SLTU unsigned", sltu(2, 1, 3), {{1, N}, {3, 1}}, {{2, 0}}},
        {"ADDI wraps without a trap", addi(2, 1, 1), {{1, 0x7FFFFFFF}}, {{2, N}}},
        {"ADDIU negative", addiu(2, 1, -2), {{1, 1}}, {{2, 0xFFFFFFFF}}},
        {"SLTI negative immediate", slti(2, 1, -1), {{1, 0xFFFFFFFE}}, {{2, 1}}},
        {"SLTIU sign-extended immediate, unsigned compare", sltiu(2, 1, -1), {{1, 5}}, {{2, 1}}},
        {"SLTIU false", sltiu(2, 1, 5), {{1, 0xFFFFFFFF}}, {{2, 0}}},
        {"ANDI zero-extends", andi(2, 1, 0x8001), {{1, 0xFFFFFFFF}}, {{2, 0x8001}}},
        {"ORI", ori(2, 1, 0x8000), {{1, 0x00010000}}, {{2, 0x00018000}}},
        {"XORI", xori(2, 1, 0xFFFF), {{1, 0x1234F0F0}}, {{2, 0x12340F0F}}},
        {"LUI", lui(2, 0x8765), {{2, 0xFFFF}}, {{2, 0x87650000}}},
        {"destination r0 stays 0", addiu(0, 1, 5), {{1, 1}}, {{0, 0}}},
        {"operands read before the write", addu(1, 1, 1), {{1, 3}}, {{1, 6}}},
        {"SYSCALL is a no-op", syscall(), {{2, 5}}, {{2, 5}}},
        {"MULT is a no-op", mult(1, 2), {{1, 3}, {2, 4}}, {{1, 3}, {2, 4}}},
        {"LWL is a no-op", lwl(2, 0, 0), {{2, 5}}, {{2, 5}}},
        {"COP1 is a no-op", mips::mfc1(2, 0), {{2, 5}}, {{2, 5}}},
    };
    // Each case runs one instruction at IMEM 0 on a fresh Rig.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.imem(0, {c.word});
        for (const auto& [r, v] : c.regs) rig.rsp.scalar[r] = v;
        rig.rsp.advance(rig.bus);
        for (const auto& [r, v] : c.want) EXPECT_EQ(rig.rsp.scalar[r], v) << "r" << r;
        // r0 must read 0 even when a case targets it, because advance clears it after every step.
        EXPECT_EQ(rig.rsp.scalar[0], 0u);
        // A non-branch moves SP_PC by exactly one word.
        EXPECT_EQ(rig.bus.sp.pc, 4u);
        EXPECT_EQ(rig.rsp.steps, 1u);
        // None of these words may leave a pending branch target.
        EXPECT_FALSE(rig.rsp.branch_target);
    }
}

// ---- branches and delay slots ----

struct TraceCase {
    std::string name;
    // The SP_PC value when the trace starts.
    uint32_t start;
    // Each entry is written with its own imem call, and each call marks the table stale.
    std::vector<std::pair<uint32_t, uint32_t>> program; // IMEM offset, word
    std::vector<std::pair<uint32_t, uint32_t>> regs;
    // The expected PCs, one for each step the trace takes.
    std::vector<uint32_t> pcs; // the instructions as they run
    std::vector<std::pair<uint32_t, uint32_t>> want;
};

TEST(RspBranch, DelaySlotsAndTargets) {
    // Worked example: BEQ with offset 3 at 0 targets 4 + 12 = 0x10, so 0x10 runs after the delay
    // slot. BNE with offset -2 gives 4 - 8, which wraps to 0xFFC. BLTZAL at 0x20 with offset 4
    // targets 0x24 + 16 = 0x34 and links 0x28.
    const std::vector<TraceCase> cases = {
        {"taken BEQ runs its delay slot, then the target",
         0,
         {{0, beq(0, 0, 3)}},
         {},
         {0x000, 0x004, 0x010, 0x014},
         {}},
        {"BEQ not taken falls through",
         0,
         {{0, beq(1, 0, 3)}},
         {{1, 1}},
         {0x000, 0x004, 0x008, 0x00C},
         {}},
        {"a jump in a delay slot runs the first target once",
         0,
         {{0, beq(0, 0, 7)}, {4, j(0x100)}},
         {},
         {0x000, 0x004, 0x020, 0x100, 0x104},
         {}},
        {"backward branch wraps below 0",
         0,
         {{0, bne(1, 0, -2)}},
         {{1, 1}},
         {0x000, 0x004, 0xFFC, 0x000},
         {}},
        {"the PC wraps at the end of IMEM", 0xFF8, {}, {}, {0xFF8, 0xFFC, 0x000}, {}},
        {"branch in the last word targets the start",
         0xFFC,
         {{0xFFC, beq(0, 0, 1)}},
         {},
         {0xFFC, 0x000, 0x004},
         {}},
        {"JR masks to a word in IMEM",
         0,
         {{0, jr(5)}},
         {{5, 0x12345677}},
         {0x000, 0x004, 0x674},
         {}},
        {"J uses the low 10 bits of its target",
         0,
         {{0, j(0x0FFFF104)}},
         {},
         {0x000, 0x004, 0x104},
         {}},
        {"JAL links past its delay slot",
         0x100,
         {{0x100, jal(0x40)}},
         {},
         {0x100, 0x104, 0x040},
         {{31, 0x108}}},
        {"JAL in the last word links to 4",
         0xFFC,
         {{0xFFC, jal(0x40)}},
         {},
         {0xFFC, 0x000, 0x040},
         {{31, 0x004}}},
        {"JALR with rd = rs jumps to the old value",
         0x10,
         {{0x10, jalr(5, 5)}},
         {{5, 0x200}},
         {0x010, 0x014, 0x200},
         {{5, 0x018}}},
        {"BLTZAL on r31 tests the old value",
         0x20,
         {{0x20, bltzal(31, 4)}},
         {{31, 0xFFFFFFFF}},
         {0x020, 0x024, 0x034},
         {{31, 0x028}}},
        {"BLTZAL not taken still links",
         0x20,
         {{0x20, bltzal(31, 4)}},
         {{31, 5}},
         {0x020, 0x024, 0x028},
         {{31, 0x028}}},
        {"BGEZAL not taken still links",
         0x20,
         {{0x20, bgezal(1, 4)}},
         {{1, 0x80000000}},
         {0x020, 0x024, 0x028},
         {{31, 0x028}}},
        {"BGEZAL taken", 0x20, {{0x20, bgezal(0, 4)}}, {}, {0x020, 0x024, 0x034}, {{31, 0x028}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const auto& [offset, word] : c.program) rig.imem(offset, {word});
        for (const auto& [r, v] : c.regs) rig.rsp.scalar[r] = v;
        rig.bus.sp.pc = c.start;
        // The trace runs exactly as many steps as the expected list has entries.
        EXPECT_EQ(rig.trace(static_cast<int>(c.pcs.size())), c.pcs);
        for (const auto& [r, v] : c.want) EXPECT_EQ(rig.rsp.scalar[r], v) << "r" << r;
    }
}

TEST(RspBranch, Conditions) {
    struct Case {
        std::string name;
        uint32_t word;
        uint32_t r1, r2;
        bool taken;
    };
    // NEG is -1 and MIN is the most negative 32-bit value: the edge cases for the signed tests.
    const uint32_t NEG = 0xFFFFFFFF, MIN = 0x80000000;
    const std::vector<Case> cases = {
        {"BEQ equal", beq(1, 2, 5), 7, 7, true},
        {"BEQ different", beq(1, 2, 5), 7, 8, false},
        {"BNE different", bne(1, 2, 5), 7, 8, true},
        {"BNE equal", bne(1, 2, 5), 7, 7, false},
        {"BLEZ zero", blez(1, 5), 0, 0, true},
        {"BLEZ negative", blez(1, 5), MIN, 0, true},
        {"BLEZ positive", blez(1, 5), 1, 0, false},
        {"BGTZ positive", bgtz(1, 5), 0x7FFFFFFF, 0, true},
        {"BGTZ zero", bgtz(1, 5), 0, 0, false},
        {"BGTZ negative", bgtz(1, 5), NEG, 0, false},
        {"BLTZ negative", bltz(1, 5), NEG, 0, true},
        {"BLTZ zero", bltz(1, 5), 0, 0, false},
        {"BGEZ zero", bgez(1, 5), 0, 0, true},
        {"BGEZ negative", bgez(1, 5), MIN, 0, false},
    };
    // Each word sits at 0x40 with offset 5, so a taken branch sets the target to 0x44 + 0x14 =
    // 0x58.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.imem(0x40, {c.word});
        rig.bus.sp.pc = 0x40;
        rig.rsp.scalar[1] = c.r1;
        rig.rsp.scalar[2] = c.r2;
        rig.rsp.advance(rig.bus);
        EXPECT_EQ(rig.rsp.branch_target, c.taken ? std::optional<uint32_t>(0x58) : std::nullopt);
        // SP_PC moves only to the delay slot, whether or not the branch is taken.
        EXPECT_EQ(rig.bus.sp.pc, 0x44u);
    }
}

// ---- DMEM loads and stores ----

TEST(RspMemory, LoadsWrapEachByteInDmem) {
    struct Case {
        std::string name;
        uint32_t word;
        // The base register r1. Every load writes its result to r2.
        uint32_t base;
        std::vector<std::pair<uint32_t, uint8_t>> bytes;
        uint32_t want;
    };
    const std::vector<Case> cases = {
        {"LW across the end of DMEM",
         lw(2, 0, 1),
         0xFFE,
         {{0xFFE, 0x11}, {0xFFF, 0x22}, {0x000, 0x33}, {0x001, 0x44}},
         0x11223344},
        {"LWU loads 32 bits",
         lwu(2, 0, 1),
         0xFFE,
         {{0xFFE, 0x81}, {0xFFF, 0x22}, {0x000, 0x33}, {0x001, 0x44}},
         0x81223344},
        {"LW unaligned",
         lw(2, 1, 1),
         0x100,
         {{0x101, 0xDE}, {0x102, 0xAD}, {0x103, 0xBE}, {0x104, 0xEF}},
         0xDEADBEEF},
        {"LH sign-extends", lh(2, 0, 1), 0x100, {{0x100, 0x80}, {0x101, 0x01}}, 0xFFFF8001},
        {"LHU zero-extends", lhu(2, 0, 1), 0x100, {{0x100, 0x80}, {0x101, 0x01}}, 0x8001},
        {"LH at 0xFFF", lh(2, 0, 1), 0xFFF, {{0xFFF, 0x12}, {0x000, 0x34}}, 0x1234},
        {"LB sign-extends", lb(2, 0, 1), 0x200, {{0x200, 0x80}}, 0xFFFFFF80},
        {"LBU zero-extends", lbu(2, 0, 1), 0x200, {{0x200, 0x80}}, 0x80},
        {"an address above DMEM reads DMEM, not IMEM",
         lw(2, 0, 1),
         0x1004,
         {{0x004, 1}, {0x005, 2}, {0x006, 3}, {0x007, 4}},
         0x01020304},
        {"negative offset wraps below 0", lbu(2, -0x14, 1), 0x10, {{0xFFC, 0x5A}}, 0x5A},
    };
    // The instruction sits at IMEM 0x800, away from the IMEM word at 0x004 used by the case that
    // checks addresses above DMEM.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.imem(0x800, {c.word});
        // Puts 0xAA bytes at SP memory 0x1004, so a load that wrongly reached IMEM would return
        // them rather than the DMEM bytes.
        rig.imem(0x004, {0xAAAAAAAA}); // IMEM word at SP memory 0x1004
        rig.bus.sp.pc = 0x800;
        rig.rsp.scalar[1] = c.base;
        for (const auto& [a, v] : c.bytes) rig.dmem(a) = v;
        rig.rsp.advance(rig.bus);
        EXPECT_EQ(rig.rsp.scalar[2], c.want);
    }
}

TEST(RspMemory, StoresWrapEachByteInDmem) {
    struct Case {
        std::string name;
        uint32_t word;
        uint32_t base;
        std::vector<std::pair<uint32_t, uint8_t>> want;
    };
    const std::vector<Case> cases = {
        {"SH at 0xFFF", sh(2, 0, 1), 0xFFF, {{0xFFF, 0x56}, {0x000, 0x78}}},
        {"SW across the end of DMEM",
         sw(2, 0, 1),
         0xFFD,
         {{0xFFD, 0x12}, {0xFFE, 0x34}, {0xFFF, 0x56}, {0x000, 0x78}}},
        {"SW unaligned",
         sw(2, 3, 1),
         0x100,
         {{0x103, 0x12}, {0x104, 0x34}, {0x105, 0x56}, {0x106, 0x78}}},
        {"SB stores the low byte", sb(2, 0, 1), 0x20, {{0x20, 0x78}}},
        {"an address above DMEM writes DMEM, not IMEM",
         sw(2, 0, 1),
         0x1004,
         {{0x004, 0x12}, {0x005, 0x34}, {0x006, 0x56}, {0x007, 0x78}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.imem(0x800, {c.word});
        rig.bus.sp.pc = 0x800;
        rig.rsp.scalar[1] = c.base;
        rig.rsp.scalar[2] = 0x12345678;
        // Compares the whole SP memory, so the check also catches a byte written anywhere outside
        // the expected addresses, IMEM included.
        auto want = rig.bus.sp.mem;
        for (const auto& [a, v] : c.want) want[a] = v;
        rig.rsp.advance(rig.bus);
        EXPECT_EQ(rig.bus.sp.mem, want);
    }
}

// ---- COP2 moves ----

TEST(RspCop2Moves, ByteViewAndFlags) {
    struct Case {
        std::string name;
        uint32_t word;
        // The value placed in r2 before the move.
        uint32_t rt_value;
        // Empty when a case does not check r2.
        std::optional<uint32_t> want_rt;                      // r2 afterwards
        // Pairs of byte index and value in the 16-byte view of register 4.
        std::vector<std::pair<uint32_t, uint8_t>> want_bytes; // register 4, byte view
        uint16_t want_vco, want_vcc;
        uint8_t want_vce;
    };
    // Register 4 holds bytes 0x81 to 0x90; VCO 0x8001, VCC 0x7FFE, VCE 0x80.
    const std::vector<Case> cases = {
        {"MFC2 e=0 sign-extends",
         cop2_move(MFC2, 2, 4, 0),
         0,
         0xFFFF8182,
         {},
         0x8001,
         0x7FFE,
         0x80},
        {"MFC2 odd element", cop2_move(MFC2, 2, 4, 1), 0, 0xFFFF8283, {}, 0x8001, 0x7FFE, 0x80},
        {"MFC2 e=15 pairs byte 15 with byte 0",
         cop2_move(MFC2, 2, 4, 15),
         0,
         0xFFFF9081,
         {},
         0x8001,
         0x7FFE,
         0x80},
        {"MTC2 e=15 writes byte 15 alone",
         cop2_move(MTC2, 2, 4, 15),
         0x1234,
         std::nullopt,
         {{15, 0x12}, {0, 0x81}},
         0x8001,
         0x7FFE,
         0x80},
        {"MTC2 odd element spans two lanes",
         cop2_move(MTC2, 2, 4, 3),
         0xABCD1234,
         std::nullopt,
         {{3, 0x12}, {4, 0x34}, {2, 0x83}, {5, 0x86}},
         0x8001,
         0x7FFE,
         0x80},
        {"CFC2 VCO sign-extends",
         cop2_move(CFC2, 2, 0, 0),
         0,
         0xFFFF8001,
         {},
         0x8001,
         0x7FFE,
         0x80},
        {"CFC2 VCC", cop2_move(CFC2, 2, 1, 0), 0, 0x7FFE, {}, 0x8001, 0x7FFE, 0x80},
        {"CFC2 rd 2 VCE zero-extends", cop2_move(CFC2, 2, 2, 0), 0, 0x80, {}, 0x8001, 0x7FFE, 0x80},
        {"CFC2 rd 3 VCE", cop2_move(CFC2, 2, 3, 0), 0, 0x80, {}, 0x8001, 0x7FFE, 0x80},
        {"CFC2 rd 5 is VCC", cop2_move(CFC2, 2, 5, 0), 0, 0x7FFE, {}, 0x8001, 0x7FFE, 0x80},
        {"CTC2 VCO", cop2_move(CTC2, 2, 0, 0), 0x12345678, std::nullopt, {}, 0x5678, 0x7FFE, 0x80},
        {"CTC2 VCC", cop2_move(CTC2, 2, 1, 0), 0x12345678, std::nullopt, {}, 0x8001, 0x5678, 0x80},
        {"CTC2 rd 3 VCE low 8 bits",
         cop2_move(CTC2, 2, 3, 0),
         0x12345678,
         std::nullopt,
         {},
         0x8001,
         0x7FFE,
         0x78},
        {"rs 1 does nothing",
         cop2_move(1, 2, 4, 0),
         0x5555,
         0x5555,
         {{0, 0x81}},
         0x8001,
         0x7FFE,
         0x80},
        {"rs 8 does nothing",
         cop2_move(8, 2, 4, 0),
         0x5555,
         0x5555,
         {{0, 0x81}},
         0x8001,
         0x7FFE,
         0x80},
        {"rs 12 does nothing",
         cop2_move(12, 2, 4, 0),
         0x5555,
         0x5555,
         {{1, 0x82}},
         0x8001,
         0x7FFE,
         0x80},
    };
    // Example: MTC2 with e = 3 and r2 = 0xABCD1234 writes 0x12 to byte 3 (low byte of lane 1) and
    // 0x34 to byte 4 (high byte of lane 2). Bytes 2 and 5 keep 0x83 and 0x86.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Lane k holds bytes 0x81 + 2k and 0x82 + 2k, so the byte view reads 0x81 up to 0x90 in
        // order.
        for (uint32_t k = 0; k < 8; k++) {
            rig.rsp.vu.regs[4][k] = static_cast<uint16_t>(((0x81 + 2 * k) << 8) | (0x82 + 2 * k));
        }
        rig.rsp.vu.vco = 0x8001;
        rig.rsp.vu.vcc = 0x7FFE;
        rig.rsp.vu.vce = 0x80;
        rig.rsp.scalar[2] = c.rt_value;
        rig.imem(0, {c.word});
        rig.rsp.advance(rig.bus);
        if (c.want_rt) {
            EXPECT_EQ(rig.rsp.scalar[2], *c.want_rt);
        }
        for (const auto& [b, v] : c.want_bytes) {
            // Decodes the byte view the same way vbyte does: an odd index is the low byte of the
            // lane.
            const uint16_t lane = rig.rsp.vu.regs[4][b >> 1];
            EXPECT_EQ((b & 1) ? (lane & 0xFF) : (lane >> 8), v) << "byte " << b;
        }
        EXPECT_EQ(rig.rsp.vu.vco, c.want_vco);
        EXPECT_EQ(rig.rsp.vu.vcc, c.want_vcc);
        EXPECT_EQ(rig.rsp.vu.vce, c.want_vce);
    }
}

// ---- COP0 ----

TEST(RspCop0, SpRegistersReadAsTheCpuSeesThem) {
    struct Case {
        uint32_t rd;
        uint64_t dma_end;
        uint32_t want;
    };
    // Each case gives a COP0 register, the pending DMA end and the value the read must return.
    // With dma_end 500, register 4 must add bit 0x04 to the stored status, and register 6 must
    // read 1.
    const std::vector<Case> cases = {
        {0, 0, 0x1238},     {1, 0, 0x100240}, {2, 0, 0x04000FF8},
        {3, 0, 0x00000FF8}, {4, 0, 0x41},     {4, 500, 0x41 | 0x04},
        {5, 500, 0},        {6, 0, 0},        {6, 500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rd " << c.rd << " dma_end " << c.dma_end);
        Rig rig;
        Sp& sp = rig.bus.sp;
        sp.mem_addr = 0x1238;
        sp.dram_addr = 0x100240;
        // The next addresses differ from the current ones, so a read of register 0 or 1 that used
        // the wrong field would fail.
        sp.next_mem_addr = 0x0FF0;
        sp.next_dram_addr = 0x200000;
        sp.rd_len = 0x04000FF8;
        sp.wr_len = 0x00000FF8;
        sp.status = 0x41;
        sp.dma_end = c.dma_end;
        rig.imem(0, {mfc0(2, c.rd)});
        rig.rsp.advance(rig.bus);
        EXPECT_EQ(rig.rsp.scalar[2], c.want);
    }
}

TEST(RspCop0, SemaphoreReadsOldValueThenSets) {
    Rig rig;
    // Two reads of register 7 in a row: the first sees the clear semaphore and sets it, and the
    // second sees it set.
    rig.imem(0, {mfc0(2, 7), mfc0(3, 7)});
    rig.rsp.advance(rig.bus);
    rig.rsp.advance(rig.bus);
    EXPECT_EQ(rig.rsp.scalar[2], 0u);
    EXPECT_EQ(rig.rsp.scalar[3], 1u);
    EXPECT_TRUE(rig.bus.sp.semaphore);
}

TEST(RspCop0, DpRegistersThroughTheBus) {
    struct Case {
        uint32_t rd;
        uint32_t want;
    };
    // DPC_START, DPC_END, DPC_CURRENT, DPC_STATUS, DPC_CLOCK, then three zeros, every 8 registers.
    const std::vector<Case> cases = {
        {8, 0x100}, {9, 0x200},  {10, 0x180}, {11, 0x81}, {12, 200},  {13, 0}, {14, 0},
        {15, 0},    {16, 0x100}, {20, 200},   {28, 200},  {27, 0x81}, {31, 0}, {25, 0x200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rd " << c.rd);
        Rig rig;
        rig.bus.dp.start = 0x100;
        rig.bus.dp.end = 0x200;
        rig.bus.dp.current = 0x180;
        rig.bus.dp.status = 0x1;
        rig.bus.dp.clock_base = 1000;
        // Bus time and the DP fields are fixed, so each read returns one known value through
        // read_rcp.
        rig.bus.cycles = 1300;
        rig.imem(0, {mfc0(2, c.rd)});
        rig.rsp.advance(rig.bus);
        EXPECT_EQ(rig.rsp.scalar[2], c.want);
    }
}

TEST(RspCop0, WritesReachTheSpAndDpRegisters) {
    Rig rig;
    rig.bus.sp.semaphore = true;
    rig.bus.cycles = 5000;
    rig.rsp.scalar[1] = 0x12345;
    rig.rsp.scalar[2] = 0x12345678;
    rig.rsp.scalar[3] = 0x00200000;
    rig.rsp.scalar[4] = 0x200; // DPC_STATUS: clear the clock counter
    // Writes the next DMEM and DRAM addresses, releases the semaphore by writing 0 to register 7,
    // sets DP register 0 through rd 8, and writes DP register 3 through rd 19.
    rig.imem(0, {mtc0(1, 0), mtc0(2, 1), mtc0(0, 7), mtc0(3, 8), mtc0(4, 19)});
    // Eight cycles give 16 units: five steps use 15 and leave 1.
    rig.rsp.run_cycles(rig.bus, 8); // five steps, budget 1 left
    EXPECT_EQ(rig.rsp.steps, 5u);
    EXPECT_EQ(rig.bus.sp.next_mem_addr, 0x12345u & 0x1FF8);
    EXPECT_EQ(rig.bus.sp.next_dram_addr, 0x12345678u & 0xFFFFF8);
    // No length register was written, so no transfer starts and the current address stays 0.
    EXPECT_EQ(rig.bus.sp.mem_addr, 0u); // no DMA started
    EXPECT_FALSE(rig.bus.sp.semaphore);
    EXPECT_EQ(rig.bus.dp.start, 0x00200000u);
    // The clock-clear bit written through register 19 records the bus time as the new clock base.
    EXPECT_EQ(rig.bus.dp.clock_base, 5000u);
}

TEST(RspCop0, StatusWriteHaltsAndRaisesTheInterrupt) {
    Rig rig;
    rig.bus.mi.intr = 0;
    rig.rsp.scalar[1] = 0x2 | 0x10; // set halt, raise the SP interrupt
    rig.imem(0, {nop(), mtc0(1, 4), nop()});
    // Thirty cycles would allow 20 steps, but the status write at step 2 halts the RSP. run_cycles
    // then stops and drops the budget.
    rig.rsp.run_cycles(rig.bus, 30);
    EXPECT_EQ(rig.rsp.steps, 2u);
    EXPECT_EQ(rig.rsp.budget, 0u);
    // The halt bit is set and BROKE stays clear, which tells a status write apart from BREAK.
    EXPECT_EQ(rig.bus.sp.status & (SP_STATUS_HALT | SP_STATUS_BROKE), SP_STATUS_HALT);
    EXPECT_EQ(rig.bus.mi.intr, MI_INTR_SP);
}

// The RSP loads new microcode into IMEM by DMA and jumps to it: the table is rebuilt before the
// first new word runs, even in the jump's delay slot.
TEST(RspCop0, DmaIntoImemIsDecodedBeforeItRuns) {
    Rig rig;
    rig.bus.rdram_flat = true;
    const uint32_t code[] = {addiu(5, 0, 42), break_()};
    for (uint32_t i = 0; i < 2; i++) {
        for (uint32_t b = 0; b < 4; b++) {
            // The two instructions go big-endian into RDRAM at 0x1000, the DMA source.
            rig.bus.rdram[0x1000 + 4 * i + b] = static_cast<uint8_t>(code[i] >> (24 - 8 * b));
        }
    }
    rig.rsp.scalar[1] = 0x1800; // IMEM offset 0x800
    rig.rsp.scalar[2] = 0x1000;
    // The length field is one less than the byte count, so 7 transfers 8 bytes: two words.
    rig.rsp.scalar[3] = 7; // 8 bytes
    // The length write sits in the delay slot of the jump to 0x800, so the next fetch is the first
    // DMA'd word. The test relies on the DMA leaving the table stale so that advance rebuilds it
    // first.
    rig.imem(0, {mtc0(1, 0), mtc0(2, 1), j(0x800), mtc0(3, 2)});
    rig.rsp.run_cycles(rig.bus, 100);
    EXPECT_EQ(rig.rsp.scalar[5], 42u);
    // Four setup words, then ADDIU and BREAK: six steps in all. BREAK then halts the run.
    EXPECT_EQ(rig.rsp.steps, 6u);
    EXPECT_NE(rig.bus.sp.status & SP_STATUS_BROKE, 0u);
    EXPECT_TRUE(rig.bus.sp.imem_decoded);
    EXPECT_NE(rig.bus.sp.dma_end, 0u);
}

// ---- vector unit ----

TEST(RspVector, ComputationalWordsGoToTheVectorUnit) {
    Rig rig;
    rig.rsp.vu.regs[1] = {1, 2, 3, 4, 5, 6, 7, 0x7FFF};
    rig.rsp.vu.regs[2] = {10, 20, 30, 40, 50, 60, 70, 1};
    // VADD v3, v1, v2 (whole register); then a reserved-looking COP2 word with bit 25 set.
    const uint32_t vadd = (18u << 26) | (1u << 25) | (2u << 16) | (1u << 11) | (3u << 6) | 0x10;
    rig.imem(0, {vadd, (18u << 26) | (1u << 25) | 0x37 /* VNOP */});
    rig.rsp.advance(rig.bus);
    rig.rsp.advance(rig.bus);
    // Lane 7 is 0x7FFF + 1 and must read 0x7FFF, so the vector add saturates rather than wraps.
    const std::array<uint16_t, 8> want = {11, 22, 33, 44, 55, 66, 77, 0x7FFF};
    EXPECT_EQ(rig.rsp.vu.regs[3], want);
}

// ---- BREAK ----

TEST(RspBreak, HaltsSetsBrokeAndInterruptsWhenAsked) {
    struct Case {
        uint32_t status;
        uint32_t want_status;
        uint32_t want_intr;
    };
    // In every case BREAK adds 0x03 (halt and BROKE) to the status. Only the first bit in the
    // second case raises MI_INTR_SP, and the third case shows single-step and other bits are kept.
    const std::vector<Case> cases = {
        {0x00, 0x03, 0x00},
        {SP_STATUS_INTR_BREAK, SP_STATUS_INTR_BREAK | 0x03, MI_INTR_SP},
        {SP_STATUS_SSTEP | 0x80, SP_STATUS_SSTEP | 0x80 | 0x03, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status);
        Rig rig;
        rig.bus.mi.intr = 0;
        rig.bus.sp.status = c.status;
        rig.imem(0, {nop(), nop(), break_(), addiu(1, 0, 1)});
        // BREAK is the third step, so the run stops there even with budget for far more.
        rig.rsp.run_cycles(rig.bus, 100);
        EXPECT_EQ(rig.bus.sp.status, c.want_status);
        EXPECT_EQ(rig.bus.mi.intr, c.want_intr);
        EXPECT_EQ(rig.rsp.steps, 3u);
        EXPECT_EQ(rig.rsp.budget, 0u);
        // SP_PC has already moved past the BREAK at 0x8 when the halt stops the run.
        EXPECT_EQ(rig.bus.sp.pc, 0xCu);
        // The ADDIU after BREAK never runs, so r1 stays 0.
        EXPECT_EQ(rig.rsp.scalar[1], 0u);
    }
}

// ---- time ----

TEST(RspTime, BudgetGrantsTwoThirdsOfAnInstructionPerCycle) {
    struct Case {
        uint64_t budget;
        uint32_t cycles;
        uint64_t want_steps;
        uint64_t want_budget;
    };
    // Each case gives budget, cycles, expected steps and expected leftover budget. Examples:
    // budget 1 with 4 cycles gives 1 + 8 = 9, which is 3 steps with 0 left. 1000 cycles give 2000
    // units, which is 666 steps with 2 left. 1 cycle alone gives 2 units, too few for a step.
    const std::vector<Case> cases = {
        {2, 1, 1, 1}, {0, 1, 0, 2}, {0, 0, 0, 0},      {0, 3, 2, 0},
        {1, 4, 3, 0}, {2, 2, 2, 0}, {0, 1000, 666, 2}, {1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget << " cycles " << c.cycles);
        Rig rig;
        rig.rsp.budget = c.budget;
        rig.rsp.run_cycles(rig.bus, c.cycles);
        EXPECT_EQ(rig.rsp.steps, c.want_steps);
        EXPECT_EQ(rig.rsp.budget, c.want_budget);
        // IMEM is all zero words, which decode as SLL r0, so each step just moves SP_PC one word
        // and wraps at 0x1000.
        EXPECT_EQ(rig.bus.sp.pc, (c.want_steps * 4) & 0xFFC);
    }
}

TEST(RspTime, FractionsCarryAcrossSlices) {
    Rig rig;
    // 301 single-cycle slices give 602 units: 200 steps with 2 units carried.
    for (int i = 0; i < 301; i++) rig.rsp.run_cycles(rig.bus, 1);
    EXPECT_EQ(rig.rsp.steps, 200u); // floor(602 / 3)
    EXPECT_EQ(rig.rsp.budget, 2u);
    EXPECT_EQ(rig.bus.sp.status & SP_STATUS_HALT, 0u);
}

TEST(RspTime, SingleStepBitDoesNotStop) {
    Rig rig;
    rig.bus.sp.status = SP_STATUS_SSTEP;
    // The single-step bit is not the halt bit, so 30 cycles run all 20 steps.
    rig.rsp.run_cycles(rig.bus, 30);
    EXPECT_EQ(rig.rsp.steps, 20u);
}

TEST(RspTime, WrittenPcCancelsThePendingDelaySlot) {
    Rig rig;
    rig.imem(0, {j(0x100), nop()});
    rig.rsp.advance(rig.bus); // the jump; its delay slot is pending
    ASSERT_EQ(rig.rsp.branch_target, std::optional<uint32_t>(0x100));
    // Sets the PC and flag as a CPU write to SP_PC would leave them, while the jump's target is
    // still pending.
    rig.bus.sp.pc = 0x40; // as a CPU write of SP_PC leaves it
    rig.bus.sp.pc_written = true;
    // Three cycles give 2 steps. The pending target is dropped first, so the steps run at 0x40 and
    // 0x44 and never reach 0x100.
    rig.rsp.run_cycles(rig.bus, 3);
    EXPECT_FALSE(rig.bus.sp.pc_written);
    EXPECT_FALSE(rig.rsp.branch_target);
    EXPECT_EQ(rig.bus.sp.pc, 0x48u); // ran 0x40 and 0x44
}

TEST(RspTime, LeadIsConsumedBeforeRealSteps) {
    struct Case {
        uint64_t lead, budget;
        uint32_t cycles;
        uint64_t want_lead, want_budget, want_real_steps, want_since;
    };
    // since_snapshot starts at 9; it is cleared only when the lead is used up.
    const std::vector<Case> cases = {
        {5, 0, 3, 3, 0, 0, 9}, // 2 steps of lead consumed, 3 left
        {3, 0, 4, 1, 2, 0, 9}, // the remainder stays in the budget
        {3, 1, 4, 0, 0, 0, 0}, // exactly used up: no real step
        {2, 1, 4, 0, 0, 1, 0}, // used up, then one real step
        {1, 0, 10, 0, 2, 5, 0},
    };
    // Example: lead 5, budget 0 and 3 cycles give 6 units, so fit is 2, two lead instructions are
    // consumed and 3 remain. The lead is not used up, so nothing runs and since_snapshot keeps its
    // 9.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "lead " << c.lead << " budget " << c.budget << " cycles " << c.cycles);
        Rig rig;
        rig.rsp.lead = c.lead;
        rig.rsp.budget = c.budget;
        // A nonzero marker shows whether run_cycles cleared since_snapshot, which it does only
        // once the lead is used up. check stays false, so no replay runs.
        rig.rsp.since_snapshot = 9;
        rig.rsp.run_cycles(rig.bus, c.cycles);
        EXPECT_EQ(rig.rsp.lead, c.want_lead);
        EXPECT_EQ(rig.rsp.budget, c.want_budget);
        // steps counts only instructions actually run here. Consuming the lead does not advance
        // it.
        EXPECT_EQ(rig.rsp.steps, c.want_real_steps);
        EXPECT_EQ(rig.rsp.since_snapshot, c.want_since);
    }
}

} // namespace
} // namespace orv
