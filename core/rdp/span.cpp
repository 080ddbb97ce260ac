// Picks the span function of a primitive and resolves its context: the combiner's slots and
// constants, the blender, the images and the tiles' samplers.

#include "core/rdp/span.h"

#include "core/rdp/span_draw.h"

#include <algorithm>

namespace orv {

namespace {

// The slot of a combiner input in `cycle` (1 is the only cycle of one-cycle mode).
uint8_t input_slot(CombineInput in, int cycle, bool two) {
    namespace s = combine_slot;
    const bool second = cycle == 1 && two;
    const uint8_t combined = second ? s::Combined : s::Zero;
    const uint8_t tex0 = second ? s::Tex1 : s::Tex0;
    const uint8_t tex1 = cycle == 1 ? s::Next : s::Tex1;
    constexpr uint8_t alpha = s::CombinedAlpha - s::Combined; // a colour's alpha broadcast
    switch (in) {
    case CombineInput::Combined: return combined;
    case CombineInput::Tex0: return tex0;
    case CombineInput::Tex1: return tex1;
    case CombineInput::Prim: return s::Prim;
    case CombineInput::Shade: return s::Shade;
    case CombineInput::Env: return s::Env;
    case CombineInput::One: return s::One;
    case CombineInput::Noise: return cycle == 1 ? s::Noise1 : s::Noise0;
    case CombineInput::KeyCenter: return s::KeyCenter;
    case CombineInput::KeyScale: return s::KeyScale;
    case CombineInput::K4: return s::K4;
    case CombineInput::K5: return s::K5;
    case CombineInput::CombinedAlpha: return second ? s::CombinedAlpha : s::Zero;
    case CombineInput::Tex0Alpha: return uint8_t(tex0 + alpha);
    case CombineInput::Tex1Alpha: return uint8_t(tex1 + alpha);
    case CombineInput::PrimAlpha: return s::PrimAlpha;
    case CombineInput::ShadeAlpha: return s::ShadeAlpha;
    case CombineInput::EnvAlpha: return s::EnvAlpha;
    case CombineInput::LodFrac: return s::LodFrac;
    case CombineInput::PrimLodFrac: return s::PrimLodFrac;
    case CombineInput::Zero: break;
    }
    return s::Zero;
}

// For an alpha selector: a per-pixel alpha broadcast's lane 3 is its colour's.
uint8_t alpha_lane_slot(uint8_t slot) {
    namespace s = combine_slot;
    if (slot >= s::CombinedAlpha && slot <= s::ShadeAlpha)
        return uint8_t(slot - (s::CombinedAlpha - s::Combined));
    return slot;
}

// Whether the second cycle is COMBINED * SHADE in every channel, in either order of A and C.
bool is_shade_product(const std::array<uint8_t, 16>& at) {
    namespace s = combine_slot;
    for (int lane = 0; lane < 2; ++lane) {
        const uint8_t a = at[8 + lane], b = at[10 + lane], c = at[12 + lane], d = at[14 + lane];
        const bool ac = (a == s::Combined && c == s::Shade) || (a == s::Shade && c == s::Combined);
        if (!ac || b != s::Zero || d != s::Zero) return false;
    }
    return true;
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
    c.alpha_fill = 0;
    for (int k = 0; k < 2; ++k) {
        const CombineCycle& sel = r.combine_sel[size_t(k)];
        const bool used = k == 1 || two;
        for (size_t n = 0; n < 4; ++n) {
            const uint8_t rgb = input_slot(sel.rgb[n], k, two);
            c.combine_at[size_t(k) * 8 + n * 2] = rgb;
            c.combine_at[size_t(k) * 8 + n * 2 + 1] =
                alpha_lane_slot(input_slot(sel.alpha[n], k, two));
            if (used && rgb >= combine_slot::CombinedAlpha && rgb <= combine_slot::ShadeAlpha)
                c.alpha_fill |= uint8_t(1u << (rgb - combine_slot::CombinedAlpha));
        }
        c.noise[size_t(k)] = sel.noise && used;
    }
    c.shade_product = two && is_shade_product(c.combine_at);
    c.constants = {};
    namespace s = combine_slot;
    bool in_range = true;
    auto put = [&](uint8_t at, const Texel& t) {
        c.constants[at] = {int16_t(t.r), int16_t(t.g), int16_t(t.b), int16_t(t.a)};
        for (int32_t v : {t.r, t.g, t.b, t.a}) in_range = in_range && v >= -1024 && v < 1024;
    };
    auto broadcast = [](int32_t v) { return Texel{v, v, v, v}; };
    const auto& in = r.combine_in;
    put(s::Prim, in[size_t(CombineInput::Prim)]);
    put(s::Env, in[size_t(CombineInput::Env)]);
    put(s::One, in[size_t(CombineInput::One)]);
    put(s::KeyCenter, in[size_t(CombineInput::KeyCenter)]);
    put(s::KeyScale, in[size_t(CombineInput::KeyScale)]);
    put(s::K4, broadcast(in[size_t(CombineInput::K4)].a));
    put(s::K5, broadcast(in[size_t(CombineInput::K5)].a));
    put(s::PrimLodFrac, broadcast(in[size_t(CombineInput::PrimLodFrac)].a));
    put(s::PrimAlpha, broadcast(in[size_t(CombineInput::Prim)].a));
    put(s::EnvAlpha, broadcast(in[size_t(CombineInput::Env)].a));
    // Out-of-range constants would not fit the combiner's 16-bit lanes.
    if (!in_range) return nullptr;
    // A selector of two constant slots reads one made of both.
    auto constant = [](uint8_t slot) { return slot == s::Zero || slot >= s::PixelEnd; };
    for (size_t k = 0; k < 2; ++k) {
        c.uniform[k] = true;
        for (size_t n = 0; n < 4; ++n) {
            uint8_t* at = &c.combine_at[k * 8 + n * 2];
            if (at[0] == at[1]) continue;
            if (!constant(at[0]) || !constant(at[1])) {
                c.uniform[k] = false;
                continue;
            }
            const uint8_t merged = uint8_t(s::Merged + k * 4 + n);
            c.constants[merged] = c.constants[at[0]];
            c.constants[merged][3] = c.constants[at[1]][3];
            at[0] = at[1] = merged;
        }
    }
    c.blend_plan = pixel::blend_plan(om, pixel::blend_inputs(r));
    c.prim_counter = r.prim_counter;
    c.blend_alpha = r.blend_color[3];
    c.prim_lod_min = r.prim_lod_min;
    const uint32_t dz =
        om.z_source_sel ? r.prim_dz : uint32_t(std::clamp<int64_t>(e.dz_pix >> 13, 0, 0xFFFF));
    c.z_fixed = int32_t(r.prim_z & 0x7FFF) << 3;
    c.dz_e = pixel::dz_exponent(dz);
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
    bool yuv = false;
    for (uint32_t k = 0; k <= last && k < 8; ++k) {
        const uint32_t i = (e.tile + k) & 7;
        if ((r.tiles[i].size & 3) != size) size = -1;
        c.samplers[i] = texel::tile_sampler(r.tiles[i], modes);
        yuv = yuv || c.samplers[i].kind == texel::TexelKind::Yuv16;
    }
    c.word_texels = size == 2 && !yuv;
    // The opaque surface's own functions for 16-bit images, which games draw into.
    if (img == 2 && span_detail::opaque_surface(om)) return span_detail::opaque_span(two, size);
    if (two)
        return img == 2 ? span_detail::two_cycle_span16(size) : span_detail::two_cycle_span32(size);
    return img == 2 ? span_detail::one_cycle_span16(size) : span_detail::one_cycle_span32(size);
}

} // namespace orv
