#pragma once
// The span functions' template and its helpers. Attributes step by their X slopes from the span's
// first pixel (the same 64-bit sums as evaluating each pixel from the primitive's start), the right
// neighbour's texture coordinates carry to the next pixel, and RDRAM is addressed directly once the
// whole span is known to lie inside it. Each family of span functions is built in a file of its own
// (span_one16.cpp and the like) so that they compile in parallel; span.cpp picks one per
// primitive.

#include "core/rdp/persp.h"
#include "core/rdp/pixel.h"
#include "core/rdp/span.h"
#include "core/rdp/wrap.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace orv::span_detail {

using namespace pixel;

// An attribute along one line: P + dy * dPde + ((dx * dPdx) >> 16), with dx stepping by a pixel.
// The accumulated product steps by dPdx << 16, so while it stays inside 64 bits the value steps by
// exactly dPdx: `ok` is cleared when it could leave them within `steps` steps.
struct Stepper {
    int64_t v = 0, d = 0;

    Stepper() = default;
    Stepper(int64_t p, int64_t dpdx, int64_t dpde, int64_t dx, int64_t dy, int32_t steps, bool& ok)
        : d(dpdx) {
        const int64_t acc = wmul(dx, dpdx);
        v = wadd(wadd(p, wmul(dy, dpde)), acc >> 16);
        int64_t step, run, last;
        ok = ok && !__builtin_mul_overflow(dpdx, int64_t(0x10000), &step) &&
             !__builtin_mul_overflow(step, int64_t(steps), &run) &&
             !__builtin_add_overflow(acc, run, &last);
    }
    int64_t value() const { return v; }
    void next() { v = wadd(v, d); }
};

struct Coord {
    int32_t s = 0, t = 0;
};

// S, T and W along one line.
struct TexSteppers {
    Stepper s, t, w;

    TexSteppers() = default;
    TexSteppers(const EdgeRecord& e, int64_t dx, int64_t dy, int32_t steps, bool& ok)
        : s(e.s, e.dsdx, e.dsde, dx, dy, steps, ok), t(e.t, e.dtdx, e.dtde, dx, dy, steps, ok),
          w(e.w, e.dwdx, e.dwde, dx, dy, steps, ok) {}
    void next() {
        s.next();
        t.next();
        w.next();
    }
    [[gnu::always_inline]] Coord coord(bool persp) const {
        const int64_t sx = s.value(), tx = t.value();
        if (!persp) return Coord{int32_t(sx >> 16), int32_t(tx >> 16)};
        int64_t wv = w.value();
        if (wv < 2) wv = 1;
        const PerspPair st = persp_divide2(wshl(sx, 15), wshl(tx, 15), persp_recip(wv));
        return Coord{st.s, st.t};
    }
};

template <int TexSize>
[[gnu::always_inline]] inline Texel sample(const uint8_t* tmem, const SpanContext& c, uint32_t tile,
                                           Coord st) {
    return texel::sample_fast<TexSize>(tmem, c.samplers[tile & 7], st.s, st.t);
}

// The combiner's input store: four 16-bit lanes per slot.
using InputStore = int16_t[combine_slot::Count][4];

// Four 32-bit channels as 16-bit lanes in the low half.
[[gnu::always_inline]] inline __m128i lanes16(__m128i v) {
    return _mm_packs_epi32(v, v);
}

[[gnu::always_inline]] inline void put(InputStore& in, uint8_t slot, __m128i v16) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(in[slot]), v16);
}

// A colour input's slot and, when a colour selector uses its alpha, that alpha's broadcast slot.
[[gnu::always_inline]] inline void put_colour(InputStore& in, uint8_t slot, __m128i v16,
                                              bool alpha) {
    put(in, slot, v16);
    if (alpha)
        put(in, uint8_t(slot + combine_slot::CombinedAlpha - combine_slot::Combined),
            _mm_shufflelo_epi16(v16, 0xFF));
}

// One combiner cycle, (A - B) * C + D * 256 + 128 >> 8 in each 32-bit lane: `at` holds the slot
// of each selector's R, G and B, then of its A. The inputs lie in -1024..1023, so A - B, C and D
// fit 16-bit lanes and pmaddwd's 32-bit sums exactly.
// With Uniform, each selector's four channels come from one slot.
template <bool Uniform>
[[gnu::always_inline]] inline __m128i combine(const InputStore& in, const uint8_t* at) {
    const __m128i rgb = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
    auto pick = [&](int n) {
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[at[2 * n]]));
        if (Uniform) return c;
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[at[2 * n + 1]]));
        return _mm_or_si128(_mm_and_si128(rgb, c), _mm_andnot_si128(rgb, a));
    };
    const __m128i a = pick(0), b = pick(1), c = pick(2), d = pick(3);
    const __m128i x = _mm_unpacklo_epi16(_mm_sub_epi16(a, b), d);
    const __m128i y = _mm_unpacklo_epi16(c, _mm_set1_epi16(256));
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(x, y), _mm_set1_epi32(128)), 8);
}

// reduce9 and sext9 of each 32-bit lane.
[[gnu::always_inline]] inline __m128i reduce9_lanes(__m128i v) {
    const __m128i t = _mm_and_si128(v, _mm_set1_epi32(0x1FF));
    const __m128i low = _mm_cmplt_epi32(t, _mm_set1_epi32(0x100));
    const __m128i high =
        _mm_and_si128(_mm_cmplt_epi32(t, _mm_set1_epi32(0x180)), _mm_set1_epi32(255));
    return _mm_or_si128(_mm_and_si128(low, t), _mm_andnot_si128(low, high));
}

[[gnu::always_inline]] inline __m128i sext9_lanes(__m128i v) {
    const __m128i k = _mm_set1_epi32(0x100);
    return _mm_sub_epi32(_mm_xor_si128(_mm_and_si128(v, _mm_set1_epi32(0x1FF)), k), k);
}

// The first of `count` values of `s` when all of them fit 32 bits.
inline bool fits32(const Stepper& s, int32_t count, int32_t& first) {
    const __int128 last = __int128(s.v) + __int128(s.d) * (count - 1);
    if (s.v != int64_t(int32_t(s.v)) || last != __int128(int32_t(last))) return false;
    first = int32_t(s.v);
    return true;
}

// The blender with its selectors resolved (same results as pixel::blend), on colours in 16-bit
// lanes R, G, B: the result, and in `keep` the last cycle's M input. Colours and factors are
// 0..255 and 0..32, so each channel's P * A + M * B is one pmaddwd lane.
[[gnu::always_inline]] inline __m128i blend_lanes(const BlendPlan& bp, __m128i blend_colour,
                                                  __m128i fog_colour, __m128i cur, __m128i mem,
                                                  uint32_t mem_cvg, int32_t alpha,
                                                  int32_t shade_alpha, uint32_t c, bool within,
                                                  __m128i& keep) {
    auto source = [&](uint8_t sel, __m128i now) {
        switch (sel) {
        case 0: return now;
        case 1: return mem;
        case 2: return blend_colour;
        default: return fog_colour;
        }
    };
    auto factors = [&](int n, int32_t& a, int32_t& b) {
        switch (bp.a[n]) {
        case 0: a = alpha >> 3; break;
        case 1: a = bp.k.fog_alpha >> 3; break;
        case 2: a = shade_alpha >> 3; break;
        default: a = 0; break;
        }
        switch (bp.b[n]) {
        case 0: b = 32 - a; break;
        case 1: b = int32_t(mem_cvg + 1) * 4; break;
        case 2: b = 32; break;
        default: b = 0; break;
        }
    };
    auto sums = [](__m128i p, __m128i m, int32_t a, int32_t b) {
        const __m128i ab = _mm_set1_epi32(int32_t(uint32_t(b) << 16 | uint32_t(a)));
        return _mm_madd_epi16(_mm_unpacklo_epi16(p, m), ab);
    };
    // 32-bit lanes to 16-bit lanes 0..255 (the two saturating packs clamp).
    auto fix_sum = [&](__m128i v) {
        if (bp.force_blend) {
            const __m128i top = _mm_set1_epi32(535);
            const __m128i capped =
                _mm_sub_epi32(texel::select(_mm_cmpgt_epi32(v, top), top, v), _mm_set1_epi32(280));
            v = texel::select(_mm_cmpgt_epi32(v, _mm_set1_epi32(288)), capped, v);
        }
        const __m128i v16 = _mm_packs_epi32(v, v);
        return _mm_unpacklo_epi8(_mm_packus_epi16(v16, v16), _mm_setzero_si128());
    };
    int32_t a, b;
    if (bp.two) {
        factors(0, a, b);
        cur = fix_sum(_mm_srai_epi32(sums(source(bp.p[0], cur), source(bp.m[0], cur), a, b), 5));
    }
    const int last = bp.two ? 1 : 0;
    const __m128i p = source(bp.p[last], cur), m = source(bp.m[last], cur);
    keep = m;
    if (!(bp.force_blend || (bp.antialias && within && c < 8))) return p;
    factors(last, a, b);
    const __m128i sum = sums(p, m, a, b);
    if (!bp.force_blend && a + b >= 1) {
        const int32_t d = a + b;
        auto mix = [&](int32_t v) { return int16_t(std::clamp(blend_divide(v, d), 0, 255)); };
        return _mm_setr_epi16(mix(_mm_cvtsi128_si32(sum)),
                              mix(_mm_cvtsi128_si32(_mm_shuffle_epi32(sum, 1))),
                              mix(_mm_cvtsi128_si32(_mm_shuffle_epi32(sum, 2))), 0, 0, 0, 0, 0);
    }
    return fix_sum(_mm_srai_epi32(sum, 5));
}

// Whether bytes [first, last] lie inside RDRAM without the 24-bit wrap.
inline bool inside(RdramSpan rdram, uint64_t first, uint64_t last) {
    return first <= last && last <= 0xFFFFFF && last < rdram.size();
}

// S and T of four pixels, from their pairs.
[[gnu::always_inline]] inline void split_st(const Coord* p, __m128i& s4, __m128i& t4) {
    const __m128 low = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(p + 2));
    s4 = _mm_castps_si128(_mm_shuffle_ps(low, high, 0x88));
    t4 = _mm_castps_si128(_mm_shuffle_ps(low, high, 0xDD));
}

// Pixels whose texture coordinates are computed together, ahead of their texels: the divides of
// a batch do not wait on each other.
constexpr int32_t kBatch = 8;

// The antialiased, depth-tested and depth-updating opaque surface, the usual render mode of 3D
// scenes: these modes are constants of its span functions.
inline bool opaque_surface(const OtherModes& om) {
    return om.antialias && om.z_compare && om.z_update && om.image_read && om.alpha_cvg_sel &&
           om.cvg_dest == 0 && om.z_mode == 0 && !om.cvg_x_alpha && !om.color_on_cvg &&
           !om.force_blend && !om.alpha_compare && !om.z_source_sel;
}

// Sixteen bytes of big-endian 16-bit words as lanes, and back.
[[gnu::always_inline]] inline __m128i swap16(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// The interior of an opaque surface's span: full coverage, so the blender passes its last P
// input, the coverage clamps at 7 and the pixels of a batch neither read nor write each other's
// bytes (the images are disjoint). Eight pixels at a time, one colour channel per register.
struct Interior {
    BlendPlan bp;
    __m128i blend[3], fog[3]; // the blender's constant colours, a channel per register
    bool read_memory = false; // the blender's inputs include the stored colour or coverage
    uint32_t dz_e = 0;
};

// The batch's stored words and hidden bits: directly for eight pixels, else through buffers.
struct BatchMemory {
    __m128i colour, depth, colour_hidden, depth_hidden;
};

template <bool Two>
[[gnu::always_inline]] inline void interior_batch(const Interior& in, int32_t n, uint8_t* crow,
                                                  uint8_t* chidden, uint8_t* zrow, uint8_t* zhidden,
                                                  const uint64_t* outs, const int16_t* shade_as,
                                                  const int32_t* zs, __m128i dither) {
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint8_t buf[48];
    BatchMemory m;
    if (n == kBatch) {
        m.colour = _mm_loadu_si128(reinterpret_cast<const __m128i*>(crow));
        m.depth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zrow));
        m.colour_hidden = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chidden));
        m.depth_hidden = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zhidden));
    } else {
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf, crow, size_t(2 * n));
        std::memcpy(buf + 16, zrow, size_t(2 * n));
        std::memcpy(buf + 32, chidden, size_t(n));
        std::memcpy(buf + 40, zhidden, size_t(n));
        m.colour = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
        m.depth = _mm_load_si128(reinterpret_cast<const __m128i*>(buf + 16));
        m.colour_hidden = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + 32));
        m.depth_hidden = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + 40));
    }

    // The Z compare (opaque mode) fails when the new depth is farther than the stored one by more
    // than the larger of their ranges; nothing lies beyond a far-plane stored depth.
    const __m128i stored = swap16(m.depth);
    alignas(16) uint16_t words[8];
    alignas(16) int32_t old[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), stored);
    for (int k = 0; k < 8; ++k) old[k] = z_decompress(words[k]);
    const __m128i h = _mm_and_si128(_mm_unpacklo_epi8(m.depth_hidden, zero), _mm_set1_epi16(0x1F));
    const __m128i own =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(stored, _mm_set1_epi16(3)), 2), h);
    // Exponents of 18 and more cover every difference of 18-bit depths.
    const __m128i expo =
        _mm_min_epi16(_mm_max_epi16(own, _mm_set1_epi16(int16_t(in.dz_e))), _mm_set1_epi16(18));
    auto fails = [&](__m128i e32, const int32_t* z_at, const int32_t* old_at) {
        const __m128i z = _mm_load_si128(reinterpret_cast<const __m128i*>(z_at));
        const __m128i o = _mm_load_si128(reinterpret_cast<const __m128i*>(old_at));
        // 2^e from the float exponent field.
        const __m128i range = _mm_cvttps_epi32(
            _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(e32, _mm_set1_epi32(127)), 23)));
        return _mm_cmpgt_epi32(_mm_sub_epi32(z, o), range);
    };
    const __m128i fail = _mm_packs_epi32(fails(_mm_unpacklo_epi16(expo, zero), zs, old),
                                         fails(_mm_unpackhi_epi16(expo, zero), zs + 4, old + 4));

    // The combiner's colours, one channel per register.
    const __m128i* o = reinterpret_cast<const __m128i*>(outs);
    const __m128i t0 = _mm_unpacklo_epi16(_mm_load_si128(o), _mm_load_si128(o + 1));
    const __m128i t1 = _mm_unpackhi_epi16(_mm_load_si128(o), _mm_load_si128(o + 1));
    const __m128i t2 = _mm_unpacklo_epi16(_mm_load_si128(o + 2), _mm_load_si128(o + 3));
    const __m128i t3 = _mm_unpackhi_epi16(_mm_load_si128(o + 2), _mm_load_si128(o + 3));
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    __m128i cur[3] = {_mm_unpacklo_epi64(u0, u2), _mm_unpackhi_epi64(u0, u2),
                      _mm_unpacklo_epi64(u1, u3)};

    // The stored colour and coverage.
    __m128i mem[3] = {zero, zero, zero}, mem_cvg = zero;
    const __m128i word = swap16(m.colour);
    if (in.read_memory) {
        const __m128i top = _mm_set1_epi16(0xF8);
        mem[0] = _mm_and_si128(_mm_srli_epi16(word, 8), top);
        mem[1] = _mm_and_si128(_mm_srli_epi16(word, 3), top);
        mem[2] = _mm_and_si128(_mm_slli_epi16(word, 2), top);
        mem_cvg = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(word, _mm_set1_epi16(1)), 2),
                               _mm_unpacklo_epi8(m.colour_hidden, zero));
    }
    const BlendPlan& bp = in.bp;
    auto source = [&](uint8_t sel, int ch) {
        switch (sel) {
        case 0: return cur[ch];
        case 1: return mem[ch];
        case 2: return in.blend[ch];
        default: return in.fog[ch];
        }
    };
    if (Two && bp.p[1] == 0) {
        // The first cycle: (P * A + M * B) >> 5, at most 255 * 31 + 255 * 32 before the shift.
        __m128i a;
        switch (bp.a[0]) {
        case 0: a = _mm_set1_epi16(255 >> 3); break;
        case 1: a = _mm_set1_epi16(int16_t(bp.k.fog_alpha >> 3)); break;
        case 2:
            a = _mm_srli_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(shade_as)), 3);
            break;
        default: a = zero; break;
        }
        __m128i b;
        switch (bp.b[0]) {
        case 0: b = _mm_sub_epi16(_mm_set1_epi16(32), a); break;
        case 1: b = _mm_slli_epi16(_mm_add_epi16(mem_cvg, _mm_set1_epi16(1)), 2); break;
        case 2: b = _mm_set1_epi16(32); break;
        default: b = zero; break;
        }
        __m128i first[3];
        for (int ch = 0; ch < 3; ++ch) {
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(source(bp.p[0], ch), a),
                                              _mm_mullo_epi16(source(bp.m[0], ch), b));
            first[ch] = _mm_min_epi16(_mm_srli_epi16(sum, 5), _mm_set1_epi16(255));
        }
        std::copy(first, first + 3, cur);
    }
    const uint8_t p = bp.p[Two ? 1 : 0];

    // Dithered to 5 bits: v >> 3, raised by one when the dither value is below v & 7, at most 31.
    auto to5 = [&](__m128i v) {
        const __m128i up = _mm_cmpgt_epi16(_mm_and_si128(v, _mm_set1_epi16(7)), dither);
        return _mm_min_epi16(_mm_sub_epi16(_mm_srli_epi16(v, 3), up), _mm_set1_epi16(31));
    };
    const __m128i packed = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi16(to5(source(p, 0)), 11), _mm_slli_epi16(to5(source(p, 1)), 6)),
        _mm_or_si128(_mm_slli_epi16(to5(source(p, 2)), 1), _mm_set1_epi16(1)));
    const __m128i colour = texel::select(fail, m.colour, swap16(packed));
    const __m128i fail8 = _mm_packs_epi16(fail, fail);
    const __m128i colour_hidden = texel::select(fail8, m.colour_hidden, _mm_set1_epi8(3));

    // The new depths compressed: the exponent counts the leading ones of the top seven bits, the
    // mantissa is the next eleven bits (a float multiply by 2^-shift is an exact shift).
    auto compress = [&](const int32_t* z_at, __m128i& e, __m128i& mantissa) {
        const __m128i z = _mm_load_si128(reinterpret_cast<const __m128i*>(z_at));
        e = zero;
        for (int j = 1; j <= 7; ++j) {
            const int32_t t = ((1 << j) - 1) << (18 - j);
            e = _mm_sub_epi32(e, _mm_cmpgt_epi32(z, _mm_set1_epi32(t - 1)));
        }
        const __m128i s6 = _mm_sub_epi32(_mm_set1_epi32(6), e);
        const __m128i shift = _mm_andnot_si128(_mm_srai_epi32(s6, 31), s6);
        const __m128 scale =
            _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(127), shift), 23));
        mantissa = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(z), scale)),
                                 _mm_set1_epi32(0x7FF));
    };
    __m128i e0, e1, m0, m1;
    compress(zs, e0, m0);
    compress(zs + 4, e1, m1);
    const __m128i zword = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_packs_epi32(e0, e1), 13),
                                                    _mm_slli_epi16(_mm_packs_epi32(m0, m1), 2)),
                                       _mm_set1_epi16(int16_t(in.dz_e >> 2)));
    const __m128i depth = texel::select(fail, m.depth, swap16(zword));
    const __m128i depth_hidden =
        texel::select(fail8, m.depth_hidden, _mm_set1_epi8(int8_t(in.dz_e & 3)));

    if (n == kBatch) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(crow), colour);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zrow), depth);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(chidden), colour_hidden);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(zhidden), depth_hidden);
    } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(buf), colour);
        _mm_store_si128(reinterpret_cast<__m128i*>(buf + 16), depth);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + 32), colour_hidden);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + 40), depth_hidden);
        std::memcpy(crow, buf, size_t(2 * n));
        std::memcpy(zrow, buf + 16, size_t(2 * n));
        std::memcpy(chidden, buf + 32, size_t(n));
        std::memcpy(zhidden, buf + 40, size_t(n));
    }
}

template <bool Two, int TexSize, int ImgSize, bool Opaque>
void draw_span(Rdp& r, const SpanContext& c, RdramSpan rdram, int32_t y, int32_t x0, int32_t x1,
               uint32_t cvg) {
    const EdgeRecord& e = *c.e;
    const uint32_t i0 = uint32_t(x0) + uint32_t(y) * c.color_width;
    const uint32_t i1 = uint32_t(x1) + uint32_t(y) * c.color_width;
    const uint64_t za0 = uint64_t(c.z_image) + 2 * uint64_t(i0);
    const uint64_t ca0 = uint64_t(c.color_address) + uint64_t(ImgSize == 2 ? 2 : 4) * i0;
    const uint64_t ca1 =
        uint64_t(c.color_address) + uint64_t(ImgSize == 2 ? 2 : 4) * i1 + (ImgSize == 2 ? 1 : 3);
    const size_t hidden_size = r.hidden_bits ? r.hidden_bits->size() : 0;
    const bool z_used = c.om.z_compare || c.om.z_update;
    const bool z_fits =
        !z_used || (!(c.z_image & 1) && inside(rdram, za0, za0 + 2 * (i1 - i0) + 1) &&
                    ((za0 + 2 * (i1 - i0)) >> 1) < hidden_size);
    const bool color_fits = inside(rdram, ca0, ca1) &&
                            (ImgSize != 2 || (!(c.color_address & 1) && (ca1 >> 1) < hidden_size));
    // The primitive's state in locals: the byte writes below cannot alias them.
    OtherModes om = c.om;
    if constexpr (Opaque) {
        om.antialias = om.z_compare = om.z_update = om.image_read = om.alpha_cvg_sel = true;
        om.cvg_dest = om.z_mode = 0;
        om.cvg_x_alpha = om.color_on_cvg = om.force_blend = om.alpha_compare = false;
        om.z_source_sel = false;
    }
    const TexelNeeds needs = c.needs;
    const bool textured = c.textured, persp = c.persp;
    const auto combine_at = c.combine_at;
    BlendPlan bp = c.blend_plan;
    bp.two = Two;
    if constexpr (Opaque) bp.force_blend = false, bp.antialias = true;
    const bool noise0 = c.noise[0], noise1 = c.noise[1];
    const bool shade_product = c.shade_product;
    const bool uniform0 = c.uniform[0], uniform1 = c.uniform[1];
    const uint32_t prim_counter = c.prim_counter;
    const int32_t blend_alpha = c.blend_alpha, prim_lod_min = c.prim_lod_min;
    const int32_t z_fixed = c.z_fixed;
    const uint32_t dz_e = c.dz_e;
    const uint32_t e_tile = e.tile, e_level = e.level;
    const bool e_rect = e.rect, e_shade = e.shade;
    uint8_t* const mem = rdram.data();
    uint8_t* const hidden = hidden_size ? r.hidden_bits->data() : nullptr;
    const uint8_t* const tmem = r.tmem.data();
    uint8_t* const zrow = z_used ? mem + c.z_image + 2 * i0 : nullptr;
    uint8_t* const crow = mem + c.color_address + (ImgSize == 2 ? 2 : 4) * i0;
    uint8_t* const chidden = ImgSize == 2 ? hidden + ((c.color_address + 2 * i0) >> 1) : nullptr;
    uint8_t* const zhidden = z_used ? hidden + ((c.z_image + 2 * i0) >> 1) : nullptr;

    // The line's start values.
    const int64_t base = e.yh & ~int32_t(3);
    const int64_t x4 = wmul(e.xh, 4);
    const int64_t xe = wadd(wmul(e.dxhdy, int64_t(y) * 4 - base), x4) >> 2;
    const int64_t dy = int64_t(y) - (e.yh >> 2);
    const int64_t dx = wsub(wshl(x0, 16), xe);

    const bool lod = om.tex_lod && textured && !e_rect;
    const bool carry_next = textured && (needs.need_next || om.tex_lod);
    const int32_t count = x1 - x0 + 1;
    bool linear = true;
    TexSteppers tex(e, dx, dy, count, linear);
    TexSteppers below;
    if (lod) {
        const int64_t xe2 = wadd(wmul(e.dxhdy, int64_t(y + 1) * 4 - base), x4) >> 2;
        below = TexSteppers(e, wsub(wshl(x0, 16), xe2), dy + 1, count, linear);
    }
    Stepper sr(e.r, e.drdx, e.drde, dx, dy, count, linear);
    Stepper sg(e.g, e.dgdx, e.dgde, dx, dy, count, linear);
    Stepper sb(e.b, e.dbdx, e.dbde, dx, dy, count, linear);
    Stepper sa(e.a, e.dadx, e.dade, dx, dy, count, linear);
    Stepper sz(e.z, e.dzdx, e.dzde, dx, dy, count, linear);
    if (!z_fits || !color_fits || !linear) [[unlikely]] {
        for (int32_t x = x0; x <= x1; ++x) r.shade_pixel(e, c.needs, rdram, x, y, cvg);
        return;
    }

    alignas(16) InputStore in;
    std::memcpy(in, c.constants.data(), sizeof in);
    // Without a level of detail per pixel (LOD off, a rectangle, or no texture) the LOD fraction
    // is full with the LOD off and zero with it on.
    put(in, combine_slot::LodFrac, _mm_set1_epi16(int16_t(om.tex_lod ? 0 : 255)));
    const uint8_t alpha_fill = c.alpha_fill;
    const bool fill_combined = alpha_fill & 1, fill_tex0 = alpha_fill & 2;
    const bool fill_tex1 = alpha_fill & 4, fill_next = alpha_fill & 8, fill_shade = alpha_fill & 16;
    // Shade in 32-bit lanes when the whole span fits them.
    int32_t r0 = 0, g0 = 0, b0 = 0, a0 = 0;
    const bool shade32 = e_shade && fits32(sr, count, r0) && fits32(sg, count, g0) &&
                         fits32(sb, count, b0) && fits32(sa, count, a0);
    __m128i shade_v = _mm_set_epi32(a0, b0, g0, r0);
    const __m128i shade_step =
        _mm_set_epi32(int32_t(e.dadx), int32_t(e.dbdx), int32_t(e.dgdx), int32_t(e.drdx));
    const __m128i zero = _mm_setzero_si128();
    const __m128i blend_colour = _mm_setr_epi16(int16_t(bp.k.blend[0]), int16_t(bp.k.blend[1]),
                                                int16_t(bp.k.blend[2]), 0, 0, 0, 0, 0);
    const __m128i fog_colour = _mm_setr_epi16(int16_t(bp.k.fog[0]), int16_t(bp.k.fog[1]),
                                              int16_t(bp.k.fog[2]), 0, 0, 0, 0, 0);
    const uint8_t* const dither_row = om.rgb_dither == 0   ? kMagicSquare[y & 3]
                                      : om.rgb_dither == 1 ? kBayer[y & 3]
                                                           : nullptr;

    // The interior of an opaque surface is finished a batch at a time when its colour and depth
    // bytes are apart.
    const uint64_t za1 = za0 + 2 * uint64_t(i1 - i0) + 1;
    const bool interior = Opaque && cvg == 8 && (za1 < ca0 || ca1 < za0);
    Interior inner;
    __m128i dither_lanes = _mm_set1_epi16(8);
    alignas(16) uint64_t outs[kBatch] = {};
    alignas(16) int32_t zs[kBatch] = {};
    alignas(16) int16_t shade_as[kBatch] = {};
    if (interior) {
        inner.bp = bp;
        for (int ch = 0; ch < 3; ++ch) {
            inner.blend[ch] = _mm_set1_epi16(int16_t(bp.k.blend[ch]));
            inner.fog[ch] = _mm_set1_epi16(int16_t(bp.k.fog[ch]));
        }
        inner.dz_e = dz_e;
        const uint8_t p = bp.p[Two ? 1 : 0];
        inner.read_memory =
            p == 1 || (Two && p == 0 && (bp.p[0] == 1 || bp.m[0] == 1 || bp.b[0] == 1));
        if (dither_row) {
            alignas(16) int16_t d[8];
            for (int k = 0; k < 8; ++k) d[k] = dither_row[(x0 + k) & 3];
            dither_lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(d));
        }
    }

    // Bilinear taps are found four pixels at a time, for each tile a batch reads, when its pixels
    // lie on at most two levels of detail: the lower level's tile and the next two.
    const bool bilinear = c.samplers[e_tile & 7].bilinear; // the same for every tile
    texel::BilinearTapLanes taps[3];
    texel::PointTapLanes points[2];
    // The batch's texels in 16-bit lanes: texel 0 (and of the fixed tile, the pixel after the
    // batch), texel 1, and texel 0 at the next pixel's coordinates.
    uint64_t texels0[kBatch + 1], texels1[kBatch], nexts[kBatch];
    Coord sts[texel::kTapLanes] = {}; // the batch's texture coordinates, then padding
    Coord belows[kBatch] = {};        // and those of the pixels below them

    Coord first = textured ? tex.coord(persp) : Coord{}; // the batch's first pixel
    for (int32_t xb = x0; xb <= x1; xb += kBatch) {
        const int32_t n = std::min(kBatch, x1 - xb + 1);
        // Texture coordinates of the batch (and of the pixel after it, when carried).
        if (textured) {
            sts[0] = first;
            const int32_t m = carry_next ? n : n - 1;
            for (int32_t k = 1; k <= m; ++k) {
                tex.next();
                sts[k] = tex.coord(persp);
            }
            if (carry_next) {
                first = sts[n];
            } else if (xb + n <= x1) {
                tex.next();
                first = tex.coord(persp);
            }
            if (lod) {
                for (int32_t k = 0; k < n; ++k) {
                    belows[k] = below.coord(persp);
                    below.next();
                }
            }
        }

        // The level of detail, the tile and the texels of each pixel of the batch.
        uint32_t tiles[kBatch];
        int32_t lod_fracs[kBatch];
        std::fill(tiles, tiles + n, e_tile);
        if (lod) {
            // The largest step to the next pixel or the one below, four pixels at a time when
            // the coordinates are perspective quotients (16 bits, so their steps fit 32).
            int32_t steps[kBatch];
            if (persp) {
                auto distance = [](__m128i a, __m128i b) {
                    const __m128i d = _mm_sub_epi32(a, b), sign = _mm_srai_epi32(d, 31);
                    return _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
                };
                auto larger = [](__m128i a, __m128i b) {
                    return texel::select(_mm_cmpgt_epi32(a, b), a, b);
                };
                for (int32_t k = 0; k < n; k += 4) {
                    __m128i s0, t0, s1, t1, s2, t2;
                    split_st(&sts[k], s0, t0);
                    split_st(&sts[k + 1], s1, t1);
                    split_st(&belows[k], s2, t2);
                    const __m128i step = larger(larger(distance(s1, s0), distance(t1, t0)),
                                                larger(distance(s2, s0), distance(t2, t0)));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(&steps[k]), step);
                }
            }
            for (int32_t k = 0; k < n; ++k) {
                int64_t delta;
                if (persp) {
                    delta = steps[k];
                } else {
                    const Coord st = sts[k], next = sts[k + 1], b = belows[k];
                    auto diff = [](int32_t p, int32_t q) {
                        return std::abs(int64_t(p) - int64_t(q));
                    };
                    delta = std::max(
                        {diff(next.s, st.s), diff(next.t, st.t), diff(b.s, st.s), diff(b.t, st.t)});
                }
                if (delta < 32 || delta < prim_lod_min) {
                    lod_fracs[k] = 0;
                } else {
                    const int nb = 63 - std::countl_zero(uint64_t(delta));
                    const int level = nb - 5;
                    if (level < int64_t(e_level)) {
                        tiles[k] = (e_tile + uint32_t(level)) & 7;
                        lod_fracs[k] = int32_t(
                            std::min<int64_t>(std::max<int64_t>((delta << 8) >> nb, 256), 511) -
                            256);
                    } else {
                        tiles[k] = (e_tile + e_level) & 7;
                        lod_fracs[k] = 0;
                    }
                }
            }
        }
        // Texels (an untextured primitive's combiner samples at S = T = 0).
        auto store = [](uint64_t& to, const Texel& t) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&to), lanes16(std::bit_cast<__m128i>(t)));
        };
        uint32_t lo = 0, hi = 0; // the batch's levels of detail
        if (lod) {
            lo = 7;
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t level = (tiles[k] - e_tile) & 7;
                lo = std::min(lo, level);
                hi = std::max(hi, level);
            }
        }
        if (bilinear && hi - lo <= 1) {
            static_assert(sizeof(Coord) == 8 && kBatch + 1 <= texel::kTapLanes);
            // 16-bit texels are read from addresses found with the taps.
            const bool words = TexSize == 2 && c.word_texels;
            auto filtered = [&](const texel::TileSampler& ts, const texel::BilinearTapLanes& at,
                                int32_t k) __attribute__((always_inline)) {
                return words ? texel::filter_words(tmem, ts, at, k)
                             : texel::filter_taps_of<TexSize>(tmem, ts, at.at(k));
            };
            const uint32_t sets = hi - lo + (needs.need_tex1 ? 2 : 1);
            // The pixel after the batch too, for a next texel, or of one tile, its texel 0.
            const int32_t lanes = needs.need_next ? n + 1 : n;
            for (int32_t k = 0; k < lanes; k += 4) {
                __m128i s4, t4;
                split_st(&sts[k], s4, t4);
                texel::bilinear_taps4(c.samplers[(e_tile + lo) & 7], s4, t4, taps[0], k, words);
                if (sets > 1)
                    texel::bilinear_taps4(c.samplers[(e_tile + lo + 1) & 7], s4, t4, taps[1], k,
                                          words);
                if (sets > 2)
                    texel::bilinear_taps4(c.samplers[(e_tile + lo + 2) & 7], s4, t4, taps[2], k,
                                          words);
            }
            if (lo == hi) {
                const texel::TileSampler& t0 = c.samplers[(e_tile + lo) & 7];
                if (needs.need_tex0 || needs.need_next) {
                    for (int32_t k = 0; k < lanes; ++k) store(texels0[k], filtered(t0, taps[0], k));
                    if (needs.need_next) std::copy(texels0 + 1, texels0 + lanes, nexts);
                }
                if (needs.need_tex1) {
                    const texel::TileSampler& t1 = c.samplers[(e_tile + lo + 1) & 7];
                    for (int32_t k = 0; k < n; ++k) store(texels1[k], filtered(t1, taps[1], k));
                }
            } else {
                for (int32_t k = 0; k < n; ++k) {
                    const texel::BilinearTapLanes& at = taps[((tiles[k] - e_tile) & 7) - lo];
                    const texel::TileSampler& t0 = c.samplers[tiles[k] & 7];
                    if (needs.need_tex0) store(texels0[k], filtered(t0, at, k));
                    if (needs.need_next) store(nexts[k], filtered(t0, at, k + 1));
                    if (needs.need_tex1)
                        store(texels1[k], filtered(c.samplers[(tiles[k] + 1) & 7], (&at)[1], k));
                }
            }
        } else if (!bilinear && lo == hi) {
            // Nearest texels of one level of detail, found four pixels at a time.
            const int32_t lanes = needs.need_next ? n + 1 : n;
            const texel::TileSampler& t0 = c.samplers[(e_tile + lo) & 7];
            const texel::TileSampler& t1 = c.samplers[(e_tile + lo + 1) & 7];
            const bool first = needs.need_tex0 || needs.need_next;
            for (int32_t k = 0; k < lanes; k += 4) {
                __m128i s4, t4;
                split_st(&sts[k], s4, t4);
                if (first) texel::point_taps4(t0, s4, t4, points[0], k);
                if (needs.need_tex1) texel::point_taps4(t1, s4, t4, points[1], k);
            }
            if (first) {
                for (int32_t k = 0; k < lanes; ++k)
                    store(texels0[k], texel::point_sample_of<TexSize>(tmem, t0, points[0], k));
                if (needs.need_next) std::copy(texels0 + 1, texels0 + lanes, nexts);
            }
            if (needs.need_tex1) {
                for (int32_t k = 0; k < n; ++k)
                    store(texels1[k], texel::point_sample_of<TexSize>(tmem, t1, points[1], k));
            }
        } else {
            for (int32_t k = 0; k < n; ++k) {
                if (needs.need_tex0) store(texels0[k], sample<TexSize>(tmem, c, tiles[k], sts[k]));
                if (needs.need_tex1)
                    store(texels1[k], sample<TexSize>(tmem, c, tiles[k] + 1, sts[k]));
                if (needs.need_next)
                    store(nexts[k], sample<TexSize>(tmem, c, tiles[k], sts[k + 1]));
            }
        }
        for (int32_t k = 0; k < n; ++k) {
            const int32_t x = xb + k;

            // Shade and depth.
            __m128i shade16 = zero; // 16-bit lanes
            if (e_shade) {
                __m128i v;
                if (shade32) {
                    v = _mm_srai_epi32(shade_v, 16);
                    shade_v = _mm_add_epi32(shade_v, shade_step);
                } else {
                    v = _mm_set_epi32(
                        clamp_channel(sa.value() >> 16), clamp_channel(sb.value() >> 16),
                        clamp_channel(sg.value() >> 16), clamp_channel(sr.value() >> 16));
                    sr.next(), sg.next(), sb.next(), sa.next();
                }
                // Clamped to 0..255 by the two saturating packs.
                const __m128i v16 = _mm_packs_epi32(v, v);
                shade16 = _mm_unpacklo_epi8(_mm_packus_epi16(v16, v16), zero);
            }
            const int32_t shade_alpha = _mm_extract_epi16(shade16, 3);
            const int32_t z = om.z_source_sel
                                  ? z_fixed
                                  : int32_t(std::clamp<int64_t>(sz.value() >> 13, 0, kZMax));
            sz.next();

            // Texels and the combiner.
            auto texel_at = [](const uint64_t* texels, int32_t at) {
                return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&texels[at]));
            };
            if (needs.need_tex0)
                put_colour(in, combine_slot::Tex0, texel_at(texels0, k), fill_tex0);
            if (needs.need_tex1)
                put_colour(in, combine_slot::Tex1, texel_at(texels1, k), fill_tex1);
            if (needs.need_next) put_colour(in, combine_slot::Next, texel_at(nexts, k), fill_next);
            put_colour(in, combine_slot::Shade, shade16, fill_shade);
            if (lod) put(in, combine_slot::LodFrac, _mm_set1_epi16(int16_t(lod_fracs[k])));
            if (noise0)
                put(in, combine_slot::Noise0,
                    _mm_set1_epi16(int16_t(combine_noise(prim_counter, x, y, 0))));
            if (noise1)
                put(in, combine_slot::Noise1,
                    _mm_set1_epi16(int16_t(combine_noise(prim_counter, x, y, 1))));
            __m128i sum;
            if constexpr (Two) {
                const __m128i first = uniform0 ? combine<true>(in, &combine_at[0])
                                               : combine<false>(in, &combine_at[0]);
                const __m128i combined = lanes16(sext9_lanes(first));
                if (shade_product) {
                    // (COMBINED - 0) * SHADE + 0, or the same with A and C swapped.
                    const __m128i p = _mm_madd_epi16(_mm_unpacklo_epi16(combined, zero),
                                                     _mm_unpacklo_epi16(shade16, zero));
                    sum = _mm_srai_epi32(_mm_add_epi32(p, _mm_set1_epi32(128)), 8);
                } else {
                    put_colour(in, combine_slot::Combined, combined, fill_combined);
                    sum = uniform1 ? combine<true>(in, &combine_at[8])
                                   : combine<false>(in, &combine_at[8]);
                }
            } else {
                sum = uniform1 ? combine<true>(in, &combine_at[8])
                               : combine<false>(in, &combine_at[8]);
            }
            const __m128i out_lanes = reduce9_lanes(sum);
            if (Opaque && interior) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&outs[k]), lanes16(out_lanes));
                zs[k] = z;
                shade_as[k] = int16_t(shade_alpha);
                continue;
            }
            const Texel out = std::bit_cast<Texel>(out_lanes);

            // Coverage, alpha and Z.
            const CoverageAlpha ca =
                coverage_alpha(om, prim_counter, blend_alpha, out.a, cvg, x, y);
            if (!ca.drawn) continue;
            const uint32_t d = uint32_t(x - x0);
            ZResult zr;
            if (om.z_compare) {
                const uint8_t* const zp = zrow + 2 * d;
                const uint32_t v = uint32_t(zp[0]) << 8 | zp[1];
                zr = z_compare(om.z_mode, v, zhidden[d] & 0x1F, z, dz_e);
                if (!zr.pass) continue;
            }

            // The blender and the writes.
            __m128i mem_colour = zero; // 16-bit lanes R, G, B
            uint32_t mem_cvg = 7;
            uint8_t* const px = crow + (ImgSize == 2 ? 2 : 4) * d;
            if (om.image_read) {
                if constexpr (ImgSize == 2) {
                    const uint32_t v = uint32_t(px[0]) << 8 | px[1];
                    mem_colour = _mm_setr_epi16(int16_t((v >> 8) & 0xF8), int16_t((v >> 3) & 0xF8),
                                                int16_t((v << 2) & 0xF8), 0, 0, 0, 0, 0);
                    mem_cvg = ((v & 1) << 2) | chidden[d];
                } else {
                    uint32_t v;
                    std::memcpy(&v, px, 4);
                    mem_colour = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), zero);
                    mem_cvg = uint32_t(px[3]) >> 5;
                }
            }
            __m128i keep;
            const __m128i blended =
                blend_lanes(bp, blend_colour, fog_colour, lanes16(std::bit_cast<__m128i>(out)),
                            mem_colour, mem_cvg, ca.alpha, shade_alpha, ca.cvg, zr.within, keep);
            const uint32_t new_cvg = new_coverage(om, mem_cvg, ca.cvg, zr.within);
            const __m128i chosen = (om.color_on_cvg && mem_cvg + ca.cvg <= 8) ? keep : blended;
            const int32_t color[3] = {_mm_extract_epi16(chosen, 0), _mm_extract_epi16(chosen, 1),
                                      _mm_extract_epi16(chosen, 2)};
            if constexpr (ImgSize == 2) {
                const int32_t dv = dither_row           ? int32_t(dither_row[x & 3])
                                   : om.rgb_dither == 2 ? rgb_dither(2, prim_counter, x, y)
                                                        : -1;
                const uint16_t v = pack5551(color, dv, new_cvg);
                px[0] = uint8_t(v >> 8);
                px[1] = uint8_t(v);
                chidden[d] = uint8_t(new_cvg & 3);
            } else {
                const uint32_t v = pack8888(color, new_cvg);
                px[0] = uint8_t(v >> 24);
                px[1] = uint8_t(v >> 16);
                px[2] = uint8_t(v >> 8);
                px[3] = uint8_t(v);
            }
            if (om.z_update) {
                uint8_t* const zp = zrow + 2 * d;
                const uint16_t v = z_compress(z, dz_e);
                zp[0] = uint8_t(v >> 8);
                zp[1] = uint8_t(v);
                zhidden[d] = uint8_t(dz_e & 3);
            }
        }
        if (Opaque && interior) {
            __m128i dither = dither_lanes;
            if (om.rgb_dither == 2) {
                alignas(16) int16_t d[8] = {};
                for (int32_t k = 0; k < n; ++k)
                    d[k] = int16_t(rgb_dither(2, prim_counter, xb + k, y));
                dither = _mm_load_si128(reinterpret_cast<const __m128i*>(d));
            }
            const uint32_t d = uint32_t(xb - x0);
            interior_batch<Two>(inner, n, crow + 2 * d, chidden + d, zrow + 2 * d, zhidden + d,
                                outs, shade_as, zs, dither);
        }
    }
    r.pixel_x = x1; // the combiner's noise position, as the per-pixel path leaves it
    r.pixel_y = y;
}

template <bool Two, int ImgSize, bool Opaque> SpanFn pick_tex(int size) {
    switch (size) {
    case 0: return &draw_span<Two, 0, ImgSize, Opaque>;
    case 1: return &draw_span<Two, 1, ImgSize, Opaque>;
    case 2: return &draw_span<Two, 2, ImgSize, Opaque>;
    case 3: return &draw_span<Two, 3, ImgSize, Opaque>;
    default: return &draw_span<Two, -1, ImgSize, Opaque>;
    }
}

// The span functions of each family, for tiles of texel size `texel_size` (-1: mixed sizes): one-
// and two-cycle spans into 16-bit and into 32-bit images, apart from the opaque surface's, which
// has its own functions for 16-bit images.
SpanFn one_cycle_span16(int texel_size);
SpanFn one_cycle_span32(int texel_size);
SpanFn two_cycle_span16(int texel_size);
SpanFn two_cycle_span32(int texel_size);
SpanFn opaque_span(bool two, int texel_size);

} // namespace orv::span_detail
