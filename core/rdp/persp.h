#pragma once
// The perspective divide: S or T (shifted into place) over W, truncated toward zero and clamped to
// s16, from one reciprocal of W shared by both coordinates. Wherever the result is not clamped the
// double quotient lies within 2^-36 of the true one (three roundings of 2^-53 each, |q| < 2^16), so
// its truncation is already exact unless it lies within that distance of an integer; only then
// does one exact correction step in 128-bit integers settle the bits of a 64-bit integer division.

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv {

__extension__ typedef __int128 RdpInt128;

struct PerspRecip {
    int64_t w = 1; // at least 1
    double inv = 1.0;
};

inline PerspRecip persp_recip(int64_t w) {
    return PerspRecip{w, 1.0 / double(w)};
}

// The exact quotient from the estimate qi, for w >= 1: rare, kept out of line.
[[gnu::noinline]] inline int32_t persp_correct(int64_t n, int64_t w, int64_t qi) {
    const RdpInt128 rem = RdpInt128(n) - RdpInt128(qi) * w;
    if (n >= 0) {
        if (rem < 0)
            --qi;
        else if (rem >= w)
            ++qi;
    } else {
        if (rem > 0)
            ++qi;
        else if (rem <= -RdpInt128(w))
            --qi;
    }
    return int32_t(std::clamp<int64_t>(qi, -0x8000, 0x7FFF));
}

// How close to an integer the double quotient may lie before its truncation needs the check.
constexpr double kPerspMargin = 1.0 / (uint64_t(1) << 30);

// clamp(n / w, -0x8000, 0x7FFF) with C++ integer division, for w >= 1.
[[gnu::always_inline]] inline int32_t persp_divide(int64_t n, const PerspRecip& r) {
    const double q = double(n) * r.inv;
    if (q >= 32770.0) return 0x7FFF;
    if (q <= -32771.0) return -0x8000;
    const int32_t qi = int32_t(q);
    const double f = q - double(qi); // exact: the fraction, with q's sign
    const double af = f < 0 ? -f : f;
    if (af > kPerspMargin && af < 1.0 - kPerspMargin) [[likely]]
        return std::clamp<int32_t>(qi, -0x8000, 0x7FFF);
    return persp_correct(n, r.w, qi);
}

struct PerspPair {
    int32_t s = 0, t = 0;
};

// persp_divide of S and T by one W, both in the two lanes of one vector.
[[gnu::always_inline]] inline PerspPair persp_divide2(int64_t ns, int64_t nt, const PerspRecip& r) {
#if defined(__SSE2__)
    const __m128d q = _mm_mul_pd(_mm_set_pd(double(nt), double(ns)), _mm_set1_pd(r.inv));
    const __m128d top = _mm_set1_pd(32770.0), bottom = _mm_set1_pd(-32771.0);
    const __m128d clamped = _mm_or_pd(_mm_cmpge_pd(q, top), _mm_cmple_pd(q, bottom));
    const __m128d qc = _mm_min_pd(_mm_max_pd(q, bottom), top);
    const __m128i qi = _mm_cvttpd_epi32(qc);
    const __m128d af = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_sub_pd(qc, _mm_cvtepi32_pd(qi)));
    const __m128d exact = _mm_and_pd(_mm_cmpgt_pd(af, _mm_set1_pd(kPerspMargin)),
                                     _mm_cmplt_pd(af, _mm_set1_pd(1.0 - kPerspMargin)));
    if (_mm_movemask_pd(_mm_or_pd(exact, clamped)) == 3) [[likely]] {
        // Saturating to 16 bits is the clamp to -0x8000..0x7FFF.
        const __m128i v = _mm_packs_epi32(qi, qi);
        const uint32_t both = uint32_t(_mm_cvtsi128_si32(v));
        return PerspPair{int32_t(int16_t(both)), int32_t(int16_t(both >> 16))};
    }
#endif
    return PerspPair{persp_divide(ns, r), persp_divide(nt, r)};
}

} // namespace orv
