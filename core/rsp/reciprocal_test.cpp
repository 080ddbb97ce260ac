#include "core/rsp/reciprocal.h"
#include "core/rsp/vu.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace orv {
namespace {

constexpr unsigned VRCP = 0x30, VRCPL = 0x31, VRCPH = 0x32, VMOV = 0x33, VRSQ = 0x34, VRSQL = 0x35,
                   VRSQH = 0x36;
constexpr unsigned VD = 4, VT = 7;

constexpr uint32_t vop(unsigned funct, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    return (0x12u << 26) | (1u << 25) | (e << 21) | (vt << 16) | (de << 11) | (vd << 6) | funct;
}

// Runs one operation on source element x (lane 3 of vt, e = 11) into lane 5 of vd.
uint16_t run(VectorUnit& u, unsigned funct, uint16_t x) {
    u.regs[VT][3] = x;
    u.execute(vop(funct, VD, 5, VT, 11));
    return u.regs[VD][5];
}

// 32-bit result of a single or double precision operation through the instructions.
uint32_t result32(bool sqrt, int32_t in, bool wide) {
    VectorUnit u;
    if (wide) run(u, sqrt ? VRSQH : VRCPH, static_cast<uint16_t>(static_cast<uint32_t>(in) >> 16));
    const uint16_t lo = run(u, sqrt ? VRSQL : VRCPL, static_cast<uint16_t>(in));
    return (static_cast<uint32_t>(u.div_out) << 16) | lo;
}

TEST(ReciprocalTables, ListedEntries) {
    const std::array<uint16_t, 4> rcp_head = {0xFFFF, 0xFF00, 65025, 64772};
    const std::array<uint16_t, 4> rcp_tail = {257, 192, 128, 64};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(RECIPROCAL_TABLE[i], rcp_head[i]) << i;
        EXPECT_EQ(RECIPROCAL_TABLE[508 + i], rcp_tail[i]) << 508 + i;
    }
    EXPECT_EQ(INV_SQRT_TABLE[0], 0xFFFF);
    EXPECT_EQ(INV_SQRT_TABLE[255], 27236);
    EXPECT_EQ(INV_SQRT_TABLE[256], 27145);
    EXPECT_EQ(INV_SQRT_TABLE[511], 64);
}

TEST(ReciprocalTables, EntriesApproximateTheFunction) {
    // 1 + entry / 65536 is 2 / m for the reciprocal (m = 1 + i / 512) and the inverse square
    // root of the normalised mantissa for the other table, both to within one table step.
    for (unsigned i = 1; i < 512; ++i) {
        const double want = 2.0 / (1.0 + i / 512.0);
        EXPECT_NEAR(1.0 + RECIPROCAL_TABLE[i] / 65536.0, want, 1.0 / 65536) << i;
        EXPECT_LT(RECIPROCAL_TABLE[i], RECIPROCAL_TABLE[i - 1]) << i;
    }
    for (unsigned k = 1; k < 256; ++k) {
        const double odd = 2.0 / std::sqrt((256.0 + k) / 256.0);
        const double even = 2.0 / std::sqrt((512.0 + 2 * k) / 256.0);
        EXPECT_NEAR(1.0 + INV_SQRT_TABLE[k] / 65536.0, odd, 1.0 / 65536) << k;
        EXPECT_NEAR(1.0 + INV_SQRT_TABLE[256 + k] / 65536.0, even, 1.0 / 65536) << k;
    }
}

struct Single {
    unsigned funct;
    uint16_t x;
    uint16_t lane, div_out;
};

TEST(Reciprocal, SinglePrecisionResults) {
    const Single cases[] = {
        {VRCP, 0x0000, 0xFFFF, 0x7FFF},  {VRSQ, 0x0000, 0xFFFF, 0x7FFF},
        {VRCP, 0x8000, 0x0000, 0xFFFF},  {VRSQ, 0x8000, 0x0000, 0xFFFF},
        {VRCP, 1, 0xC000, 0x7FFF},       {VRCP, 2, 0xE000, 0x3FFF},
        {VRCP, 3, 0xA000, 0x2AAA},       {VRCP, 0xFFFF, 0x3FFF, 0x8000},
        {VRSQ, 1, 0xC000, 0x7FFF},       {VRSQ, 4, 0xE000, 0x3FFF},
        {VRSQ, 2, 0x4000, 0x5A82},       {VRSQ, 0xFFFC, 0x1FFF, 0xC000},
        {VRCPL, 3, 0xA000, 0x2AAA},      {VRSQL, 2, 0x4000, 0x5A82},
        {VRCPL, 0xFFFF, 0x3FFF, 0x8000}, // no pending upper half: sign-extended
    };
    for (const Single& c : cases) {
        VectorUnit u;
        u.div_in = 0x1234; // not pending, so never used
        u.regs[VD].fill(0xBEEF);
        EXPECT_EQ(run(u, c.funct, c.x), c.lane) << std::hex << c.funct << " of " << c.x;
        EXPECT_EQ(u.div_out, c.div_out) << std::hex << c.funct << " of " << c.x;
        EXPECT_FALSE(u.div_in_loaded);
        for (unsigned i = 0; i < 8; ++i) {
            if (i != 5) {
                EXPECT_EQ(u.regs[VD][i], 0xBEEF) << "lane " << i;
            }
        }
    }
}

struct Double {
    unsigned high_funct;
    uint16_t high;
    unsigned low_funct;
    uint16_t low;
    uint16_t lane, div_out;
};

TEST(Reciprocal, DoublePrecisionSequence) {
    const Double cases[] = {
        {VRCPH, 0x0001, VRCPL, 0x0000, 0x7FFF, 0x0000}, // 1 / 65536
        {VRCPH, 0x0001, VRSQL, 0x0000, 0xFFC0, 0x007F}, // 1 / sqrt(65536)
        {VRSQH, 0x0001, VRCPL, 0x0000, 0x7FFF, 0x0000}, // the H forms share one input
        {VRCPH, 0xFFFF, VRCPL, 0x8000, 0x0000, 0xFFFF}, // exactly -32768
        {VRCPH, 0xFFFF, VRCPL, 0x0000, 0x7FDF, 0xFFFF}, // -65536, normalised from 65535
    };
    for (const Double& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.high << ':' << c.low);
        VectorUnit u;
        u.div_out = 0x5555;
        EXPECT_EQ(run(u, c.high_funct, c.high), 0x5555); // the previous upper half comes out
        EXPECT_TRUE(u.div_in_loaded);
        EXPECT_EQ(u.div_in, c.high);
        EXPECT_EQ(run(u, c.low_funct, c.low), c.lane);
        EXPECT_EQ(u.div_out, c.div_out);
        EXPECT_FALSE(u.div_in_loaded);
        // A further H form reads the upper half of the result.
        EXPECT_EQ(run(u, VRCPH, 0), c.div_out);
    }
}

TEST(Reciprocal, SingleOperationBetweenHalvesCancelsThePendingInput) {
    VectorUnit u;
    run(u, VRCPH, 0x0001);
    run(u, VRCP, 2);
    EXPECT_FALSE(u.div_in_loaded);
    EXPECT_EQ(run(u, VRCPL, 3), 0xA000); // 3, not 0x10003
    EXPECT_EQ(u.div_out, 0x2AAA);

    // VMOV and other operations leave a pending input alone.
    run(u, VRSQH, 0x0001);
    u.execute(vop(VMOV, 1, 0, 2, 0));
    u.execute((0x12u << 26) | (1u << 25) | (3u << 16) | (2u << 11) | (1u << 6) | 0x10); // VADD
    EXPECT_TRUE(u.div_in_loaded);
    EXPECT_EQ(run(u, VRSQL, 0), 0xFFC0);
}

TEST(Reciprocal, NegativeInputsGiveTheOnesComplement) {
    // Every 16-bit input: -x gives NOT of the result for x. Below -32768 (double precision)
    // the magnitude is normalised one less.
    for (bool sqrt : {false, true}) {
        for (int32_t x = 1; x <= 32767; ++x) {
            ASSERT_EQ(result32(sqrt, -x, false), ~result32(sqrt, x, false)) << x;
        }
        std::mt19937 rng(31);
        for (int n = 0; n < 2000; ++n) {
            const int32_t x = static_cast<int32_t>((rng() & 0x7FFFFFFF) | 0x8000);
            ASSERT_EQ(result32(sqrt, -x, true), ~result32(sqrt, x - 1, true)) << x;
        }
    }
}

TEST(Reciprocal, ResultsApproximateTheFunction) {
    // For positive inputs the 32-bit result is 2^31 / I or 2^31 / sqrt(I) to table precision.
    std::mt19937 rng(5);
    for (int n = 0; n < 20000; ++n) {
        const bool wide = n & 1;
        const int32_t in = wide ? static_cast<int32_t>(rng() & 0x7FFFFFFF) | 1
                                : static_cast<int32_t>(rng() % 32767) + 1;
        const double rcp = 2147483648.0 / in;
        const double rsq = 2147483648.0 / std::sqrt(static_cast<double>(in));
        EXPECT_NEAR(result32(false, in, wide), rcp, rcp / 256 + 1) << in;
        EXPECT_NEAR(result32(true, in, wide), rsq, rsq / 256 + 1) << in;
    }
}

TEST(Reciprocal, ElementSourceAndAccumulator) {
    VectorUnit u;
    for (uint16_t i = 0; i < 8; ++i) u.regs[VT][i] = static_cast<uint16_t>(0x10 * (i + 1));
    u.regs[VT][2] = 2; // the source element for e = 2 and e = 10
    for (unsigned i = 0; i < 8; ++i) u.acc_low[i] = 0xABCD0000u | i;
    u.regs[VD].fill(0x7777);

    u.execute(vop(VRCP, VD, 6, VT, 10));
    EXPECT_EQ(u.regs[VD][6], 0xE000);
    for (unsigned i = 0; i < 8; ++i) {
        if (i != 6) {
            EXPECT_EQ(u.regs[VD][i], 0x7777) << i;
        }
        EXPECT_EQ(u.acc_low[i], 0xABCD0002u) << i; // broadcast of lane 2
    }

    u.execute(vop(VRCP, VD, 1, VT, 2));
    EXPECT_EQ(u.regs[VD][1], 0xE000);
    const std::array<uint16_t, 8> pairs = {0x10, 0x10, 2, 2, 0x50, 0x50, 0x70, 0x70};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(u.acc_low[i], 0xABCD0000u | pairs[i]) << i;
}

TEST(Reciprocal, VmovCopiesTheSelectedLane) {
    VectorUnit u;
    for (uint16_t i = 0; i < 8; ++i) u.regs[VT][i] = static_cast<uint16_t>(0x100 + i);
    u.regs[VD].fill(0x7777);
    for (unsigned i = 0; i < 8; ++i) u.acc_low[i] = 0x12340000u;
    u.div_out = 0x4321;
    u.execute(vop(VMOV, VD, 2, VT, 5));
    const std::array<uint16_t, 8> want = {0x7777, 0x7777, 0x101,  0x7777,
                                          0x7777, 0x7777, 0x7777, 0x7777};
    EXPECT_EQ(u.regs[VD], want);
    const std::array<uint16_t, 8> acc = {0x101, 0x101, 0x101, 0x101, 0x105, 0x105, 0x105, 0x105};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(u.acc_low[i], 0x12340000u | acc[i]) << i;
    EXPECT_EQ(u.div_out, 0x4321);
    EXPECT_FALSE(u.div_in_loaded);

    // vd = vt: the lane is read before the write.
    u.execute(vop(VMOV, VT, 0, VT, 15));
    EXPECT_EQ(u.regs[VT][0], 0x107);
}

} // namespace
} // namespace orv
