#pragma once
#include <cstdint>

namespace orv {

// An opaque colour.
struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// From 0xRRGGBB.
constexpr Rgb rgb_hex(uint32_t v) {
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

} // namespace orv
