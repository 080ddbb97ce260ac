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

// Slots of the combiner's input store, in 32-bit words: four-channel inputs take four.
namespace combine_slot {
constexpr uint8_t Zero = 0, Combined = 4, Tex0 = 8, Tex1 = 12, Next = 16, Shade = 20;
constexpr uint8_t LodFrac = 24, Noise0 = 25, Noise1 = 26;
constexpr uint8_t Prim = 28, Env = 32, One = 36, KeyCenter = 40, KeyScale = 44;
constexpr uint8_t K4 = 48, K5 = 49, PrimLodFrac = 50;
constexpr uint8_t Count = 52;
constexpr uint8_t PixelEnd = Prim; // the per-pixel slots come first
} // namespace combine_slot

// One combiner selector: channel ch of its input is the store's word at + (ch & mask).
struct CombineRef {
    uint8_t at = 0;
    uint8_t mask = 0; // 3 for colour inputs, 0 for scalars
};

struct SpanContext {
    const EdgeRecord* e = nullptr;
    OtherModes om;
    TexelNeeds needs;
    bool textured = false;
    bool persp = false;
    // Store index of the R, G, B and A of each selector (A, B, C, D) of cycle 0, then cycle 1.
    std::array<uint8_t, 2 * 16> combine_at{};
    std::array<bool, 2> noise{};
    // Two cycles whose second is COMBINED * SHADE: computed from the first cycle's result directly.
    bool shade_product = false;
    std::array<int32_t, combine_slot::Count> constants{};
    std::array<texel::TileSampler, 8> samplers{};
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
