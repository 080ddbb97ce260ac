#pragma once
// Texel addressing, fetch and filtering with the texel size as a compile-time parameter, shared by
// Rdp::sample_tile and the specialised span functions.

#include "core/rdp/rdp.h"
#include "core/rdp/wrap.h"

#include <algorithm>

namespace orv::texel {

// The texture unit's mode bits and conversion factors, as the sampler reads them.
struct SampleModes {
    bool tlut = false;
    bool tlut_ia = false;
    bool bilinear = false;
    bool bi_lerp0 = false;
    const int32_t* convert = nullptr; // K0..K3
};

inline SampleModes sample_modes(const Rdp& r) {
    const OtherModes& om = r.other_modes;
    return SampleModes{om.en_tlut, om.tlut_type, om.sample_type, om.bi_lerp0, r.convert.data()};
}

inline uint32_t tmem_row(const RdpTile& tile, int32_t t) {
    return uint32_t(t) * tile.line * 8 + tile.tmem * 8;
}

inline uint32_t odd_row_swap(int32_t t) {
    return (uint32_t(t) & 1) ? 4 : 0;
}

[[gnu::always_inline]] inline Texel rgba5551(uint32_t hi, uint32_t lo) {
    uint32_t v = (hi << 8) | lo;
    auto c = [](uint32_t x) { return int32_t((x << 3) | (x >> 2)); };
    return Texel{c((v >> 11) & 31), c((v >> 6) & 31), c((v >> 1) & 31), (v & 1) ? 255 : 0};
}

// Shift, then move to the tile's origin: the coordinate in s10.5 relative to the tile.
inline int32_t shift_and_offset(int32_t v, uint32_t shift, uint32_t origin) {
    shift &= 15;
    if (shift >= 1 && shift <= 10)
        v >>= shift;
    else if (shift >= 11)
        v = wshl32(v, 16 - shift);
    return wsub32(v, wshl32(int32_t(origin), 3));
}

inline int32_t apply_mask(int32_t x, uint32_t mask, bool mirror) {
    uint32_t m = mask < 10 ? mask : 10;
    int32_t low = int32_t((1u << m) - 1);
    if (mirror && ((x >> m) & 1)) return ~x & low;
    return x & low;
}

// One axis of the tile coordinates.
[[gnu::always_inline]] inline void axis_coord(int32_t v, uint32_t shift, uint32_t lo, uint32_t hi,
                                              uint32_t mask, bool clamp, bool mirror, int32_t& c0,
                                              int32_t& c1, int32_t& frac) {
    v = shift_and_offset(v, shift, lo);
    c0 = v >> 5;
    c1 = wadd32(c0, 1);
    frac = v & 31;
    if (mask == 0 || clamp) {
        int32_t limit = wshl32(wsub32(int32_t(hi), int32_t(lo)), 3);
        if (v < 0) {
            c0 = c1 = frac = 0;
        } else if (v < limit) {
            c1 = std::min(c1, limit >> 5);
        } else {
            c0 = c1 = limit >> 5;
            frac = 0;
        }
    }
    if (mask != 0) {
        c0 = apply_mask(c0, mask, mirror);
        c1 = apply_mask(c1, mask, mirror);
    }
}

[[gnu::always_inline]] inline TileCoords tile_coord(const RdpTile& tile, int32_t s, int32_t t) {
    TileCoords c;
    axis_coord(s, tile.shift_s, tile.sl, tile.sh, tile.mask_s, tile.clamp_s, tile.mirror_s, c.s0,
               c.s1, c.s_frac);
    axis_coord(t, tile.shift_t, tile.tl, tile.th, tile.mask_t, tile.clamp_t, tile.mirror_t, c.t0,
               c.t1, c.t_frac);
    return c;
}

// The texel at (s, t) of a tile whose size field is Size.
template <int Size>
[[gnu::always_inline]] inline Texel fetch(const uint8_t* tmem, const SampleModes& m,
                                          const RdpTile& tile, int32_t s, int32_t t) {
    const uint32_t row = tmem_row(tile, t);
    const uint32_t x = odd_row_swap(t);
    const uint32_t us = uint32_t(s);
    auto palette = [&](uint32_t index) {
        uint32_t p = (2048 + index * 8) & 0xFFF;
        uint32_t hi = tmem[p], lo = tmem[p + 1];
        if (m.tlut_ia) {
            int32_t i = int32_t(hi);
            return Texel{i, i, i, int32_t(lo)};
        }
        return rgba5551(hi, lo);
    };
    if constexpr (Size == 0) {
        uint8_t b = tmem[((row + uint32_t(s / 2)) & 0xFFF) ^ x];
        uint32_t n = (us & 1) ? (b & 15) : (b >> 4);
        if (m.tlut || tile.fmt == 2) return palette(((tile.palette & 15) << 4) | n);
        if (tile.fmt == 3) {
            uint32_t i3 = n >> 1;
            int32_t i = int32_t((i3 << 5) | (i3 << 2) | (i3 >> 1));
            return Texel{i, i, i, (n & 1) ? 255 : 0};
        }
        int32_t v = int32_t(n * 17);
        return Texel{v, v, v, v};
    } else if constexpr (Size == 1) {
        uint8_t b = tmem[((row + us) & 0xFFF) ^ x];
        if (m.tlut || tile.fmt == 2) return palette(b);
        if (tile.fmt == 3) {
            int32_t i = (b >> 4) * 17;
            return Texel{i, i, i, (b & 15) * 17};
        }
        return Texel{b, b, b, b};
    } else if constexpr (Size == 2) {
        if (tile.fmt == 1) {
            uint32_t p = ((row + (us & 0x7FE)) & 0x7FE) ^ x;
            int32_t y = tmem[(us & 1) | p | 0x800];
            return Texel{tmem[p], tmem[p + 1], y, y};
        }
        uint32_t p = ((row + 2 * us) & 0xFFE) ^ x;
        uint32_t hi = tmem[p], lo = tmem[p + 1];
        if (m.tlut) return palette(hi);
        if (tile.fmt == 3) {
            int32_t i = int32_t(hi);
            return Texel{i, i, i, int32_t(lo)};
        }
        return rgba5551(hi, lo);
    } else {
        uint32_t p = ((row + 2 * us) & 0x7FE) ^ x;
        return Texel{tmem[p], tmem[p + 1], tmem[p + 2048], tmem[p + 2049]};
    }
}

// A YUV texel (U in R, V in G, Y in B) converted to RGB by the factors K0..K3.
inline Texel yuv_to_rgb(const Texel& yuv, const int32_t* k) {
    const int32_t u = wsub32(yuv.r, 128), v = wsub32(yuv.g, 128), y = yuv.b;
    return Texel{wadd32(y, wmul32(v, k[0]) >> 7),
                 wadd32(y, wadd32(wmul32(v, k[2]), wmul32(u, k[1])) >> 7),
                 wadd32(y, wmul32(u, k[3]) >> 7), y};
}

// Four 32-bit channels in one vector; arithmetic on the unsigned form wraps like wadd32/wmul32.
typedef uint32_t Lanes __attribute__((vector_size(16)));
typedef int32_t SignedLanes __attribute__((vector_size(16)));

inline Lanes lanes(const Texel& t) {
    return Lanes{uint32_t(t.r), uint32_t(t.g), uint32_t(t.b), uint32_t(t.a)};
}

// Point or bilinear sample of a tile whose size field is Size, with the YUV conversion.
template <int Size>
[[gnu::always_inline]] inline Texel sample(const uint8_t* tmem, const SampleModes& m,
                                           const RdpTile& tile, int32_t s, int32_t t) {
    const TileCoords c = tile_coord(tile, s, t);
    Texel out;
    if (!m.bilinear) {
        out = fetch<Size>(tmem, m, tile, c.s0, c.t0);
    } else {
        const Texel t10 = fetch<Size>(tmem, m, tile, c.s1, c.t0);
        const Texel t01 = fetch<Size>(tmem, m, tile, c.s0, c.t1);
        // The upper triangle takes T11 as its base, T01 along S and T10 along T; the lower one
        // T00, T10 along S and T01 along T.
        const bool upper = c.s_frac + c.t_frac >= 32;
        const Texel base =
            upper ? fetch<Size>(tmem, m, tile, c.s1, c.t1) : fetch<Size>(tmem, m, tile, c.s0, c.t0);
        const Texel& along_s = upper ? t01 : t10;
        const Texel& along_t = upper ? t10 : t01;
        const uint32_t wa = uint32_t(upper ? 32 - c.s_frac : c.s_frac);
        const uint32_t wb = uint32_t(upper ? 32 - c.t_frac : c.t_frac);
        // The four channels at once, in wrapping 32-bit lanes.
        const Lanes b = lanes(base);
        const Lanes sum = (lanes(along_s) - b) * wa + (lanes(along_t) - b) * wb + 16u;
        const Lanes v = b + Lanes(SignedLanes(sum) >> 5);
        out = Texel{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    }
    if (Size == 2 && tile.fmt == 1 && !m.bi_lerp0) out = yuv_to_rgb(out, m.convert);
    return out;
}

// The sampler for a tile's size chosen at run time.
inline Texel sample_any(const uint8_t* tmem, const SampleModes& m, const RdpTile& tile, int32_t s,
                        int32_t t) {
    switch (tile.size & 3) {
    case 0: return sample<0>(tmem, m, tile, s, t);
    case 1: return sample<1>(tmem, m, tile, s, t);
    case 2: return sample<2>(tmem, m, tile, s, t);
    default: return sample<3>(tmem, m, tile, s, t);
    }
}

} // namespace orv::texel
