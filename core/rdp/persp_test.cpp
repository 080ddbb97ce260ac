#include "core/rdp/persp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace orv {
namespace {

// The divide as two 64-bit integer divisions compute it.
int32_t divided(int64_t n, int64_t w) {
    return int32_t(std::clamp<int64_t>(n / w, -0x8000, 0x7FFF));
}

// Each divide alone and in the lanes of the pair divide, beside a numerator of the other kind
// (clamped, zero, or an exact multiple, which takes the correction).
void expect_same(int64_t n, int64_t w) {
    const PerspRecip r = persp_recip(w);
    const int32_t want = divided(n, w);
    ASSERT_EQ(persp_divide(n, r), want) << "n " << n << " w " << w;
    for (int64_t other : {int64_t(0), int64_t(-1) - n / 3, n / 7 * 5}) {
        const PerspPair p = persp_divide2(n, other, r), q = persp_divide2(other, n, r);
        ASSERT_EQ(p.s, want) << "n " << n << " w " << w << " beside " << other;
        ASSERT_EQ(q.t, want) << "n " << n << " w " << w << " beside " << other;
        ASSERT_EQ(p.t, divided(other, w)) << "n " << other << " w " << w;
    }
}

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(RdpPerspDivide, BoundariesMatchIntegerDivision) {
    // Numerators one below, at and one above every multiple of W near the clamp limits and zero.
    const int64_t ws[] = {1,
                          2,
                          3,
                          7,
                          0x7FFF,
                          0x8000,
                          0x10001,
                          int64_t(1) << 31,
                          (int64_t(1) << 53) + 1,
                          (int64_t(1) << 62) - 1,
                          kMax};
    const int64_t ks[] = {-32771, -32770, -32769, -32768, -32767, -2,    -1,   0,
                          1,      2,      32766,  32767,  32768,  32769, 32770};
    for (int64_t w : ws) {
        for (int64_t k : ks) {
            for (int64_t d : {-1, 0, 1}) {
                const RdpInt128 n = RdpInt128(k) * w + d;
                if (n < kMin || n > kMax) continue;
                expect_same(int64_t(n), w);
            }
        }
        for (int64_t n : {kMin, kMin + 1, kMax, kMax - 1, int64_t(0)}) expect_same(n, w);
    }
}

TEST(RdpPerspDivide, SeededSetMatchesIntegerDivision) {
    // Three draws per case: one near a multiple of W inside the unclamped range (where the bits
    // matter), one of raw 64-bit values of any magnitude, one at the fast path's margin.
    std::mt19937_64 rng(0x0A11CE5EEDull);
    for (int i = 0; i < 2'000'000; ++i) {
        const uint64_t raw = rng();
        const int64_t w = std::max<int64_t>(int64_t(raw >> (rng() % 64)), 1);
        const int64_t q = int64_t(rng() % 70000) - 35000;
        const RdpInt128 r = RdpInt128(int64_t(rng() >> 1)) % w * ((rng() & 1) ? 1 : -1);
        const RdpInt128 n = RdpInt128(q) * w + r;
        if (n >= kMin && n <= kMax) expect_same(int64_t(n), w);
        expect_same(int64_t(rng()) >> (rng() % 64), w);
        // A remainder near the distance from an integer below which the quotient is checked.
        const RdpInt128 edge = RdpInt128(w >> 30) + int64_t(rng() % 5) - 2;
        const RdpInt128 ne = RdpInt128(q) * w + ((rng() & 1) ? edge : w - edge);
        if (ne >= kMin && ne <= kMax) expect_same(int64_t(ne), w);
    }
}

} // namespace
} // namespace orv
