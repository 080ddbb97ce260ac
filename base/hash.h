#pragma once
// FNV-1a, 64 bits: a small hash that is the same in every process and build, for names that must
// stay stable on disk.

#include <cstdint>
#include <span>
#include <string_view>

namespace orv {

inline uint64_t fnv1a_64(std::span<const uint8_t> bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

inline uint64_t fnv1a_64(std::string_view text) {
    return fnv1a_64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

} // namespace orv
