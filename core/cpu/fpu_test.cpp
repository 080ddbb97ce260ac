#include "core/cpu/fpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orv {
namespace {

constexpr unsigned S = 16, D = 17, W = 20, L = 21;
constexpr unsigned ADD = 0, SUB = 1, MUL = 2, DIV = 3, SQRT = 4, ABS = 5, MOV = 6, NEG = 7;
constexpr unsigned ROUND_L = 8, TRUNC_L = 9, CEIL_L = 10, FLOOR_L = 11;
constexpr unsigned ROUND_W = 12, TRUNC_W = 13, CEIL_W = 14, FLOOR_W = 15;
constexpr unsigned CVT_S = 32, CVT_D = 33, CVT_W = 36, CVT_L = 37, C_COND = 48;

constexpr unsigned FS = 2, FT = 4, FD = 6;
constexpr uint64_t SENTINEL = 0xDEADBEEFCAFEF00Dull;

constexpr uint32_t op(unsigned fmt, unsigned funct, unsigned fd = FD, unsigned fs = FS,
                      unsigned ft = FT) {
    return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}

uint64_t sb(float f) {
    return std::bit_cast<uint32_t>(f);
}
uint64_t db(double d) {
    return std::bit_cast<uint64_t>(d);
}

constexpr uint64_t NAN_S = 0x7FBFFFFF, NAN_D = 0x7FF7FFFFFFFFFFFFull;
constexpr uint64_t SNAN_S = 0x7FC00000, QNAN_S = 0x7F800001;
constexpr uint64_t SNAN_D = 0x7FF8000000000000ull, QNAN_D = 0x7FF0000000000001ull;
constexpr uint64_t DENORM_S = 0x00000001, DENORM_D = 0x0000000000000001ull;
constexpr uint64_t MAX_S = 0x7F7FFFFF, MAX_D = 0x7FEFFFFFFFFFFFFFull;

constexpr uint32_t CI = FCR31_CAUSE_I, CU = FCR31_CAUSE_U, CO = FCR31_CAUSE_O, CZ = FCR31_CAUSE_Z,
                   CV = FCR31_CAUSE_V, CE = FCR31_CAUSE_E;
constexpr uint32_t FI = FCR31_FLAG_I, FU = FCR31_FLAG_U, FO = FCR31_FLAG_O, FZ = FCR31_FLAG_Z,
                   FV = FCR31_FLAG_V;
constexpr uint32_t EI = FCR31_ENABLE_I, EU = FCR31_ENABLE_U, EO = FCR31_ENABLE_O,
                   EV = FCR31_ENABLE_V;

struct Case {
    const char* name;
    unsigned fmt, funct;
    uint64_t a, b;   // fs and ft
    uint32_t fcr31;  // before
    bool raises;     // FloatingPoint exception expected
    uint64_t result; // fd after (SENTINEL: unchanged)
    uint32_t fcr31_after;
};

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
    run_cases(cases);
}

TEST(FpuArith, Conversions) {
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
    struct Cmp {
        unsigned fmt, cond;
        uint64_t a, b;
        uint32_t fcr31;
        bool raises, c, v;
    };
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
        for (uint32_t old_c : {0u, FCR31_C}) {
            Fpu f;
            f.fpr[FS] = c.a;
            f.fpr[FT] = c.b;
            f.fcr31 = c.fcr31 | old_c | CI;
            EXPECT_EQ(fpu_arith(f, op(c.fmt, C_COND | c.cond), true), c.raises);
            const bool c_after = (f.fcr31 & FCR31_C) != 0;
            EXPECT_EQ(c_after, c.raises ? old_c != 0 : c.c);
            EXPECT_EQ(f.fcr31 & FCR31_CAUSE_MASK, c.v || c.raises ? CV : 0u);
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
    EXPECT_FALSE(fpu_arith(f, op(D, ADD, 7, 3, 5), false));
    EXPECT_EQ(f.fpr[7], db(3.5));
    EXPECT_FALSE(fpu_arith(f, op(D, ADD, 7, 3, 5), true));
    EXPECT_EQ(f.fpr[7], db(102));
    f.fpr[3] = 0xFFFFFFFF00000000ull | sb(4); // singles in the low word of an odd register
    EXPECT_FALSE(fpu_arith(f, op(S, MOV, 9, 3, 0), false));
    EXPECT_EQ(f.fpr[9], db(1.5));
    EXPECT_FALSE(fpu_arith(f, op(S, MUL, 9, 2, 3), true));
    EXPECT_EQ(f.fpr[9], sb(0) /* low word of 1.5 as a double */);
    f.fpr[2] = sb(0.5f);
    EXPECT_FALSE(fpu_arith(f, op(S, MUL, 9, 3, 3), false));
    EXPECT_EQ(f.fpr[9], sb(2));
}

TEST(FpuRegisters, WordAndDoublewordViews) {
    Fpu f;
    f.fpr[2] = 0x1111111122222222ull;
    f.fpr[3] = 0x3333333344444444ull;
    EXPECT_EQ(f.read_word(2, false), 0x22222222u);
    EXPECT_EQ(f.read_word(3, false), 0x11111111u);
    EXPECT_EQ(f.read_word(3, true), 0x44444444u);
    f.write_word(3, 0xAAAAAAAA, false); // high half of fpr[2]
    EXPECT_EQ(f.fpr[2], 0xAAAAAAAA22222222ull);
    EXPECT_EQ(f.fpr[3], 0x3333333344444444ull);
    f.write_word(2, 0xBBBBBBBB, false);
    EXPECT_EQ(f.fpr[2], 0xAAAAAAAABBBBBBBBull);
    f.write_word(3, 0xCCCCCCCC, true); // low half, upper kept
    EXPECT_EQ(f.fpr[3], 0x33333333CCCCCCCCull);
    EXPECT_EQ(f.dword(3, false), 0xAAAAAAAABBBBBBBBull);
    EXPECT_EQ(f.dword(3, true), 0x33333333CCCCCCCCull);
    f.dword(5, false) = 7;
    EXPECT_EQ(f.fpr[4], 7u);
    EXPECT_EQ(f.fpr[5], 0u);
}

TEST(FpuControl, Fcr31WritesAndReservedEncodings) {
    Fpu f;
    EXPECT_FALSE(fpu_write_fcr31(f, 0xFFFFFFFFFFFC0FFFull));
    EXPECT_EQ(f.fcr31, 0x01800FFFu);
    EXPECT_TRUE(fpu_write_fcr31(f, CV | EV));
    EXPECT_EQ(f.fcr31, CV | EV);
    EXPECT_FALSE(fpu_write_fcr31(f, CV | EO | EI | FV));
    EXPECT_TRUE(fpu_write_fcr31(f, CE));
    EXPECT_TRUE(fpu_write_fcr31(f, CI | EI));
    EXPECT_FALSE(fpu_write_fcr31(f, 0x3F000ull << 32)); // only the low word counts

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
    EXPECT_EQ(fpu_extra_cycles(f, op(D, MUL, 0, 3, 5), false), 6u);
    EXPECT_EQ(fpu_extra_cycles(f, op(D, MUL, 0, 3, 5), true), 0u);
}

} // namespace
} // namespace orv
