#pragma once
// The reciprocal unit's lookup ROMs: 512 fractions each, with an implicit leading 0x10000.

#include <array>
#include <cstdint>

namespace orv {

namespace detail {

constexpr uint64_t isqrt64(uint64_t n) {
    uint64_t lo = 0, hi = uint64_t{1} << 32; // invariant: lo*lo <= n < hi*hi
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (mid * mid <= n)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

constexpr std::array<uint16_t, 512> make_reciprocal_table() {
    std::array<uint16_t, 512> t{};
    for (uint64_t i = 0; i < 512; ++i) {
        const uint64_t v = (((uint64_t{1} << 34) / (512 + i)) + 1) / 256 - 0x10000;
        t[i] = v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v);
    }
    return t;
}

// Entry for mantissa a: b is the largest integer with a * b^2 < 2^44.
constexpr uint16_t inv_sqrt_entry(uint64_t a) {
    const uint64_t b = isqrt64(((uint64_t{1} << 44) - 1) / a);
    const uint64_t v = (b >> 1) - 0x10000;
    return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v);
}

// First half: odd normalisation shifts (a = 256..511); second half: even shifts (a = 512..1022).
constexpr std::array<uint16_t, 512> make_inv_sqrt_table() {
    std::array<uint16_t, 512> t{};
    for (uint64_t k = 0; k < 256; ++k) {
        t[k] = inv_sqrt_entry(256 + k);
        t[256 + k] = inv_sqrt_entry(512 + 2 * k);
    }
    return t;
}

} // namespace detail

inline constexpr std::array<uint16_t, 512> RECIPROCAL_TABLE = detail::make_reciprocal_table();
inline constexpr std::array<uint16_t, 512> INV_SQRT_TABLE = detail::make_inv_sqrt_table();

} // namespace orv
