// Vector loads and stores (LWC2, SWC2): every form between DMEM and the vector registers.
//
// Registers are seen as 16 big-endian bytes: byte 2i is the high byte of lane i, byte 2i + 1 its
// low byte. Every DMEM byte address wraps at 4096 on its own. The packed, halved, fourth, wrapped
// and transposed forms address a 16-byte window that starts at the 8-byte boundary below the
// address and wraps inside itself.

#include "core/rsp/vu.h"

#include <array>
#include <cstdint>

namespace orv {

namespace {

// The four lanes that SFV stores, by element; 0 for the elements that store zeros.
constexpr std::array<std::array<uint8_t, 16>, 4> SFV_LANES = {{
    {0, 6, 0, 0, 1, 7, 0, 0, 4, 0, 0, 3, 5, 0, 0, 0},
    {1, 7, 0, 0, 2, 4, 0, 0, 5, 0, 0, 0, 6, 0, 0, 1},
    {2, 4, 0, 0, 3, 5, 0, 0, 6, 0, 0, 1, 7, 0, 0, 2},
    {3, 5, 0, 0, 0, 6, 0, 0, 7, 0, 0, 2, 4, 0, 0, 3},
}};

// Elements for which SFV stores lanes (the others store zeros).
constexpr uint16_t SFV_ELEMENTS = (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5) | (1u << 8) |
                                  (1u << 11) | (1u << 12) | (1u << 15);

using VReg = std::array<uint16_t, 8>;

inline uint8_t get_byte(const VReg& v, uint32_t b) {
    const uint16_t lane = v[(b >> 1) & 7];
    return static_cast<uint8_t>((b & 1) ? lane : lane >> 8);
}

inline void set_byte(VReg& v, uint32_t b, uint8_t value) {
    uint16_t& lane = v[(b >> 1) & 7];
    if (b & 1) {
        lane = static_cast<uint16_t>((lane & 0xFF00) | value);
    } else {
        lane = static_cast<uint16_t>((lane & 0x00FF) | (value << 8));
    }
}

// The decoded fields and address of one LWC2 or SWC2 word.
struct Access {
    uint32_t vt;
    uint32_t op;
    uint32_t e;
    uint32_t a;  // full address, before wrapping
    uint32_t b8; // start of the 16-byte window: the 8-byte group below the address

    // A byte of the window, wrapping inside it.
    uint32_t window(uint32_t x) const { return (b8 + (x & 15)) & 0xFFF; }
};

// Address scale (log2) by form.
constexpr std::array<uint8_t, 12> SCALE_SHIFT = {0, 1, 2, 3, 4, 4, 3, 3, 4, 4, 4, 4};

inline Access decode(uint32_t word, uint32_t base) {
    Access x{};
    x.vt = (word >> 16) & 31;
    x.op = (word >> 11) & 31;
    x.e = (word >> 7) & 15;
    // Signed 7-bit offset, scaled by the form's access size.
    const uint32_t offset = (word & 0x40) ? ((word & 0x7F) | 0xFFFFFF80u) : (word & 0x7F);
    const uint32_t shift = x.op < SCALE_SHIFT.size() ? SCALE_SHIFT[x.op] : 0;
    x.a = base + (offset << shift);
    x.b8 = x.a & 0xFF8;
    return x;
}

} // namespace

void VectorUnit::load(const uint8_t* dmem, uint32_t word, uint32_t base) {
    const Access x = decode(word, base);
    VReg& v = regs[x.vt];
    const uint32_t a = x.a;
    const uint32_t e = x.e;
    const uint32_t q = a & 15;
    const uint32_t r = a & 7;

    switch (x.op) {
    case 0:   // LBV
    case 1:   // LSV
    case 2:   // LLV
    case 3:   // LDV
    case 4: { // LQV: up to the end of the 16-byte block
        const uint32_t n = x.op == 4 ? 16 - q : 1u << x.op;
        for (uint32_t k = 0; k < n && e + k <= 15; k++) set_byte(v, e + k, dmem[(a + k) & 0xFFF]);
        break;
    }
    case 5: // LRV: the start of the block up to a - 1, at the end of the register
        if (q == 0) break;
        for (uint32_t j = 16 - q; j < 16 && e + j <= 15; j++) {
            set_byte(v, e + j, dmem[(a - q + (j - (16 - q))) & 0xFFF]);
        }
        break;
    case 6: // LPV
        for (uint32_t k = 0; k < 8; k++) {
            v[k] = static_cast<uint16_t>(dmem[x.window(r - e + k)] << 8);
        }
        break;
    case 7: // LUV
        for (uint32_t k = 0; k < 8; k++) {
            v[k] = static_cast<uint16_t>(dmem[x.window(r - e + k)] << 7);
        }
        break;
    case 8: // LHV
        for (uint32_t k = 0; k < 8; k++) {
            v[k] = static_cast<uint16_t>(dmem[x.window(r - e + 2 * k)] << 7);
        }
        break;
    case 9: { // LFV: every fourth byte, into at most 8 bytes of the register
        const uint32_t i = r - e;
        VReg t{};
        t[0] = t[6] = static_cast<uint16_t>(dmem[x.window(i)] << 7);
        t[1] = t[7] = static_cast<uint16_t>(dmem[x.window(i + 4)] << 7);
        t[2] = t[4] = static_cast<uint16_t>(dmem[x.window(i + 8)] << 7);
        t[3] = t[5] = static_cast<uint16_t>(dmem[x.window(i + 12)] << 7);
        const uint32_t last = (e < 8 ? e : 8) + 7;
        for (uint32_t b = e; b <= last; b++) set_byte(v, b, get_byte(t, b));
        break;
    }
    case 11: { // LTV: one lane into each register of the group of eight
        const uint32_t p = e + (a & 8);
        const uint32_t g = x.vt & 0x18;
        for (uint32_t k = 0; k < 8; k++) {
            VReg& dst = regs[g + (((e >> 1) + k) & 7)];
            dst[k] = static_cast<uint16_t>((dmem[x.window(p + 2 * k)] << 8) |
                                           dmem[x.window(p + 2 * k + 1)]);
        }
        break;
    }
    default: // LWV and ops 12 to 31 do nothing
        break;
    }
}

void VectorUnit::store(uint8_t* dmem, uint32_t word, uint32_t base) const {
    const Access x = decode(word, base);
    const VReg& v = regs[x.vt];
    const uint32_t a = x.a;
    const uint32_t e = x.e;
    const uint32_t q = a & 15;
    const uint32_t r = a & 7;

    switch (x.op) {
    case 0:   // SBV
    case 1:   // SSV
    case 2:   // SLV
    case 3:   // SDV
    case 4: { // SQV: up to the end of the 16-byte block; the register wraps
        const uint32_t n = x.op == 4 ? 16 - q : 1u << x.op;
        for (uint32_t k = 0; k < n; k++) dmem[(a + k) & 0xFFF] = get_byte(v, (e + k) & 15);
        break;
    }
    case 5: // SRV: the block's start up to a - 1
        for (uint32_t j = 0; j < q; j++) {
            dmem[(a - q + j) & 0xFFF] = get_byte(v, (e + 16 - q + j) & 15);
        }
        break;
    case 6:   // SPV
    case 7: { // SUV
        const uint32_t low_shift = x.op == 6 ? 8 : 7;
        const uint32_t high_shift = x.op == 6 ? 7 : 8;
        for (uint32_t k = 0; k < 8; k++) {
            const uint32_t j = (e + k) & 15;
            const uint32_t lane = v[j & 7];
            dmem[(a + k) & 0xFFF] = static_cast<uint8_t>(lane >> (j < 8 ? low_shift : high_shift));
        }
        break;
    }
    case 8: // SHV
        for (uint32_t k = 0; k < 8; k++) {
            const uint32_t h = get_byte(v, (e + 2 * k) & 15);
            const uint32_t l = get_byte(v, (e + 2 * k + 1) & 15);
            dmem[x.window(r + 2 * k)] = static_cast<uint8_t>(((h << 8) | l) >> 7);
        }
        break;
    case 9: { // SFV
        const bool stores = (SFV_ELEMENTS >> e) & 1;
        for (uint32_t k = 0; k < 4; k++) {
            const uint8_t value = stores ? static_cast<uint8_t>(v[SFV_LANES[k][e]] >> 7) : 0;
            dmem[x.window(r + 4 * k)] = value;
        }
        break;
    }
    case 10: // SWV
        for (uint32_t k = 0; k < 16; k++) dmem[x.window(r + k)] = get_byte(v, (e + k) & 15);
        break;
    case 11: { // STV: one lane from each register of the group of eight
        const uint32_t g = x.vt & 0x18;
        for (uint32_t k = 0; k < 8; k++) {
            const uint16_t lane = regs[g + (((e >> 1) + k) & 7)][k];
            dmem[x.window(r + 2 * k)] = static_cast<uint8_t>(lane >> 8);
            dmem[x.window(r + 2 * k + 1)] = static_cast<uint8_t>(lane);
        }
        break;
    }
    default: // ops 12 to 31 do nothing
        break;
    }
}

} // namespace orv
