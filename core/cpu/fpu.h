#pragma once
// The VR4300's coprocessor 1 registers.

#include <array>
#include <cstdint>

namespace orv {

// FCR31 fields.
constexpr uint32_t FCR31_RM = 0x3;
constexpr uint32_t FCR31_FLAGS_SHIFT = 2, FCR31_ENABLES_SHIFT = 7, FCR31_CAUSE_SHIFT = 12;
constexpr uint32_t FCR31_C = 1u << 23;
constexpr uint32_t FCR31_FS = 1u << 24;
constexpr uint32_t FCR31_MASK = 0x0183FFFF;

struct Fpu {
    std::array<uint64_t, 32> fpr{};
    uint32_t fcr31 = 0;
};

} // namespace orv
