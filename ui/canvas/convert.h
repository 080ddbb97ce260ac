#pragma once
// Float-to-integer conversions that saturate instead of overflowing.

#include <cmath>
#include <cstdint>

namespace orv {

// Truncates toward zero; NaN gives 0, values beyond the range give its ends.
inline int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// Rounds half away from zero, then saturates.
inline int32_t round_i32(double v) {
    return saturate_i32(std::round(v));
}

} // namespace orv
