#pragma once
// Big-endian loads and stores on the console's byte arrays.

#include <cstdint>
#include <cstring>

namespace orv {

inline uint32_t load_be32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}

inline uint64_t load_be64(const uint8_t* p) {
    uint64_t d;
    std::memcpy(&d, p, 8);
    return __builtin_bswap64(d);
}

inline void store_be32(uint8_t* p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void store_be64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

} // namespace orv
