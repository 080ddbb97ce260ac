#pragma once
// The span functions' texture sampler: each tile's axis and texel parameters resolved once per
// primitive into a TileSampler, so that a sample is a few integer operations per axis, three
// TMEM loads decoded through small tables into packed 8-bit channels, and the bilinear triangle
// filter in 16-bit SIMD lanes. Gives the same texels as texel::sample (Rdp::sample_tile).

#include "core/rdp/rdp.h"
#include "core/rdp/texel.h"
#include "core/rdp/wrap.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace orv::texel {

// One axis of a tile: shift, origin, clamp, mask and mirror as the mapping uses them.
struct AxisMap {
    int32_t origin = 0;     // the tile's origin, s10.5
    int32_t limit = 0;      // the clamp limit, s10.5
    int32_t low = -1;       // the mask, or every bit when unmasked
    uint8_t shift = 32;     // of the coordinate in a 64-bit word's high half: 32 + right - left
    uint8_t mirror_bit = 0; // the bit that selects the mirrored half
    bool clamp = false;
    bool mirror = false;
};

// How a tile's texels are stored and decoded.
enum class TexelKind : uint8_t { I4, IA4, Pal4, I8, IA8, Pal8, Rgba16, IA16, Pal16, Yuv16, Rgba32 };

// 64 bytes, so that a tile's sampler is found with a shift.
struct alignas(64) TileSampler {
    AxisMap s, t;
    uint32_t line = 0;    // bytes per texel row
    uint32_t base = 0;    // the tile's first byte
    uint32_t palette = 0; // the 4-bit texels' palette, as the high nibble of the index
    TexelKind kind = TexelKind::Rgba16;
    bool bilinear = false;
    bool palette_ia = false;          // palette entries are IA 8.8, else RGBA 5551
    bool yuv_convert = false;         // YUV texels converted to RGB
    std::array<int32_t, 4> convert{}; // K0..K3
};
static_assert(sizeof(TileSampler) == 64);

inline AxisMap axis_map(uint32_t shift, uint32_t lo, uint32_t hi, uint32_t mask, bool clamp,
                        bool mirror) {
    AxisMap a;
    shift &= 15;
    if (shift >= 1 && shift <= 10) a.shift = uint8_t(32 + shift);
    if (shift >= 11) a.shift = uint8_t(32 - (16 - shift));
    a.origin = wshl32(int32_t(lo), 3);
    a.limit = wshl32(wsub32(int32_t(hi), int32_t(lo)), 3);
    a.clamp = mask == 0 || clamp;
    if (mask != 0) {
        const uint32_t m = mask < 10 ? mask : 10;
        a.mirror_bit = uint8_t(m);
        a.mirror = mirror;
        a.low = int32_t((1u << m) - 1);
    }
    return a;
}

inline TileSampler tile_sampler(const RdpTile& tile, const SampleModes& m) {
    TileSampler ts;
    ts.s = axis_map(tile.shift_s, tile.sl, tile.sh, tile.mask_s, tile.clamp_s, tile.mirror_s);
    ts.t = axis_map(tile.shift_t, tile.tl, tile.th, tile.mask_t, tile.clamp_t, tile.mirror_t);
    ts.line = tile.line * 8;
    ts.base = tile.tmem * 8;
    ts.palette = (tile.palette & 15) << 4;
    const bool pal = m.tlut || tile.fmt == 2;
    switch (tile.size & 3) {
    case 0: ts.kind = pal ? TexelKind::Pal4 : tile.fmt == 3 ? TexelKind::IA4 : TexelKind::I4; break;
    case 1: ts.kind = pal ? TexelKind::Pal8 : tile.fmt == 3 ? TexelKind::IA8 : TexelKind::I8; break;
    case 2:
        ts.kind = tile.fmt == 1   ? TexelKind::Yuv16
                  : m.tlut        ? TexelKind::Pal16
                  : tile.fmt == 3 ? TexelKind::IA16
                                  : TexelKind::Rgba16;
        break;
    default: ts.kind = TexelKind::Rgba32; break;
    }
    ts.bilinear = m.bilinear;
    ts.palette_ia = m.tlut_ia;
    ts.yuv_convert = ts.kind == TexelKind::Yuv16 && !m.bi_lerp0;
    for (size_t k = 0; k < 4; ++k) ts.convert[k] = m.convert[k];
    return ts;
}

// Texels as four 8-bit channels packed R, G, B, A from the low byte up.
namespace packed {

constexpr uint32_t expand5(uint32_t x) {
    return (x << 3) | (x >> 2);
}

// RGBA 5551 of (hi, lo) is from_hi[hi] | from_lo[lo]: green's expansion splits along the bytes.
constexpr std::array<uint32_t, 256> rgba5551_hi() {
    std::array<uint32_t, 256> t{};
    for (uint32_t hi = 0; hi < 256; ++hi) {
        const uint32_t g = (hi & 7) << 2;
        t[hi] = expand5(hi >> 3) | (((g << 3) | (g >> 2)) << 8);
    }
    return t;
}
constexpr std::array<uint32_t, 256> rgba5551_lo() {
    std::array<uint32_t, 256> t{};
    for (uint32_t lo = 0; lo < 256; ++lo) {
        const uint32_t g = lo >> 6;
        t[lo] = ((g << 3) << 8) | (expand5((lo >> 1) & 31) << 16) | ((lo & 1) ? 0xFF000000u : 0);
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kFromHi = rgba5551_hi();
inline constexpr std::array<uint32_t, 256> kFromLo = rgba5551_lo();

[[gnu::always_inline]] inline uint32_t rgba5551(uint32_t hi, uint32_t lo) {
    return kFromHi[hi] | kFromLo[lo];
}
[[gnu::always_inline]] inline uint32_t ia(uint32_t i, uint32_t a) {
    return i * 0x010101u | a << 24;
}
// The high and low byte of the big-endian 16-bit word at p (even).
[[gnu::always_inline]] inline uint32_t word(const uint8_t* tmem, uint32_t p) {
    uint16_t w;
    std::memcpy(&w, tmem + p, 2);
    return w; // hi in bits 0-7, lo in bits 8-15 on a little-endian host
}
static_assert(std::endian::native == std::endian::little);

[[gnu::always_inline]] inline uint32_t palette(const uint8_t* tmem, const TileSampler& ts,
                                               uint32_t index) {
    const uint32_t p = 2048 + index * 8;
    return ts.palette_ia ? ia(tmem[p], tmem[p + 1]) : rgba5551(tmem[p], tmem[p + 1]);
}

// The RGBA 5551, IA 8.8 or palette-indexed texel whose word is at byte p.
template <TexelKind K>
[[gnu::always_inline]] inline uint32_t word_texel(const uint8_t* tmem, const TileSampler& ts,
                                                  uint32_t p) {
    if constexpr (K == TexelKind::Pal16) return palette(tmem, ts, tmem[p]);
    if constexpr (K == TexelKind::IA16) return ia(tmem[p], tmem[p + 1]);
    return rgba5551(tmem[p], tmem[p + 1]);
}

// The texel at column s of the row starting at `row`, whose byte addresses are XORed with x.
template <TexelKind K>
[[gnu::always_inline]] inline uint32_t fetch(const uint8_t* tmem, const TileSampler& ts, int32_t s,
                                             uint32_t row, uint32_t x) {
    const uint32_t us = uint32_t(s);
    if constexpr (K == TexelKind::I4 || K == TexelKind::IA4 || K == TexelKind::Pal4) {
        const uint32_t b = tmem[((row + uint32_t(s / 2)) & 0xFFF) ^ x];
        const uint32_t n = (b >> ((~us & 1) << 2)) & 15;
        if constexpr (K == TexelKind::Pal4) return palette(tmem, ts, ts.palette | n);
        if constexpr (K == TexelKind::IA4) {
            const uint32_t i3 = n >> 1;
            return ia((i3 << 5) | (i3 << 2) | (i3 >> 1), (n & 1) ? 255 : 0);
        }
        return n * 0x11111111u;
    } else if constexpr (K == TexelKind::I8 || K == TexelKind::IA8 || K == TexelKind::Pal8) {
        const uint32_t b = tmem[((row + us) & 0xFFF) ^ x];
        if constexpr (K == TexelKind::Pal8) return palette(tmem, ts, b);
        if constexpr (K == TexelKind::IA8) return ia((b >> 4) * 17, (b & 15) * 17);
        return b * 0x01010101u;
    } else if constexpr (K == TexelKind::Yuv16) {
        const uint32_t p = ((row + (us & 0x7FE)) & 0x7FE) ^ x;
        const uint32_t y = tmem[(us & 1) | p | 0x800];
        return word(tmem, p) | y * 0x01010000u;
    } else if constexpr (K == TexelKind::Rgba32) {
        const uint32_t p = ((row + 2 * us) & 0x7FE) ^ x;
        return word(tmem, p) | word(tmem, p + 2048) << 16;
    } else {
        return word_texel<K>(tmem, ts, ((row + 2 * us) & 0xFFE) ^ x);
    }
}

} // namespace packed

// Texel column or row c0 and its neighbour c1 of one axis, with the fraction between them.
struct AxisPos {
    int32_t c0, c1, frac;
};

[[gnu::always_inline]] inline int32_t mask_mirror(const AxisMap& a, int32_t x) {
    if (!a.mirror) return x & a.low;
    const int32_t flip = -((x >> a.mirror_bit) & 1);
    return (x ^ flip) & a.low;
}

[[gnu::always_inline]] inline AxisPos map_axis(const AxisMap& a, int32_t v) {
    // Shifted right arithmetically, or left with the 32-bit wrap, in one 64-bit shift.
    v = wsub32(int32_t(int64_t(uint64_t(uint32_t(v)) << 32) >> a.shift), a.origin);
    AxisPos p{v >> 5, (v >> 5) + 1, v & 31};
    if (a.clamp) {
        if (v < 0) {
            p = AxisPos{0, 0, 0};
        } else if (v < a.limit) {
            p.c1 = std::min(p.c1, a.limit >> 5);
        } else {
            p = AxisPos{a.limit >> 5, a.limit >> 5, 0};
        }
    }
    return AxisPos{mask_mirror(a, p.c0), mask_mirror(a, p.c1), p.frac};
}

[[gnu::always_inline]] inline Texel unpack(uint32_t v) {
    const __m128i z = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), z), z);
    return std::bit_cast<Texel>(w);
}

// base + ((along_s - base) * wa + (along_t - base) * wb + 16) >> 5 per channel, with wa in the low
// half of `weights` and wb in the high half. The channels are 0..255 and wa + wb <= 32, so the
// differences and the sums fit 16-bit lanes and pmaddwd's 32-bit sums exactly.
[[gnu::always_inline]] inline Texel filter(uint32_t base, uint32_t along_s, uint32_t along_t,
                                           int32_t weights) {
    const __m128i z = _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(base)), z);
    const __m128i s = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(along_s)), z);
    const __m128i t = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(along_t)), z);
    const __m128i d = _mm_unpacklo_epi16(_mm_sub_epi16(s, b), _mm_sub_epi16(t, b));
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(d, _mm_set1_epi32(weights)), _mm_set1_epi32(16));
    const __m128i v = _mm_add_epi32(_mm_unpacklo_epi16(b, z), _mm_srai_epi32(sum, 5));
    return std::bit_cast<Texel>(v);
}

// Where a bilinear sample reads: the base texel's column and the column along S, the base row
// and the row along T (each a byte offset and its XOR swizzle), and both weights, wa in the low
// half. The upper triangle takes T11 as its base, T01 along S and T10 along T; the lower one T00,
// T10 along S and T01 along T.
struct BilinearTaps {
    int32_t sb = 0, sa = 0;
    uint32_t rb = 0, xb = 0, rt = 0, xt = 0;
    int32_t weights = 0;
};

[[gnu::always_inline]] inline BilinearTaps bilinear_taps(const TileSampler& ts, int32_t s,
                                                         int32_t t) {
    const AxisPos ps = map_axis(ts.s, s);
    const AxisPos pt = map_axis(ts.t, t);
    // Selected with masks: the choice is as good as random from pixel to pixel.
    const int32_t upper = -int32_t(ps.frac + pt.frac >= 32);
    const int32_t ds = (ps.c0 ^ ps.c1) & upper, dt = (pt.c0 ^ pt.c1) & upper;
    const int32_t tb = pt.c0 ^ dt, ta = pt.c1 ^ dt;
    // Both weights in one word, wa in the low half: the fractions, or 32 minus them.
    const int32_t fracs = ps.frac | pt.frac << 16;
    BilinearTaps p;
    p.sb = ps.c0 ^ ds;
    p.sa = ps.c1 ^ ds;
    p.rb = uint32_t(tb) * ts.line + ts.base;
    p.xb = (uint32_t(tb) & 1) << 2;
    p.rt = uint32_t(ta) * ts.line + ts.base;
    p.xt = (uint32_t(ta) & 1) << 2;
    p.weights = fracs ^ ((fracs ^ (0x200020 - fracs)) & upper);
    return p;
}

template <TexelKind K>
[[gnu::always_inline]] inline Texel yuv_convert(const TileSampler& ts, Texel out) {
    if (K == TexelKind::Yuv16 && ts.yuv_convert) out = yuv_to_rgb(out, ts.convert.data());
    return out;
}

// The bilinear sample read at `p`.
template <TexelKind K>
[[gnu::always_inline]] inline Texel filter_taps(const uint8_t* tmem, const TileSampler& ts,
                                                const BilinearTaps& p) {
    const uint32_t base = packed::fetch<K>(tmem, ts, p.sb, p.rb, p.xb);
    const uint32_t along_s = packed::fetch<K>(tmem, ts, p.sa, p.rb, p.xb);
    const uint32_t along_t = packed::fetch<K>(tmem, ts, p.sb, p.rt, p.xt);
    return yuv_convert<K>(ts, filter(base, along_s, along_t, p.weights));
}

// The nearest texel: column s of the row starting at `row`, whose byte addresses are XORed with x.
template <TexelKind K>
[[gnu::always_inline]] inline Texel point_texel(const uint8_t* tmem, const TileSampler& ts,
                                                int32_t s, uint32_t row, uint32_t x) {
    return yuv_convert<K>(ts, unpack(packed::fetch<K>(tmem, ts, s, row, x)));
}

template <TexelKind K>
[[gnu::always_inline]] inline Texel sample_kind(const uint8_t* tmem, const TileSampler& ts,
                                                int32_t s, int32_t t) {
    if (ts.bilinear) return filter_taps<K>(tmem, ts, bilinear_taps(ts, s, t));
    const AxisPos ps = map_axis(ts.s, s);
    const AxisPos pt = map_axis(ts.t, t);
    return point_texel<K>(tmem, ts, ps.c0, uint32_t(pt.c0) * ts.line + ts.base,
                          (uint32_t(pt.c0) & 1) << 2);
}

// f.template operator()<K>() for the tile's texel kind K. Size, when not negative, is the tile's
// texel size, which narrows the kinds to test.
template <int Size, typename F>
[[gnu::always_inline]] inline Texel by_kind(const TileSampler& ts, F&& f) {
    using K = TexelKind;
    if constexpr (Size == 0) {
        if (ts.kind == K::Pal4) return f.template operator()<K::Pal4>();
        if (ts.kind == K::IA4) return f.template operator()<K::IA4>();
        return f.template operator()<K::I4>();
    } else if constexpr (Size == 1) {
        if (ts.kind == K::Pal8) return f.template operator()<K::Pal8>();
        if (ts.kind == K::IA8) return f.template operator()<K::IA8>();
        return f.template operator()<K::I8>();
    } else if constexpr (Size == 2) {
        if (ts.kind == K::Rgba16) [[likely]]
            return f.template operator()<K::Rgba16>();
        if (ts.kind == K::IA16) return f.template operator()<K::IA16>();
        if (ts.kind == K::Pal16) return f.template operator()<K::Pal16>();
        return f.template operator()<K::Yuv16>();
    } else if constexpr (Size == 3) {
        return f.template operator()<K::Rgba32>();
    } else {
        switch (ts.kind) {
        case K::I4:
        case K::IA4:
        case K::Pal4: return by_kind<0>(ts, f);
        case K::I8:
        case K::IA8:
        case K::Pal8: return by_kind<1>(ts, f);
        case K::Rgba32: return by_kind<3>(ts, f);
        default: return by_kind<2>(ts, f);
        }
    }
}

// The bilinear sample read at `p` from a tile whose size field is Size (-1: any).
template <int Size = -1>
[[gnu::always_inline]] inline Texel filter_taps_of(const uint8_t* tmem, const TileSampler& ts,
                                                   const BilinearTaps& p) {
    return by_kind<Size>(
        ts, [&]<TexelKind K>()
                __attribute__((always_inline)) { return filter_taps<K>(tmem, ts, p); });
}

// ---- Four bilinear samples of one tile at once

// a * b of each 32-bit lane, wrapping.
[[gnu::always_inline]] inline __m128i mullo32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// mask ? a : b of each lane.
[[gnu::always_inline]] inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

struct AxisPos4 {
    __m128i c0, c1, frac;
};

[[gnu::always_inline]] inline __m128i mask_mirror4(const AxisMap& a, __m128i x) {
    const __m128i low = _mm_set1_epi32(a.low);
    if (!a.mirror) return _mm_and_si128(x, low);
    const __m128i flip = _mm_srai_epi32(_mm_sll_epi32(x, _mm_cvtsi32_si128(31 - a.mirror_bit)), 31);
    return _mm_and_si128(_mm_xor_si128(x, flip), low);
}

// map_axis of four coordinates.
[[gnu::always_inline]] inline AxisPos4 map_axis4(const AxisMap& a, __m128i v) {
    if (a.shift >= 32) {
        v = _mm_sra_epi32(v, _mm_cvtsi32_si128(a.shift - 32));
    } else {
        v = _mm_sll_epi32(v, _mm_cvtsi32_si128(32 - a.shift));
    }
    v = _mm_sub_epi32(v, _mm_set1_epi32(a.origin));
    AxisPos4 p;
    p.c0 = _mm_srai_epi32(v, 5);
    p.c1 = _mm_add_epi32(p.c0, _mm_set1_epi32(1));
    p.frac = _mm_and_si128(v, _mm_set1_epi32(31));
    if (a.clamp) {
        // Below zero: texel 0 both, no fraction; at or past the limit: the limit's texel both.
        const __m128i last = _mm_set1_epi32(a.limit >> 5);
        const __m128i inside = _mm_cmplt_epi32(v, _mm_set1_epi32(a.limit));
        const __m128i below = _mm_cmplt_epi32(v, _mm_setzero_si128());
        p.c1 = select(_mm_cmpgt_epi32(p.c1, last), last, p.c1);
        p.c0 = _mm_andnot_si128(below, select(inside, p.c0, last));
        p.c1 = _mm_andnot_si128(below, select(inside, p.c1, last));
        p.frac = _mm_andnot_si128(below, _mm_and_si128(inside, p.frac));
    }
    p.c0 = mask_mirror4(a, p.c0);
    p.c1 = mask_mirror4(a, p.c1);
    return p;
}

// The taps of up to kTapLanes bilinear samples of one tile, lane by lane.
constexpr int kTapLanes = 12;
struct BilinearTapLanes {
    alignas(16) int32_t sb[kTapLanes], sa[kTapLanes], weights[kTapLanes];
    alignas(16) uint32_t rb[kTapLanes], xb[kTapLanes], rt[kTapLanes], xt[kTapLanes];
    // Of 16-bit texels other than YUV: the byte address of the base tap, the one along S and
    // the one along T.
    alignas(16) uint32_t base_at[kTapLanes], s_at[kTapLanes], t_at[kTapLanes];

    BilinearTaps at(int k) const {
        return BilinearTaps{sb[k], sa[k], rb[k], xb[k], rt[k], xt[k], weights[k]};
    }
};

// bilinear_taps of the four coordinates in s and t, into lanes at..at+3; with `words`, also the
// taps' addresses of 16-bit texels.
[[gnu::always_inline]] inline void bilinear_taps4(const TileSampler& ts, __m128i s, __m128i t,
                                                  BilinearTapLanes& out, int at,
                                                  bool words = false) {
    const AxisPos4 ps = map_axis4(ts.s, s);
    const AxisPos4 pt = map_axis4(ts.t, t);
    const __m128i upper = _mm_cmpgt_epi32(_mm_add_epi32(ps.frac, pt.frac), _mm_set1_epi32(31));
    const __m128i ds = _mm_and_si128(_mm_xor_si128(ps.c0, ps.c1), upper);
    const __m128i dt = _mm_and_si128(_mm_xor_si128(pt.c0, pt.c1), upper);
    const __m128i tb = _mm_xor_si128(pt.c0, dt), ta = _mm_xor_si128(pt.c1, dt);
    const __m128i fracs = _mm_or_si128(ps.frac, _mm_slli_epi32(pt.frac, 16));
    const __m128i flipped = _mm_sub_epi32(_mm_set1_epi32(0x200020), fracs);
    const __m128i line = _mm_set1_epi32(int32_t(ts.line)), base = _mm_set1_epi32(int32_t(ts.base));
    const __m128i one = _mm_set1_epi32(1);
    auto store = [&](void* to, __m128i v) {
        _mm_store_si128(reinterpret_cast<__m128i*>(static_cast<int32_t*>(to) + at), v);
    };
    const __m128i sb = _mm_xor_si128(ps.c0, ds), sa = _mm_xor_si128(ps.c1, ds);
    const __m128i rb = _mm_add_epi32(mullo32(tb, line), base);
    const __m128i xb = _mm_slli_epi32(_mm_and_si128(tb, one), 2);
    const __m128i rt = _mm_add_epi32(mullo32(ta, line), base);
    const __m128i xt = _mm_slli_epi32(_mm_and_si128(ta, one), 2);
    store(out.sb, sb);
    store(out.sa, sa);
    store(out.rb, rb);
    store(out.xb, xb);
    store(out.rt, rt);
    store(out.xt, xt);
    store(out.weights, _mm_xor_si128(fracs, _mm_and_si128(_mm_xor_si128(fracs, flipped), upper)));
    if (words) {
        auto address = [](__m128i row, __m128i column, __m128i x) {
            const __m128i p = _mm_add_epi32(row, _mm_add_epi32(column, column));
            return _mm_xor_si128(_mm_and_si128(p, _mm_set1_epi32(0xFFE)), x);
        };
        store(out.base_at, address(rb, sb, xb));
        store(out.s_at, address(rb, sa, xb));
        store(out.t_at, address(rt, sb, xt));
    }
}

// The bilinear sample of lane k from its taps' addresses (bilinear_taps4 with `words`), of a
// 16-bit tile other than YUV.
template <TexelKind K>
[[gnu::always_inline]] inline Texel filter_words(const uint8_t* tmem, const TileSampler& ts,
                                                 const BilinearTapLanes& l, int k) {
    using packed::word_texel;
    return filter(word_texel<K>(tmem, ts, l.base_at[k]), word_texel<K>(tmem, ts, l.s_at[k]),
                  word_texel<K>(tmem, ts, l.t_at[k]), l.weights[k]);
}

[[gnu::always_inline]] inline Texel filter_words(const uint8_t* tmem, const TileSampler& ts,
                                                 const BilinearTapLanes& l, int k) {
    if (ts.kind == TexelKind::Rgba16) [[likely]]
        return filter_words<TexelKind::Rgba16>(tmem, ts, l, k);
    if (ts.kind == TexelKind::IA16) return filter_words<TexelKind::IA16>(tmem, ts, l, k);
    return filter_words<TexelKind::Pal16>(tmem, ts, l, k);
}

// A sample of the tile at (s, t), s10.5, whose size field is Size (-1: any).
template <int Size = -1>
[[gnu::always_inline]] inline Texel sample_fast(const uint8_t* tmem, const TileSampler& ts,
                                                int32_t s, int32_t t) {
    return by_kind<Size>(
        ts, [&]<TexelKind K>()
                __attribute__((always_inline)) { return sample_kind<K>(tmem, ts, s, t); });
}

// The nearest texels of up to kTapLanes coordinates of one tile, lane by lane: the column, and
// the row's first byte and XOR swizzle.
struct PointTapLanes {
    alignas(16) int32_t s[kTapLanes];
    alignas(16) uint32_t row[kTapLanes], x[kTapLanes];
};

// The nearest texels of the four coordinates in s and t, into lanes at..at+3.
[[gnu::always_inline]] inline void point_taps4(const TileSampler& ts, __m128i s, __m128i t,
                                               PointTapLanes& out, int at) {
    const __m128i c = map_axis4(ts.s, s).c0, r = map_axis4(ts.t, t).c0;
    auto store = [&](void* to, __m128i v) {
        _mm_store_si128(reinterpret_cast<__m128i*>(static_cast<int32_t*>(to) + at), v);
    };
    store(out.s, c);
    store(out.row, _mm_add_epi32(mullo32(r, _mm_set1_epi32(int32_t(ts.line))),
                                 _mm_set1_epi32(int32_t(ts.base))));
    store(out.x, _mm_slli_epi32(_mm_and_si128(r, _mm_set1_epi32(1)), 2));
}

// The point sample of lane k (point_taps4) from a tile whose size field is Size (-1: any).
template <int Size = -1>
[[gnu::always_inline]] inline Texel point_sample_of(const uint8_t* tmem, const TileSampler& ts,
                                                    const PointTapLanes& l, int k) {
    return by_kind<Size>(
        ts, [&]<TexelKind K>() __attribute__((always_inline)) {
            return point_texel<K>(tmem, ts, l.s[k], l.row[k], l.x[k]);
        });
}

} // namespace orv::texel
