#pragma once
// Per-pixel arithmetic shared by Rdp::shade_pixel and the specialised span functions: attribute
// interpolation, the combiner's sums, coverage and alpha, the compressed Z format and the Z
// compare, the blender, the coverage update and dithering.

#include "core/rdp/rdp.h"
#include "core/rdp/wrap.h"

#include <algorithm>
#include <array>
#include <bit>

namespace orv::pixel {

constexpr uint8_t kMagicSquare[4][4] = {{0, 6, 1, 7}, {4, 2, 5, 3}, {3, 5, 2, 4}, {7, 1, 6, 0}};
constexpr uint8_t kBayer[4][4] = {{0, 4, 1, 5}, {4, 0, 5, 1}, {3, 7, 2, 6}, {7, 3, 6, 2}};

constexpr int32_t kZMax = 0x3FFFF;

// P + dy * dPde + ((dx * dPdx) >> 16).
inline int64_t attr_at(int64_t p, int64_t dpdx, int64_t dpde, int64_t dx, int64_t dy) {
    return wadd(wadd(p, wmul(dy, dpde)), wmul(dx, dpdx) >> 16);
}

inline int32_t clamp_channel(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, 0, 255));
}

inline int32_t sext9(int32_t v) {
    return ((v & 0x1FF) ^ 0x100) - 0x100;
}

// The combiner output's 9-bit wrap: 0x100-0x17F saturate high, 0x180-0x1FF are negative.
inline int32_t reduce9(int32_t v) {
    v &= 0x1FF;
    return v < 0x100 ? v : v < 0x180 ? 255 : 0;
}

// (A - B) * C + D of one channel, rounded.
inline int32_t combine_mix(int32_t a, int32_t b, int32_t c, int32_t d) {
    return wadd32(wadd32(wmul32(c, int32_t(uint32_t(a) - uint32_t(b))), wmul32(d, 256)), 128) >> 8;
}

// The combiner's noise input for cycle `cycle` at (x, y).
inline int32_t combine_noise(uint32_t prim_counter, int32_t x, int32_t y, int cycle) {
    return int32_t(noise_hash(prim_counter, x, y, uint32_t(cycle & 1)) & 7) * 64 + 32;
}

inline uint32_t dz_exponent(uint32_t dz) {
    return dz == 0 ? 0 : std::min<uint32_t>(31 - uint32_t(std::countl_zero(dz)), 15);
}

// The 18-bit depth of every stored word's exponent and mantissa (its top 14 bits).
inline constexpr std::array<int32_t, 0x4000> kZDecompress = [] {
    std::array<int32_t, 0x4000> t{};
    for (uint32_t i = 0; i < 0x4000; ++i) {
        const uint32_t e = i >> 11, m = i & 0x7FF;
        t[i] = int32_t((m << (e < 7 ? 6 - e : 0)) | (((1u << e) - 1) << (18 - e)));
    }
    return t;
}();

inline int32_t z_decompress(uint32_t v) {
    return kZDecompress[(v >> 2) & 0x3FFF];
}

// By the top seven bits of an 18-bit depth: its exponent, the count of leading ones up to seven,
// in bits 13-15, and the mantissa's shift in bits 0-2.
inline constexpr std::array<uint16_t, 128> kZExponent = [] {
    std::array<uint16_t, 128> t{};
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t e = std::min<uint32_t>(uint32_t(std::countl_one(uint8_t(i << 1))), 7);
        t[i] = uint16_t((e << 13) | (e < 7 ? 6 - e : 0));
    }
    return t;
}();

inline uint16_t z_compress(int32_t z, uint32_t dz_e) {
    const uint32_t uz = uint32_t(z) & 0x3FFFF;
    const uint32_t k = kZExponent[uz >> 11];
    return uint16_t((k & 0xE000) | (((uz >> (k & 7)) & 0x7FF) << 2) | (dz_e >> 2));
}

struct CoverageAlpha {
    uint32_t cvg = 0;
    int32_t alpha = 0;
    bool drawn = true;
};

// Coverage times alpha, alpha from coverage, the alpha compare and the empty-coverage discard.
inline CoverageAlpha coverage_alpha(const OtherModes& om, uint32_t prim_counter,
                                    int32_t blend_alpha, int32_t combined_alpha, uint32_t cvg,
                                    int32_t x, int32_t y) {
    CoverageAlpha o{cvg, combined_alpha, true};
    if (o.cvg == 0 && !om.antialias) o.cvg = 1;
    if (om.cvg_x_alpha) {
        o.cvg = (o.cvg * uint32_t(o.alpha) + 128) >> 8;
        if (om.alpha_cvg_sel) o.alpha = int32_t(std::min<uint32_t>(o.cvg * 32, 255));
    } else if (om.alpha_cvg_sel) {
        o.alpha = int32_t(std::min<uint32_t>(cvg * 32, 255));
    }
    if (om.alpha_compare) {
        const int32_t threshold =
            om.dither_alpha ? int32_t(noise_hash(prim_counter, x, y, 2) & 0xFF) : blend_alpha;
        if (o.alpha < threshold) o.drawn = false;
    }
    if (om.antialias && o.cvg == 0) o.drawn = false;
    return o;
}

struct ZResult {
    bool pass = true;
    bool within = true; // the new Z lies within the stored one's range
};

// The Z compare against the stored value `v` and its hidden bits `h`.
inline ZResult z_compare(uint8_t z_mode, uint32_t v, uint32_t h, int32_t z, uint32_t dz_e) {
    ZResult o;
    const int32_t old = z_decompress(v);
    const int64_t dzmax = int64_t(1) << std::max(((v & 3) << 2) | h, dz_e);
    if (z < old) {
        o.within = old - z <= dzmax;
        o.pass = z_mode != 3 || o.within;
    } else {
        o.within = z - old <= dzmax;
        switch (z_mode) {
        case 2: o.pass = old == kZMax; break;
        case 3: o.pass = o.within; break;
        default: o.pass = old == kZMax || o.within; break;
        }
    }
    return o;
}

struct MemoryPixel {
    int32_t rgb[3] = {0, 0, 0};
    uint32_t cvg = 7;
};

// The blender's constant inputs.
struct BlendInputs {
    int32_t blend[3] = {0, 0, 0};
    int32_t fog[3] = {0, 0, 0};
    int32_t fog_alpha = 0;
};

inline BlendInputs blend_inputs(const Rdp& r) {
    return BlendInputs{{r.blend_color[0], r.blend_color[1], r.blend_color[2]},
                       {r.fog_color[0], r.fog_color[1], r.fog_color[2]},
                       r.fog_color[3]};
}

struct Blended {
    int32_t result[3] = {0, 0, 0};
    int32_t keep[3] = {0, 0, 0}; // the last cycle's M input
};

// The blender's selectors (P, A, M, B of each cycle) and constant inputs, resolved per primitive.
struct BlendPlan {
    bool two = false; // two cycles
    bool force_blend = false;
    bool antialias = false;
    uint8_t p[2] = {0, 0}, a[2] = {0, 0}, m[2] = {0, 0}, b[2] = {0, 0};
    BlendInputs k;
};

inline BlendPlan blend_plan(const OtherModes& om, const BlendInputs& k) {
    BlendPlan bp;
    bp.two = om.cycle_type == 1;
    bp.force_blend = om.force_blend;
    bp.antialias = om.antialias;
    for (size_t n = 0; n < 2; ++n) {
        bp.p[n] = om.blend_mux[4 * n] & 3;
        bp.a[n] = om.blend_mux[4 * n + 1] & 3;
        bp.m[n] = om.blend_mux[4 * n + 2] & 3;
        bp.b[n] = om.blend_mux[4 * n + 3] & 3;
    }
    bp.k = k;
    return bp;
}

// ceil(2^32 / d): for 0 <= n < 2^16 and 1 <= d < 64, (n * kBlendRecip[d]) >> 32 is n / d.
constexpr std::array<uint64_t, 64> kBlendRecip = [] {
    std::array<uint64_t, 64> t{};
    for (uint64_t d = 1; d < 64; ++d) t[d] = ((uint64_t(1) << 32) + d - 1) / d;
    return t;
}();

// sum / d (truncating) for d >= 1: the blender's normalising divide.
inline int32_t blend_divide(int32_t sum, int32_t d) {
    if (uint32_t(sum) < 0x10000 && d < 64) [[likely]]
        return int32_t((uint64_t(uint32_t(sum)) * kBlendRecip[size_t(d)]) >> 32);
    return sum / d;
}

inline Blended blend(const OtherModes& om, const BlendInputs& k, const Texel& out, int32_t alpha,
                     int32_t shade_alpha, const MemoryPixel& mem, uint32_t c, bool within) {
    Blended o;
    const bool blend_en = om.force_blend || (om.antialias && within && c < 8);
    int32_t cur[3] = {out.r, out.g, out.b};
    const int cycles = om.cycle_type == 1 ? 2 : 1;
    auto fix_sum = [&](int32_t v) {
        if (om.force_blend && v >= 289) v = std::min(v, 535) - 280;
        return std::clamp(v, 0, 255);
    };
    for (int n = 0; n < cycles; ++n) {
        const int32_t* colors[4] = {cur, mem.rgb, k.blend, k.fog};
        const int32_t* p = colors[om.blend_mux[size_t(4 * n)] & 3];
        const int32_t* m = colors[om.blend_mux[size_t(4 * n + 2)] & 3];
        const int32_t alphas[4] = {alpha, k.fog_alpha, shade_alpha, 0};
        const int32_t a = alphas[om.blend_mux[size_t(4 * n + 1)] & 3] >> 3;
        const int32_t bs[4] = {32 - a, int32_t(mem.cvg + 1) * 4, 32, 0};
        const int32_t b = bs[om.blend_mux[size_t(4 * n + 3)] & 3];
        if (n + 1 < cycles) {
            int32_t value[3];
            for (int ch = 0; ch < 3; ++ch) value[ch] = fix_sum((p[ch] * a + m[ch] * b) >> 5);
            std::copy(value, value + 3, cur);
            continue;
        }
        std::copy(m, m + 3, o.keep);
        if (!blend_en) {
            std::copy(p, p + 3, o.result);
        } else {
            const bool divide = !om.force_blend && a + b >= 1;
            for (int ch = 0; ch < 3; ++ch) {
                const int32_t sum = p[ch] * a + m[ch] * b;
                o.result[ch] = divide ? std::clamp(sum / (a + b), 0, 255) : fix_sum(sum >> 5);
            }
        }
    }
    return o;
}

inline uint32_t new_coverage(const OtherModes& om, uint32_t mem_cvg, uint32_t c, bool within) {
    const uint32_t total = mem_cvg + c;
    const bool keeps = !(om.antialias && om.z_compare) || within;
    const uint32_t reduced = c > 0 ? c - 1 : 0;
    switch (om.cvg_dest) {
    case 0: return keeps ? (total == 0 ? 0 : total <= 7 ? total - 1 : 7) : reduced;
    case 1: return keeps ? (total + 7) & 7 : reduced;
    case 2: return 7;
    default: return mem_cvg;
    }
}

// The dither value of a 16-bit write at (x, y): 0-7, or -1 for none.
inline int32_t rgb_dither(uint8_t mode, uint32_t prim_counter, int32_t x, int32_t y) {
    switch (mode) {
    case 0: return kMagicSquare[y & 3][x & 3];
    case 1: return kBayer[y & 3][x & 3];
    case 2: return int32_t(noise_hash(prim_counter, x, y, 3) & 7);
    default: return -1;
    }
}

// A dithered 5-bit channel by [d][v]: v >> 3, raised by one when d < (v & 7), at most 31.
constexpr std::array<std::array<uint8_t, 256>, 8> kDither5 = [] {
    std::array<std::array<uint8_t, 256>, 8> t{};
    for (uint32_t d = 0; d < 8; ++d) {
        for (uint32_t v = 0; v < 256; ++v)
            t[d][v] = uint8_t(std::min((v >> 3) + (d < (v & 7)), 31u));
    }
    return t;
}();

// A 16-bit image's RGBA 5551 word from an 8-bit colour, dithered by `d` (0-7, or -1 for none).
inline uint16_t pack5551(const int32_t* color, int32_t d, uint32_t new_cvg) {
    auto to5 = [d](int32_t ch) -> uint32_t {
        const uint32_t v = uint32_t(ch) & 0xFF;
        if (d < 0) return v >> 3;
        return kDither5[size_t(d & 7)][v];
    };
    return uint16_t((to5(color[0]) << 11) | (to5(color[1]) << 6) | (to5(color[2]) << 1) |
                    ((new_cvg >> 2) & 1));
}

inline uint32_t pack8888(const int32_t* color, uint32_t new_cvg) {
    return (uint32_t(color[0]) << 24) | (uint32_t(color[1]) << 16) | (uint32_t(color[2]) << 8) |
           ((new_cvg << 5) & 0xFF);
}

} // namespace orv::pixel
