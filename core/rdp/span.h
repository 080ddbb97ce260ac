#pragma once
// Specialised span functions: a primitive's pixels drawn with its modes, combiner selectors,
// blender selectors, tiles and images resolved once, before its first span. Each draws exactly the
// bytes and hidden bits Rdp::shade_pixel draws for the same pixels.

#include "core/rdp/pixel.h"
#include "core/rdp/rdp.h"
#include "core/rdp/sampler.h"
#include "core/rdp/texel.h"

#include <array>
#include <cstdint>

namespace orv {

// Slots of the combiner's input store: four 16-bit lanes each, R, G, B and A. A scalar input, and
// the alpha of a colour input used as a scalar, fills all four lanes of its slot.
namespace combine_slot {
constexpr uint8_t Zero = 0, Combined = 1, Tex0 = 2, Tex1 = 3, Next = 4, Shade = 5;
constexpr uint8_t LodFrac = 6, Noise0 = 7, Noise1 = 8;
constexpr uint8_t CombinedAlpha = 9, Tex0Alpha = 10, Tex1Alpha = 11, NextAlpha = 12;
constexpr uint8_t ShadeAlpha = 13;
constexpr uint8_t Prim = 14, Env = 15, One = 16, KeyCenter = 17, KeyScale = 18, K4 = 19, K5 = 20;
constexpr uint8_t PrimLodFrac = 21, PrimAlpha = 22, EnvAlpha = 23;
constexpr uint8_t Merged = 24; // a constant selector's R, G, B and A: 4 per cycle
constexpr uint8_t Count = 32;
constexpr uint8_t PixelEnd = Prim; // the per-pixel slots come first
} // namespace combine_slot

struct SpanContext {
    const EdgeRecord* e = nullptr;
    OtherModes om;
    TexelNeeds needs;
    bool textured = false;
    bool persp = false;
    // Slot of each selector's R, G and B, then of its A (lane 3), for A, B, C and D of cycle 0,
    // then of cycle 1.
    std::array<uint8_t, 2 * 8> combine_at{};
    // The per-pixel alpha broadcasts a colour selector uses: bit n for slot CombinedAlpha + n.
    uint8_t alpha_fill = 0;
    // Cycles whose selectors each read one slot for all four channels.
    std::array<bool, 2> uniform{};
    std::array<bool, 2> noise{};
    // Two cycles whose second is COMBINED * SHADE: computed from the first cycle's result directly.
    bool shade_product = false;
    alignas(16) std::array<std::array<int16_t, 4>, combine_slot::Count> constants{};
    std::array<texel::TileSampler, 8> samplers{};
    bool word_texels = false; // every tile sampled holds 16-bit texels other than YUV
    pixel::BlendPlan blend_plan;
    uint32_t prim_counter = 0;
    int32_t blend_alpha = 0;
    int32_t prim_lod_min = 0;
    int32_t z_fixed = 0; // the primitive depth, with z_source_sel
    uint32_t dz_e = 0;
    uint32_t color_address = 0;
    uint32_t color_width = 0;
    uint32_t z_image = 0;
};

using SpanFn = void (*)(Rdp& r, const SpanContext& c, RdramSpan rdram, int32_t y, int32_t x0,
                        int32_t x1, uint32_t cvg);

// The span function for primitive `e` with the RDP's current state, and its context; null when
// the primitive takes the per-pixel path (copy mode, 4-bit or 8-bit images, a traced pixel, or
// `reference_pixels`).
SpanFn prepare_span(const Rdp& r, const EdgeRecord& e, SpanContext& c);

} // namespace orv
