// Vector loads and stores: every form at its wrap points, the common-case fast paths of the
// scalar step against the general routines, and the pairing properties of the quad forms.

#include "core/bus/bus.h"
#include "core/rsp/rsp.h"
#include "core/rsp/vu.h"
#include "tests/support/cart.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orv {
namespace {

// The enumerator order gives each form its op field value (BV = 0 up to TV = 11); the tests rely
// on this, e.g. `op <= RV` selects the six byte forms and op 10 is WV's value.
enum Form : uint32_t { BV, SV, LV, DV, QV, RV, PV, UV, HV, FV, WV, TV };

constexpr uint32_t LWC2 = 50, SWC2 = 58;
// The random check fills DMEM with 1 to 0xA4 only, so any 0xA5 seen in a loaded lane could only
// have come from this half.
constexpr uint32_t GUARD = 0xA5; // the bytes past DMEM: a load must never see them

// Packs the fields the load and store routines decode: op in bits 11-15, element in bits 7-10 and
// a signed 7-bit offset masked to 0x7F, so an offset of -1 is encoded as 0x7F. base_reg only
// matters when the step itself reads the base from a scalar register.
constexpr uint32_t vword(uint32_t opcode, uint32_t op, uint32_t vt, uint32_t e, int32_t offset,
                         uint32_t base_reg = 1) {
    return (opcode << 26) | (base_reg << 21) | (vt << 16) | (op << 11) | (e << 7) |
           (static_cast<uint32_t>(offset) & 0x7F);
}

// Register lanes and DMEM bytes the tests start from.
constexpr uint16_t lane_pattern(uint32_t reg, uint32_t lane) {
    // Gives every lane of every register a distinct-looking value, so a byte landing in the wrong
    // place shows up. For example, register 0 lane 0 is 0x1234 and lane 1 is 0x9E37 + 0x1234 =
    // 0xB06B.
    return static_cast<uint16_t>(((reg * 8 + lane) * 0x9E37u + 0x1234u) & 0xFFFF);
}
uint8_t byte_of(uint16_t lane, bool low) {
    return static_cast<uint8_t>(low ? lane : lane >> 8);
}
// Register bytes are numbered high byte first, so byte 2k is the high byte of lane k. For example,
// reg_byte(0, 1) is 0x34.
uint8_t reg_byte(uint32_t reg, uint32_t b) {
    return byte_of(lane_pattern(reg, (b >> 1) & 7), b & 1);
}

// A fresh, identical DMEM image and register file for each case; copying a Rig takes the snapshot
// that before/after comparisons use.
struct Rig {
    std::array<uint8_t, 8192> mem{}; // DMEM, then a guard half that nothing may touch
    VectorUnit vu;

    Rig() {
        // A fixed seed makes every Rig's DMEM the same, so expectations computed from `d` match
        // across rigs.
        std::mt19937 rng(1234);
        for (size_t i = 0; i < 4096; i++) mem[i] = static_cast<uint8_t>(rng());
        for (size_t i = 4096; i < mem.size(); i++) mem[i] = GUARD;
        for (uint32_t r = 0; r < 32; r++) {
            for (uint32_t k = 0; k < 8; k++) vu.regs[r][k] = lane_pattern(r, k);
        }
    }
    // Masks to 12 bits so expected addresses past 0xFFF, such as a + b near 0x1FFF, fold back into
    // DMEM the way the unit is expected to wrap.
    uint8_t d(uint32_t addr) const { return mem[addr & 0xFFF]; }
    uint8_t byte(uint32_t reg, uint32_t b) const { return byte_of(vu.regs[reg][b >> 1], b & 1); }
};

// ---- loads ----

// A load whose register bytes come straight from DMEM: `from[b]` is the DMEM address that lands
// in byte b, or none when the byte keeps its value.
struct ByteLoadCase {
    std::string name;
    // op is a Form value; e is the register byte the access starts at.
    uint32_t op, e;
    int32_t offset;
    // The value of the base register, passed straight to the load rather than through a register
    // number.
    uint32_t base;
    std::array<std::optional<uint32_t>, 16> from;
};

// Maps `count` register bytes starting at `first_byte` to consecutive DMEM addresses wrapping at
// 0x1000. For example, run_of(0, 2, 0xFFF) maps byte 0 to 0xFFF and byte 1 to 0x000. The caller
// keeps first_byte + count <= 16.
std::array<std::optional<uint32_t>, 16> run_of(uint32_t first_byte, uint32_t count,
                                               uint32_t first_addr) {
    std::array<std::optional<uint32_t>, 16> from{};
    for (uint32_t k = 0; k < count; k++) from[first_byte + k] = (first_addr + k) & 0xFFF;
    return from;
}

TEST(VectorLoad, ByteFormsAtTheirWrapPoints) {
    // Offsets are scaled by the access size: 2, 4, 8 or 16. For example, LLV with offset -64 gives
    // 0x200 - 256 = 0x100. LQV stops at the end of its 16-byte block, so 0x105 yields 11 bytes.
    // LRV loads the block's bytes before the address, ending at byte 15 shifted by e: base 0x10D
    // with e 4 starts at byte 16 - 13 + 4 = 7, cut to the 9 bytes that fit.
    const std::vector<ByteLoadCase> cases = {
        {"LBV one byte", BV, 5, 0, 0x123, run_of(5, 1, 0x123)},
        {"LBV offset -1 subtracts 1", BV, 0, -1, 0x220, run_of(0, 1, 0x21F)},
        {"LSV wraps at the end of DMEM", SV, 0, 0, 0xFFF, run_of(0, 2, 0xFFF)},
        {"LSV at byte 15 loads one byte", SV, 15, 0, 0x010, run_of(15, 1, 0x010)},
        {"LSV offset scales by 2", SV, 2, 3, 0x100, run_of(2, 2, 0x106)},
        {"LLV at byte 14 loads two bytes", LV, 14, 0, 0x020, run_of(14, 2, 0x020)},
        {"LLV offset -64 scales by 4", LV, 0, -64, 0x200, run_of(0, 4, 0x100)},
        {"LDV at byte 12 loads four bytes", DV, 12, 0, 0x100, run_of(12, 4, 0x100)},
        {"LDV odd element, odd address", DV, 1, 0, 0x203, run_of(1, 8, 0x203)},
        {"LDV offset 63 scales by 8", DV, 0, 63, 0, run_of(0, 8, 0x1F8)},
        {"LDV across the end of DMEM", DV, 0, 0, 0xFFC, run_of(0, 8, 0xFFC)},
        {"LQV stops at the end of its block", QV, 0, 0, 0xFF8, run_of(0, 8, 0xFF8)},
        {"LQV unaligned", QV, 0, 0, 0x105, run_of(0, 11, 0x105)},
        {"LQV unaligned at byte 8", QV, 8, 0, 0x105, run_of(8, 8, 0x105)},
        {"LQV offset -1 subtracts 16", QV, 0, -1, 0x220, run_of(0, 16, 0x210)},
        {"LQV base wraps at 32 bits", QV, 0, 0, 0xFFFFFFF0, run_of(0, 16, 0xFF0)},
        {"LQV base above DMEM", QV, 4, 0, 0x1010, run_of(4, 12, 0x010)},
        {"LRV aligned does nothing", RV, 0, 0, 0x110, {}},
        {"LRV base 0x1008 loads DMEM 0-7", RV, 0, 0, 0x1008, run_of(8, 8, 0x000)},
        {"LRV shifted by the element", RV, 4, 0, 0x10D, run_of(7, 9, 0x100)},
        {"LRV offset -1 subtracts 16", RV, 0, -1, 0x213, run_of(13, 3, 0x200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const uint32_t vt = 7;
        rig.vu.load(rig.mem.data(), vword(LWC2, c.op, vt, c.e, c.offset), c.base);
        for (uint32_t b = 0; b < 16; b++) {
            // Bytes the case lists take their DMEM byte; every other byte must keep its starting
            // pattern.
            const uint8_t want = c.from[b] ? rig.d(*c.from[b]) : reg_byte(vt, b);
            EXPECT_EQ(rig.byte(vt, b), want) << "byte " << b;
        }
        // No other register may change. ASSERT ends the case at the first stray lane.
        for (uint32_t r = 0; r < 32; r++) {
            if (r == vt) continue;
            for (uint32_t k = 0; k < 8; k++) ASSERT_EQ(rig.vu.regs[r][k], lane_pattern(r, k));
        }
    }
}

// Packed forms: lane k = DMEM[from[k]] << shift.
struct LaneLoadCase {
    std::string name;
    uint32_t op, e, base;
    // The left shift applied to each DMEM byte: 8 for PV, 7 for UV and HV in these cases.
    uint32_t shift;
    std::array<uint32_t, 8> from;
};

TEST(VectorLoad, PackedFormsReadAWrappingWindow) {
    // All three forms read a 16-byte window starting at base rounded down to 8, at window offset
    // ((base & 7) - e + step * k) & 15, with step 1 for PV/UV and 2 for HV. For example, LHV at
    // 0x10F uses window 0x108 and lane 5 gets offset (7 + 10) & 15 = 1, which is 0x109.
    const std::vector<LaneLoadCase> cases = {
        {"LPV r=3", PV, 0, 0x103, 8, {0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A}},
        {"LUV r=3", UV, 0, 0x103, 7, {0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A}},
        {"LPV r=7", PV, 0, 0x10F, 8, {0x10F, 0x110, 0x111, 0x112, 0x113, 0x114, 0x115, 0x116}},
        {"LPV element 2 starts two back",
         PV,
         2,
         0x200,
         8,
         {0x20E, 0x20F, 0x200, 0x201, 0x202, 0x203, 0x204, 0x205}},
        {"LUV across the end of DMEM",
         UV,
         0,
         0xFFC,
         7,
         {0xFFC, 0xFFD, 0xFFE, 0xFFF, 0x000, 0x001, 0x002, 0x003}},
        {"LHV every other byte",
         HV,
         0,
         0x300,
         7,
         {0x300, 0x302, 0x304, 0x306, 0x308, 0x30A, 0x30C, 0x30E}},
        {"LHV wraps in its window",
         HV,
         0,
         0x10F,
         7,
         {0x10F, 0x111, 0x113, 0x115, 0x117, 0x109, 0x10B, 0x10D}},
        {"LHV element 1",
         HV,
         1,
         0x300,
         7,
         {0x30F, 0x301, 0x303, 0x305, 0x307, 0x309, 0x30B, 0x30D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.vu.load(rig.mem.data(), vword(LWC2, c.op, 3, c.e, 0), c.base);
        for (uint32_t k = 0; k < 8; k++) {
            // A shift of at most 8 keeps the whole byte inside the 16-bit lane.
            EXPECT_EQ(rig.vu.regs[3][k], static_cast<uint16_t>(rig.d(c.from[k]) << c.shift))
                << "lane " << k;
        }
    }
}

TEST(VectorLoad, FourthFormFillsAtMostEightBytes) {
    // Worked case, e = 12 and base 0xFFC: the window starts at 0xFF8, r = 4 and i = (4 - 12) & 15
    // = 8. So t0 = 0xFF8 + 8, which wraps to 0x000, and t2 = 0xFF8 + 0.
    struct Case {
        uint32_t e, base;
        std::array<uint32_t, 8> t; // DMEM address behind each of the eight built lanes
    };
    // t0 = t6 = D(i), t1 = t7 = D(i + 4), t2 = t4 = D(i + 8), t3 = t5 = D(i + 12), i = r - e.
    const std::vector<Case> cases = {
        {0, 0x300, {0x300, 0x304, 0x308, 0x30C, 0x308, 0x30C, 0x300, 0x304}},
        {8, 0x300, {0x308, 0x30C, 0x300, 0x304, 0x300, 0x304, 0x308, 0x30C}},
        {4, 0x300, {0x30C, 0x300, 0x304, 0x308, 0x304, 0x308, 0x30C, 0x300}},
        {1, 0x300, {0x30F, 0x303, 0x307, 0x30B, 0x307, 0x30B, 0x30F, 0x303}},
        {12, 0xFFC, {0x000, 0x004, 0xFF8, 0xFFC, 0xFF8, 0xFFC, 0x000, 0x004}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "e=" << c.e << " base=" << c.base);
        Rig rig;
        rig.vu.load(rig.mem.data(), vword(LWC2, FV, 2, c.e, 0), c.base);
        // Only bytes e to min(e, 8) + 7 are written, so at most eight bytes and never past byte
        // 15. For example, e = 12 writes bytes 12 to 15 and e = 1 writes bytes 1 to 8.
        const uint32_t last = std::min(c.e, 8u) + 7;
        for (uint32_t b = 0; b < 16; b++) {
            // The built lane for byte b is lane b >> 1; byte b takes its high or low half, as
            // register bytes do.
            const uint16_t t = static_cast<uint16_t>(rig.d(c.t[b >> 1]) << 7);
            const uint8_t want = (b >= c.e && b <= last) ? byte_of(t, b & 1) : reg_byte(2, b);
            EXPECT_EQ(rig.byte(2, b), want) << "byte " << b;
        }
    }
}

TEST(VectorLoad, TransposedFormSpreadsOverTheRegisterGroup) {
    struct Case {
        uint32_t vt, e, base;
        uint32_t first; // window offset of lane 0's high byte
    };
    // In every listed case `first` equals e + (base & 8); the low three base bits do not move it.
    const std::vector<Case> cases = {
        {13, 2, 0x400, 2},                      // group 8-15; lane 0 goes to register 9
        {8, 0, 0x400, 0},    {31, 7, 0x403, 7}, // odd element
        {0, 0, 0x408, 8},                       // a & 8 moves the start half a window on
        {20, 14, 0xFFB, 22},                    // window 0xFF8 to 0x007, start moved on by a & 8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "vt=" << c.vt << " e=" << c.e << " base=" << c.base);
        Rig rig;
        rig.vu.load(rig.mem.data(), vword(LWC2, TV, c.vt, c.e, 0), c.base);
        // vt & 0x18 names the group of eight registers that vt is in. For example, vt 13 gives 8
        // to 15 and vt 20 gives 16 to 23.
        const uint32_t g = c.vt & 0x18;
        const uint32_t b8 = c.base & 0xFF8;
        // Window offsets wrap mod 16 inside the window; `d` then wraps the address at DMEM's end.
        // For example, offset 22 from 0xFF8 becomes 6, which is 0xFFE.
        auto window = [&](uint32_t x) { return rig.d(b8 + (x & 15)); };
        for (uint32_t r = 0; r < 32; r++) {
            for (uint32_t k = 0; k < 8; k++) {
                uint16_t want = lane_pattern(r, k);
                // Lane k goes to register g + ((e / 2 + k) & 7), so each register of the group
                // gets exactly one lane. For vt 13 and e 2, lane 0 goes to register 9 and lane 7
                // to register 8.
                if ((r & 0x18) == g && r == g + (((c.e >> 1) + k) & 7)) {
                    // The high byte comes from window offset first + 2k and the low byte from the
                    // next offset.
                    want = static_cast<uint16_t>((window(c.first + 2 * k) << 8) |
                                                 window(c.first + 2 * k + 1));
                }
                EXPECT_EQ(rig.vu.regs[r][k], want) << "register " << r << " lane " << k;
            }
        }
    }
}

TEST(VectorLoad, NoOperationForms) {
    // Op 10 is WV's field value: the wrapped form loads nothing, although it does store in the
    // store cases.
    for (uint32_t op : {10u, 12u, 17u, 31u}) {
        Rig rig;
        const Rig before = rig;
        rig.vu.load(rig.mem.data(), vword(LWC2, op, 5, 3, 1), 0x100);
        EXPECT_EQ(rig.vu.regs, before.vu.regs) << "op " << op;
    }
}

// ---- stores ----

struct StoreCase {
    std::string name;
    uint32_t op, vt, e;
    int32_t offset;
    uint32_t base;
    std::vector<std::pair<uint32_t, uint8_t>> writes; // DMEM address, value
};

// Expected writes of `count` register bytes from `first_byte`, wrapping the byte index mod 16 and
// the address mod 0x1000. For example, (v, 0xFFF, 2, 15) writes byte 15 to 0xFFF and byte 0 to
// 0x000.
std::vector<std::pair<uint32_t, uint8_t>> bytes_of(uint32_t vt, uint32_t addr, uint32_t count,
                                                   uint32_t first_byte) {
    std::vector<std::pair<uint32_t, uint8_t>> w;
    for (uint32_t k = 0; k < count; k++) {
        w.emplace_back((addr + k) & 0xFFF, reg_byte(vt, (first_byte + k) & 15));
    }
    return w;
}

// Keeps the low 8 bits after the shift: shift 8 gives the high byte, shift 7 gives bits 7 to 14.
uint8_t lane_shifted(uint32_t vt, uint32_t lane, uint32_t shift) {
    return static_cast<uint8_t>(lane_pattern(vt, lane) >> shift);
}

// Three parallel lists: the address, source lane and shift of each write. lanes and shifts must be
// at least as long as addrs.
std::vector<std::pair<uint32_t, uint8_t>> lanes_of(uint32_t vt, std::vector<uint32_t> addrs,
                                                   std::vector<uint32_t> lanes,
                                                   std::vector<uint32_t> shifts) {
    std::vector<std::pair<uint32_t, uint8_t>> w;
    for (size_t k = 0; k < addrs.size(); k++) {
        w.emplace_back(addrs[k], lane_shifted(vt, lanes[k], shifts[k]));
    }
    return w;
}

// Each stored byte is bits 7 to 14 of the 16-bit value formed from register bytes e + 2k and e +
// 2k + 1, taken mod 16. An odd e therefore pairs bytes across lanes.
std::vector<std::pair<uint32_t, uint8_t>> shv_of(uint32_t vt, uint32_t e,
                                                 std::vector<uint32_t> addrs) {
    std::vector<std::pair<uint32_t, uint8_t>> w;
    for (uint32_t k = 0; k < 8; k++) {
        const uint32_t h = reg_byte(vt, (e + 2 * k) & 15), l = reg_byte(vt, (e + 2 * k + 1) & 15);
        w.emplace_back(addrs[k], static_cast<uint8_t>(((h << 8) | l) >> 7));
    }
    return w;
}

TEST(VectorStore, EveryFormAtItsWrapPoints) {
    const uint32_t v = 6;
    // SRV stores the block's bytes before the address, taken from register byte (16 - (a & 15) +
    // e) & 15. For example, base 0x1003 writes 3 bytes at 0x000 starting from byte 13. PV and UV
    // cases with e 4 or 12 switch between shifts 8 and 7 halfway through the lanes.
    const std::vector<StoreCase> cases = {
        {"SBV", BV, v, 3, 0, 0x123, bytes_of(v, 0x123, 1, 3)},
        {"SSV wraps DMEM and register", SV, v, 15, 0, 0xFFF, bytes_of(v, 0xFFF, 2, 15)},
        {"SLV across the end of DMEM", LV, v, 0, 0, 0xFFE, bytes_of(v, 0xFFE, 4, 0)},
        {"SLV offset -1 subtracts 4", LV, v, 0, -1, 0x104, bytes_of(v, 0x100, 4, 0)},
        {"SDV at byte 12 wraps the register", DV, v, 12, 0, 0x100, bytes_of(v, 0x100, 8, 12)},
        {"SDV offset 2 scales by 8", DV, v, 0, 2, 0x100, bytes_of(v, 0x110, 8, 0)},
        {"SQV unaligned", QV, v, 0, 0, 0x105, bytes_of(v, 0x105, 11, 0)},
        {"SQV element 4 wraps the register", QV, v, 4, 0, 0x100, bytes_of(v, 0x100, 16, 4)},
        {"SQV stops at the end of DMEM", QV, v, 0, 0, 0xFF8, bytes_of(v, 0xFF8, 8, 0)},
        {"SQV base above DMEM", QV, v, 0, 0, 0x1FF0, bytes_of(v, 0xFF0, 16, 0)},
        {"SRV aligned does nothing", RV, v, 0, 0, 0x110, {}},
        {"SRV half a block", RV, v, 0, 0, 0x108, bytes_of(v, 0x100, 8, 8)},
        {"SRV base 0x1003", RV, v, 0, 0, 0x1003, bytes_of(v, 0x000, 3, 13)},
        {"SRV element 5", RV, v, 5, 0, 0x104, bytes_of(v, 0x100, 4, 1)},
        {"SPV", PV, v, 0, 0, 0x200,
         lanes_of(v, {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207},
                  {0, 1, 2, 3, 4, 5, 6, 7}, {8, 8, 8, 8, 8, 8, 8, 8})},
        {"SPV element 4", PV, v, 4, 0, 0x200,
         lanes_of(v, {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207},
                  {4, 5, 6, 7, 0, 1, 2, 3}, {8, 8, 8, 8, 7, 7, 7, 7})},
        {"SPV across the end of DMEM", PV, v, 0, 0, 0xFFC,
         lanes_of(v, {0xFFC, 0xFFD, 0xFFE, 0xFFF, 0x000, 0x001, 0x002, 0x003},
                  {0, 1, 2, 3, 4, 5, 6, 7}, {8, 8, 8, 8, 8, 8, 8, 8})},
        {"SUV", UV, v, 0, 0, 0x203,
         lanes_of(v, {0x203, 0x204, 0x205, 0x206, 0x207, 0x208, 0x209, 0x20A},
                  {0, 1, 2, 3, 4, 5, 6, 7}, {7, 7, 7, 7, 7, 7, 7, 7})},
        {"SUV element 12", UV, v, 12, 0, 0x200,
         lanes_of(v, {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207},
                  {4, 5, 6, 7, 0, 1, 2, 3}, {8, 8, 8, 8, 7, 7, 7, 7})},
        {"SHV", HV, v, 0, 0, 0x300,
         shv_of(v, 0, {0x300, 0x302, 0x304, 0x306, 0x308, 0x30A, 0x30C, 0x30E})},
        {"SHV wraps in its window", HV, v, 1, 0, 0x30B,
         shv_of(v, 1, {0x30B, 0x30D, 0x30F, 0x311, 0x313, 0x315, 0x317, 0x309})},
        {"SFV element 0", FV, v, 0, 0, 0x400,
         lanes_of(v, {0x400, 0x404, 0x408, 0x40C}, {0, 1, 2, 3}, {7, 7, 7, 7})},
        {"SFV element 8 wraps in its window", FV, v, 8, 0, 0x404,
         lanes_of(v, {0x404, 0x408, 0x40C, 0x400}, {4, 5, 6, 7}, {7, 7, 7, 7})},
        {"SFV element 1", FV, v, 1, 0, 0x400,
         lanes_of(v, {0x400, 0x404, 0x408, 0x40C}, {6, 7, 4, 5}, {7, 7, 7, 7})},
        {"SFV element 4", FV, v, 4, 0, 0x400,
         lanes_of(v, {0x400, 0x404, 0x408, 0x40C}, {1, 2, 3, 0}, {7, 7, 7, 7})},
        {"SFV element 5", FV, v, 5, 0, 0x400,
         lanes_of(v, {0x400, 0x404, 0x408, 0x40C}, {7, 4, 5, 6}, {7, 7, 7, 7})},
        {"SFV element 11", FV, v, 11, 0, 0x400,
         lanes_of(v, {0x400, 0x404, 0x408, 0x40C}, {3, 0, 1, 2}, {7, 7, 7, 7})},
        {"SFV element 12", FV, v, 12, 0, 0x400,
         lanes_of(v, {0x400, 0x404, 0x408, 0x40C}, {5, 6, 7, 4}, {7, 7, 7, 7})},
        {"SFV element 15", FV, v, 15, 0, 0x400,
         lanes_of(v, {0x400, 0x404, 0x408, 0x40C}, {0, 1, 2, 3}, {7, 7, 7, 7})},
        {"SFV element 2 stores zeros", FV, v, 2, 0, 0x402,
         {{0x402, 0}, {0x406, 0}, {0x40A, 0}, {0x40E, 0}}},
        {"SWV", WV, v, 0, 0, 0x500, bytes_of(v, 0x500, 16, 0)},
        {"SWV wraps in its window", WV, v, 3, 0, 0x50C, [] {
             // Window 0x508 to 0x517: twelve bytes fill 0x50C to 0x517 from bytes 3 to 14, and the
             // last four wrap to 0x508 starting at byte 15.
             auto w = bytes_of(6, 0x50C, 12, 3);
             auto tail = bytes_of(6, 0x508, 4, 15);
             w.insert(w.end(), tail.begin(), tail.end());
             return w;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const Rig before = rig;
        rig.vu.store(rig.mem.data(), vword(SWC2, c.op, c.vt, c.e, c.offset), c.base);
        // Only listed addresses may change; the loop also covers the guard half, so any write past
        // DMEM fails.
        auto want = before.mem;
        for (const auto& [addr, value] : c.writes) want[addr] = value;
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(rig.mem[i], want[i]) << "DMEM " << std::hex << i;
        }
        // A store must leave every register as it was.
        EXPECT_EQ(rig.vu.regs, before.vu.regs);
    }
}

TEST(VectorStore, TransposedFormGathersFromTheRegisterGroup) {
    struct Case {
        uint32_t vt, e, base;
    };
    for (const Case c :
         {Case{13, 2, 0x600}, Case{8, 0, 0x600}, Case{23, 5, 0x605}, Case{31, 14, 0xFFD}}) {
        SCOPED_TRACE(testing::Message() << "vt=" << c.vt << " e=" << c.e << " base=" << c.base);
        Rig rig;
        const Rig before = rig;
        rig.vu.store(rig.mem.data(), vword(SWC2, TV, c.vt, c.e, 0), c.base);
        auto want = before.mem;
        // Unlike the load, the low three base bits (r) pick where in the window the bytes start.
        const uint32_t g = c.vt & 0x18, b8 = c.base & 0xFF8, r = c.base & 7;
        for (uint32_t k = 0; k < 8; k++) {
            // The register mapping is the same as the load's: lane k comes from register g + ((e /
            // 2 + k) & 7). The `& 0xFFF` wraps a window that crosses DMEM's end, as with base
            // 0xFFD.
            const uint16_t lane = lane_pattern(g + (((c.e >> 1) + k) & 7), k);
            want[(b8 + ((r + 2 * k) & 15)) & 0xFFF] = static_cast<uint8_t>(lane >> 8);
            want[(b8 + ((r + 2 * k + 1) & 15)) & 0xFFF] = static_cast<uint8_t>(lane);
        }
        EXPECT_EQ(rig.mem, want);
    }
}

TEST(VectorStore, NoOperationForms) {
    // The no-operation store ops differ from the load ones: 10 stores (WV), while 20 does not.
    for (uint32_t op : {12u, 20u, 31u}) {
        Rig rig;
        const Rig before = rig;
        rig.vu.store(rig.mem.data(), vword(SWC2, op, 5, 3, 1), 0x100);
        EXPECT_EQ(rig.mem, before.mem) << "op " << op;
    }
}

// ---- properties ----

TEST(VectorLoadStore, QuadAndRestTogetherCoverSixteenBytes) {
    std::mt19937 rng(99);
    for (int i = 0; i < 500; i++) {
        // a spans twice the DMEM size, so bases above 0xFFF are covered too.
        const uint32_t a = rng() & 0x1FFF;
        {
            Rig rig;
            rig.vu.load(rig.mem.data(), vword(LWC2, QV, 4, 0, 0), a);
            // LQV fills bytes up to its block's end, and LRV at a + 16 fills the rest from the
            // next block start. For example, a = 0x105 gives bytes 0-10 from 0x105 to 0x10F and
            // bytes 11-15 from 0x110 to 0x114. An aligned a leaves all 16 to LQV, since LRV then
            // does nothing.
            rig.vu.load(rig.mem.data(), vword(LWC2, RV, 4, 0, 1), a); // offset 1: a + 16
            for (uint32_t b = 0; b < 16; b++) ASSERT_EQ(rig.byte(4, b), rig.d(a + b)) << a;
        }
        {
            Rig rig;
            rig.vu.store(rig.mem.data(), vword(SWC2, QV, 4, 0, 0), a);
            rig.vu.store(rig.mem.data(), vword(SWC2, RV, 4, 0, 1), a);
            for (uint32_t b = 0; b < 16; b++) ASSERT_EQ(rig.d(a + b), reg_byte(4, b)) << a;
        }
    }
}

TEST(VectorLoadStore, WrappedStoreThenQuadLoadRotates) {
    for (uint32_t e = 0; e < 16; e++) {
        Rig rig;
        rig.vu.store(rig.mem.data(), vword(SWC2, WV, 9, e, 0), 0x780);
        rig.vu.load(rig.mem.data(), vword(LWC2, QV, 10, 0, 0), 0x780);
        // With the 16-aligned base the window is the block 0x780 to 0x78F, and SWV puts byte (b +
        // e) & 15 at 0x780 + b, so the read-back is rotated by e.
        for (uint32_t b = 0; b < 16; b++) EXPECT_EQ(rig.byte(10, b), reg_byte(9, (b + e) & 15));
    }
}

// Random words of every form: nothing past DMEM is read or written, and a load changes only its
// own register (LTV: its group of eight).
TEST(VectorLoadStore, AccessesStayInDmemAndTheirRegisters) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        Rig rig;
        for (size_t k = 4096; k < 8192; k++) rig.mem[k] = static_cast<uint8_t>(k);
        const Rig before = rig;
        // op includes 12, which names no form. The offset covers the whole signed 7-bit range and
        // the base any 32-bit value.
        const uint32_t op = rng() % 13, vt = rng() & 31, e = rng() & 15;
        const int32_t offset = static_cast<int32_t>(rng() % 128) - 64;
        const uint32_t base = rng();
        rig.vu.store(rig.mem.data(), vword(SWC2, op, vt, e, offset), base);
        for (size_t k = 4096; k < 8192; k++) ASSERT_EQ(rig.mem[k], before.mem[k]);
        EXPECT_EQ(rig.vu.regs, before.vu.regs);

        // Loads into cleared registers from DMEM without a single guard byte: a loaded byte
        // that equals the guard came from past DMEM.
        Rig lr;
        // Values 1 to 0xA4 exclude GUARD, so a GUARD byte in a loaded lane can only have come from
        // past DMEM.
        for (size_t k = 0; k < 4096; k++) lr.mem[k] = static_cast<uint8_t>(1 + rng() % 0xA4);
        for (auto& reg : lr.vu.regs) reg = {};
        lr.vu.load(lr.mem.data(), vword(LWC2, op, vt, e, offset), base);
        for (uint32_t r = 0; r < 32; r++) {
            const bool mine = op == TV ? (r & 0x18) == (vt & 0x18) : r == vt;
            for (uint32_t k = 0; k < 8; k++) {
                const uint16_t lane = lr.vu.regs[r][k];
                if (!mine) {
                    ASSERT_EQ(lane, 0) << "op " << op;
                }
                // Only forms whose lanes hold raw DMEM bytes (BV to RV and TV) are checked for
                // GUARD; the packed forms shift their bytes.
                if (mine && (op <= RV || op == TV)) {
                    ASSERT_NE(lane >> 8, GUARD) << "op " << op;
                    ASSERT_NE(lane & 0xFF, GUARD) << "op " << op;
                }
            }
        }
    }
}

// The scalar step copies the common forms itself; they must equal the general routines.
TEST(VectorLoadStore, StepFastPathsMatchTheGeneralForms) {
    Bus bus(test::CartBuilder(RomImage::MIN_SIZE).image(), false);
    Rsp rsp;
    std::mt19937 rng(2024);
    for (size_t k = 0; k < 4096; k++) bus.sp.mem[k] = static_cast<uint8_t>(rng());
    for (uint32_t r = 0; r < 32; r++) {
        for (uint32_t k = 0; k < 8; k++) rsp.vu.regs[r][k] = lane_pattern(r, k);
    }
    // Only the forms the step copies itself are compared.
    const uint32_t forms[] = {SV, DV, QV};
    int fast_shapes = 0;
    for (int i = 0; i < 40000; i++) {
        const uint32_t op = forms[rng() % 3];
        const uint32_t vt = rng() & 31;
        // Bias towards the fast shapes: even elements, aligned bases near the end of DMEM.
        const uint32_t e = (rng() % 4 == 0) ? (rng() & 15) : (rng() & 14) % (op == QV ? 2 : 16);
        const int32_t offset = static_cast<int32_t>(rng() % 128) - 64;
        uint32_t base = rng();
        if (rng() % 2) base &= ~15u;
        // A quarter of the bases land at 0xFF0 to 0xFFF, which exercises the DMEM-end boundary;
        // this may also undo the alignment.
        if (rng() % 4 == 0) base = (base & ~0xFFFu) | (0xFF0 + (rng() & 0xF));
        // The word names scalar register 3 as its base, so the step reads the base from there
        // while the reference gets it directly.
        rsp.scalar[3] = base;
        const bool store = rng() % 2;
        const uint32_t word = vword(store ? SWC2 : LWC2, op, vt, e, offset, 3);

        const uint32_t size = 1u << (op == SV ? 1 : op == DV ? 3 : 4);
        const uint32_t a = base + (static_cast<uint32_t>(offset) * size);
        // Counts only the shapes the fast paths can take: even e, bytes that fit in the register
        // and do not cross DMEM's end, and for QV e 0 with an aligned address. For example, DV
        // with e 10 fails because 10 + 8 > 16. Every word is compared either way.
        if (!(e & 1) && e + size <= 16 && (a & 0xFFF) + size <= 0x1000 &&
            (op != QV || (e == 0 && (a & 15) == 0))) {
            fast_shapes++;
        }

        // Copied from the current state each iteration, because changes accumulate in rsp and bus
        // across iterations.
        VectorUnit ref = rsp.vu;
        std::array<uint8_t, SP_MEM_SIZE> ref_mem = bus.sp.mem;
        if (store) {
            ref.store(ref_mem.data(), word, base);
        } else {
            ref.load(ref_mem.data(), word, base);
        }
        rsp.step(bus, word, rsp_op_class(word), 0);
        ASSERT_EQ(rsp.vu.regs, ref.regs) << std::hex << "word " << word << " base " << base;
        ASSERT_EQ(bus.sp.mem, ref_mem) << std::hex << "word " << word << " base " << base;
    }
    // Makes sure the bias actually produced enough fast shapes to exercise the fast paths.
    EXPECT_GT(fast_shapes, 10000);
}

} // namespace
} // namespace orv
