// The vector unit's reciprocal and inverse square root (VRCP*, VRSQ*) and VMOV.

#include "core/rsp/reciprocal.h"
#include "core/rsp/vu.h"

#include <bit>

namespace orv {
namespace {

// Lanes of vt that the element selector puts into lanes 0 to 7.
constexpr uint8_t ELEMENT_LANES[16][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6},
    {1, 1, 3, 3, 5, 5, 7, 7}, {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5},
    {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7}, {0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
    {7, 7, 7, 7, 7, 7, 7, 7},
};

// 32-bit result of a reciprocal or inverse square root of a signed input.
uint32_t divide(int32_t in, bool sqrt) {
    // Zero gives the largest positive 32-bit result.
    if (in == 0) return 0x7FFFFFFF;
    if (in == -32768) return 0xFFFF0000;
    const uint32_t mask = in < 0 ? 0xFFFFFFFFu : 0u;
    uint32_t d = static_cast<uint32_t>(in) ^ mask;
    // XOR gives -in - 1; subtracting the all-ones mask adds 1 back.
    if (in > -32768) d -= mask; // |in|; below -32768 this stays |in| - 1
    const unsigned shift = static_cast<unsigned>(std::countl_zero(d));
    // Shifts the top set bit to bit 31.
    const uint32_t n = d << shift;
    uint64_t r;
    if (!sqrt) {
        // The nine bits below the leading one select the table entry.
        const uint32_t index = (n >> 22) & 0x1FF;
        r = (uint64_t{0x10000} + RECIPROCAL_TABLE[index]) << 14;
        r >>= 31 - shift;
    } else {
        uint32_t index = (n >> 23) & 0xFF;
        // An even shift selects the table's second half.
        if ((shift & 1) == 0) index += 256;
        r = (uint64_t{0x10000} + INV_SQRT_TABLE[index]) << 14;
        // The square root halves the exponent shift.
        r >>= (31 - shift) >> 1;
    }
    // A negative input gets the ones' complement of the positive result.
    return static_cast<uint32_t>(r) ^ mask;
}

} // namespace

void VectorUnit::reciprocal(uint32_t word) {
    const unsigned funct = word & 0x3F;
    const unsigned vd = (word >> 6) & 31;
    const unsigned de = (word >> 11) & 7;
    const unsigned vt = (word >> 16) & 31;
    const unsigned e = (word >> 21) & 15;

    const auto& src = regs[vt];
    const uint16_t x = src[e & 7];
    const uint16_t t_de = src[ELEMENT_LANES[e][de]];
    for (unsigned i = 0; i < 8; ++i) {
        // The low accumulator halves take the element-selected lanes for every funct, VMOV
        // included.
        acc_low[i] = (acc_low[i] & 0xFFFF0000u) | src[ELEMENT_LANES[e][i]];
    }

    switch (funct) {
    case 0x33: // VMOV
        regs[vd][de] = t_de;
        return;
    case 0x32: // VRCPH
    case 0x36: // VRSQH
        // The H forms only latch the upper input and output the previous result's upper half.
        div_in = x;
        div_in_loaded = true;
        regs[vd][de] = div_out;
        return;
    default: break;
    }

    const bool low_form = funct == 0x31 || funct == 0x35;
    int32_t in;
    // A low form combines with a pending upper half; otherwise x is sign-extended.
    if (low_form && div_in_loaded) {
        in = static_cast<int32_t>((static_cast<uint32_t>(div_in) << 16) | x);
    } else {
        in = static_cast<int16_t>(x);
    }
    // funct 0x34 and 0x35 take the square root.
    const uint32_t r = divide(in, funct >= 0x34);
    div_out = static_cast<uint16_t>(r >> 16);
    // Any non-H computation cancels a pending upper half.
    div_in_loaded = false;
    regs[vd][de] = static_cast<uint16_t>(r);
}

} // namespace orv
