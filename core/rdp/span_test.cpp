// The specialised span functions against the per-pixel path: seeded random command streams
// (modes, combiner, blender, tiles, images, triangles and rectangles) drawn both ways must leave
// the same RDRAM bytes and hidden bits.

#include "core/rdp/pixel.h"
#include "core/rdp/rdp.h"
#include "core/rdp/span.h"
#include "core/rdp/wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace orv {
namespace {

constexpr size_t kRdram = 0x10000;

struct Gen {
    std::mt19937_64 rng;
    explicit Gen(uint64_t seed) : rng(seed) {}
    uint64_t bits(unsigned n) { return n >= 64 ? rng() : rng() & ((uint64_t(1) << n) - 1); }
    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    // A signed value of magnitude below 2^n, as an n+1-bit field.
    uint64_t signed_field(unsigned n, unsigned width) {
        const int64_t v = int64_t(bits(n)) - (chance(50) ? int64_t(1) << n : 0);
        return uint64_t(v) & ((uint64_t(1) << width) - 1);
    }
};

uint64_t cmd(uint32_t id, uint64_t rest) {
    return (uint64_t(id) << 56) | (rest & 0x00FFFFFFFFFFFFFFull);
}

struct Scene {
    uint32_t width = 0, height = 0;
};

// Other modes: mostly one- and two-cycle, sometimes copy or fill.
uint64_t other_modes_word(Gen& g) {
    uint64_t w = g.bits(56) & ~(uint64_t(3) << 52);
    const uint32_t k = g.below(20);
    const uint64_t cycle = k < 9 ? 0 : k < 18 ? 1 : k == 18 ? 2 : 3;
    // Fewer discarded pixels: the alpha compare and the Z compare are off more often.
    if (g.chance(60)) w &= ~uint64_t(1);
    if (g.chance(50)) w &= ~uint64_t(1) << 4;
    // Often the antialiased, depth-buffered opaque surface (bits 0-14: alpha compare off, Z
    // source per pixel, antialias, Z compare and update, image read, coverage clamped, opaque Z,
    // alpha from coverage, no forced blend).
    if (g.chance(30)) w = (w & ~uint64_t(0x7FFF)) | 0x2078;
    return cmd(0x2F, w | (cycle << 52));
}

// A triangle of any kind (shade, texture, Z) whose edges cross the image.
std::vector<uint64_t> triangle(Gen& g, const Scene& s) {
    const uint32_t id = 0x08 | g.below(8);
    const int64_t h4 = int64_t(s.height) * 4, w = s.width;
    const int64_t yh = int64_t(g.below(uint32_t(h4))) - 4;
    const int64_t ym = yh + g.below(uint32_t(h4));
    const int64_t yl = ym + g.below(uint32_t(h4));
    const bool lft = g.chance(50);
    auto xfield = [&](int64_t x) { return uint64_t(x) & 0xFFFFFFF; };
    auto slope = [&] { return g.signed_field(g.chance(30) ? 20 : 17, 30); };
    const int64_t xh = (int64_t(g.below(uint32_t(w + 8))) - 4) * 65536 + int64_t(g.bits(16));
    const int64_t span = int64_t(g.below(uint32_t(w))) * 65536 + int64_t(g.bits(16));
    const int64_t xm = lft ? xh + span : xh - span;
    const int64_t xl = lft ? xm - int64_t(g.bits(18)) : xm + int64_t(g.bits(18));
    std::vector<uint64_t> words;
    words.push_back(cmd(id, (uint64_t(lft) << 55) | (g.bits(3) << 51) | (g.bits(3) << 48) |
                                ((uint64_t(yl) & 0x3FFF) << 32) | ((uint64_t(ym) & 0x3FFF) << 16) |
                                (uint64_t(yh) & 0x3FFF)));
    words.push_back((xfield(xl) << 32) | slope());
    words.push_back((xfield(xh) << 32) | slope());
    words.push_back((xfield(xm) << 32) | slope());
    const uint32_t extra = rdp_command_length(words[0]) - 4;
    for (uint32_t i = 0; i < extra; ++i) {
        // Attribute words: full range sometimes, small slopes mostly.
        uint64_t v = g.rng();
        if (g.chance(70)) v &= 0x00FF00FF00FF00FFull | (g.chance(50) ? 0x0100010001000100ull : 0);
        words.push_back(v);
    }
    return words;
}

std::vector<uint64_t> rectangle(Gen& g, const Scene& s) {
    const uint32_t ids[3] = {0x24, 0x25, 0x36};
    const uint32_t id = ids[g.below(3)];
    const uint64_t xh = g.below(s.width * 4), yh = g.below(s.height * 4);
    const uint64_t xl = xh + g.below(s.width * 4), yl = yh + g.below(s.height * 4);
    std::vector<uint64_t> words{
        cmd(id, (xl << 44) | (yl << 32) | (g.bits(3) << 24) | (xh << 12) | yh)};
    if (id != 0x36) words.push_back(g.rng() & 0xFFFFFFFF0FFF0FFFull);
    return words;
}

// Set Combine from the sixteen selectors in the RDP's order (per cycle: RGB A, B, C, D, then
// alpha A, B, C, D).
uint64_t combine_word(const uint8_t (&f)[16]) {
    auto at = [](uint8_t v, unsigned pos) { return uint64_t(v) << pos; };
    return cmd(0x3C, at(f[0], 52) | at(f[1], 28) | at(f[2], 47) | at(f[3], 15) | at(f[4], 44) |
                         at(f[5], 12) | at(f[6], 41) | at(f[7], 9) | at(f[8], 37) | at(f[9], 24) |
                         at(f[10], 32) | at(f[11], 6) | at(f[12], 21) | at(f[13], 3) |
                         at(f[14], 18) | at(f[15], 0));
}

// Set Combine: random selectors, or each cycle one of the common formulas (products of two
// inputs in either order, a product in RGB only, the LOD blend of two texels).
uint64_t combine_command(Gen& g) {
    if (g.chance(60)) return cmd(0x3C, g.bits(56));
    constexpr uint8_t kCycles[6][8] = {
        {1, 8, 4, 7, 1, 7, 4, 7},  // TEX0 * SHADE
        {4, 8, 1, 7, 4, 7, 1, 7},  // SHADE * TEX0
        {0, 8, 4, 7, 0, 7, 4, 7},  // COMBINED * SHADE
        {4, 8, 0, 7, 0, 7, 4, 7},  // SHADE * COMBINED, alpha the other way round
        {1, 8, 4, 7, 7, 7, 7, 1},  // TEX0 * SHADE, alpha TEX0
        {1, 2, 13, 2, 1, 2, 0, 2}, // (TEX0 - TEX1) * LOD_FRAC + TEX1
    };
    uint8_t f[16];
    for (int k = 0; k < 2; ++k) {
        const uint8_t* c = kCycles[g.below(6)];
        std::copy(c, c + 8, f + 8 * k);
    }
    return combine_word(f);
}

// A random command stream over a small colour and Z image.
std::vector<uint64_t> stream(Gen& g, Scene& s) {
    std::vector<uint64_t> out;
    auto image = [&] {
        s.width = 4 + g.below(40);
        s.height = 2 + g.below(20);
        const uint64_t size = g.chance(45) ? 2 : g.chance(90) ? 3 : 1;
        // Mostly aligned and inside RDRAM; sometimes odd or running off its end.
        uint64_t addr = 0x1000 + 2 * g.below(0x800);
        if (g.chance(5)) addr |= 1;
        if (g.chance(5)) addr = kRdram - 2 * g.below(0x400);
        out.push_back(
            cmd(0x3F, (g.bits(3) << 53) | (size << 51) | (uint64_t(s.width - 1) << 32) | addr));
        uint64_t z = 0x6000 + 2 * g.below(0x1000);
        if (g.chance(5)) z |= 1;
        if (g.chance(5)) z = kRdram - 2 * g.below(0x400);
        // Sometimes sharing bytes with the colour image.
        if (g.chance(8)) z = (addr & ~uint64_t(1)) + 2 * g.below(48);
        out.push_back(cmd(0x3E, z));
        const uint64_t sx = g.chance(80) ? 0 : g.below(s.width * 4);
        const uint64_t sy = g.chance(80) ? 0 : g.below(s.height * 4);
        out.push_back(cmd(0x2D, (sx << 44) | (sy << 32) | (g.bits(2) << 24) |
                                    (uint64_t(s.width * 4) << 12) | uint64_t(s.height * 4)));
    };
    image();
    out.push_back(other_modes_word(g));
    out.push_back(combine_command(g));
    for (int i = 0; i < 40; ++i) {
        const uint32_t k = g.below(100);
        if (k < 35) {
            std::vector<uint64_t> t = triangle(g, s);
            out.insert(out.end(), t.begin(), t.end());
            // Often a Z-buffered triangle again, its depth moved by up to about its range: the
            // compare's edges.
            if ((t[0] >> 56 & 1) && g.chance(40)) {
                const int64_t delta = int64_t(g.bits(g.below(30))) * (g.chance(50) ? 1 : -1);
                t[t.size() - 2] += uint64_t(delta) << 32;
                out.insert(out.end(), t.begin(), t.end());
            }
        } else if (k < 45) {
            const auto r = rectangle(g, s);
            out.insert(out.end(), r.begin(), r.end());
        } else if (k < 55) {
            out.push_back(other_modes_word(g));
        } else if (k < 63) {
            out.push_back(combine_command(g));
        } else if (k < 75) {
            // Primitive, environment, blend and fog colours.
            const uint32_t ids[4] = {0x3A, 0x3B, 0x39, 0x38};
            out.push_back(cmd(ids[g.below(4)], g.bits(48)));
        } else if (k < 85) {
            // Set Tile with any fields, then its size.
            out.push_back(cmd(0x35, g.bits(56)));
            out.push_back(cmd(0x32, g.bits(56)));
        } else if (k < 89) {
            out.push_back(cmd(0x2C, g.bits(56))); // conversion factors
        } else if (k < 92) {
            out.push_back(cmd(0x2A | g.below(2), g.bits(56))); // key
        } else if (k < 95) {
            out.push_back(cmd(0x2E, g.bits(32))); // primitive depth
        } else {
            image();
        }
    }
    return out;
}

struct Side {
    std::vector<uint8_t> mem;
    Rdp rdp{kRdram};
};

TEST(RdpSpanDifferential, RandomStreamsDrawTheSameBytes) {
    uint64_t changed = 0; // bytes drawn, so that the comparison is not empty
    for (uint64_t seed = 1; seed <= 1000; ++seed) {
        Gen g(seed * 0x9E3779B97F4A7C15ull);
        Side fast, ref;
        fast.mem.resize(kRdram);
        for (uint8_t& b : fast.mem) b = uint8_t(g.rng());
        for (uint8_t& b : fast.rdp.tmem) b = uint8_t(g.rng());
        for (uint8_t& b : *fast.rdp.hidden_bits) b = uint8_t(g.bits(2));
        ref.mem = fast.mem;
        const std::vector<uint8_t> start = fast.mem;
        ref.rdp.tmem = fast.rdp.tmem;
        *ref.rdp.hidden_bits = *fast.rdp.hidden_bits;
        ref.rdp.reference_pixels = true;

        Scene scene;
        const std::vector<uint64_t> words = stream(g, scene);
        for (uint64_t w : words) {
            fast.rdp.process_word(w, RdramSpan(fast.mem.data(), fast.mem.size()));
            ref.rdp.process_word(w, RdramSpan(ref.mem.data(), ref.mem.size()));
        }
        for (size_t i = 0; i < kRdram; ++i) changed += fast.mem[i] != start[i];
        ASSERT_EQ(fast.mem, ref.mem) << "seed " << seed;
        ASSERT_EQ(*fast.rdp.hidden_bits, *ref.rdp.hidden_bits) << "seed " << seed;
        ASSERT_EQ(fast.rdp.pixel_x, ref.rdp.pixel_x) << "seed " << seed;
        ASSERT_EQ(fast.rdp.pixel_y, ref.rdp.pixel_y) << "seed " << seed;
    }
    EXPECT_GT(changed, 500u * 1000u);
}

// The opaque surface's Z compare at its edge: one line of stored depths below the new one by
// exactly the range 2^k, one more and one less, for ranges 2^0..2^8 from the stored bits.
TEST(RdpSpanDifferential, DepthRangeEdgesOfTheOpaqueSurface) {
    constexpr uint32_t kWidth = 32, kColor = 0x1000, kDepth = 0x6000;
    constexpr int32_t kZ = 0x3F700; // stored depths near it are exact (exponent 6)
    Side fast, ref;
    ref.rdp.reference_pixels = true;
    for (Side* side : {&fast, &ref}) {
        side->mem.assign(kRdram, 0);
        for (uint32_t x = 0; x < 27; ++x) {
            const int32_t k = int32_t(x / 3), off = int32_t(x % 3) - 1;
            const uint16_t word = pixel::z_compress(kZ - (1 << k) + off, 0);
            // The range exponent (word & 3) << 2 | hidden bits.
            side->mem[kDepth + 2 * x] = uint8_t(word >> 8);
            side->mem[kDepth + 2 * x + 1] = uint8_t((word & ~3u) | uint32_t(k >> 2));
            (*side->rdp.hidden_bits)[(kDepth >> 1) + x] = uint8_t(k & 3);
        }
        const uint64_t words[] = {
            cmd(0x3F, (uint64_t(2) << 51) | (uint64_t(kWidth - 1) << 32) | kColor),
            cmd(0x3E, kDepth),
            cmd(0x2D, (uint64_t(kWidth * 4) << 12) | 4),
            cmd(0x2F, 0x2078),
            // A flat Z-buffered triangle over the line: YL = YM = 1, XL = XM = the width.
            cmd(0x09, (uint64_t(1) << 55) | (uint64_t(4) << 32) | (uint64_t(4) << 16)),
            uint64_t(kWidth) << 48,
            0,
            uint64_t(kWidth) << 48,
            uint64_t(uint32_t(kZ << 13)) << 32,
            0,
        };
        for (uint64_t w : words) side->rdp.process_word(w, RdramSpan(side->mem.data(), kRdram));
    }
    ASSERT_EQ(fast.mem, ref.mem);
    ASSERT_EQ(*fast.rdp.hidden_bits, *ref.rdp.hidden_bits);
    for (uint32_t x = 0; x < 27; ++x) {
        const bool drawn = fast.mem[kColor + 2 * x] != 0 || fast.mem[kColor + 2 * x + 1] != 0;
        EXPECT_EQ(drawn, x % 3 != 0) << "range 2^" << x / 3 << ", offset " << int(x % 3) - 1;
    }
}

// Z compression's exponent from the leading ones, against the bit-by-bit count, for every 18-bit
// depth and both ends of the DZ exponent.
TEST(RdpSpanArithmetic, ZCompressionExhaustive) {
    for (int32_t z = 0; z < 0x40000; ++z) {
        const uint32_t uz = uint32_t(z);
        uint32_t e = 0;
        while (e < 7 && ((uz >> (17 - e)) & 1)) ++e;
        const uint32_t m = (uz >> (e < 7 ? 6 - e : 0)) & 0x7FF;
        for (uint32_t dz_e : {0u, 15u}) {
            const uint16_t want = uint16_t((e << 13) | (m << 2) | (dz_e >> 2));
            ASSERT_EQ(pixel::z_compress(z, dz_e), want) << std::hex << z;
        }
    }
}

// Z decompression against the bit-by-bit rule (the exponent's leading ones, then the mantissa
// shifted below them), for every stored word.
TEST(RdpSpanArithmetic, ZDecompressionExhaustive) {
    for (uint32_t v = 0; v < 0x10000; ++v) {
        const uint32_t e = v >> 13, m = (v >> 2) & 0x7FF;
        uint32_t want = 0;
        for (uint32_t i = 0; i < e; ++i) want |= 1u << (17 - i);
        want |= e < 7 ? m << (6 - e) : m;
        ASSERT_EQ(pixel::z_decompress(v), int32_t(want)) << std::hex << v;
    }
}

// The blender's divide by reciprocal against integer division, for every divisor the table holds
// and every numerator below 2^16, and the fallback beyond.
TEST(RdpSpanArithmetic, BlendDivideExhaustive) {
    for (int32_t d = 1; d < 64; ++d) {
        for (int32_t sum = 0; sum < 0x10000; ++sum) ASSERT_EQ(pixel::blend_divide(sum, d), sum / d);
    }
    for (int32_t d : {1, 63, 64, 100, 1055}) {
        for (int32_t sum : {-1, -8000, 0x10000, 0x7FFFFFFF, 270000}) {
            ASSERT_EQ(pixel::blend_divide(sum, d), sum / d) << sum << " / " << d;
        }
    }
}

// The dithered 16-bit pack against the per-channel rule, for every dither value and channel.
TEST(RdpSpanArithmetic, DitherPackExhaustive) {
    for (int32_t d = -1; d < 8; ++d) {
        for (int32_t v = 0; v < 256; ++v) {
            const uint32_t want =
                d < 0 ? uint32_t(v) >> 3
                      : std::min<uint32_t>((uint32_t(v) >> 3) + (uint32_t(d) < (uint32_t(v) & 7)),
                                           31);
            const int32_t color[3] = {v, 255 - v, v ^ 0x5A};
            const uint16_t got = pixel::pack5551(color, d, 4);
            ASSERT_EQ(got >> 11, want) << "d " << d << " v " << v;
            ASSERT_EQ(got & 1, 1) << "d " << d << " v " << v;
        }
    }
}

// The bilinear filter's four-lane arithmetic against the filter written channel by channel over
// the same texels, for random tiles, texels and coordinates of every size and format.
TEST(RdpSpanArithmetic, BilinearLanesMatchChannels) {
    Gen g(77);
    Rdp r(0);
    for (uint8_t& b : r.tmem) b = uint8_t(g.rng());
    r.other_modes.sample_type = true;
    for (int n = 0; n < 200000; ++n) {
        RdpTile tile;
        tile.fmt = uint8_t(g.bits(3));
        tile.size = uint8_t(g.bits(2));
        tile.line = uint32_t(g.bits(9));
        tile.tmem = uint32_t(g.bits(9));
        tile.palette = uint32_t(g.bits(4));
        tile.clamp_s = g.chance(30), tile.clamp_t = g.chance(30);
        tile.mirror_s = g.chance(30), tile.mirror_t = g.chance(30);
        tile.mask_s = uint32_t(g.bits(4)), tile.mask_t = uint32_t(g.bits(4));
        tile.shift_s = uint32_t(g.bits(4)), tile.shift_t = uint32_t(g.bits(4));
        tile.sl = uint32_t(g.bits(12)), tile.tl = uint32_t(g.bits(12));
        tile.sh = uint32_t(g.bits(12)), tile.th = uint32_t(g.bits(12));
        r.other_modes.en_tlut = g.chance(20);
        r.other_modes.tlut_type = g.chance(50);
        r.other_modes.bi_lerp0 = true; // no YUV conversion: the filter alone
        r.tiles[0] = tile;
        const int32_t s = int32_t(g.bits(17)) - 0x8000, t = int32_t(g.bits(17)) - 0x8000;

        const TileCoords c = r.tile_coord(tile, s, t);
        const Texel t10 = r.fetch_texel(tile, c.s1, c.t0), t01 = r.fetch_texel(tile, c.s0, c.t1);
        const bool upper = c.s_frac + c.t_frac >= 32;
        const Texel b = upper ? r.fetch_texel(tile, c.s1, c.t1) : r.fetch_texel(tile, c.s0, c.t0);
        const int32_t wa = upper ? 32 - c.s_frac : c.s_frac;
        const int32_t wb = upper ? 32 - c.t_frac : c.t_frac;
        const Texel& ps = upper ? t01 : t10;
        const Texel& pt = upper ? t10 : t01;
        auto lerp = [&](int32_t base, int32_t p, int32_t q) {
            return wadd32(
                base,
                wadd32(wadd32(wmul32(wsub32(p, base), wa), wmul32(wsub32(q, base), wb)), 16) >> 5);
        };
        const Texel want{lerp(b.r, ps.r, pt.r), lerp(b.g, ps.g, pt.g), lerp(b.b, ps.b, pt.b),
                         lerp(b.a, ps.a, pt.a)};
        const Texel got = r.sample_tile(0, s, t);
        ASSERT_TRUE(got == want) << "case " << n;
    }
}

} // namespace
} // namespace orv
