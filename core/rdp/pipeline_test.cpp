/*
 * Unit tests that push single pixels through the Rdp pixel pipeline and check the bytes it leaves
 * in a small RDRAM buffer. PixelRig sets up a 32-bit colour image, a Z buffer and a combiner that
 * passes the primitive colour. It offers helpers that set combiner selectors, shade one pixel and
 * read or write colour, Z and hidden bits. TexturedRig adds two 8-bit texture tiles and a
 * rectangle edge. Each test changes other_modes or colour registers and then calls pixel(), which
 * re-resolves the modes so those changes take effect before shading.
 */
#include "core/rdp/rdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {

// Lets gtest print a Texel as its four channels when an EXPECT_EQ on texels fails.
inline void PrintTo(const Texel& t, std::ostream* os) {
    *os << "(" << t.r << ", " << t.g << ", " << t.b << ", " << t.a << ")";
}

namespace {

// The colour image spans 16 rows of 16 four-byte pixels (0x1000-0x13FF) and the Z buffer 16 rows
// of two-byte words from 0x4000, so the two never overlap.
constexpr uint32_t kImage = 0x1000;
constexpr uint32_t kZ = 0x4000;
constexpr uint32_t kWidth = 16;

// Combiner selector values used below.
enum : uint8_t {
    // A selector's meaning depends on the slot it fills, so values repeat: 6 is one in A but key
    // scale in C, and 7 is noise in A but zero in D.
    kCombined = 0,
    kTex0 = 1,
    kTex1 = 2,
    kPrim = 3,
    kShade = 4,
    kEnv = 5,
    kOne = 6,
    kNoise = 7,
    kZeroAB = 8,
    kKeyScale = 6, // RGB C
    kLodFrac = 13, // RGB C
    kK5 = 15,      // RGB C
    kZeroC = 16,
    kZeroD = 7,
    kAlphaZero = 7,
};

// One pixel through the pipeline into a 32-bit, 16-pixel-wide colour image. By default the
// combiner passes the primitive colour and the blender leaves it alone.
struct PixelRig {
    // The colour image and Z buffer sit far below the end of this 64 KiB buffer;
    // WritesBeyondRdramAreDropped moves them to that end.
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    Rdp rdp{0x10000};

    PixelRig() {
        // Size 3 gives four-byte pixels read by px32; tests switch it to 2 for 5551 words (px16)
        // or 1 for single bytes.
        rdp.color_image = RdpImage{0, 3, kWidth, kImage};
        rdp.z_image = kZ;
        // The scissor is in quarter-pixel units, so this is 16 by 16 pixels.
        rdp.scissor = {0, 0, kWidth << 2, kWidth << 2};
        // (0 - 0) * 0 + PRIM in both cycles, so the output is the primitive colour in one- and
        // two-cycle mode alike.
        rgb(0, kZeroAB, kZeroAB, kZeroC, kPrim);
        rgb(1, kZeroAB, kZeroAB, kZeroC, kPrim);
        alpha(0, kAlphaZero, kAlphaZero, kAlphaZero, kPrim);
        alpha(1, kAlphaZero, kAlphaZero, kAlphaZero, kPrim);
        // A drawn pixel therefore shows red 0x11, and tests use that value to tell a written pixel
        // from an untouched zero.
        rdp.prim_color = {0x11, 0x22, 0x33, 0xFF};
    }
    void rgb(int cycle, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        // combine holds eight selectors per cycle: RGB A, B, C, D, then alpha A, B, C, D.
        uint8_t* s = &rdp.combine[size_t(8 * cycle)];
        s[0] = a, s[1] = b, s[2] = c, s[3] = d;
    }
    void alpha(int cycle, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        uint8_t* s = &rdp.combine[size_t(8 * cycle + 4)];
        s[0] = a, s[1] = b, s[2] = c, s[3] = d;
    }
    RdramSpan ram() { return RdramSpan(mem.data(), mem.size()); }
    // Resolves the modes on every call, so each test's register edits are picked up; cvg 8 is full
    // coverage.
    void pixel(int32_t x, int32_t y, uint32_t cvg = 8, const EdgeRecord& e = EdgeRecord{}) {
        rdp.resolve_modes();
        rdp.shade_pixel(e, rdp.needs, ram(), x, y, cvg);
    }
    // Shared by the colour and Z helpers, because the Z buffer uses the colour image's width.
    uint32_t index(int x, int y) const { return uint32_t(y) * kWidth + uint32_t(x); }
    uint32_t px32(int x, int y) const {
        const uint32_t a = kImage + 4 * index(x, y);
        // RDRAM words are big-endian, so the first byte holds red and the last holds the coverage
        // bits 5-7.
        return uint32_t(mem[a]) << 24 | mem[a + 1] << 16 | mem[a + 2] << 8 | mem[a + 3];
    }
    uint8_t red(int x, int y) const { return uint8_t(px32(x, y) >> 24); }
    uint16_t px16(int x, int y) const {
        const uint32_t a = kImage + 2 * index(x, y);
        return uint16_t(mem[a] << 8 | mem[a + 1]);
    }
    uint16_t zbuf(int x, int y) const {
        const uint32_t a = kZ + 2 * index(x, y);
        return uint16_t(mem[a] << 8 | mem[a + 1]);
    }
    void set_mem32(int x, int y, uint32_t v) {
        const uint32_t a = kImage + 4 * index(x, y);
        mem[a] = uint8_t(v >> 24), mem[a + 1] = uint8_t(v >> 16), mem[a + 2] = uint8_t(v >> 8),
        mem[a + 3] = uint8_t(v);
    }
    // Stores a 16-bit word and its two hidden bits: a Z word's low dz exponent bits, or a 5551
    // pixel's low coverage bits.
    void set_mem16(uint32_t a, uint16_t v, uint8_t hidden) {
        mem[a] = uint8_t(v >> 8), mem[a + 1] = uint8_t(v);
        rdp.hidden_set(a, hidden);
    }
};

TEST(RdpCombine, NoiseInput) {
    // key_scale 128 halves the noise input; noise_hash(1, 0, 0, 0) & 7 is 7, so the input is 480.
    PixelRig r;
    r.rgb(0, kNoise, kZeroAB, kKeyScale, kZeroD);
    r.rdp.key_scale = {128, 128, 128};
    r.rdp.resolve_modes();
    // combine_cycle is called directly here, so the noise position must be set by hand rather than
    // by a shaded pixel.
    r.rdp.pixel_x = r.rdp.pixel_y = 0;
    const Texel out = r.rdp.combine_cycle(0, {}, {}, {}, {}, 0);
    EXPECT_EQ(out, (Texel{240, 240, 240, 255}));
    // Cycle 1 hashes channel 1; a shaded pixel sets the position.
    r.rgb(1, kNoise, kZeroAB, kKeyScale, kZeroD);
    r.rdp.prim_counter = 9;
    r.pixel(5, 6);
    EXPECT_EQ(r.rdp.pixel_x, 5);
    EXPECT_EQ(r.rdp.pixel_y, 6);
    // Noise n gives input n * 64 + 32; times key scale 128, rounded, shifted by 8.
    EXPECT_EQ(r.red(5, 6), ((int(noise_hash(9, 5, 6, 1) & 7) * 64 + 32) * 128 + 128) >> 8);
}

TEST(RdpCombine, OutputWrapsInNineBits) {
    struct Case {
        int32_t k5, env, want;
    };
    // Each case adds K5 and env and keeps the low 9 bits: 0x100-0x17F read as 255 and 0x180-0x1FF
    // as 0. For example, -256 is 0x...FF00, whose low 9 bits 0x100 give 255.
    const Case cases[] = {
        {255, 0x51, 255},                                   // 0x150 saturates
        {255, 0x91, 0},                                     // 0x190 is negative
        {-1, 0, 0},                                         // 0x1FF
        {0, 0xFF, 0xFF},  {1, 0xFF, 255}, {255, 0x80, 255}, // 0x17F
        {255, 0x81, 0},                                     // 0x180
        {-256, 0, 255},                                     // low 9 bits 0x100
    };
    for (const Case& c : cases) {
        PixelRig r;
        // A is one (256), so (256 - 0) * K5 + env * 256, rounded and shifted by 8, is K5 + env; K5
        // comes from convert[5].
        r.rgb(1, kOne, kZeroAB, kK5, kEnv); // K5 + env
        r.rdp.convert[5] = c.k5;
        r.rdp.env_color = {uint8_t(c.env), 0, 0, 0};
        r.pixel(0, 0);
        EXPECT_EQ(r.red(0, 0), c.want) << c.k5 << " + " << c.env;
    }
}

TEST(RdpCombine, TwoCycleSignExtendsTheFirstCycle) {
    PixelRig r;
    r.rdp.other_modes.cycle_type = 1;
    r.rgb(0, kOne, kZeroAB, kK5, kZeroD);     // -16
    r.rgb(1, kOne, kZeroAB, kCombined, kEnv); // combined + env
    r.rdp.convert[5] = -16;
    r.rdp.env_color = {20, 0, 0, 0};
    r.pixel(0, 0);
    // Had cycle 0's -16 been reduced like the final output, it would read as 0x1F0, then 0, giving
    // 20; sign-extended, it gives -16 + 20 = 4.
    EXPECT_EQ(r.red(0, 0), 4);
}

// A textured rectangle over an 8-bit I tile 0 whose texel s holds 10 s, and tile 1 whose texel
// s holds 200 + s; one texel per pixel.
struct TexturedRig : PixelRig {
    EdgeRecord e;
    TexturedRig() {
        for (int i = 0; i < 16; ++i) {
            rdp.tmem[size_t(i)] = uint8_t(10 * i);
            rdp.tmem[size_t(64 + i)] = uint8_t(200 + i);
        }
        for (int t = 0; t < 2; ++t) {
            RdpTile& tile = rdp.tiles[size_t(t)];
            tile.fmt = 4;
            tile.size = 1;
            // Tile TMEM addresses are in 8-byte units, so tile 1's 8 lands on byte 64, where the
            // 200 + s texels were stored.
            tile.tmem = uint32_t(8 * t);
            tile.mask_s = tile.mask_t = 4;
        }
        e.yh = 0;
        e.ym = e.yl = 8 << 2;
        e.xm = e.xl = 16 << 16;
        e.lft = e.rect = e.texture = true;
        // S carries 5 fraction bits below its 16.16 point (32 per texel), so 1 << 21 is one texel
        // per pixel.
        e.dsdx = int64_t(1) << 21;
    }
};

TEST(RdpCombine, TexelInputsPerMode) {
    {
        // One-cycle: the texel-1 input is texel 0 of the pixel to the right.
        TexturedRig r;
        r.rgb(1, kZeroAB, kZeroAB, kZeroC, kTex1);
        r.pixel(3, 0, 8, r.e);
        EXPECT_EQ(r.red(3, 0), 40);
        r.rgb(1, kZeroAB, kZeroAB, kZeroC, kTex0);
        r.pixel(3, 0, 8, r.e);
        EXPECT_EQ(r.red(3, 0), 30);
    }
    {
        // Two-cycle: cycle 0 sees tiles 0 and 1; cycle 1 sees tile 1 as texel 0 and the next
        // pixel's texel 0 as texel 1.
        TexturedRig r;
        r.rdp.other_modes.cycle_type = 1;
        r.rgb(0, kZeroAB, kZeroAB, kZeroC, kTex1);
        r.rgb(1, kZeroAB, kZeroAB, kZeroC, kTex0);
        r.pixel(3, 0, 8, r.e);
        // In cycle 1, TEX0 is tile 1's texel 3, which is 200 + 3.
        EXPECT_EQ(r.red(3, 0), 203);
        r.rgb(1, kZeroAB, kZeroAB, kZeroC, kTex1);
        r.pixel(3, 0, 8, r.e);
        EXPECT_EQ(r.red(3, 0), 40);
        r.rgb(0, kZeroAB, kZeroAB, kZeroC, kTex0);
        r.rgb(1, kZeroAB, kZeroAB, kZeroC, kCombined);
        r.pixel(3, 0, 8, r.e);
        EXPECT_EQ(r.red(3, 0), 30);
    }
}

TEST(RdpPixel, LevelOfDetail) {
    struct Case {
        int32_t delta;
        uint8_t lod_min;
        int32_t want_frac;
        int want_tile;
    };
    // delta is texels per pixel times 32. 64 is two texels, exactly level 1. 96 is three, halfway
    // from 2 to 4, so fraction 128. 200 is 6.25, level 2 with (6.25 - 4) / 4 * 256 = 144.
    const Case cases[] = {
        {20, 0, 0, 0},                    // below one texel step
        {40, 50, 0, 0},                   // below the minimum
        {64, 0, 0, 1},                    // level 1 exactly
        {96, 0, 128, 1},                  // level 1 and a half
        {200, 0, 144, 2}, {300, 0, 0, 3}, // beyond the primitive's levels: the last one, fraction 0
    };
    for (const Case& c : cases) {
        for (bool show_tile : {false, true}) {
            PixelRig r;
            // Tile k's texels all hold 10 (k + 1).
            for (int k = 0; k < 4; ++k) {
                r.rdp.tiles[size_t(k)].size = 1;
                r.rdp.tiles[size_t(k)].fmt = 4;
                r.rdp.tiles[size_t(k)].tmem = uint32_t(k);
                r.rdp.tiles[size_t(k)].mask_s = r.rdp.tiles[size_t(k)].mask_t = 3;
                for (int i = 0; i < 8; ++i) r.rdp.tmem[size_t(8 * k + i)] = uint8_t(10 * (k + 1));
            }
            r.rdp.other_modes.tex_lod = true;
            r.rdp.prim_lod_min = c.lod_min;
            // One pass shows which tile was sampled through TEX0; the other shows the LOD fraction
            // through (1 - 0) * LOD_FRAC + 0.
            if (show_tile)
                r.rgb(1, kZeroAB, kZeroAB, kZeroC, kTex0);
            else
                r.rgb(1, kOne, kZeroAB, kLodFrac, kZeroD);
            EdgeRecord e;
            e.texture = true;
            e.level = 3;
            e.yl = 8 << 2;
            e.dsdx = int64_t(c.delta) << 16;
            r.pixel(2, 1, 8, e);
            const int want = show_tile ? 10 * (c.want_tile + 1) : c.want_frac;
            EXPECT_EQ(r.red(2, 1), want) << c.delta << (show_tile ? " tile" : " fraction");
        }
    }
}

TEST(RdpPixel, LodFractionWithoutTextureOrDetail) {
    PixelRig r;
    r.rgb(1, kOne, kZeroAB, kLodFrac, kZeroD);
    // With tex_lod off, the LOD fraction input reads 255; with it on, this untextured pixel reads
    // 0.
    r.pixel(0, 0);
    EXPECT_EQ(r.red(0, 0), 255);
    r.rdp.other_modes.tex_lod = true;
    r.pixel(0, 0);
    EXPECT_EQ(r.red(0, 0), 0);
}

TEST(RdpPixel, ShadeInterpolation) {
    PixelRig r;
    r.rgb(1, kZeroAB, kZeroAB, kZeroC, kShade);
    EdgeRecord e;
    e.shade = true;
    e.yl = 8 << 2;
    // The major edge starts at x = 1 and moves half a pixel per line.
    e.xh = 1 << 16;
    e.dxhdy = 0x8000; // the major edge is at x = 2 on line 2
    e.r = 100 << 16, e.drdx = 2 << 16, e.drde = 10 << 16;
    e.g = 250 << 16, e.dgde = 10 << 16;
    e.b = -(5 << 16);
    r.pixel(5, 2, 8, e);
    // At (5, 2) the edge is at 2, so dx = 3 and dy = 2. Red is 100 + 2 * 10 + 3 * 2 = 126, green
    // 250 + 20 clamps to 255, and blue -5 clamps to 0.
    EXPECT_EQ(r.px32(5, 2) >> 8, 126u << 16 | 255u << 8 | 0u);
}

TEST(RdpPixel, PerspectiveAndTrace) {
    PixelRig r;
    r.rdp.other_modes.persp = true;
    r.rdp.tiles[0].mask_s = r.rdp.tiles[0].mask_t = 5;
    // Only pixel (3, 2) is traced, so the second call below adds nothing to stderr.
    r.rdp.pixel_trace = std::make_pair(3, 2);
    EdgeRecord e;
    e.texture = e.shade = true;
    e.yl = 8 << 2;
    e.s = 100 << 16;
    e.t = -(50 << 16);
    e.w = 1 << 30; // one half: coordinates double
    e.r = 7 << 16;
    testing::internal::CaptureStderr();
    r.pixel(3, 2, 5, e);
    r.pixel(4, 2, 5, e);
    // S 200 is texel 6, fraction 8 (6 * 32 + 8). T -100 is texel -4, fraction 28, and the mask of
    // 32 texels wraps -4 to 28. The texels read 0 from the zeroed TMEM.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pixel 3,2: s 0xc8 t 0xffffff9c -> (6,28)/(7,29) frac 8,28 tex0 [0, 0, 0, 0] tex1 "
              "[0, 0, 0, 0] shade [7, 0, 0, 0] color [17, 34, 51, 255] cvg 5\n");

    // W below 2 counts as 1; the quotient saturates.
    e.w = 1;
    testing::internal::CaptureStderr();
    r.pixel(3, 2, 5, e);
    const std::string line = testing::internal::GetCapturedStderr();
    // Only the prefix is checked: S saturates to 0x7fff and T to -0x8000.
    EXPECT_EQ(line.substr(0, 35), "pixel 3,2: s 0x7fff t 0xffff8000 ->");
}

TEST(RdpPixel, CoverageAndAlpha) {
    {
        PixelRig r;
        // Without antialias, coverage 0 is raised to one sample; with antialias a pixel left at 0
        // is discarded.
        r.pixel(0, 0, 0); // drawn as one sample
        EXPECT_EQ(r.red(0, 0), 0x11);
        r.rdp.other_modes.antialias = true;
        r.pixel(1, 0, 0);
        EXPECT_EQ(r.px32(1, 0), 0u);
    }
    {
        PixelRig r;
        r.rdp.other_modes.alpha_compare = true;
        r.rdp.prim_color[3] = 100;
        r.rdp.blend_color[3] = 101;
        // The compare drops the pixel when alpha is below the blend alpha; 100 against 100 passes.
        r.pixel(0, 0);
        EXPECT_EQ(r.px32(0, 0), 0u);
        r.rdp.blend_color[3] = 100;
        r.pixel(0, 0);
        EXPECT_EQ(r.red(0, 0), 0x11);
        // Coverage as alpha, from the coverage passed in: 3 samples give 96.
        r.rdp.other_modes.alpha_cvg_sel = true;
        r.rdp.blend_color[3] = 97;
        r.pixel(1, 0, 3);
        EXPECT_EQ(r.px32(1, 0), 0u);
        r.rdp.blend_color[3] = 96;
        r.pixel(1, 0, 3);
        EXPECT_EQ(r.red(1, 0), 0x11);
    }
    {
        // Noise threshold.
        PixelRig r;
        r.rdp.other_modes.alpha_compare = r.rdp.other_modes.dither_alpha = true;
        r.rdp.prim_color[3] = 128;
        r.rdp.prim_counter = 3;
        for (int x = 0; x < 16; ++x) {
            r.pixel(x, 1);
            // The threshold is the low byte of channel 2's noise hash, and the pixel is drawn when
            // alpha 128 is not below it.
            const bool drawn = 128 >= (noise_hash(3, x, 1, 2) & 0xFF);
            EXPECT_EQ(r.red(x, 1), drawn ? 0x11 : 0) << x;
        }
    }
    {
        // Coverage times alpha: 8 samples at alpha 128 leave 4; with the frame buffer read and
        // wrapping coverage the new coverage is 4 - 1.
        PixelRig r;
        r.rdp.prim_color[3] = 128;
        r.rdp.other_modes.cvg_x_alpha = true;
        r.rdp.other_modes.image_read = true;
        r.rdp.other_modes.cvg_dest = 1;
        r.pixel(0, 0, 8);
        // (8 * 128 + 128) >> 8 = 4. Memory coverage is 0, so the wrap gives (4 + 7) & 7 = 3,
        // stored in bits 5-7.
        EXPECT_EQ(r.px32(0, 0) & 0xFF, 3u << 5);
        // With alpha_cvg_sel the adjusted coverage becomes alpha: 4 * 32.
        r.rdp.other_modes.alpha_cvg_sel = true;
        r.rdp.other_modes.alpha_compare = true;
        r.rdp.blend_color[3] = 129;
        r.pixel(1, 0, 8);
        EXPECT_EQ(r.px32(1, 0), 0u);
        // Antialiased pixels whose coverage falls to 0 are dropped.
        r.rdp.other_modes.alpha_compare = false;
        r.rdp.other_modes.antialias = true;
        r.rdp.prim_color[3] = 0;
        r.pixel(2, 0, 8);
        EXPECT_EQ(r.px32(2, 0), 0u);
    }
}

TEST(RdpZ, Compression) {
    struct Case {
        int64_t z;
        int64_t dz;
        uint16_t want;
        uint8_t hidden;
    };
    // Each want is the exponent (leading ones of the top seven bits) in bits 13-15, 11 mantissa
    // bits in 2-12 and the dz exponent's top two bits in 0-1; its low two go to the hidden bits.
    // 0x30000 has two leading ones, shift 4, mantissa 0, giving 0x4000. dz 0x100 has exponent 8:
    // mantissa 0x40 >> 6 = 1, plus low bits 2, giving 0x0006.
    const Case cases[] = {
        {0x3FFFF, 0, 0xFFFC, 0},
        {0x7FFFF, 0, 0xFFFC, 0}, // clamped to 18 bits
        {0, 0, 0x0000, 0},
        {-5, 0, 0x0000, 0},
        {0x20000, 0, 0x2000, 0},
        {0x10000, 0, 0x1000, 0},
        {0x30000, 0, 0x4000, 0},
        {0x3F800, 0, 0xE000, 0},
        {0x3FC00, 0, 0xF000, 0},
        {0x00040, 0x100, 0x0006, 0},   // dz exponent 8: high bits 2
        {0x00040, 0x7, 0x0004, 2},     // dz exponent 2
        {0x00040, 0xFFFFF, 0x0007, 3}, // dz clamped to 0xFFFF
    };
    for (const Case& c : cases) {
        PixelRig r;
        r.rdp.other_modes.z_update = true;
        EdgeRecord e;
        // Depth carries 13 fraction bits below its 18-bit integer part.
        e.z = c.z * 8192;
        e.dz_pix = c.dz << 13;
        r.pixel(1, 2, 8, e);
        // The Z buffer uses the colour image's width.
        EXPECT_EQ(r.zbuf(1, 2), c.want) << std::hex << c.z;
        EXPECT_EQ(r.rdp.hidden_get(kZ + 2 * (2 * kWidth + 1)), c.hidden) << std::hex << c.z;
    }
}

TEST(RdpZ, CompareModes) {
    struct Case {
        const char* what;
        uint16_t stored;
        uint8_t hidden;
        uint16_t prim_z; // z = prim_z << 3
        uint16_t prim_dz;
        uint8_t mode;
        bool pass;
    };
    // 0x1000 holds 0x10000 = prim_z 0x2000.
    const Case cases[] = {
        {"opaque nearer", 0x1000, 0, 0x1000, 0, 0, true},
        {"opaque equal", 0x1000, 0, 0x2000, 0, 0, true},
        {"opaque farther", 0x1000, 0, 0x2001, 0, 0, false},
        {"interpenetrating farther", 0x1000, 0, 0x2001, 0, 1, false},
        {"opaque farther within dz", 0x1000, 0, 0x2001, 8, 0, true},
        {"transparent nearer", 0x1000, 0, 0x1FFF, 0, 2, true},
        {"transparent equal", 0x1000, 0, 0x2000, 0, 2, false},
        {"decal equal", 0x1000, 0, 0x2000, 0, 3, true},
        {"decal nearer", 0x1000, 0, 0x1FFF, 0, 3, false},
        {"decal farther", 0x1000, 0, 0x2001, 0, 3, false},
        {"decal nearer within dz", 0x1000, 0, 0x1FFF, 8, 3, true},
        {"decal within the stored dz", 0x1001, 3, 0x2010, 0, 3, true}, // dzmax 1 << 7 = 128
        {"decal beyond the stored dz", 0x1001, 3, 0x2011, 0, 3, false},
        {"empty buffer, opaque", 0xFFFF, 3, 0x7FFF, 0, 0, true},
        {"empty buffer, transparent", 0xFFFF, 3, 0x7FFF, 0, 2, true},
        {"empty buffer, decal far", 0xFFFF, 0, 0x1000, 0, 3, false},
    };
    // prim_z << 3 is the new depth, and the range is 1 << max(stored exponent, new exponent).
    // prim_dz 8 gives exponent 3, so 0x2001, 8 beyond, is within. Stored 0x1001 with hidden 3
    // gives exponent (1 << 2) | 3 = 7, range 128. 0xFFFF decodes to 0x3FFFF, which opaque and
    // transparent modes pass against.
    for (const Case& c : cases) {
        PixelRig r;
        r.rdp.other_modes.z_compare = r.rdp.other_modes.z_update = true;
        r.rdp.other_modes.z_source_sel = true;
        r.rdp.other_modes.z_mode = c.mode;
        r.rdp.prim_z = c.prim_z;
        r.rdp.prim_dz = c.prim_dz;
        // The Z word for pixel (2, 3), indexed with the colour image's width.
        const uint32_t za = kZ + 2 * (3 * kWidth + 2);
        r.set_mem16(za, c.stored, c.hidden);
        r.pixel(2, 3);
        EXPECT_EQ(r.red(2, 3), c.pass ? 0x11 : 0) << c.what;
        // A failing pixel must leave the stored depth untouched as well as the colour.
        if (!c.pass) {
            EXPECT_EQ(r.zbuf(2, 3), c.stored) << c.what;
        }
    }
}

TEST(RdpZ, PrimitiveDepth) {
    PixelRig r;
    r.rdp.other_modes.z_update = r.rdp.other_modes.z_source_sel = true;
    r.rdp.prim_z = 0x9234; // bit 15 is dropped
    r.rdp.prim_dz = 0x20;  // dz exponent 5
    EdgeRecord e;
    e.z = int64_t(0x3FFFF) << 13;
    e.dz_pix = int64_t(0xFFFF) << 13;
    // The edge's Z, dz and per-pixel slope are all set, but z_source_sel takes prim_z instead.
    // 0x1234 << 3 = 0x91A0 has exponent 0, shift 6, and dz exponent 5 puts 1 in the word and 1 in
    // the hidden bits.
    for (int x = 0; x < 3; ++x) {
        e.dzdx = int64_t(1000) << 13;
        r.pixel(x, 0, 8, e);
        EXPECT_EQ(r.zbuf(x, 0), (0x91A0 >> 6) << 2 | 1) << x;
        EXPECT_EQ(r.rdp.hidden_get(kZ + 2 * uint32_t(x)), 1) << x;
    }
}

TEST(RdpBlend, Table) {
    struct Case {
        const char* what;
        std::array<uint8_t, 8> mux; // P, A, M, B of cycle 0 then cycle 1
        bool force, aa, two_cycle;
        uint32_t cvg;
        int want;
    };
    // Blend colour 200, fog colour 100 with alpha 128 (a = 16), memory 64 with coverage 3,
    // shade alpha 0.
    const Case cases[] = {
        {"no blend passes P", {2, 0, 1, 0}, false, false, false, 8, 200},
        {"antialiased full coverage passes P", {2, 1, 1, 0}, false, true, false, 8, 200},
        {"antialiased edge divides", {2, 1, 1, 0}, false, true, false, 4, 132},
        {"divide by a + b", {2, 1, 1, 2}, false, true, false, 4, (200 * 16 + 64 * 32) / 48},
        {"memory coverage weight", {2, 3, 3, 1}, false, true, false, 4, 100},
        {"force shifts", {2, 1, 1, 2}, true, false, false, 8, (200 * 16 + 64 * 32) >> 5},
        {"combined alpha", {2, 0, 1, 0}, true, false, false, 8, (200 * 31 + 64) >> 5},
        {"two cycles", {2, 1, 3, 0, 0, 3, 1, 2}, true, false, true, 8, 64},
        {"two cycles without blend", {2, 1, 3, 0, 0, 3, 1, 2}, false, false, true, 8, 150},
        {"second cycle reads the first", {2, 1, 3, 0, 3, 3, 0, 2}, true, false, true, 8, 150},
    };
    // Mux indices pick P and M from combined, memory, blend and fog; A from combined alpha, fog
    // alpha, shade alpha and zero; B from 32 - a, (memory coverage + 1) * 4, 32 and zero. For "two
    // cycles", cycle 0 gives (200 * 16 + 100 * 16) >> 5 = 150, and cycle 1 gives (150 * 0 + 64 *
    // 32) >> 5 = 64.
    for (const Case& c : cases) {
        PixelRig r;
        OtherModes& om = r.rdp.other_modes;
        om.blend_mux = c.mux;
        om.force_blend = c.force;
        om.antialias = c.aa;
        om.cycle_type = c.two_cycle ? 1 : 0;
        om.image_read = true;
        r.rdp.blend_color = {200, 200, 200, 0};
        r.rdp.fog_color = {100, 100, 100, 128};
        // Memory red is 64, and the low byte 0x60 holds coverage 3 in bits 5-7.
        r.set_mem32(0, 0, 0x40404060);
        r.pixel(0, 0, c.cvg);
        EXPECT_EQ(r.red(0, 0), c.want) << c.what;
    }
}

TEST(RdpBlend, ForceBlendOverflow) {
    struct Case {
        uint8_t color;
        int want;
    };
    // P = M = colour, a = 31, b = 32: sum >> 5 = colour * 63 >> 5.
    const Case cases[] = {{255, 222}, {147, 9}, {146, 255}, {130, 255}, {120, 236}};
    for (const Case& c : cases) {
        PixelRig r;
        OtherModes& om = r.rdp.other_modes;
        om.blend_mux = {2, 1, 2, 2, 0, 0, 0, 0};
        om.force_blend = true;
        r.rdp.blend_color = {c.color, c.color, c.color, 0};
        r.rdp.fog_color = {0, 0, 0, 255};
        r.pixel(0, 0);
        EXPECT_EQ(r.red(0, 0), c.want) << int(c.color);
    }
}

TEST(RdpCoverage, Destinations) {
    struct Case {
        const char* what;
        uint8_t dest;
        uint8_t mem_cvg;
        uint32_t cvg;
        bool outside_dz;
        uint32_t want;
    };
    const Case cases[] = {
        {"clamp", 0, 7, 8, false, 7},
        {"wrap", 1, 7, 8, false, 6},
        {"zap", 2, 1, 3, false, 7},
        {"save", 3, 5, 3, false, 5},
        {"clamp sum", 0, 2, 3, false, 4},
        {"clamp one", 0, 0, 1, false, 0},
        {"clamp zero raised to one", 0, 0, 0, false, 0},
        {"wrap 16", 1, 3, 6, false, 0},
        {"clamp outside dz", 0, 7, 5, true, 4},
        {"wrap outside dz", 1, 7, 1, true, 0},
    };
    for (const Case& c : cases) {
        PixelRig r;
        OtherModes& om = r.rdp.other_modes;
        r.rdp.color_image.size = 2;
        om.image_read = true;
        om.cvg_dest = c.dest;
        // Dither mode 3 is none, so the colour bits stay fixed and only the coverage bit varies.
        om.rgb_dither = 3;
        const uint32_t a = kImage + 2 * 5;
        // A 16-bit pixel's coverage keeps its top bit in the word's bit 0 and its low two bits in
        // the hidden bits.
        r.set_mem16(a, uint16_t(c.mem_cvg >> 2), c.mem_cvg & 3);
        if (c.outside_dz) {
            // A nearer pixel beyond the dz bound passes the opaque Z test but is not "within".
            om.antialias = om.z_compare = om.z_source_sel = true;
            // prim_z 0x100 is depth 0x800, nearer than the far-plane 0xFFFF by far more than its
            // range, so the Z test passes while "within" is false. The coverage then becomes cvg -
            // 1: 5 gives 4.
            r.rdp.prim_z = 0x100;
            r.set_mem16(kZ + 2 * 5, 0xFFFF, 3);
        }
        r.pixel(5, 0, c.cvg);
        const uint32_t got = (uint32_t(r.px16(5, 0) & 1) << 2) | r.rdp.hidden_get(a);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(RdpCoverage, ColorOnCoverage) {
    // Memory coverage 3; force blend of P = blend colour 200 (a = 31) and M = memory 64 (b = 1).
    for (uint32_t cvg : {4u, 6u}) {
        PixelRig r;
        OtherModes& om = r.rdp.other_modes;
        om.blend_mux = {2, 1, 1, 0, 0, 0, 0, 0};
        om.force_blend = om.color_on_cvg = om.image_read = true;
        r.rdp.blend_color = {200, 200, 200, 0};
        r.rdp.fog_color = {0, 0, 0, 255};
        r.set_mem32(0, 0, 0x40404060);
        r.pixel(0, 0, cvg);
        // With color_on_cvg the blended colour lands only at 6, where 3 + 6 passes 7. At 4 the sum
        // is 7, and red stays 64, the memory value.
        EXPECT_EQ(r.red(0, 0), cvg == 4 ? 64 : (200 * 31 + 64) >> 5) << cvg;
    }
}

TEST(RdpDither, SixteenBitWrites) {
    {
        PixelRig r;
        r.rdp.color_image.size = 2;
        r.rdp.other_modes.rgb_dither = 3;
        r.rdp.prim_color = {255, 255, 255, 255};
        r.pixel(2, 1);
        EXPECT_EQ(r.px16(2, 1), 0xFFFF);
        EXPECT_EQ(r.rdp.hidden_get(kImage + 2 * (kWidth + 2)), 3);
    }
    // Channel 0x0E: 1 in five bits, remainder 6, rounded up where the matrix value is below 6.
    auto row = [](uint8_t dither, int y, uint8_t ch) {
        PixelRig r;
        r.rdp.color_image.size = 2;
        r.rdp.other_modes.rgb_dither = dither;
        r.rdp.prim_color = {ch, 0, ch, 255};
        r.rdp.prim_counter = 4;
        std::vector<int> v;
        for (int x = 0; x < 4; ++x) {
            r.pixel(x, y);
            const uint16_t p = r.px16(x, y);
            // Red and blue got the same input, so they must match, and green must be 0.
            EXPECT_EQ(p >> 11, (p >> 1) & 31);
            EXPECT_EQ((p >> 6) & 31, 0);
            v.push_back(p >> 11);
        }
        return v;
    };
    // 0x0E is 1 in five bits with remainder 6, raised to 2 where the matrix value is below 6. The
    // magic square's row 0 is 0, 6, 1, 7, giving 2, 1, 2, 1.
    EXPECT_EQ(row(0, 0, 0x0E), (std::vector<int>{2, 1, 2, 1}));
    EXPECT_EQ(row(0, 1, 0x0E), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(row(1, 0, 0x0E), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(row(1, 2, 0x0E), (std::vector<int>{2, 1, 2, 1}));
    EXPECT_EQ(row(1, 3, 0xFF), (std::vector<int>{31, 31, 31, 31}));
    EXPECT_EQ(row(3, 0, 0x0E), (std::vector<int>{1, 1, 1, 1}));
    std::vector<int> noise;
    for (int x = 0; x < 4; ++x) noise.push_back(1 + ((noise_hash(4, x, 2, 3) & 7) < 6));
    EXPECT_EQ(row(2, 2, 0x0E), noise);
}

TEST(RdpPixel, EightBitImage) {
    PixelRig r;
    r.rdp.color_image.size = 1;
    r.rdp.other_modes.image_read = true;
    r.rdp.other_modes.blend_mux = {1, 0, 0, 0, 0, 0, 0, 0}; // P is the memory colour
    // In an 8-bit image, pixel (1, 1) is the single byte at 16 * 1 + 1 = 17.
    r.mem[kImage + 17] = 0x5C;
    r.pixel(1, 1);
    EXPECT_EQ(r.mem[kImage + 17], 0x5C);
    r.rdp.other_modes.blend_mux = {0, 0, 0, 0, 0, 0, 0, 0};
    r.pixel(1, 1);
    EXPECT_EQ(r.mem[kImage + 17], 0x11);
    // Only one byte is written per pixel, so the neighbour at 18 stays 0.
    EXPECT_EQ(r.mem[kImage + 18], 0);
}

TEST(RdpPixel, WritesBeyondRdramAreDropped) {
    PixelRig r;
    r.rdp.color_image.address = 0xFFF0;
    r.rdp.z_image = 0xFFF8;
    r.rdp.other_modes.z_update = r.rdp.other_modes.z_source_sel = true;
    r.rdp.prim_z = 0x100;
    std::vector<uint8_t> before = r.mem;
    // Pixel 4's colour at 0xFFF0 + 16 and its Z at 0xFFF8 + 8 both start at 0x10000, past the end
    // of the buffer.
    r.pixel(4, 0);
    EXPECT_EQ(r.mem, before);
    // Colour at 0xFFFC..0xFFFF fits, then Z at 0xFFFE overwrites its last two bytes.
    r.pixel(3, 0);
    EXPECT_EQ(r.mem[0xFFFC], 0x11);
    EXPECT_EQ(r.mem[0xFFFD], 0x22);
    EXPECT_EQ(r.mem[0xFFFE], 0x00);
    // The Z word is 0x0080: depth 0x800 has exponent 0, and 0x800 >> 6 = 0x20, shifted left 2.
    EXPECT_EQ(r.mem[0xFFFF], 0x80);
}

} // namespace
} // namespace orv
