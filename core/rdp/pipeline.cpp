// Pixel pipeline: attribute interpolation, LOD, texels, colour combiner, coverage and alpha, the
// Z test with the compressed Z format, the blender, dithering and the frame buffer writes.

#include "core/rdp/persp.h"
#include "core/rdp/pixel.h"
#include "core/rdp/rdp.h"
#include "core/rdp/wrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

namespace orv {

namespace {

using namespace pixel;

// Copies one value to all four channels, so alpha-only and constant combiner inputs are selected
// like full colours.
inline Texel broadcast(int32_t v) {
    return Texel{v, v, v, v};
}

// Widens a byte RGBA colour into a Texel in the same channel order.
inline Texel from_rgba(const std::array<uint8_t, 4>& c) {
    return Texel{c[0], c[1], c[2], c[3]};
}

std::string texel_text(const Texel& t) {
    return fmt::format("[{}, {}, {}, {}]", t.r, t.g, t.b, t.a);
}

// Where the pixel's attributes are sampled: its left edge on the top of its line, as offsets
// from the primitive's start values.
struct PixelPos {
    int64_t base = 0; // the first line's top, in quarter lines
    int64_t x4 = 0;   // the major edge's start, in quarter pixels
    int64_t xe = 0;   // the major edge on this line
    // dx is the pixel's left edge minus the major edge on its line, in 16.16 pixels; dy counts
    // whole lines below the line holding yh.
    int64_t dx = 0, dy = 0;
};

inline PixelPos pixel_position(const EdgeRecord& e, int32_t x, int32_t y) {
    PixelPos p;
    p.base = e.yh & ~int32_t(3);
    p.x4 = wmul(e.xh, 4);
    p.xe = wadd(wmul(e.dxhdy, int64_t(y) * 4 - p.base), p.x4) >> 2;
    p.dx = wsub(wshl(x, 16), p.xe);
    p.dy = int64_t(y) - (e.yh >> 2);
    return p;
}

struct TexCoord {
    int32_t s = 0, t = 0; // s10.5
};

// Texture coordinates at offset (px, py); with perspective, S and T over W from one reciprocal.
inline TexCoord tex_coord(const EdgeRecord& e, bool persp, int64_t px, int64_t py) {
    const int64_t sx = attr_at(e.s, e.dsdx, e.dsde, px, py);
    const int64_t tx = attr_at(e.t, e.dtdx, e.dtde, px, py);
    if (!persp) return TexCoord{int32_t(sx >> 16), int32_t(tx >> 16)};
    int64_t w = attr_at(e.w, e.dwdx, e.dwde, px, py);
    // W below 2, zero and negatives included, becomes 1, which keeps the divide's w >= 1
    // precondition.
    if (w < 2) w = 1;
    const PerspRecip rw = persp_recip(w);
    // S and T are shifted left 15 before the divide and share one reciprocal of W.
    return TexCoord{persp_divide(wshl(sx, 15), rw), persp_divide(wshl(tx, 15), rw)};
}

struct TileLod {
    uint32_t tile = 0;
    int32_t lod_frac = 255;
    TexCoord next; // the pixel to the right
};

// The tile to sample, the LOD fraction and, when needed, the right neighbour's coordinates.
inline TileLod tile_and_lod(const Rdp& r, const EdgeRecord& e, const TexelNeeds& nd,
                            const PixelPos& p, bool textured, bool persp, const TexCoord& st,
                            int32_t x, int32_t y) {
    const OtherModes& om = r.other_modes;
    TileLod out;
    out.tile = e.tile;
    // Untextured pixels keep the primitive's tile; lod_frac is 0 with LOD on and 255 without.
    if (!textured) {
        out.lod_frac = om.tex_lod ? 0 : 255;
        return out;
    }
    // The neighbour's coordinates are only computed when the next texel or LOD needs them.
    if (!nd.need_next && !om.tex_lod) return out;
    out.next = tex_coord(e, persp, wadd(p.dx, 0x10000), p.dy);
    if (!om.tex_lod) return out;
    if (e.rect) {
        out.lod_frac = 0;
        return out;
    }
    // The pixel below is found from its own line's major edge, since the edge moves by dxhdy per
    // line.
    const int64_t xe2 = wadd(wmul(e.dxhdy, int64_t(y + 1) * 4 - p.base), p.x4) >> 2;
    const TexCoord below = tex_coord(e, persp, wsub(wshl(x, 16), xe2), p.dy + 1);
    auto diff = [](int32_t a, int32_t b) { return std::abs(int64_t(a) - int64_t(b)); };
    const int64_t delta = std::max(
        {diff(out.next.s, st.s), diff(out.next.t, st.t), diff(below.s, st.s), diff(below.t, st.t)});
    // A change under 32 is less than one texel in s10.5, so the base tile is used at fraction 0;
    // the same holds below prim_lod_min.
    if (delta < 32 || delta < r.prim_lod_min) {
        out.lod_frac = 0;
        return out;
    }
    // The top set bit picks the level: delta 100 has its top bit at 6, so level 1, and (100 << 8)
    // >> 6 = 400 gives lod_frac 144 on the base tile plus 1.
    const int n = 63 - std::countl_zero(uint64_t(delta));
    const int level = n - 5;
    if (level < int64_t(e.level)) {
        out.tile = (out.tile + uint32_t(level)) & 7;
        out.lod_frac =
            int32_t(std::min<int64_t>(std::max<int64_t>((delta << 8) >> n, 256), 511) - 256);
    } else {
        // Beyond the primitive's last level the tile stops at base plus level with no fraction;
        // tile numbers wrap within 8.
        out.tile = (out.tile + e.level) & 7;
        out.lod_frac = 0;
    }
    return out;
}

// Each channel is the integer half of its interpolant, clamped; with shading off all four stay at
// the Texel default.
inline Texel shade_color(const EdgeRecord& e, const PixelPos& p) {
    if (!e.shade) return Texel{};
    return Texel{clamp_channel(attr_at(e.r, e.drdx, e.drde, p.dx, p.dy) >> 16),
                 clamp_channel(attr_at(e.g, e.dgdx, e.dgde, p.dx, p.dy) >> 16),
                 clamp_channel(attr_at(e.b, e.dbdx, e.dbde, p.dx, p.dy) >> 16),
                 clamp_channel(attr_at(e.a, e.dadx, e.dade, p.dx, p.dy) >> 16)};
}

struct Depth {
    int32_t z = 0;
    uint32_t dz = 0;
};

inline Depth pixel_depth(const Rdp& r, const EdgeRecord& e, const PixelPos& p) {
    // Primitive depth takes prim_z's low 15 bits shifted left 3; otherwise Z and dz are shifted
    // down 13 and clamped, Z to 0..kZMax and dz to 16 bits.
    if (r.other_modes.z_source_sel) return Depth{int32_t(r.prim_z & 0x7FFF) << 3, r.prim_dz};
    return Depth{
        int32_t(std::clamp<int64_t>(attr_at(e.z, e.dzdx, e.dzde, p.dx, p.dy) >> 13, 0, kZMax)),
        uint32_t(std::clamp<int64_t>(e.dz_pix >> 13, 0, 0xFFFF))};
}

struct PixelTexelSet {
    Texel tex0, tex1, next;
};

// Samples only what TexelNeeds asks for; tex1 comes from the next tile up and next from the same
// tile at the right neighbour's coordinates.
inline PixelTexelSet sample_texels(const Rdp& r, const TexelNeeds& nd, const TileLod& lod,
                                   const TexCoord& st) {
    PixelTexelSet t;
    if (nd.need_tex0) t.tex0 = r.sample_tile(lod.tile, st.s, st.t);
    if (nd.need_tex1) t.tex1 = r.sample_tile(lod.tile + 1, st.s, st.t);
    if (nd.need_next) t.next = r.sample_tile(lod.tile, lod.next.s, lod.next.t);
    return t;
}

inline ZResult z_test(const Rdp& r, RdramSpan rdram, uint32_t za, int32_t z, uint32_t dz_e) {
    if (!r.other_modes.z_compare) return ZResult{};
    // Compares against the stored 16-bit Z word and the low 5 hidden bits at the same address.
    return z_compare(r.other_modes.z_mode, rdp_read16(rdram, za), r.hidden_get(za) & 0x1F, z, dz_e);
}

inline MemoryPixel read_memory(const Rdp& r, RdramSpan rdram, uint32_t i) {
    MemoryPixel m;
    if (!r.other_modes.image_read) return m;
    const uint32_t a_img = r.color_image.address;
    switch (r.color_image.size) {
    case 1: {
        const int32_t v = rdp_read8(rdram, a_img + i);
        m.rgb[0] = m.rgb[1] = m.rgb[2] = v;
        break;
    }
    case 2: {
        const uint32_t addr = a_img + 2 * i;
        const uint32_t v = rdp_read16(rdram, addr);
        // The 5-bit fields land in bits 7..3, so 0xFFFF reads back as 0xF8 per channel; bit 0
        // becomes coverage bit 2.
        m.rgb[0] = int32_t((v >> 8) & 0xF8);
        m.rgb[1] = int32_t((v >> 3) & 0xF8);
        m.rgb[2] = int32_t((v << 2) & 0xF8);
        m.cvg = ((v & 1) << 2) | r.hidden_get(addr);
        break;
    }
    case 3: {
        const uint32_t addr = a_img + 4 * i;
        m.rgb[0] = rdp_read8(rdram, addr);
        m.rgb[1] = rdp_read8(rdram, addr + 1);
        m.rgb[2] = rdp_read8(rdram, addr + 2);
        m.cvg = uint32_t(rdp_read8(rdram, addr + 3)) >> 5;
        break;
    }
    default: break;
    }
    return m;
}

// Writes the blended colour in the colour image's format; other sizes write nothing.
inline void write_color(Rdp& r, RdramSpan rdram, uint32_t i, int32_t x, int32_t y,
                        const int32_t* color, uint32_t new_cvg) {
    const uint32_t a_img = r.color_image.address;
    switch (r.color_image.size) {
    case 1: rdp_write8(rdram, a_img + i, uint8_t(color[0])); break;
    case 2: {
        // Only 16-bit pixels are dithered, and their low two coverage bits go to the hidden store
        // at the same even address.
        const int32_t d = rgb_dither(r.other_modes.rgb_dither, r.prim_counter, x, y);
        const uint32_t addr = (a_img + 2 * i) & 0xFFFFFE;
        rdp_write16(rdram, addr, pack5551(color, d, new_cvg));
        r.hidden_set(addr, uint8_t(new_cvg & 3));
        break;
    }
    case 3: rdp_write32(rdram, (a_img + 4 * i) & 0xFFFFFF, pack8888(color, new_cvg)); break;
    default: break;
    }
}

inline void write_z(Rdp& r, RdramSpan rdram, uint32_t za, int32_t z, uint32_t dz_e) {
    // Z is written only with z_update on; the compressed word goes to RDRAM and the dz exponent's
    // low two bits to hidden storage.
    if (!r.other_modes.z_update) return;
    const uint32_t addr = za & 0xFFFFFE;
    rdp_write16(rdram, addr, z_compress(z, dz_e));
    r.hidden_set(addr, uint8_t(dz_e & 3));
}

} // namespace

// Fills the combiner inputs fixed by primitive state; combine_cycle never rewrites these slots, so
// this must run again after any of their sources change.
void Rdp::resolve_constants() {
    auto& in = combine_in;
    in[size_t(CombineInput::Prim)] = from_rgba(prim_color);
    in[size_t(CombineInput::Env)] = from_rgba(env_color);
    in[size_t(CombineInput::One)] = broadcast(256);
    in[size_t(CombineInput::KeyCenter)] = Texel{key_center[0], key_center[1], key_center[2], 0};
    in[size_t(CombineInput::KeyScale)] = Texel{key_scale[0], key_scale[1], key_scale[2], 0};
    in[size_t(CombineInput::K4)] = broadcast(convert[4]);
    in[size_t(CombineInput::K5)] = broadcast(convert[5]);
    in[size_t(CombineInput::PrimAlpha)] = broadcast(prim_color[3]);
    in[size_t(CombineInput::EnvAlpha)] = broadcast(env_color[3]);
    in[size_t(CombineInput::PrimLodFrac)] = broadcast(prim_lod_frac);
    in[size_t(CombineInput::Zero)] = Texel{};
}

Texel Rdp::combine_cycle(int cycle, const Texel& combined, const Texel& tex0, const Texel& tex1,
                         const Texel& shade, int32_t lod_frac) {
    // cycle & 1 picks that cycle's selectors; the RGB channels use four selectors and alpha its
    // own four.
    const CombineCycle& sel = combine_sel[size_t(cycle & 1)];
    // The constant inputs are in place; only this pixel's own are written.
    auto& in = combine_in;
    in[size_t(CombineInput::Combined)] = combined;
    in[size_t(CombineInput::Tex0)] = tex0;
    in[size_t(CombineInput::Tex1)] = tex1;
    in[size_t(CombineInput::Shade)] = shade;
    in[size_t(CombineInput::CombinedAlpha)] = broadcast(combined.a);
    in[size_t(CombineInput::Tex0Alpha)] = broadcast(tex0.a);
    in[size_t(CombineInput::Tex1Alpha)] = broadcast(tex1.a);
    in[size_t(CombineInput::ShadeAlpha)] = broadcast(shade.a);
    in[size_t(CombineInput::LodFrac)] = broadcast(lod_frac);
    // Noise is only generated when this cycle selects it, from the primitive counter, the pixel
    // position and the cycle.
    if (sel.noise) {
        in[size_t(CombineInput::Noise)] =
            broadcast(combine_noise(prim_counter, pixel_x, pixel_y, cycle));
    }

    const auto mix = combine_mix;
    const Texel &ra = in[size_t(sel.rgb[0])], &rb = in[size_t(sel.rgb[1])],
                &rc = in[size_t(sel.rgb[2])], &rd = in[size_t(sel.rgb[3])];
    const Texel &aa = in[size_t(sel.alpha[0])], &ab = in[size_t(sel.alpha[1])],
                &ac = in[size_t(sel.alpha[2])], &ad = in[size_t(sel.alpha[3])];
    return Texel{mix(ra.r, rb.r, rc.r, rd.r), mix(ra.g, rb.g, rc.g, rd.g),
                 mix(ra.b, rb.b, rc.b, rd.b), mix(aa.a, ab.a, ac.a, ad.a)};
}

Texel Rdp::combine_pixel(const Texel& tex0, const Texel& tex1, const Texel& next,
                         const Texel& shade, int32_t lod_frac) {
    Texel out;
    // In two-cycle mode the first cycle's output, sign-extended from 9 bits, feeds the second as
    // Combined, with tex1 and the neighbour as its texels.
    if (other_modes.cycle_type == 1) {
        Texel c0 = combine_cycle(0, Texel{}, tex0, tex1, shade, lod_frac);
        c0 = Texel{sext9(c0.r), sext9(c0.g), sext9(c0.b), sext9(c0.a)};
        out = combine_cycle(1, c0, tex1, next, shade, lod_frac);
    } else {
        // One cycle runs with cycle 1's selectors and a zero Combined input.
        out = combine_cycle(1, Texel{}, tex0, next, shade, lod_frac);
    }
    return Texel{reduce9(out.r), reduce9(out.g), reduce9(out.b), reduce9(out.a)};
}

void Rdp::trace_pixel(int32_t x, int32_t y, uint32_t tile, int32_t s, int32_t t,
                      const PixelTexels& texels, uint32_t cvg) const {
    const TileCoords tc = tile_coord(tiles[tile & 7], s, t);
    fmt::print(stderr,
               "pixel {},{}: s {:#x} t {:#x} -> ({},{})/({},{}) frac {},{} tex0 {} tex1 {} "
               "shade {} color {} cvg {}\n",
               x, y, uint32_t(s), uint32_t(t), tc.s0, tc.t0, tc.s1, tc.t1, tc.s_frac, tc.t_frac,
               texel_text(texels.tex0), texel_text(texels.tex1), texel_text(texels.shade),
               texel_text(texels.color), cvg);
}

void Rdp::shade_pixel(const EdgeRecord& e, const TexelNeeds& nd, RdramSpan rdram, int32_t x,
                      int32_t y, uint32_t cvg) {
    const OtherModes& om = other_modes;
    const PixelPos pos = pixel_position(e, x, y);
    const bool textured = e.texture || e.rect;
    const bool persp = om.persp && !e.rect;
    const TexCoord st = textured ? tex_coord(e, persp, pos.dx, pos.dy) : TexCoord{};

    if (nd.copy) {
        // Copy mode leaves here with the primitive's own tile.
        const int64_t n = color_image.size == 1 ? 8 : color_image.size == 3 ? 2 : 4;
        const int64_t xg = int64_t(x) & -n;
        const int64_t v = wsub(wshl(xg, 16), pos.xe);
        // S is interpolated once at the group's start and each pixel adds its place in the group,
        // so x 13 takes that S plus 1.
        const int64_t sg =
            (wadd(wadd(e.s, wmul(pos.dy, e.dsde)), wmul(v / n, e.dsdx) >> 16) >> 16) >> 5;
        copy_pixel(rdram, x, y, e.tile, int32_t(wadd(int64_t(x) - xg, sg)), st.t >> 5);
        return;
    }

    const TileLod lod = tile_and_lod(*this, e, nd, pos, textured, persp, st, x, y);
    const Texel shade = shade_color(e, pos);
    const Depth depth = pixel_depth(*this, e, pos);
    // Set before combine_pixel, which reads them for noise.
    pixel_x = x; // the combiner's noise position
    pixel_y = y;
    const PixelTexelSet tx = sample_texels(*this, nd, lod, st);
    const Texel out = combine_pixel(tx.tex0, tx.tex1, tx.next, shade, lod.lod_frac);
    if (pixel_trace && pixel_trace->first == x && pixel_trace->second == y) [[unlikely]] {
        trace_pixel(x, y, lod.tile, st.s, st.t, PixelTexels{tx.tex0, tx.tex1, shade, out}, cvg);
    }

    // An undrawn pixel leaves before Z or memory is touched.
    const CoverageAlpha ca = coverage_alpha(om, prim_counter, blend_color[3], out.a, cvg, x, y);
    if (!ca.drawn) return;

    // The colour and Z images share the pixel index; Z is two bytes per pixel.
    const uint32_t i = uint32_t(x) + uint32_t(y) * color_image.width;
    const uint32_t dz_e = dz_exponent(depth.dz);
    const uint32_t za = z_image + 2 * i;
    const ZResult zr = z_test(*this, rdram, za, depth.z, dz_e);
    // A failed Z test writes neither colour nor Z.
    if (!zr.pass) return;

    const MemoryPixel mem = read_memory(*this, rdram, i);
    const Blended bl =
        blend(om, blend_inputs(*this), out, ca.alpha, shade.a, mem, ca.cvg, zr.within);
    const uint32_t new_cvg = new_coverage(om, mem.cvg, ca.cvg, zr.within);
    // With color_on_cvg the blended result is written only when memory and pixel coverage together
    // exceed 8; otherwise bl.keep is written.
    const int32_t* color = (om.color_on_cvg && mem.cvg + ca.cvg <= 8) ? bl.keep : bl.result;
    write_color(*this, rdram, i, x, y, color, new_cvg);
    write_z(*this, rdram, za, depth.z, dz_e);
}

} // namespace orv
