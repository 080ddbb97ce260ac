// Specialised span functions. Attributes step by their X slopes from the span's first pixel (the
// same 64-bit sums as evaluating each pixel from the primitive's start), the right neighbour's
// texture coordinates carry to the next pixel, and RDRAM is addressed directly once the whole span
// is known to lie inside it.

#include "core/rdp/span.h"

#include "core/rdp/persp.h"
#include "core/rdp/pixel.h"
#include "core/rdp/wrap.h"

#include <algorithm>
#include <cstdlib>

namespace orv {

namespace {

using namespace pixel;

// An attribute along one line: P + dy * dPde + ((dx * dPdx) >> 16), with dx stepping by a pixel.
struct Stepper {
    int64_t row = 0, acc = 0, step = 0;

    Stepper() = default;
    Stepper(int64_t p, int64_t dpdx, int64_t dpde, int64_t dx, int64_t dy)
        : row(wadd(p, wmul(dy, dpde))), acc(wmul(dx, dpdx)), step(wmul(0x10000, dpdx)) {}
    int64_t value() const { return wadd(row, acc >> 16); }
    void next() { acc = wadd(acc, step); }
};

struct Coord {
    int32_t s = 0, t = 0;
};

// S, T and W along one line.
struct TexSteppers {
    Stepper s, t, w;

    TexSteppers() = default;
    TexSteppers(const EdgeRecord& e, int64_t dx, int64_t dy)
        : s(e.s, e.dsdx, e.dsde, dx, dy), t(e.t, e.dtdx, e.dtde, dx, dy),
          w(e.w, e.dwdx, e.dwde, dx, dy) {}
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

inline void store(int32_t* in, uint8_t at, const Texel& t) {
    in[at] = t.r;
    in[at + 1] = t.g;
    in[at + 2] = t.b;
    in[at + 3] = t.a;
}

// One combiner cycle over the input store: `at` holds the store index of each selector's R, G,
// B and A (selector-major).
[[gnu::always_inline]] inline Texel combine(const int32_t* in, const uint8_t* at) {
    auto ch = [&](int n) {
        return combine_mix(in[at[n]], in[at[4 + n]], in[at[8 + n]], in[at[12 + n]]);
    };
    return Texel{ch(0), ch(1), ch(2), ch(3)};
}

// The blender with its selectors resolved (same results as pixel::blend). Colours move by value:
// picking them through pointers into arrays just written stalls on store forwarding.
[[gnu::always_inline]] inline Blended blend_planned(const BlendPlan& bp, const Texel& out,
                                                    int32_t alpha, int32_t shade_alpha,
                                                    const MemoryPixel& mem, uint32_t c,
                                                    bool within) {
    struct Rgb {
        int32_t r, g, b;
    };
    auto source = [&](uint8_t sel, Rgb cur) {
        switch (sel) {
        case 0: return cur;
        case 1: return Rgb{mem.rgb[0], mem.rgb[1], mem.rgb[2]};
        case 2: return Rgb{bp.k.blend[0], bp.k.blend[1], bp.k.blend[2]};
        default: return Rgb{bp.k.fog[0], bp.k.fog[1], bp.k.fog[2]};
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
        case 1: b = int32_t(mem.cvg + 1) * 4; break;
        case 2: b = 32; break;
        default: b = 0; break;
        }
    };
    auto fix_sum = [&](int32_t v) {
        if (bp.force_blend && v >= 289) v = std::min(v, 535) - 280;
        return std::clamp(v, 0, 255);
    };
    Rgb cur{out.r, out.g, out.b};
    int32_t a, b;
    if (bp.two) {
        factors(0, a, b);
        const Rgb p = source(bp.p[0], cur), m = source(bp.m[0], cur);
        cur = Rgb{fix_sum((p.r * a + m.r * b) >> 5), fix_sum((p.g * a + m.g * b) >> 5),
                  fix_sum((p.b * a + m.b * b) >> 5)};
    }
    const int last = bp.two ? 1 : 0;
    factors(last, a, b);
    const Rgb p = source(bp.p[last], cur), m = source(bp.m[last], cur);
    Blended o;
    o.keep[0] = m.r, o.keep[1] = m.g, o.keep[2] = m.b;
    Rgb res = p;
    if (bp.force_blend || (bp.antialias && within && c < 8)) {
        if (!bp.force_blend && a + b >= 1) {
            const int32_t d = a + b;
            auto mix = [&](int32_t x, int32_t y) {
                return std::clamp(blend_divide(x * a + y * b, d), 0, 255);
            };
            res = Rgb{mix(p.r, m.r), mix(p.g, m.g), mix(p.b, m.b)};
        } else {
            auto mix = [&](int32_t x, int32_t y) { return fix_sum((x * a + y * b) >> 5); };
            res = Rgb{mix(p.r, m.r), mix(p.g, m.g), mix(p.b, m.b)};
        }
    }
    o.result[0] = res.r, o.result[1] = res.g, o.result[2] = res.b;
    return o;
}

// Whether bytes [first, last] lie inside RDRAM without the 24-bit wrap.
inline bool inside(RdramSpan rdram, uint64_t first, uint64_t last) {
    return first <= last && last <= 0xFFFFFF && last < rdram.size();
}

// Pixels whose texture coordinates are computed together, ahead of their texels: the divides of
// a batch do not wait on each other.
constexpr int32_t kBatch = 8;

template <bool Two, int TexSize, int ImgSize>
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
    if (!z_fits || !color_fits) [[unlikely]] {
        for (int32_t x = x0; x <= x1; ++x) r.shade_pixel(e, c.needs, rdram, x, y, cvg);
        return;
    }
    // The primitive's state in locals: the byte writes below cannot alias them.
    const OtherModes om = c.om;
    const TexelNeeds needs = c.needs;
    const bool textured = c.textured, persp = c.persp;
    const auto combine_at = c.combine_at;
    const BlendPlan bp = c.blend_plan;
    const bool noise0 = c.noise[0], noise1 = c.noise[1];
    const bool shade_product = c.shade_product;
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
    TexSteppers tex(e, dx, dy);
    TexSteppers below;
    if (lod) {
        const int64_t xe2 = wadd(wmul(e.dxhdy, int64_t(y + 1) * 4 - base), x4) >> 2;
        below = TexSteppers(e, wsub(wshl(x0, 16), xe2), dy + 1);
    }
    Stepper sr(e.r, e.drdx, e.drde, dx, dy), sg(e.g, e.dgdx, e.dgde, dx, dy);
    Stepper sb(e.b, e.dbdx, e.dbde, dx, dy), sa(e.a, e.dadx, e.dade, dx, dy);
    Stepper sz(e.z, e.dzdx, e.dzde, dx, dy);

    int32_t in[combine_slot::Count] = {};
    std::copy(c.constants.begin() + combine_slot::PixelEnd, c.constants.end(),
              in + combine_slot::PixelEnd);
    const int32_t idle_lod = om.tex_lod ? 0 : 255;
    const uint8_t* const dither_row = om.rgb_dither == 0   ? kMagicSquare[y & 3]
                                      : om.rgb_dither == 1 ? kBayer[y & 3]
                                                           : nullptr;

    Coord first = textured ? tex.coord(persp) : Coord{}; // the batch's first pixel
    for (int32_t xb = x0; xb <= x1; xb += kBatch) {
        const int32_t n = std::min(kBatch, x1 - xb + 1);
        // Texture coordinates of the batch (and of the pixel after it, when carried).
        Coord sts[kBatch + 1], belows[kBatch];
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

        for (int32_t k = 0; k < n; ++k) {
            const int32_t x = xb + k;
            const Coord st = sts[k], next = sts[k + 1];
            // The level of detail and the tile.
            uint32_t tile = e_tile;
            int32_t lod_frac = textured ? 255 : idle_lod;
            if (textured && om.tex_lod) {
                if (e_rect) {
                    lod_frac = 0;
                } else {
                    const Coord b = belows[k];
                    auto diff = [](int32_t p, int32_t q) {
                        return std::abs(int64_t(p) - int64_t(q));
                    };
                    const int64_t delta = std::max(
                        {diff(next.s, st.s), diff(next.t, st.t), diff(b.s, st.s), diff(b.t, st.t)});
                    if (delta < 32 || delta < prim_lod_min) {
                        lod_frac = 0;
                    } else {
                        const int nb = 63 - std::countl_zero(uint64_t(delta));
                        const int level = nb - 5;
                        if (level < int64_t(e_level)) {
                            tile = (tile + uint32_t(level)) & 7;
                            lod_frac = int32_t(
                                std::min<int64_t>(std::max<int64_t>((delta << 8) >> nb, 256), 511) -
                                256);
                        } else {
                            tile = (tile + e_level) & 7;
                            lod_frac = 0;
                        }
                    }
                }
            }

            // Shade and depth.
            Texel shade;
            if (e_shade) {
                shade = Texel{clamp_channel(sr.value() >> 16), clamp_channel(sg.value() >> 16),
                              clamp_channel(sb.value() >> 16), clamp_channel(sa.value() >> 16)};
            }
            const int32_t z = om.z_source_sel
                                  ? z_fixed
                                  : int32_t(std::clamp<int64_t>(sz.value() >> 13, 0, kZMax));
            sr.next(), sg.next(), sb.next(), sa.next(), sz.next();

            // Texels and the combiner.
            if (needs.need_tex0) store(in, combine_slot::Tex0, sample<TexSize>(tmem, c, tile, st));
            if (needs.need_tex1)
                store(in, combine_slot::Tex1, sample<TexSize>(tmem, c, tile + 1, st));
            if (needs.need_next)
                store(in, combine_slot::Next, sample<TexSize>(tmem, c, tile, next));
            store(in, combine_slot::Shade, shade);
            in[combine_slot::LodFrac] = lod_frac;
            if (noise0) in[combine_slot::Noise0] = combine_noise(prim_counter, x, y, 0);
            if (noise1) in[combine_slot::Noise1] = combine_noise(prim_counter, x, y, 1);
            Texel out;
            if constexpr (Two) {
                const Texel c0 = combine(in, &combine_at[0]);
                const Texel combined{sext9(c0.r), sext9(c0.g), sext9(c0.b), sext9(c0.a)};
                if (shade_product) {
                    // (COMBINED - 0) * SHADE + 0, or the same with A and C swapped.
                    out = Texel{combine_mix(combined.r, 0, shade.r, 0),
                                combine_mix(combined.g, 0, shade.g, 0),
                                combine_mix(combined.b, 0, shade.b, 0),
                                combine_mix(combined.a, 0, shade.a, 0)};
                } else {
                    store(in, combine_slot::Combined, combined);
                    out = combine(in, &combine_at[16]);
                }
            } else {
                out = combine(in, &combine_at[16]);
            }
            out = Texel{reduce9(out.r), reduce9(out.g), reduce9(out.b), reduce9(out.a)};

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
            MemoryPixel m;
            uint8_t* const px = crow + (ImgSize == 2 ? 2 : 4) * d;
            if (om.image_read) {
                if constexpr (ImgSize == 2) {
                    const uint32_t v = uint32_t(px[0]) << 8 | px[1];
                    m.rgb[0] = int32_t((v >> 8) & 0xF8);
                    m.rgb[1] = int32_t((v >> 3) & 0xF8);
                    m.rgb[2] = int32_t((v << 2) & 0xF8);
                    m.cvg = ((v & 1) << 2) | chidden[d];
                } else {
                    m.rgb[0] = px[0];
                    m.rgb[1] = px[1];
                    m.rgb[2] = px[2];
                    m.cvg = uint32_t(px[3]) >> 5;
                }
            }
            const Blended bl = blend_planned(bp, out, ca.alpha, shade.a, m, ca.cvg, zr.within);
            const uint32_t new_cvg = new_coverage(om, m.cvg, ca.cvg, zr.within);
            const int32_t* color = (om.color_on_cvg && m.cvg + ca.cvg <= 8) ? bl.keep : bl.result;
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
    }
    r.pixel_x = x1; // the combiner's noise position, as the per-pixel path leaves it
    r.pixel_y = y;
}

// Store slots of the combiner's inputs in `cycle` (1 is the only cycle of one-cycle mode).
CombineRef input_ref(CombineInput in, int cycle, bool two) {
    namespace s = combine_slot;
    const bool second = cycle == 1 && two;
    auto colour = [](uint8_t at) { return CombineRef{at, 3}; };
    auto scalar = [](uint8_t at) { return CombineRef{at, 0}; };
    const uint8_t combined = second ? s::Combined : s::Zero;
    const uint8_t tex0 = second ? s::Tex1 : s::Tex0;
    const uint8_t tex1 = cycle == 1 ? s::Next : s::Tex1;
    switch (in) {
    case CombineInput::Combined: return colour(combined);
    case CombineInput::Tex0: return colour(tex0);
    case CombineInput::Tex1: return colour(tex1);
    case CombineInput::Prim: return colour(s::Prim);
    case CombineInput::Shade: return colour(s::Shade);
    case CombineInput::Env: return colour(s::Env);
    case CombineInput::One: return scalar(s::One);
    case CombineInput::Noise: return scalar(cycle == 1 ? s::Noise1 : s::Noise0);
    case CombineInput::KeyCenter: return colour(s::KeyCenter);
    case CombineInput::KeyScale: return colour(s::KeyScale);
    case CombineInput::K4: return scalar(s::K4);
    case CombineInput::K5: return scalar(s::K5);
    case CombineInput::CombinedAlpha: return scalar(uint8_t(combined + 3));
    case CombineInput::Tex0Alpha: return scalar(uint8_t(tex0 + 3));
    case CombineInput::Tex1Alpha: return scalar(uint8_t(tex1 + 3));
    case CombineInput::PrimAlpha: return scalar(s::Prim + 3);
    case CombineInput::ShadeAlpha: return scalar(s::Shade + 3);
    case CombineInput::EnvAlpha: return scalar(s::Env + 3);
    case CombineInput::LodFrac: return scalar(s::LodFrac);
    case CombineInput::PrimLodFrac: return scalar(s::PrimLodFrac);
    case CombineInput::Zero: break;
    }
    return scalar(s::Zero);
}

// Whether the second cycle is COMBINED * SHADE in every channel, in either order of A and C.
bool is_shade_product(const std::array<uint8_t, 32>& at) {
    namespace s = combine_slot;
    for (uint8_t n = 0; n < 4; ++n) {
        const uint8_t a = at[16 + n], b = at[20 + n], c = at[24 + n], d = at[28 + n];
        const bool ac = (a == s::Combined + n && c == s::Shade + n) ||
                        (a == s::Shade + n && c == s::Combined + n);
        if (!ac || b != s::Zero || d != s::Zero) return false;
    }
    return true;
}

template <bool Two, int ImgSize> SpanFn pick_tex(int size) {
    switch (size) {
    case 0: return &draw_span<Two, 0, ImgSize>;
    case 1: return &draw_span<Two, 1, ImgSize>;
    case 2: return &draw_span<Two, 2, ImgSize>;
    case 3: return &draw_span<Two, 3, ImgSize>;
    default: return &draw_span<Two, -1, ImgSize>;
    }
}

} // namespace

SpanFn prepare_span(const Rdp& r, const EdgeRecord& e, SpanContext& c) {
    const OtherModes& om = r.other_modes;
    if (r.reference_pixels || r.pixel_trace || om.cycle_type > 1) return nullptr;
    const uint8_t img = r.color_image.size;
    if (img != 2 && img != 3) return nullptr;
    const bool two = om.cycle_type == 1;

    c.e = &e;
    c.om = om;
    c.needs = r.needs;
    c.textured = e.texture || e.rect;
    c.persp = om.persp && !e.rect;
    for (int k = 0; k < 2; ++k) {
        const CombineCycle& sel = r.combine_sel[size_t(k)];
        for (size_t n = 0; n < 4; ++n) {
            const CombineRef rgb = input_ref(sel.rgb[n], k, two);
            const CombineRef a = input_ref(sel.alpha[n], k, two);
            uint8_t* at = &c.combine_at[size_t(k) * 16 + n * 4];
            for (uint8_t ch = 0; ch < 3; ++ch) at[ch] = uint8_t(rgb.at + (ch & rgb.mask));
            at[3] = uint8_t(a.at + (a.mask & 3));
        }
        c.noise[size_t(k)] = sel.noise && (k == 1 || two);
    }
    c.shade_product = two && is_shade_product(c.combine_at);
    c.constants = {};
    namespace s = combine_slot;
    auto put = [&](uint8_t at, const Texel& t) {
        c.constants[at] = t.r;
        c.constants[at + 1u] = t.g;
        c.constants[at + 2u] = t.b;
        c.constants[at + 3u] = t.a;
    };
    const auto& in = r.combine_in;
    put(s::Prim, in[size_t(CombineInput::Prim)]);
    put(s::Env, in[size_t(CombineInput::Env)]);
    put(s::One, in[size_t(CombineInput::One)]);
    put(s::KeyCenter, in[size_t(CombineInput::KeyCenter)]);
    put(s::KeyScale, in[size_t(CombineInput::KeyScale)]);
    c.constants[s::K4] = in[size_t(CombineInput::K4)].a;
    c.constants[s::K5] = in[size_t(CombineInput::K5)].a;
    c.constants[s::PrimLodFrac] = in[size_t(CombineInput::PrimLodFrac)].a;
    c.blend_plan = blend_plan(om, blend_inputs(r));
    c.prim_counter = r.prim_counter;
    c.blend_alpha = r.blend_color[3];
    c.prim_lod_min = r.prim_lod_min;
    const uint32_t dz =
        om.z_source_sel ? r.prim_dz : uint32_t(std::clamp<int64_t>(e.dz_pix >> 13, 0, 0xFFFF));
    c.z_fixed = int32_t(r.prim_z & 0x7FFF) << 3;
    c.dz_e = dz_exponent(dz);
    c.color_address = r.color_image.address;
    c.color_width = r.color_image.width;
    c.z_image = r.z_image;

    // The samplers of the tiles the primitive can sample, and one texel size for all of them or
    // the run-time switch: the LOD picks from the primitive's tile up to its level, texel 1 comes
    // from the next tile.
    const bool lod = om.tex_lod && c.textured && !e.rect;
    const uint32_t last = (lod ? e.level : 0) + (c.needs.need_tex1 ? 1 : 0);
    const texel::SampleModes modes = texel::sample_modes(r);
    int size = r.tiles[e.tile & 7].size & 3;
    for (uint32_t k = 0; k <= last && k < 8; ++k) {
        const uint32_t i = (e.tile + k) & 7;
        if ((r.tiles[i].size & 3) != size) size = -1;
        c.samplers[i] = texel::tile_sampler(r.tiles[i], modes);
    }
    if (two) return img == 2 ? pick_tex<true, 2>(size) : pick_tex<true, 3>(size);
    return img == 2 ? pick_tex<false, 2>(size) : pick_tex<false, 3>(size);
}

} // namespace orv
