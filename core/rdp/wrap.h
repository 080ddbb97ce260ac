#pragma once
// Two's-complement arithmetic that wraps like the RDP's registers instead of overflowing:
// 64-bit (wadd, ...) and 32-bit (wadd32, ...) under distinct names, so that mixed operands never
// pick a width silently.

#include <cstdint>

namespace orv {

inline int64_t wadd(int64_t a, int64_t b) {
    return int64_t(uint64_t(a) + uint64_t(b));
}
inline int64_t wsub(int64_t a, int64_t b) {
    return int64_t(uint64_t(a) - uint64_t(b));
}
inline int64_t wmul(int64_t a, int64_t b) {
    return int64_t(uint64_t(a) * uint64_t(b));
}
inline int64_t wshl(int64_t a, unsigned n) {
    return int64_t(uint64_t(a) << (n & 63));
}

inline int32_t wadd32(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t wsub32(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t wmul32(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) * uint32_t(b));
}
inline int32_t wshl32(int32_t a, unsigned n) {
    return int32_t(uint32_t(a) << (n & 31));
}

} // namespace orv
