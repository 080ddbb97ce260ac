/*
 * Tests the VR4300 coprocessor 1 model declared in fpu.h in three ways. Hand-written tables give
 * operands, FCR31 before, and the expected destination, raise flag and FCR31 after. Direct checks
 * cover the FR register views, CTC1 writes, reserved encodings and cycle costs. Randomized runs
 * compare results against the host's IEEE arithmetic in each rounding mode. Table cases build a
 * fresh Fpu, put operands in the fixed registers FS and FT, fill FD with SENTINEL so an untouched
 * destination shows, encode the word with op and call fpu_arith with FR set. Random cases turn
 * host results and flags into expected FPU results through expect_from_host. The last test
 * requires the single-precision fast path of fpu_arith to match fpu_arith_full bit for bit.
 */
#include "core/cpu/fpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Values of the fmt field of a COP1 word: S and D are single and double, W and L are 32- and
// 64-bit integers.
constexpr unsigned S = 16, D = 17, W = 20, L = 21;
constexpr unsigned ADD = 0, SUB = 1, MUL = 2, DIV = 3, SQRT = 4, ABS = 5, MOV = 6, NEG = 7;
// In these funct values the low two bits pick the rounding: 0 nearest, 1 toward zero, 2 up, 3
// down. This is the same order as FCR31 RM and HOST_MODES, which
// IntegerConversionsMatchIeeeRounding relies on through funct & 3.
constexpr unsigned ROUND_L = 8, TRUNC_L = 9, CEIL_L = 10, FLOOR_L = 11;
constexpr unsigned ROUND_W = 12, TRUNC_W = 13, CEIL_W = 14, FLOOR_W = 15;
// C_COND is ORed with a 4-bit condition to form the compare functs 48 to 63.
constexpr unsigned CVT_S = 32, CVT_D = 33, CVT_W = 36, CVT_L = 37, C_COND = 48;

// All three are even and distinct, so each names its own fpr entry whether FR is set or clear.
constexpr unsigned FS = 2, FT = 4, FD = 6;
// FD is pre-filled with this value, so a case that expects SENTINEL asserts that the destination
// was left unwritten.
constexpr uint64_t SENTINEL = 0xDEADBEEFCAFEF00Dull;

// Packs a COP1 word: opcode 17 in bits 31-26, fmt in 25-21, ft in 20-16, fs in 15-11, fd in 10-6
// and funct in 5-0. For example, op(D, ADD) = 0x44000000 | 0x02200000 | 0x40000 | 0x1000 | 0x180 =
// 0x46241180.
constexpr uint32_t op(unsigned fmt, unsigned funct, unsigned fd = FD, unsigned fs = FS,
                      unsigned ft = FT) {
    return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}

// Yields a single's bit pattern zero-extended to 64 bits, which is the form the cases expect for
// single results with FR set.
uint64_t sb(float f) {
    return std::bit_cast<uint32_t>(f);
}
uint64_t db(double d) {
    return std::bit_cast<uint64_t>(d);
}

// The cases show what these patterns mean here. NAN_S and NAN_D are written as the result of an
// invalid operation while V is disabled. An operand named SNAN gives cause V, and an operand named
// QNAN gives cause E.
constexpr uint64_t NAN_S = 0x7FBFFFFF, NAN_D = 0x7FF7FFFFFFFFFFFFull;
constexpr uint64_t SNAN_S = 0x7FC00000, QNAN_S = 0x7F800001;
constexpr uint64_t SNAN_D = 0x7FF8000000000000ull, QNAN_D = 0x7FF0000000000001ull;
// The smallest denormals: in the cases, a denormal operand to arithmetic or a conversion always
// raises cause E. MAX_S and MAX_D are the largest finite values.
constexpr uint64_t DENORM_S = 0x00000001, DENORM_D = 0x0000000000000001ull;
constexpr uint64_t MAX_S = 0x7F7FFFFF, MAX_D = 0x7FEFFFFFFFFFFFFFull;

// Short names: C is a cause bit, F a flag bit, E an enable bit.
constexpr uint32_t CI = FCR31_CAUSE_I, CU = FCR31_CAUSE_U, CO = FCR31_CAUSE_O, CZ = FCR31_CAUSE_Z,
                   CV = FCR31_CAUSE_V, CE = FCR31_CAUSE_E;
constexpr uint32_t FI = FCR31_FLAG_I, FU = FCR31_FLAG_U, FO = FCR31_FLAG_O, FZ = FCR31_FLAG_Z,
                   FV = FCR31_FLAG_V;
constexpr uint32_t EI = FCR31_ENABLE_I, EU = FCR31_ENABLE_U, EO = FCR31_ENABLE_O,
                   EV = FCR31_ENABLE_V;

// One table row, run by run_cases against fpu_arith with FR set.
struct Case {
    const char* name;
    unsigned fmt, funct;
    uint64_t a, b;   // fs and ft
    uint32_t fcr31;  // before
    bool raises;     // FloatingPoint exception expected
    uint64_t result; // fd after (SENTINEL: unchanged)
    uint32_t fcr31_after;
};

// Each case gets a fresh Fpu, so neither registers nor FCR31 carry over from the case before.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fpu f;
        f.fpr[FS] = c.a;
        f.fpr[FT] = c.b;
        f.fpr[FD] = SENTINEL;
        f.fcr31 = c.fcr31;
        const bool raised = fpu_arith(f, op(c.fmt, c.funct), true);
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(f.fpr[FD], c.result) << std::hex << f.fpr[FD] << " want " << c.result;
        EXPECT_EQ(f.fcr31, c.fcr31_after) << std::hex << f.fcr31 << " want " << c.fcr31_after;
    }
}

TEST(FpuArith, RoundingCausesAndSpecialOperands) {
    // The rows show how FCR31 moves. Old cause bits are always cleared, and old flags are kept. A
    // condition that does not raise sets both its cause and its flag. A raising condition sets
    // only its cause, and fd is left unwritten. For example, "add.s old cause cleared" enters with
    // CV | CZ | FZ and leaves with FZ. Cause E always raises, whatever the enables are.
    const std::vector<Case> cases = {
        {"add.s inexact", S, ADD, sb(1), sb(0x1p-30f), 0, false, sb(1), CI | FI},
        {"add.s inexact enabled", S, ADD, sb(1), sb(0x1p-30f), EI, true, SENTINEL, EI | CI},
        {"add.s old cause cleared", S, ADD, sb(1), sb(2), CV | CZ | FZ, false, sb(3), FZ},
        {"div.s 1/3", S, DIV, sb(1), sb(3), 0, false, sb(1.0f / 3.0f), CI | FI},
        {"div.s 1/4", S, DIV, sb(1), sb(4), 0, false, sb(0.25f), 0},
        {"mul.s denormal", S, MUL, DENORM_S, sb(1), 0, true, SENTINEL, CE},
        {"mul.s quiet nan", S, MUL, sb(1), QNAN_S, 0, true, SENTINEL, CE},
        {"add.s signalling nan", S, ADD, SNAN_S, sb(1), 0, false, NAN_S, CV | FV},
        {"add.s signalling nan enabled", S, ADD, sb(1), SNAN_S, EV, true, SENTINEL, EV | CV},
        {"denormal before signalling nan", S, SUB, SNAN_S, DENORM_S, 0, true, SENTINEL, CE},
        {"default nan is not an operand", D, MUL, NAN_D, db(1), 0, true, SENTINEL, CE},
        {"sub.d signalling nan", D, SUB, db(1), SNAN_D, 0, false, NAN_D, CV | FV},
        {"add.d inf - inf", D, ADD, db(INFINITY), db(-INFINITY), 0, false, NAN_D, CV | FV},
        {"sub.s inf - inf", S, SUB, sb(INFINITY), sb(INFINITY), 0, false, NAN_S, CV | FV},
        {"add.s inf + 1 exact", S, ADD, sb(INFINITY), sb(1), CI, false, sb(INFINITY), 0},
        {"sub.d -inf - inf", D, SUB, db(-INFINITY), db(INFINITY), 0, false, db(-INFINITY), 0},
        {"mul.s 0 x inf", S, MUL, sb(0), sb(-INFINITY), 0, false, NAN_S, CV | FV},
        {"mul.d -0 x 5", D, MUL, db(-0.0), db(5), 0, false, db(-0.0), 0},
        {"mul.d inf x -2", D, MUL, db(INFINITY), db(-2), 0, false, db(-INFINITY), 0},
        {"div.s 0 / 0", S, DIV, sb(0), sb(-0.0f), 0, false, NAN_S, CV | FV},
        {"div.d inf / inf", D, DIV, db(INFINITY), db(INFINITY), 0, false, NAN_D, CV | FV},
        {"div.d 1 / -0", D, DIV, db(1), db(-0.0), 0, false, db(-INFINITY), CZ | FZ},
        {"div.d inf / 0", D, DIV, db(INFINITY), db(0), 0, false, db(INFINITY), CZ | FZ},
        {"div.s by zero enabled", S, DIV, sb(-3), sb(0), FCR31_ENABLE_Z, true, SENTINEL,
         FCR31_ENABLE_Z | CZ},
        {"div.s 1 / inf", S, DIV, sb(1), sb(-INFINITY), 0, false, sb(-0.0f), 0},
        {"sqrt.d -0", D, SQRT, db(-0.0), 0, 0, false, db(-0.0), 0},
        {"sqrt.s -1", S, SQRT, sb(-1), 0, 0, false, NAN_S, CV | FV},
        {"sqrt.d -inf", D, SQRT, db(-INFINITY), 0, 0, false, NAN_D, CV | FV},
        {"sqrt.d 2", D, SQRT, db(2), 0, 0, false, db(std::sqrt(2.0)), CI | FI},
        {"sqrt.s 2.25", S, SQRT, sb(2.25f), 0, 0, false, sb(1.5f), 0},
        {"sqrt.s inf", S, SQRT, sb(INFINITY), 0, 0, false, sb(INFINITY), 0},
        {"sub.d x - x", D, SUB, db(1.5), db(1.5), 0, false, db(0.0), 0},
        {"sub.d x - x round down", D, SUB, db(1.5), db(1.5), 3, false, db(-0.0), 3},
        {"add.s -0 + -0", S, ADD, sb(-0.0f), sb(-0.0f), 0, false, sb(-0.0f), 0},
        {"add.s -0 + +0", S, ADD, sb(-0.0f), sb(0), 0, false, sb(0), 0},
        {"add.s -0 + +0 round down", S, ADD, sb(-0.0f), sb(0), 3, false, sb(-0.0f), 3},
        {"abs.s keeps fraction, zero-extends", S, ABS, 0xFFFFFFFF00000000ull | sb(-1.5f), 0, CI,
         false, sb(1.5f), 0},
        {"neg.d", D, NEG, db(2), 0, 0, false, db(-2), 0},
        {"neg.s denormal", S, NEG, DENORM_S, 0, 0, true, SENTINEL, CE},
        {"abs.d signalling nan", D, ABS, SNAN_D, 0, 0, false, NAN_D, CV | FV},
        // 2^-65 * 2^-65 = 2^-130 is below the smallest normal single.
        {"tiny, no flush", S, MUL, sb(0x1p-65f), sb(0x1p-65f), 0, true, SENTINEL, CE},
        {"tiny, flush", S, MUL, sb(0x1p-65f), sb(0x1p-65f), FCR31_FS, false, 0,
         FCR31_FS | CU | CI | FU | FI},
        {"tiny, flush up", S, MUL, sb(0x1p-65f), sb(0x1p-65f), FCR31_FS | 2, false, 0x00800000,
         FCR31_FS | 2 | CU | CI | FU | FI},
        {"tiny, flush up negative", S, MUL, sb(-0x1p-65f), sb(0x1p-65f), FCR31_FS | 2, false,
         0x80000000, FCR31_FS | 2 | CU | CI | FU | FI},
        {"tiny, flush down negative", S, MUL, sb(-0x1p-65f), sb(0x1p-65f), FCR31_FS | 3, false,
         0x80800000, FCR31_FS | 3 | CU | CI | FU | FI},
        {"tiny, flush toward zero", D, DIV, db(0x1p-1000), db(-0x1p100), FCR31_FS | 1, false,
         db(-0.0), FCR31_FS | 1 | CU | CI | FU | FI},
        {"tiny, U enabled", S, MUL, sb(0x1p-65f), sb(0x1p-65f), FCR31_FS | EU, true, SENTINEL,
         FCR31_FS | EU | CE},
        {"tiny, I enabled", S, MUL, sb(0x1p-65f), sb(0x1p-65f), FCR31_FS | EI, true, SENTINEL,
         FCR31_FS | EI | CE},
        {"tiny exact difference", D, SUB, db(0x1.8p-1022), db(0x1p-1022), 0, true, SENTINEL, CE},
        {"just below smallest normal", D, MUL, db(0x1.fffffffffffffp-1), db(0x1p-1022), FCR31_FS,
         false, 0, FCR31_FS | CU | CI | FU | FI},
        {"rounds to the smallest normal but is tiny", D, MUL, db(0x1.0000000000001p-1),
         db(0x1.ffffffffffffep-1022), 0, true, SENTINEL, CE},
        {"smallest normal exactly", D, MUL, db(0.5), db(0x1p-1021), 0, false, db(0x1p-1022), 0},
        {"mul.d overflow toward zero", D, MUL, db(0x1p1000), db(0x1p100), 1, false, MAX_D,
         1 | CO | CI | FO | FI},
        {"mul.d overflow nearest", D, MUL, db(-0x1p1000), db(0x1p100), 0, false, db(-INFINITY),
         CO | CI | FO | FI},
        {"mul.s overflow up, negative", S, MUL, sb(-0x1p100f), sb(0x1p100f), 2, false,
         MAX_S | 0x80000000, 2 | CO | CI | FO | FI},
        {"mul.s overflow down, positive", S, MUL, sb(0x1p100f), sb(0x1p100f), 3, false, MAX_S,
         3 | CO | CI | FO | FI},
        {"overflow, O enabled", S, ADD, MAX_S, MAX_S, EO, true, SENTINEL, EO | CO | CI},
        {"add.d near the top of the range", D, ADD, MAX_D, db(0x1p970), 1, false, MAX_D,
         1 | CI | FI},
        {"add.d rounds up to overflow", D, ADD, MAX_D, db(0x1p970), 0, false, db(INFINITY),
         CO | CI | FO | FI},
        {"add.d huge plus tiny, round up", D, ADD, db(0x1p1023), db(0x1p-1000), 2, false,
         db(0x1.0000000000001p1023), 2 | CI | FI},
        {"add.d huge minus tiny, toward zero", D, SUB, db(0x1p1023), db(0x1p-1000), 1, false,
         db(0x1.fffffffffffffp1022), 1 | CI | FI},
        {"add.s tie to even", S, ADD, sb(1), sb(0x1p-24f), 0, false, sb(1), CI | FI},
        {"add.s tie broken by sticky", S, ADD, sb(0x1p24f), sb(1.0000001f), 0, false,
         sb(16777218.0f), CI | FI},
        {"mov.s denormal", S, MOV, 0x1234567800000001ull, 0, CV | FV, false, 0x1234567800000001ull,
         CV | FV},
        {"mov.d signalling nan", D, MOV, SNAN_D, 0, 0, false, SNAN_D, 0},
        {"funct 16", S, 16, sb(1), sb(1), CI | FI, true, SENTINEL, CE | FI},
        {"funct 47", D, 47, db(1), db(1), 0, true, SENTINEL, CE},
        {"format 18", 18, ADD, 0, 0, 0, true, SENTINEL, CE},
        {"format 31", 31, CVT_S, 0, 0, 0, true, SENTINEL, CE},
    };
    // Cases are independent; a failure is tagged with the case name through SCOPED_TRACE.
    run_cases(cases);
}

TEST(FpuArith, Conversions) {
    // Integer results out of range raise E rather than saturating. For example, trunc.w.d of
    // -2^31-0.5 gives -2^31 and fits, while floor.w.d of the same value gives -2^31-1 and raises.
    // 64-bit conversions accept only magnitudes below 2^53. CVT.S.L and CVT.D.L accept sources
    // only in [-2^55, 2^55). W-format sources are read from the low word alone.
    const std::vector<Case> cases = {
        {"cvt.w.s 2^31", S, CVT_W, sb(0x1p31f), 0, 0, true, SENTINEL, CE},
        {"cvt.w.s 2^31-128", S, CVT_W, sb(2147483520.0f), 0, 0, false, 0x7FFFFF80, 0},
        {"cvt.w.s -1.5", S, CVT_W, sb(-1.5f), 0, 0, false, 0xFFFFFFFE, CI | FI},
        {"cvt.w.s -1.5 inexact enabled", S, CVT_W, sb(-1.5f), 0, EI, true, SENTINEL, EI | CI},
        {"cvt.w.d -1.5 toward zero", D, CVT_W, db(-1.5), 0, 1, false, 0xFFFFFFFF, 1 | CI | FI},
        {"cvt.w.d 1.1 up", D, CVT_W, db(1.1), 0, 2, false, 2, 2 | CI | FI},
        {"cvt.w.d 1.9 down", D, CVT_W, db(1.9), 0, 3, false, 1, 3 | CI | FI},
        {"cvt.w.d -2^31", D, CVT_W, db(-0x1p31), 0, 0, false, 0x80000000, 0},
        {"cvt.w.d -2^31-1", D, CVT_W, db(-0x1p31 - 1), 0, 0, true, SENTINEL, CE},
        {"trunc.w.d -2^31-0.5", D, TRUNC_W, db(-2147483648.5), 0, 0, false, 0x80000000, CI | FI},
        {"floor.w.d -2^31-0.5", D, FLOOR_W, db(-2147483648.5), 0, 0, true, SENTINEL, CE},
        {"ceil.w.d 2^31-0.5", D, CEIL_W, db(2147483647.5), 0, 0, true, SENTINEL, CE},
        {"round.w.s 2.5", S, ROUND_W, sb(2.5f), 0, 2, false, 2, 2 | CI | FI},
        {"round.w.s 3.5", S, ROUND_W, sb(3.5f), 0, 1, false, 4, 1 | CI | FI},
        {"round.w.d -2.5", D, ROUND_W, db(-2.5), 0, 0, false, 0xFFFFFFFE, CI | FI},
        {"round.w.d -0.5", D, ROUND_W, db(-0.5), 0, 0, false, 0, CI | FI},
        {"round.l.d 0.75", D, ROUND_L, db(0.75), 0, 0, false, 1, CI | FI},
        {"trunc.w.s -0.75", S, TRUNC_W, sb(-0.75f), 0, 0, false, 0, CI | FI},
        {"ceil.w.d -0.5", D, CEIL_W, db(-0.5), 0, 0, false, 0, CI | FI},
        {"floor.w.d -0.5", D, FLOOR_W, db(-0.5), 0, 0, false, 0xFFFFFFFF, CI | FI},
        {"floor.l.s -3.25", S, FLOOR_L, sb(-3.25f), 0, 0, false, uint64_t(-4), CI | FI},
        {"ceil.l.d 7", D, CEIL_L, db(7), 0, 0, false, 7, 0},
        {"trunc.l.d 2^53", D, TRUNC_L, db(0x1p53), 0, 0, true, SENTINEL, CE},
        {"trunc.l.d -2^53", D, TRUNC_L, db(-0x1p53), 0, 0, true, SENTINEL, CE},
        {"trunc.l.d 2^53-1", D, TRUNC_L, db(0x1p53 - 1), 0, 0, false, (1ull << 53) - 1, 0},
        {"cvt.l.d -2^52-1", D, CVT_L, db(-0x1p52 - 1), 0, 0, false,
         uint64_t(-(int64_t(1) << 52) - 1), 0},
        {"cvt.l.d 1e300", D, CVT_L, db(1e300), 0, 0, true, SENTINEL, CE},
        {"cvt.l.s inf", S, CVT_L, sb(INFINITY), 0, 0, true, SENTINEL, CE},
        {"round.w.s signalling nan", S, ROUND_W, SNAN_S, 0, 0, true, SENTINEL, CE},
        {"cvt.w.d quiet nan", D, CVT_W, QNAN_D, 0, 0, true, SENTINEL, CE},
        {"trunc.w.d denormal", D, TRUNC_W, DENORM_D, 0, 0, true, SENTINEL, CE},
        {"cvt.l.s -0", S, CVT_L, sb(-0.0f), 0, CI, false, 0, 0},
        {"cvt.d.s 1.5", S, CVT_D, sb(1.5f), 0, CI, false, db(1.5), 0},
        {"cvt.d.s -inf", S, CVT_D, sb(-INFINITY), 0, 0, false, db(-INFINITY), 0},
        {"cvt.d.s signalling nan", S, CVT_D, SNAN_S, 0, 0, false, NAN_D, CV | FV},
        {"cvt.s.d signalling nan", D, CVT_S, SNAN_D, 0, 0, false, NAN_S, CV | FV},
        {"cvt.d.s denormal", S, CVT_D, DENORM_S, 0, 0, true, SENTINEL, CE},
        {"cvt.s.s", S, CVT_S, sb(1), 0, 0, true, SENTINEL, CE},
        {"cvt.d.d", D, CVT_D, db(1), 0, 0, true, SENTINEL, CE},
        {"cvt.s.d round up", D, CVT_S, db(1 + 0x1p-30), 0, 2, false, sb(1 + 0x1p-23f), 2 | CI | FI},
        {"cvt.s.d round nearest", D, CVT_S, db(1 + 0x1p-30), 0, 0, false, sb(1), CI | FI},
        {"cvt.s.d just above a tie", D, CVT_S, db(1 + 0x1p-24 + 0x1p-52), 0, 0, false,
         sb(1 + 0x1p-23f), CI | FI},
        {"cvt.s.d tiny", D, CVT_S, db(0x1p-130), 0, 0, true, SENTINEL, CE},
        {"cvt.s.d overflow", D, CVT_S, db(-1e300), 0, 0, false, sb(-INFINITY), CO | CI | FO | FI},
        {"cvt.s.d largest single", D, CVT_S, db(0x1.fffffefffffffp127), 0, 0, false, MAX_S,
         CI | FI},
        {"cvt.s.d rounds past the largest", D, CVT_S, db(0x1.ffffffp127), 0, 0, false, sb(INFINITY),
         CO | CI | FO | FI},
        {"cvt.s.d infinity", D, CVT_S, db(INFINITY), 0, 0, false, sb(INFINITY), 0},
        {"cvt.s.l 2^55", L, CVT_S, 1ull << 55, 0, 0, true, SENTINEL, CE},
        {"cvt.s.l -2^55-1", L, CVT_S, uint64_t(-(int64_t(1) << 55) - 1), 0, 0, true, SENTINEL, CE},
        {"cvt.s.l -2^55", L, CVT_S, uint64_t(-(int64_t(1) << 55)), 0, 0, false, sb(-0x1p55f), 0},
        {"cvt.s.l 2^55-1", L, CVT_S, (1ull << 55) - 1, 0, 0, false, sb(0x1p55f), CI | FI},
        {"cvt.s.l 2^55-1 toward zero", L, CVT_S, (1ull << 55) - 1, 0, 1, false, sb(0x1.fffffep54f),
         1 | CI | FI},
        {"cvt.s.l midpoint plus a bit below double precision", L, CVT_S,
         (1ull << 54) + (1ull << 30) + 1, 0, 0, false, sb(0x1.000002p54f), CI | FI},
        {"cvt.s.l midpoint minus a bit below double precision", L, CVT_S,
         (1ull << 54) + (3ull << 30) - 1, 0, 0, false, sb(0x1.000002p54f), CI | FI},
        {"cvt.d.l 2^55-1", L, CVT_D, (1ull << 55) - 1, 0, 0, false, db(0x1p55), CI | FI},
        {"cvt.d.l 2^55-1 down", L, CVT_D, (1ull << 55) - 1, 0, 3, false, db(0x1p55 - 4),
         3 | CI | FI},
        {"cvt.d.l -(2^53+1) up", L, CVT_D, uint64_t(-(int64_t(1) << 53) - 1), 0, 2, false,
         db(-0x1p53), 2 | CI | FI},
        {"cvt.d.w reads the low word", W, CVT_D, 0x12345678FFFFFFFBull, 0, 0, false, db(-5), 0},
        {"cvt.s.w 2^31-1", W, CVT_S, 0x7FFFFFFF, 0, 0, false, sb(0x1p31f), CI | FI},
        {"cvt.s.w 0", W, CVT_S, 0xFFFFFFFF00000000ull, 0, CI, false, 0, 0},
        {"add.w", W, ADD, 1, 1, 0, true, SENTINEL, CE},
        {"cvt.w.w", W, CVT_W, 1, 0, 0, true, SENTINEL, CE},
        {"c.eq.l", L, C_COND | 2, 1, 1, 0, true, SENTINEL, CE},
    };
    run_cases(cases);
}

TEST(FpuArith, Compares) {
    // One compare case: c is the expected condition bit when nothing raises, and v is whether
    // cause V is signalled.
    struct Cmp {
        unsigned fmt, cond;
        uint64_t a, b;
        uint32_t fcr31;
        bool raises, c, v;
    };
    // The low four bits of the compare funct. In these rows, conditions 8 and above (SF, SEQ, NGT)
    // signal V for any NaN operand. Conditions below 8 signal V only when an operand is a
    // signalling NaN.
    constexpr unsigned F = 0, UN = 1, EQ = 2, OLT = 4, ULE = 7, SF = 8, SEQ = 10, NGT = 15;
    const Cmp cases[] = {
        {S, EQ, QNAN_S, sb(1), 0, false, false, false},
        {S, SEQ, QNAN_S, sb(1), 0, false, false, true},
        {S, SEQ, QNAN_S, sb(1), EV, true, true, false}, // C keeps its old value (set below)
        {S, UN, QNAN_S, sb(1), 0, false, true, false},
        {S, EQ, SNAN_S, sb(1), 0, false, false, true},
        {D, UN, db(1), SNAN_D, 0, false, true, true},
        {D, ULE, QNAN_D, db(1), 0, false, true, false},
        {D, NGT, QNAN_D, db(1), 0, false, true, true},
        {D, F, db(1), db(1), 0, false, false, false},
        {D, SF, db(1), db(1), 0, false, false, false},
        {D, EQ, db(0.0), db(-0.0), 0, false, true, false},
        {D, OLT, db(-0.0), db(0.0), 0, false, false, false},
        {D, OLT, db(1), db(2), 0, false, true, false},
        {D, OLT, db(2), db(1), 0, false, false, false},
        {D, ULE, db(2), db(2), 0, false, true, false},
        {S, OLT, DENORM_S, sb(0), 0, false, false, false},
        {S, OLT, sb(0), DENORM_S, 0, false, true, false},
        {D, EQ, DENORM_D, DENORM_D, 0, false, true, false},
        {S, OLT, sb(-INFINITY), sb(-MAX_S), 0, false, true, false},
    };
    for (const Cmp& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fmt " << c.fmt << " cond " << c.cond << " a "
                                          << std::hex << c.a << " b " << c.b);
        // Each case runs with C clear and then with C set. This shows that a compare writes C,
        // except when it raises; then C keeps its old value.
        for (uint32_t old_c : {0u, FCR31_C}) {
            Fpu f;
            f.fpr[FS] = c.a;
            f.fpr[FT] = c.b;
            // A stale CI is preset, so the cause check below also proves that a compare clears the
            // old cause.
            f.fcr31 = c.fcr31 | old_c | CI;
            EXPECT_EQ(fpu_arith(f, op(c.fmt, C_COND | c.cond), true), c.raises);
            const bool c_after = (f.fcr31 & FCR31_C) != 0;
            // A raising compare must leave C as it found it.
            EXPECT_EQ(c_after, c.raises ? old_c != 0 : c.c);
            // Cause V appears whenever V is signalled, whether or not it raises. Otherwise the
            // cause field must end up empty.
            EXPECT_EQ(f.fcr31 & FCR31_CAUSE_MASK, c.v || c.raises ? CV : 0u);
            // The one raising row lists v false, because a trapped V sets only the cause and not
            // the flag.
            EXPECT_EQ((f.fcr31 & FV) != 0, c.v);
        }
    }
}

TEST(FpuArith, FrModeOperandRegisters) {
    // With FR clear fs loses its low bit; ft and fd are used as given.
    Fpu f;
    f.fpr[2] = db(1.5);
    f.fpr[3] = db(100);
    f.fpr[5] = db(2);
    // With FR clear, fs = 3 reads fpr[2] = 1.5 and ft = 5 reads fpr[5] = 2, giving 3.5 in fpr[7].
    // With FR set, fs = 3 reads fpr[3] = 100, giving 102.
    EXPECT_FALSE(fpu_arith(f, op(D, ADD, 7, 3, 5), false));
    EXPECT_EQ(f.fpr[7], db(3.5));
    EXPECT_FALSE(fpu_arith(f, op(D, ADD, 7, 3, 5), true));
    EXPECT_EQ(f.fpr[7], db(102));
    // The low word holds 4.0f and the upper word is all ones, so only the low word can make the
    // single results below come out right.
    f.fpr[3] = 0xFFFFFFFF00000000ull | sb(4); // singles in the low word of an odd register
    // FR clear: fs = 3 becomes fpr[2], and MOV.S copies the whole 64-bit register into fd = 9
    // unchanged, so fpr[9] holds the double 1.5.
    EXPECT_FALSE(fpu_arith(f, op(S, MOV, 9, 3, 0), false));
    EXPECT_EQ(f.fpr[9], db(1.5));
    // FR set: fs = 2 is the low word of the double 1.5, which is 0.0f, times the low word of
    // fpr[3], 4.0f, giving +0.
    EXPECT_FALSE(fpu_arith(f, op(S, MUL, 9, 2, 3), true));
    EXPECT_EQ(f.fpr[9], sb(0) /* low word of 1.5 as a double */);
    f.fpr[2] = sb(0.5f);
    // FR clear: fs = 3 becomes fpr[2], which holds 0.5f, while ft = 3 stays fpr[3] with its low
    // word 4.0f, giving 2.0f.
    EXPECT_FALSE(fpu_arith(f, op(S, MUL, 9, 3, 3), false));
    EXPECT_EQ(f.fpr[9], sb(2));
}

TEST(FpuRegisters, WordAndDoublewordViews) {
    Fpu f;
    f.fpr[2] = 0x1111111122222222ull;
    f.fpr[3] = 0x3333333344444444ull;
    // With FR clear, word 2 is the low half of fpr[2] and word 3 is its high half. With FR set,
    // word 3 is the low half of fpr[3].
    EXPECT_EQ(f.read_word(2, false), 0x22222222u);
    EXPECT_EQ(f.read_word(3, false), 0x11111111u);
    EXPECT_EQ(f.read_word(3, true), 0x44444444u);
    // An FR-clear write to odd word 3 replaces only the high half of fpr[2] and leaves fpr[3]
    // alone.
    f.write_word(3, 0xAAAAAAAA, false); // high half of fpr[2]
    EXPECT_EQ(f.fpr[2], 0xAAAAAAAA22222222ull);
    EXPECT_EQ(f.fpr[3], 0x3333333344444444ull);
    f.write_word(2, 0xBBBBBBBB, false);
    EXPECT_EQ(f.fpr[2], 0xAAAAAAAABBBBBBBBull);
    f.write_word(3, 0xCCCCCCCC, true); // low half, upper kept
    EXPECT_EQ(f.fpr[3], 0x33333333CCCCCCCCull);
    // With FR clear, the odd doubleword 3 resolves to fpr[2]; with FR set it is fpr[3].
    EXPECT_EQ(f.dword(3, false), 0xAAAAAAAABBBBBBBBull);
    EXPECT_EQ(f.dword(3, true), 0x33333333CCCCCCCCull);
    // The non-const dword returns a reference, so this assignment lands in fpr[4] and leaves
    // fpr[5] zero.
    f.dword(5, false) = 7;
    EXPECT_EQ(f.fpr[4], 7u);
    EXPECT_EQ(f.fpr[5], 0u);
}

TEST(FpuControl, Fcr31WritesAndReservedEncodings) {
    Fpu f;
    // The low word 0xFFFC0FFF masked by FCR31_MASK leaves 0x01800FFF. Cause bits 12-17 are zero in
    // that word, and bits 18-19 are dropped by the mask, so nothing raises.
    EXPECT_FALSE(fpu_write_fcr31(f, 0xFFFFFFFFFFFC0FFFull));
    EXPECT_EQ(f.fcr31, 0x01800FFFu);
    // Cause V together with enable V raises at once, and the value is still stored.
    EXPECT_TRUE(fpu_write_fcr31(f, CV | EV));
    EXPECT_EQ(f.fcr31, CV | EV);
    EXPECT_FALSE(fpu_write_fcr31(f, CV | EO | EI | FV));
    // Cause E raises with no enable, since E has no enable bit.
    EXPECT_TRUE(fpu_write_fcr31(f, CE));
    EXPECT_TRUE(fpu_write_fcr31(f, CI | EI));
    // The cause bits sit in the upper 32 bits here, and only the low word is written, so nothing
    // raises.
    EXPECT_FALSE(fpu_write_fcr31(f, 0x3F000ull << 32)); // only the low word counts

    // fpu_unimplemented replaces the cause field with E alone. C, FS, the flags, the enables and
    // RM all survive.
    f.fcr31 = FCR31_C | FCR31_FS | CO | CI | FO | FI | EI | 2;
    EXPECT_TRUE(fpu_unimplemented(f));
    EXPECT_EQ(f.fcr31, FCR31_C | FCR31_FS | CE | FO | FI | EI | 2);
}

TEST(FpuCycles, ExtraCyclesByFunctAndOperands) {
    struct Cyc {
        unsigned fmt, funct;
        uint64_t a, b;
        uint32_t cycles;
    };
    // Extra cycles beyond one. ADD and SUB cost 2 for any operands, a NaN or the W format
    // included. Several rows whose operand is zero, infinite, denormal or, for MUL, has a zero
    // fraction expect 0 where the ordinary case costs 3, 6, 27 or 56. ABS, MOV, NEG and compares
    // cost nothing.
    const Cyc cases[] = {
        {S, ADD, sb(1), sb(1), 2},
        {D, SUB, SNAN_D, 0, 2},
        {W, ADD, 0, 0, 2},
        {S, MUL, sb(1.5f), sb(1.25f), 3},
        {S, MUL, sb(1), sb(1.25f), 0}, // zero fraction
        {D, MUL, db(1.5), db(1.25), 6},
        {D, MUL, db(1.5), DENORM_D, 0},
        {L, MUL, 0, 0, 3},
        {S, DIV, sb(1), sb(3), 27},
        {S, DIV, sb(1), sb(0), 0},
        {D, DIV, db(1), db(3), 56},
        {D, DIV, db(INFINITY), db(3), 0},
        {W, DIV, 0, 0, 27},
        {S, SQRT, sb(2), 0, 27},
        {D, SQRT, db(2), 0, 56},
        {D, SQRT, db(0), 0, 0},
        {L, SQRT, 5, 0, 27},
        {S, ROUND_L, 0, 0, 3},
        {D, FLOOR_W, 0, 0, 3},
        {W, TRUNC_W, 0, 0, 3},
        {S, CVT_S, sb(1), 0, 3},
        {S, CVT_S, sb(INFINITY), 0, 0},
        {D, CVT_S, db(1), 0, 0},
        {S, CVT_D, sb(1), 0, 0},
        {D, CVT_D, db(1), 0, 3},
        {D, CVT_D, DENORM_D, 0, 0},
        {W, CVT_S, 0xFFFFFFFF00000000ull, 0, 0},
        {W, CVT_D, 1, 0, 3},
        {L, CVT_S, 0xFFFFFFFF00000000ull, 0, 3},
        {L, CVT_D, 0, 0, 0},
        {S, CVT_W, 0, 0, 3},
        {D, CVT_L, 0, 0, 3},
        {S, ABS, sb(1), 0, 0},
        {D, MOV, db(1), 0, 0},
        {S, NEG, sb(1), 0, 0},
        {D, C_COND | 3, db(1), db(1), 0},
        {S, 20, sb(1), sb(1), 0},
    };
    for (const Cyc& c : cases) {
        Fpu f;
        f.fpr[FS] = c.a;
        f.fpr[FT] = c.b;
        EXPECT_EQ(fpu_extra_cycles(f, op(c.fmt, c.funct), true), c.cycles)
            << "fmt " << c.fmt << " funct " << c.funct;
    }
    // fs follows the FR rule, ft is used as given.
    Fpu f;
    f.fpr[2] = db(1.5);
    f.fpr[3] = db(0);
    f.fpr[5] = db(1.25);
    // With FR clear, fs = 3 reads fpr[2] = 1.5 and ft = 5 reads 1.25, so mul.d costs 6. With FR
    // set, fs reads fpr[3] = 0 and the cost drops to 0.
    EXPECT_EQ(fpu_extra_cycles(f, op(D, MUL, 0, 3, 5), false), 6u);
    EXPECT_EQ(fpu_extra_cycles(f, op(D, MUL, 0, 3, 5), true), 0u);
}

// Host IEEE arithmetic under each rounding mode is the reference for the rounding tests below.
constexpr int HOST_MODES[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

// A host result and the fenv exception flags it raised.
struct HostResult {
    double value; // single results widened
    int flags;
};

// Sets the host rounding mode, clears the flags, evaluates, then reads the flags and restores
// round-to-nearest. The result is stored through a volatile so the computation is done between the
// mode change and the flag read.
template <class T, class Fn> HostResult host_eval(int mode, Fn fn) {
    std::fesetround(HOST_MODES[mode]);
    std::feclearexcept(FE_ALL_EXCEPT);
    volatile T r = fn();
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
    // Widening a float result to double is exact, so single results lose nothing.
    return {double(r), flags};
}

// The operands are copied into volatiles so the compiler cannot fold the operation at build time
// under the default mode. Any funct other than ADD through DIV is taken as SQRT of a, and b is
// ignored.
template <class T> HostResult host_op(unsigned funct, int mode, T a, T b) {
    volatile T va = a, vb = b;
    switch (funct) {
    case ADD: return host_eval<T>(mode, [&] { return T(va + vb); });
    case SUB: return host_eval<T>(mode, [&] { return T(va - vb); });
    case MUL: return host_eval<T>(mode, [&] { return T(va * vb); });
    case DIV: return host_eval<T>(mode, [&] { return T(va / vb); });
    default: return host_eval<T>(mode, [&] { return T(std::sqrt(T(va))); });
    }
}

// What the FPU must produce for an operation whose host results in the chosen mode and toward
// zero are `r` and `rz` (enables clear).
struct Expected {
    bool raises;
    uint64_t result;
    uint32_t cause;
};

// The checks run in order. Invalid gives the FPU's default NaN with V. Division by zero gives the
// host's signed infinity with Z. Next comes tininess, then overflow, and last plain inexact.
// Nothing here raises except tininess without FS, because callers keep the enables clear.
Expected expect_from_host(bool dbl, unsigned mode, bool fs, const HostResult& r,
                          const HostResult& rz) {
    auto enc = [&](double v) { return dbl ? db(v) : sb(float(v)); };
    if (r.flags & FE_INVALID) return {false, dbl ? NAN_D : NAN_S, CV};
    if (r.flags & FE_DIVBYZERO) return {false, enc(r.value), CZ};
    const double min_normal = dbl ? 0x1p-1022 : 0x1p-126;
    // Tininess is judged from the toward-zero result, which is below the smallest normal exactly
    // when the unrounded value is. The rounded result alone could round up to the smallest normal,
    // as in "rounds to the smallest normal but is tiny". An exact zero, such as x - x, is not
    // tiny; a zero reached only by rounding, which is inexact, is.
    const bool tiny =
        std::fabs(rz.value) < min_normal && (rz.value != 0 || (rz.flags & FE_INEXACT));
    if (tiny) {
        if (!fs) return {true, SENTINEL, CE};
        const bool neg = std::signbit(rz.value);
        // With FS set, a tiny result flushes to a zero of its own sign. Rounding up for a positive
        // value or down for a negative one gives the smallest normal of that sign instead.
        double v = neg ? -0.0 : 0.0;
        if (mode == 2 && !neg) v = min_normal;
        if (mode == 3 && neg) v = -min_normal;
        return {false, enc(v), CU | CI};
    }
    if (r.flags & FE_OVERFLOW) return {false, enc(r.value), CO | CI};
    return {false, enc(r.value), (r.flags & FE_INEXACT) ? CI : 0u};
}

// Runs one operation with FR set through either path and reports every mismatch in raise, fd or
// FCR31 at once.
void check_against(const Expected& e, unsigned fmt, unsigned funct, uint64_t a, uint64_t b,
                   uint32_t fcr31, bool fast) {
    Fpu f;
    f.fpr[FS] = a;
    f.fpr[FT] = b;
    f.fpr[FD] = SENTINEL;
    f.fcr31 = fcr31;
    const bool raised =
        fast ? fpu_arith(f, op(fmt, funct), true) : fpu_arith_full(f, op(fmt, funct), true);
    // Shifting the cause right by 10 yields the matching flags. For example, CU | CI (bits 13, 12)
    // becomes FU | FI (bits 3, 2). The 0x7C mask drops E, which has no flag. Flags are added only
    // when nothing raises, and the incoming fcr31 carries no cause bits in these tests.
    const uint32_t want_fcr31 = fcr31 | e.cause | (e.raises ? 0 : (e.cause >> 10) & 0x7C);
    if (raised != e.raises || f.fpr[FD] != e.result || f.fcr31 != want_fcr31) {
        ADD_FAILURE() << std::hex << "fmt " << std::dec << fmt << " funct " << funct << std::hex
                      << " a " << a << " b " << b << " fcr31 " << fcr31 << ": raised " << raised
                      << " fd " << f.fpr[FD] << " fcr31 " << f.fcr31 << "; want raised " << e.raises
                      << " fd " << e.result << " fcr31 " << want_fcr31;
    }
}

// Random operands weighted toward the interesting places: near 1, near the ends of the exponent
// range, close to each other, with short fractions, and some zeros and infinities.
struct OperandGen {
    // Fixed seeds make each run repeatable; dbl picks the double or single layout.
    std::mt19937_64 rng;
    bool dbl;

    // The n >= 64 branch avoids shifting 1ull by 64, which is undefined.
    uint64_t bits(uint64_t n) { return n >= 64 ? rng() : rng() & ((1ull << n) - 1); }
    // Returns a value in [lo, hi], both ends included.
    int range(int lo, int hi) { return lo + int(rng() % uint64_t(hi - lo + 1)); }

    // Always builds a normal number. The exponent is clamped to the biased range 1 to the largest
    // finite, so zero, denormals, infinities and NaNs never come out. Half the time a random
    // number of low fraction bits is cleared to make short fractions, which give exact results and
    // ties.
    uint64_t make(int exp, bool neg) {
        const unsigned fbits = dbl ? 52 : 23, ebits_max = dbl ? 2046 : 254;
        uint64_t frac = bits(fbits);
        if (rng() & 1) frac &= ~0ull << range(0, int(fbits));
        exp = std::clamp(exp, 1, int(ebits_max));
        return (uint64_t(neg) << (dbl ? 63 : 31)) | (uint64_t(exp) << fbits) | frac;
    }
    // Four equally likely choices: any exponent, the bottom 40, the top 41, or within 10 of the
    // bias, which is near 1.
    int random_exp() {
        const int bias = dbl ? 1023 : 127, top = dbl ? 2046 : 254;
        switch (rng() % 4) {
        case 0: return range(1, top);
        case 1: return range(1, 40);
        case 2: return range(top - 40, top);
        default: return bias + range(-10, 10);
        }
    }
    // A signed zero or a signed infinity, each with probability one half.
    uint64_t special(bool neg) {
        const uint64_t sign = uint64_t(neg) << (dbl ? 63 : 31);
        return sign | ((rng() & 1) ? 0 : (dbl ? 0x7FF0000000000000ull : 0x7F800000));
    }
    // A pair (a, b); b is often close in magnitude to a (sums) or to a's reciprocal (products).
    std::pair<uint64_t, uint64_t> pair(unsigned funct) {
        const int bias = dbl ? 1023 : 127;
        const int ea = random_exp();
        int eb = random_exp();
        // Half the time b's exponent is tied to a's. For ADD, SUB and DIV it stays within 30 of
        // ea, which gives cancellation or quotients near 1. For MUL and SQRT it sits near 2*bias -
        // ea, so a product lands near 1 and is sometimes pushed 40 toward an end of the range. For
        // example, a single with ea = 200 gets eb near 54, giving a product exponent near 200 + 54
        // - 127 = 127.
        if (rng() % 2) {
            if (funct <= SUB || funct == DIV)
                eb = ea + range(-30, 30);
            else
                eb = 2 * bias - ea + range(-3, 3) + (rng() % 2 ? range(-40, 40) : 0);
        }
        // make clamps any eb pushed outside the finite exponent range.
        uint64_t a = make(ea, rng() & 1), b = make(eb, rng() & 1);
        if (rng() % 40 == 0) a = special(rng() & 1);
        if (rng() % 40 == 0) b = special(rng() & 1);
        // In 1 of 16 sums, b is -a for ADD or a for SUB, so the result is an exact zero whose sign
        // depends on the rounding mode.
        if (funct <= SUB && rng() % 16 == 0)
            b = a ^ (funct == SUB ? 0 : uint64_t(1) << (dbl ? 63 : 31));
        return {a, b};
    }
};

// Widening a single to double is exact, so the host checks see the operand's true value.
double widen(uint64_t bits, bool dbl) {
    return dbl ? std::bit_cast<double>(bits) : double(std::bit_cast<float>(uint32_t(bits)));
}

TEST(FpuRounding, ArithmeticMatchesIeeeInEveryMode) {
    for (bool dbl : {false, true}) {
        // Each format has its own fixed seed, so a failure can be replayed.
        OperandGen gen{std::mt19937_64(dbl ? 0xD0D0 : 0x5151), dbl};
        for (unsigned funct : {ADD, SUB, MUL, DIV, SQRT}) {
            for (unsigned mode = 0; mode < 4; ++mode) {
                for (int i = 0; i < 6000; ++i) {
                    auto [a, b] = gen.pair(funct);
                    HostResult r, rz;
                    if (dbl) {
                        r = host_op<double>(funct, int(mode), widen(a, true), widen(b, true));
                        // The toward-zero result is computed for every mode, since
                        // expect_from_host judges tininess from it.
                        rz = host_op<double>(funct, 1, widen(a, true), widen(b, true));
                    } else {
                        const float fa = std::bit_cast<float>(uint32_t(a));
                        const float fb = std::bit_cast<float>(uint32_t(b));
                        r = host_op<float>(funct, int(mode), fa, fb);
                        rz = host_op<float>(funct, 1, fa, fb);
                    }
                    // Alternating FS covers both tiny-result outcomes: a raised E when FS is clear
                    // and a flush when it is set.
                    const bool fs = i & 1;
                    // No enable bits are set, so the only expected raise is cause E for a tiny
                    // result without FS.
                    const uint32_t fcr31 = mode | (fs ? FCR31_FS : 0);
                    Expected e = expect_from_host(dbl, mode, fs, r, rz);
                    // Unlike IEEE, infinity divided by zero is a division by zero too.
                    if (funct == DIV && std::isinf(widen(a, dbl)) && widen(b, dbl) == 0)
                        e.cause = CZ;
                    // These operands are all zero, infinite or normal, so the fast path of
                    // fpu_arith is exercised together with whatever it hands off.
                    check_against(e, dbl ? D : S, funct, a, b, fcr31, true);
                    // The first failure stops the test so one fault does not flood the log with
                    // thousands of reports.
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

TEST(FpuRounding, FormatConversionsMatchIeeeInEveryMode) {
    std::mt19937_64 rng(0xC0C0);
    OperandGen dgen{std::mt19937_64(0xC1C1), true};
    for (unsigned mode = 0; mode < 4; ++mode) {
        for (int i = 0; i < 20000; ++i) {
            const bool fs = i & 1;
            const uint32_t fcr31 = mode | (fs ? FCR31_FS : 0);
            // CVT.S.D over the single range and beyond.
            {
                // Unbiased exponents from -155 to 144 cover the single normal range, the range
                // where singles go tiny, and the overflow range beyond it.
                const uint64_t a = dgen.make(1023 + int(rng() % 300) - 155, rng() & 1);
                volatile double va = std::bit_cast<double>(a);
                // The host's double-to-float conversion in the chosen mode is the reference, and
                // the toward-zero conversion gives the tininess check.
                const HostResult r = host_eval<float>(int(mode), [&] { return float(va); });
                const HostResult rz = host_eval<float>(1, [&] { return float(va); });
                check_against(expect_from_host(false, mode, fs, r, rz), D, CVT_S, a, 0, fcr31,
                              true);
            }
            // CVT.S.L, CVT.D.L and CVT.S.W over [-2^55, 2^55).
            {
                // The magnitude has its top bit at width - 1 with random bits below, so for width
                // 0 to 55 it is 0 or lies in [2^(width-1), 2^width). Signed, it spans (-2^55,
                // 2^55), which CVT.S.L and CVT.D.L accept.
                const int width = int(rng() % 56);
                const uint64_t mag =
                    width == 0 ? 0 : (rng() >> (64 - width)) | (1ull << (width - 1));
                const int64_t x = (rng() & 1) ? -int64_t(mag) : int64_t(mag);
                volatile int64_t vx = x;
                const HostResult rs = host_eval<float>(int(mode), [&] { return float(vx); });
                const HostResult rd = host_eval<double>(int(mode), [&] { return double(vx); });
                // Integer sources never yield tiny results. A zero value with no flags makes the
                // tininess test in expect_from_host false.
                const HostResult none{0, 0};
                check_against(expect_from_host(false, mode, fs, rs, none), L, CVT_S, uint64_t(x), 0,
                              fcr31, true);
                check_against(expect_from_host(true, mode, fs, rd, none), L, CVT_D, uint64_t(x), 0,
                              fcr31, true);
                // The low 32 bits of x are reused as a W source. A nonzero upper word is placed
                // above it to show that CVT.S.W reads only the low word.
                const int32_t w = int32_t(uint32_t(uint64_t(x)));
                volatile int32_t vw = w;
                const HostResult rw = host_eval<float>(int(mode), [&] { return float(vw); });
                check_against(expect_from_host(false, mode, fs, rw, none), W, CVT_S,
                              0xABCD000000000000ull | uint32_t(w), 0, fcr31, true);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(FpuRounding, IntegerConversionsMatchIeeeRounding) {
    std::mt19937_64 rng(0x1717);
    for (bool dbl : {false, true}) {
        OperandGen gen{std::mt19937_64(dbl ? 0x1818 : 0x1919), dbl};
        const int bias = dbl ? 1023 : 127;
        for (int i = 0; i < 40000; ++i) {
            // Unbiased exponents from -4 to 55 give magnitudes from 1/16 up to about 2^56,
            // crossing both the 2^31 word limit and the 2^53 operand limit.
            const uint64_t a = gen.make(bias + int(rng() % 60) - 4, rng() & 1);
            const double v = widen(a, dbl);
            const unsigned mode = unsigned(rng() % 4);
            const unsigned funct =
                std::array{ROUND_L, TRUNC_L, CEIL_L,  FLOOR_L, ROUND_W,
                           TRUNC_W, CEIL_W,  FLOOR_W, CVT_W,   CVT_L}[rng() % 10];
            // ROUND_L through FLOOR_L (funct 8-11) and CVT_L give 64-bit results; the rest give
            // 32-bit ones.
            const bool is_long = funct < ROUND_W || funct == CVT_L;
            // CVT_W and CVT_L follow FCR31 RM, while the others fix their rounding through funct &
            // 3. For example, CEIL_W = 14 gives 2, which is upward.
            const unsigned rounding = funct == CVT_W || funct == CVT_L ? mode : (funct & 3);
            volatile double vv = v;
            // nearbyint rounds to an integer in the current host mode. Inexactness is then derived
            // below by comparing r with v.
            const double r =
                host_eval<double>(int(rounding), [&] { return std::nearbyint(vv); }).value;
            Expected e;
            // A source of magnitude 2^53 or more raises E even when the rounded value would fit.
            // Otherwise a word result must lie in [-2^31, 2^31) and a long result must have
            // magnitude below 2^53.
            if (std::fabs(v) >= 0x1p53 ||
                (is_long ? std::fabs(r) >= 0x1p53 : r < -0x1p31 || r >= 0x1p31)) {
                e = {true, SENTINEL, CE};
            } else {
                const int64_t n = int64_t(r);
                // A word result is zero-extended into the 64-bit register. For example, -2 becomes
                // 0xFFFFFFFE, as in "cvt.w.s -1.5".
                e = {false, is_long ? uint64_t(n) : uint64_t(uint32_t(uint64_t(n))),
                     r != v ? CI : 0u};
            }
            // FCR31 holds only the mode, with FS and all enables clear, so inexact never raises
            // here.
            check_against(e, dbl ? D : S, funct, a, 0, mode, true);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(FpuFastPath, AgreesWithFullPathOnNormalSingles) {
    std::mt19937_64 rng(0xFA57);
    OperandGen gen{std::mt19937_64(0xFA58), false};
    for (int i = 0; i < 400000; ++i) {
        const unsigned funct = unsigned(rng() % 4);
        // Exponents mostly stay within 30 of the bias, with 1 in 8 drawn from the whole normal
        // range.
        int ea = 127 + int(rng() % 61) - 30;
        if (rng() % 8 == 0) ea = 1 + int(rng() % 254);
        // For MUL, eb starts near 254 - ea so that products fall near 1; the other functs start
        // from ea. The random offset then reaches both ends of the range.
        int eb = funct == MUL ? 254 - ea : ea;
        eb += int(rng() % 61) - 30;
        // Random upper words check that, with FR set, neither path lets the upper half of a single
        // operand affect its result.
        const uint64_t a = gen.make(ea, rng() & 1) | (rng() << 32);
        const uint64_t b = gen.make(eb, rng() & 1) | (rng() << 32);
        // FCR31 bits are random within the mask, including C, FS, cause and flags, but RM is
        // usually nearest. Half the cases clear all enables so that raising and non-raising
        // outcomes are both compared.
        uint32_t fcr31 = uint32_t(rng()) & FCR31_MASK & ~FCR31_RM;
        if (rng() % 16 == 0) fcr31 |= uint32_t(rng() % 4);
        if (rng() % 2) fcr31 &= ~FCR31_ENABLE_MASK;
        Fpu fast, full;
        fast.fpr[FS] = full.fpr[FS] = a;
        fast.fpr[FT] = full.fpr[FT] = b;
        fast.fpr[FD] = full.fpr[FD] = SENTINEL;
        fast.fcr31 = full.fcr31 = fcr31;
        const bool raised_fast = fpu_arith(fast, op(S, funct), true);
        const bool raised_full = fpu_arith_full(full, op(S, funct), true);
        // Both paths must agree on the raise, the destination bits and the whole of FCR31. The
        // first mismatch stops the test with both outcomes printed.
        if (raised_fast != raised_full || fast.fpr[FD] != full.fpr[FD] ||
            fast.fcr31 != full.fcr31) {
            FAIL() << std::hex << "funct " << funct << " a " << a << " b " << b << " fcr31 "
                   << fcr31 << ": fast " << raised_fast << " " << fast.fpr[FD] << " " << fast.fcr31
                   << ", full " << raised_full << " " << full.fpr[FD] << " " << full.fcr31;
        }
    }
}

} // namespace
} // namespace orv
