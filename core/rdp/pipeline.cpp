// Pixel pipeline: attribute interpolation, LOD, texels, colour combiner, coverage and alpha, the
// Z test with the compressed Z format, the blender, dithering and the frame buffer writes.

#include "core/rdp/rdp.h"
#include "core/rdp/wrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

namespace orv {

namespace {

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

inline Texel broadcast(int32_t v) {
    return Texel{v, v, v, v};
}

inline Texel from_rgba(const std::array<uint8_t, 4>& c) {
    return Texel{c[0], c[1], c[2], c[3]};
}

inline uint32_t dz_exponent(uint32_t dz) {
    return dz == 0 ? 0 : std::min<uint32_t>(31 - uint32_t(std::countl_zero(dz)), 15);
}

inline int32_t z_decompress(uint32_t v) {
    const uint32_t e = v >> 13, m = (v >> 2) & 0x7FF;
    return int32_t((m << (e < 7 ? 6 - e : 0)) | (((1u << e) - 1) << (18 - e)));
}

inline uint16_t z_compress(int32_t z, uint32_t dz_e) {
    const uint32_t uz = uint32_t(z) & 0x3FFFF;
    uint32_t e = 0;
    while (e < 7 && ((uz >> (17 - e)) & 1)) ++e;
    const uint32_t m = (uz >> (e < 7 ? 6 - e : 0)) & 0x7FF;
    return uint16_t((e << 13) | (m << 2) | (dz_e >> 2));
}

std::string texel_text(const Texel& t) {
    return fmt::format("[{}, {}, {}, {}]", t.r, t.g, t.b, t.a);
}

} // namespace

Texel Rdp::combine_cycle(int cycle, const Texel& combined, const Texel& tex0, const Texel& tex1,
                         const Texel& shade, int32_t lod_frac) const {
    const CombineCycle& sel = combine_sel[size_t(cycle & 1)];

    // Inputs indexed by CombineInput.
    Texel in[size_t(CombineInput::Zero) + 1];
    in[size_t(CombineInput::Combined)] = combined;
    in[size_t(CombineInput::Tex0)] = tex0;
    in[size_t(CombineInput::Tex1)] = tex1;
    in[size_t(CombineInput::Prim)] = from_rgba(prim_color);
    in[size_t(CombineInput::Shade)] = shade;
    in[size_t(CombineInput::Env)] = from_rgba(env_color);
    in[size_t(CombineInput::One)] = broadcast(256);
    in[size_t(CombineInput::Noise)] = Texel{};
    for (CombineInput c : sel.rgb) {
        if (c == CombineInput::Noise) {
            const int32_t n =
                int32_t(noise_hash(prim_counter, pixel_x, pixel_y, uint32_t(cycle & 1)) & 7) * 64 +
                32;
            in[size_t(CombineInput::Noise)] = broadcast(n);
            break;
        }
    }
    in[size_t(CombineInput::KeyCenter)] = Texel{key_center[0], key_center[1], key_center[2], 0};
    in[size_t(CombineInput::KeyScale)] = Texel{key_scale[0], key_scale[1], key_scale[2], 0};
    in[size_t(CombineInput::K4)] = broadcast(convert[4]);
    in[size_t(CombineInput::K5)] = broadcast(convert[5]);
    in[size_t(CombineInput::CombinedAlpha)] = broadcast(combined.a);
    in[size_t(CombineInput::Tex0Alpha)] = broadcast(tex0.a);
    in[size_t(CombineInput::Tex1Alpha)] = broadcast(tex1.a);
    in[size_t(CombineInput::PrimAlpha)] = broadcast(prim_color[3]);
    in[size_t(CombineInput::ShadeAlpha)] = broadcast(shade.a);
    in[size_t(CombineInput::EnvAlpha)] = broadcast(env_color[3]);
    in[size_t(CombineInput::LodFrac)] = broadcast(lod_frac);
    in[size_t(CombineInput::PrimLodFrac)] = broadcast(prim_lod_frac);
    in[size_t(CombineInput::Zero)] = Texel{};

    auto pick = [&](CombineInput c) -> const Texel& {
        const size_t i = size_t(c);
        return in[i <= size_t(CombineInput::Zero) ? i : size_t(CombineInput::Zero)];
    };
    auto mix = [](int32_t a, int32_t b, int32_t c, int32_t d) {
        return wadd32(wadd32(wmul32(c, int32_t(uint32_t(a) - uint32_t(b))), wmul32(d, 256)), 128) >>
               8;
    };
    const Texel &ra = pick(sel.rgb[0]), &rb = pick(sel.rgb[1]), &rc = pick(sel.rgb[2]),
                &rd = pick(sel.rgb[3]);
    const Texel &aa = pick(sel.alpha[0]), &ab = pick(sel.alpha[1]), &ac = pick(sel.alpha[2]),
                &ad = pick(sel.alpha[3]);
    return Texel{mix(ra.r, rb.r, rc.r, rd.r), mix(ra.g, rb.g, rc.g, rd.g),
                 mix(ra.b, rb.b, rc.b, rd.b), mix(aa.a, ab.a, ac.a, ad.a)};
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

    // 1. Position: attributes are sampled at the pixel's left edge on the top of its line.
    const int64_t base = e.yh & ~int32_t(3);
    const int64_t x4 = wmul(e.xh, 4);
    const int64_t xe = wadd(wmul(e.dxhdy, int64_t(y) * 4 - base), x4) >> 2;
    const int64_t dx = wsub(wshl(x, 16), xe);
    const int64_t dy = int64_t(y) - (e.yh >> 2);

    // 2. Texture coordinates, s10.5.
    const bool textured = e.texture || e.rect;
    const bool persp = om.persp && !e.rect;
    auto tex_at = [&](int64_t px, int64_t py, int32_t& s, int32_t& t) {
        const int64_t sx = attr_at(e.s, e.dsdx, e.dsde, px, py);
        const int64_t tx = attr_at(e.t, e.dtdx, e.dtde, px, py);
        if (persp) {
            int64_t w = attr_at(e.w, e.dwdx, e.dwde, px, py);
            if (w < 2) w = 1;
            s = int32_t(std::clamp<int64_t>(wshl(sx, 15) / w, -0x8000, 0x7FFF));
            t = int32_t(std::clamp<int64_t>(wshl(tx, 15) / w, -0x8000, 0x7FFF));
        } else {
            s = int32_t(sx >> 16);
            t = int32_t(tx >> 16);
        }
    };
    int32_t s = 0, t = 0;
    if (textured) tex_at(dx, dy, s, t);

    // 3. Copy mode leaves here with the primitive's own tile.
    if (nd.copy) {
        const int64_t n = color_image.size == 1 ? 8 : color_image.size == 3 ? 2 : 4;
        const int64_t xg = int64_t(x) & -n;
        const int64_t v = wsub(wshl(xg, 16), xe);
        const int64_t sg =
            (wadd(wadd(e.s, wmul(dy, e.dsde)), wmul(v / n, e.dsdx) >> 16) >> 16) >> 5;
        copy_pixel(rdram, x, y, e.tile, int32_t(wadd(int64_t(x) - xg, sg)), t >> 5);
        return;
    }

    // 4. Tile and LOD fraction.
    uint32_t tile = e.tile;
    int32_t lod_frac = 255;
    int32_t s1 = 0, t1 = 0;
    if (!textured) {
        lod_frac = om.tex_lod ? 0 : 255;
    } else if (nd.need_next || om.tex_lod) {
        tex_at(wadd(dx, 0x10000), dy, s1, t1);
        if (!om.tex_lod) {
            lod_frac = 255;
        } else if (e.rect) {
            lod_frac = 0;
        } else {
            const int64_t xe2 = wadd(wmul(e.dxhdy, int64_t(y + 1) * 4 - base), x4) >> 2;
            int32_t s2 = 0, t2 = 0;
            tex_at(wsub(wshl(x, 16), xe2), dy + 1, s2, t2);
            auto diff = [](int32_t a, int32_t b) { return std::abs(int64_t(a) - int64_t(b)); };
            const int64_t delta = std::max({diff(s1, s), diff(t1, t), diff(s2, s), diff(t2, t)});
            if (delta < 32 || delta < prim_lod_min) {
                lod_frac = 0;
            } else {
                const int n = 63 - std::countl_zero(uint64_t(delta));
                const int level = n - 5;
                if (level < int64_t(e.level)) {
                    tile = (tile + uint32_t(level)) & 7;
                    lod_frac = int32_t(
                        std::min<int64_t>(std::max<int64_t>((delta << 8) >> n, 256), 511) - 256);
                } else {
                    tile = (tile + e.level) & 7;
                    lod_frac = 0;
                }
            }
        }
    }

    // 5. Shade colour.
    Texel shade;
    if (e.shade) {
        shade = Texel{clamp_channel(attr_at(e.r, e.drdx, e.drde, dx, dy) >> 16),
                      clamp_channel(attr_at(e.g, e.dgdx, e.dgde, dx, dy) >> 16),
                      clamp_channel(attr_at(e.b, e.dbdx, e.dbde, dx, dy) >> 16),
                      clamp_channel(attr_at(e.a, e.dadx, e.dade, dx, dy) >> 16)};
    }

    // 6. Depth.
    int32_t z;
    uint32_t dz;
    if (om.z_source_sel) {
        z = int32_t(prim_z & 0x7FFF) << 3;
        dz = prim_dz;
    } else {
        z = int32_t(std::clamp<int64_t>(attr_at(e.z, e.dzdx, e.dzde, dx, dy) >> 13, 0, kZMax));
        dz = uint32_t(std::clamp<int64_t>(e.dz_pix >> 13, 0, 0xFFFF));
    }

    // 7. Noise position.
    pixel_x = x;
    pixel_y = y;

    // 8. Texels.
    Texel tex0, tex1, next;
    if (nd.need_tex0) tex0 = sample_tile(tile, s, t);
    if (nd.need_tex1) tex1 = sample_tile(tile + 1, s, t);
    if (nd.need_next) next = sample_tile(tile, s1, t1);

    // 9. Combiner.
    Texel out;
    if (om.cycle_type == 1) {
        Texel c0 = combine_cycle(0, Texel{}, tex0, tex1, shade, lod_frac);
        c0 = Texel{sext9(c0.r), sext9(c0.g), sext9(c0.b), sext9(c0.a)};
        out = combine_cycle(1, c0, tex1, next, shade, lod_frac);
    } else {
        out = combine_cycle(1, Texel{}, tex0, next, shade, lod_frac);
    }
    out = Texel{reduce9(out.r), reduce9(out.g), reduce9(out.b), reduce9(out.a)};

    // 10. Pixel trace.
    if (pixel_trace && pixel_trace->first == x && pixel_trace->second == y) [[unlikely]] {
        trace_pixel(x, y, tile, s, t, PixelTexels{tex0, tex1, shade, out}, cvg);
    }

    // 11. Coverage and alpha.
    uint32_t c = cvg;
    if (c == 0 && !om.antialias) c = 1;
    int32_t alpha = out.a;
    if (om.cvg_x_alpha) {
        c = (c * uint32_t(alpha) + 128) >> 8;
        if (om.alpha_cvg_sel) alpha = int32_t(std::min<uint32_t>(c * 32, 255));
    } else if (om.alpha_cvg_sel) {
        alpha = int32_t(std::min<uint32_t>(cvg * 32, 255));
    }
    if (om.alpha_compare) {
        const int32_t threshold = om.dither_alpha
                                      ? int32_t(noise_hash(prim_counter, x, y, 2) & 0xFF)
                                      : int32_t(blend_color[3]);
        if (alpha < threshold) return;
    }
    if (om.antialias && c == 0) return;

    // 12. Z test.
    const uint32_t i = uint32_t(x) + uint32_t(y) * color_image.width;
    const uint32_t dz_e = dz_exponent(dz);
    const uint32_t za = z_image + 2 * i;
    bool within = true;
    if (om.z_compare) {
        const uint32_t v = rdp_read16(rdram, za);
        const uint32_t h = hidden_get(za) & 0x1F;
        const int32_t old = z_decompress(v);
        const int64_t dzmax = int64_t(1) << std::max(((v & 3) << 2) | h, dz_e);
        bool pass;
        if (z < old) {
            within = old - z <= dzmax;
            pass = om.z_mode != 3 || within;
        } else {
            within = z - old <= dzmax;
            switch (om.z_mode) {
            case 2: pass = old == kZMax; break;
            case 3: pass = within; break;
            default: pass = old == kZMax || within; break;
            }
        }
        if (!pass) return;
    }

    // 13. Memory colour and coverage.
    const uint32_t a_img = color_image.address;
    int32_t mem[3] = {0, 0, 0};
    uint32_t mem_cvg = 7;
    if (om.image_read) {
        switch (color_image.size) {
        case 1: {
            const int32_t v = rdp_read8(rdram, a_img + i);
            mem[0] = mem[1] = mem[2] = v;
            break;
        }
        case 2: {
            const uint32_t addr = a_img + 2 * i;
            const uint32_t v = rdp_read16(rdram, addr);
            mem[0] = int32_t((v >> 8) & 0xF8);
            mem[1] = int32_t((v >> 3) & 0xF8);
            mem[2] = int32_t((v << 2) & 0xF8);
            mem_cvg = ((v & 1) << 2) | hidden_get(addr);
            break;
        }
        case 3: {
            const uint32_t addr = a_img + 4 * i;
            mem[0] = rdp_read8(rdram, addr);
            mem[1] = rdp_read8(rdram, addr + 1);
            mem[2] = rdp_read8(rdram, addr + 2);
            mem_cvg = uint32_t(rdp_read8(rdram, addr + 3)) >> 5;
            break;
        }
        default: break;
        }
    }

    // 14. Blender.
    const bool blend_en = om.force_blend || (om.antialias && within && c < 8);
    const int32_t blend[3] = {blend_color[0], blend_color[1], blend_color[2]};
    const int32_t fog[3] = {fog_color[0], fog_color[1], fog_color[2]};
    int32_t cur[3] = {out.r, out.g, out.b};
    int32_t result[3] = {0, 0, 0};
    int32_t keep[3] = {0, 0, 0};
    const int cycles = om.cycle_type == 1 ? 2 : 1;
    auto fix_sum = [&](int32_t v) {
        if (om.force_blend && v >= 289) v = std::min(v, 535) - 280;
        return std::clamp(v, 0, 255);
    };
    for (int k = 0; k < cycles; ++k) {
        const int32_t* colors[4] = {cur, mem, blend, fog};
        const int32_t* p = colors[om.blend_mux[size_t(4 * k)] & 3];
        const int32_t* m = colors[om.blend_mux[size_t(4 * k + 2)] & 3];
        const int32_t alphas[4] = {alpha, fog_color[3], shade.a, 0};
        const int32_t a = alphas[om.blend_mux[size_t(4 * k + 1)] & 3] >> 3;
        const int32_t bs[4] = {32 - a, int32_t(mem_cvg + 1) * 4, 32, 0};
        const int32_t b = bs[om.blend_mux[size_t(4 * k + 3)] & 3];
        int32_t value[3];
        if (k + 1 < cycles) {
            for (int ch = 0; ch < 3; ++ch) value[ch] = fix_sum((p[ch] * a + m[ch] * b) >> 5);
            std::copy(value, value + 3, cur);
        } else {
            std::copy(m, m + 3, keep);
            if (!blend_en) {
                std::copy(p, p + 3, result);
            } else {
                const bool divide = !om.force_blend && a + b >= 1;
                for (int ch = 0; ch < 3; ++ch) {
                    const int32_t sum = p[ch] * a + m[ch] * b;
                    result[ch] = divide ? std::clamp(sum / (a + b), 0, 255) : fix_sum(sum >> 5);
                }
            }
        }
    }

    // 15. New coverage.
    const uint32_t total = mem_cvg + c;
    const bool keeps = !(om.antialias && om.z_compare) || within;
    const uint32_t reduced = c > 0 ? c - 1 : 0;
    uint32_t new_cvg;
    switch (om.cvg_dest) {
    case 0: new_cvg = keeps ? (total == 0 ? 0 : total <= 7 ? total - 1 : 7) : reduced; break;
    case 1: new_cvg = keeps ? (total + 7) & 7 : reduced; break;
    case 2: new_cvg = 7; break;
    default: new_cvg = mem_cvg; break;
    }

    // 16. Colour to write.
    const int32_t* color = (om.color_on_cvg && total <= 8) ? keep : result;

    // 17. Colour write.
    switch (color_image.size) {
    case 1: rdp_write8(rdram, a_img + i, uint8_t(color[0])); break;
    case 2: {
        int32_t d = -1;
        switch (om.rgb_dither) {
        case 0: d = kMagicSquare[y & 3][x & 3]; break;
        case 1: d = kBayer[y & 3][x & 3]; break;
        case 2: d = int32_t(noise_hash(prim_counter, x, y, 3) & 7); break;
        default: break;
        }
        auto to5 = [d](int32_t ch) {
            const uint32_t v = uint32_t(ch) & 0xFF;
            if (d < 0) return v >> 3;
            return std::min<uint32_t>((v >> 3) + (uint32_t(d) < (v & 7) ? 1 : 0), 31);
        };
        const uint32_t addr = (a_img + 2 * i) & 0xFFFFFE;
        rdp_write16(rdram, addr,
                    uint16_t((to5(color[0]) << 11) | (to5(color[1]) << 6) | (to5(color[2]) << 1) |
                             ((new_cvg >> 2) & 1)));
        hidden_set(addr, uint8_t(new_cvg & 3));
        break;
    }
    case 3:
        rdp_write32(rdram, (a_img + 4 * i) & 0xFFFFFF,
                    (uint32_t(color[0]) << 24) | (uint32_t(color[1]) << 16) |
                        (uint32_t(color[2]) << 8) | ((new_cvg << 5) & 0xFF));
        break;
    default: break;
    }

    // 18. Z write.
    if (om.z_update) {
        const uint32_t addr = za & 0xFFFFFE;
        rdp_write16(rdram, addr, z_compress(z, dz_e));
        hidden_set(addr, uint8_t(dz_e & 3));
    }
}

} // namespace orv
