#pragma once
// The perspective divide: S or T (shifted into place) over W, truncated toward zero and clamped to
// s16, from one reciprocal of W shared by both coordinates. The double quotient is within a tiny
// fraction of the true one wherever the result is not clamped, so one exact correction step in
// 128-bit integers gives the same bits as a 64-bit integer division.

#include <algorithm>
#include <cstdint>

namespace orv {

__extension__ typedef __int128 RdpInt128;

struct PerspRecip {
    int64_t w = 1; // at least 1
    double inv = 1.0;
};

inline PerspRecip persp_recip(int64_t w) {
    return PerspRecip{w, 1.0 / double(w)};
}

// clamp(n / w, -0x8000, 0x7FFF) with C++ integer division, for w >= 1.
[[gnu::always_inline]] inline int32_t persp_divide(int64_t n, const PerspRecip& r) {
    const double q = double(n) * r.inv;
    if (q >= 32770.0) return 0x7FFF;
    if (q <= -32771.0) return -0x8000;
    int64_t qi = int64_t(q);
    const RdpInt128 rem = RdpInt128(n) - RdpInt128(qi) * r.w;
    if (n >= 0) {
        if (rem < 0)
            --qi;
        else if (rem >= r.w)
            ++qi;
    } else {
        if (rem > 0)
            ++qi;
        else if (rem <= -RdpInt128(r.w))
            --qi;
    }
    return int32_t(std::clamp<int64_t>(qi, -0x8000, 0x7FFF));
}

} // namespace orv
