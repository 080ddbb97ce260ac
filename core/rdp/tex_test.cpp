/*
 * Exercises the texture unit through Rdp's own methods: tile coordinates, texel decode for each
 * size and format field, the odd-row swap, bilinear filtering, YUV conversion and copy-mode
 * texels. TexRig writes bytes straight into TMEM and tile() builds tiles, so each test lays out
 * bytes, picks a tile and compares what comes back. Mode bits live in rdp.other_modes and persist
 * between calls, so the table-driven tests set them again for every case.
 */
#include "core/rdp/rdp.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace orv {

// Lets gtest print a Texel as its four channels when an EXPECT_EQ on texels fails.
inline void PrintTo(const Texel& t, std::ostream* os) {
    *os << "(" << t.r << ", " << t.g << ", " << t.b << ", " << t.a << ")";
}

namespace {

struct TexRig {
    Rdp rdp{0};
    void put(uint32_t at, std::initializer_list<uint8_t> bytes) {
        // Writes consecutive bytes from `at`, wrapping at 0xFFF so that a run past the end
        // continues at byte 0.
        for (uint8_t b : bytes) rdp.tmem[at++ & 0xFFF] = b;
    }
};

// A one-row tile starting at TMEM word `word`.
RdpTile tile(uint8_t fmt, uint8_t size, uint32_t word = 0, uint32_t palette = 0) {
    RdpTile t;
    t.fmt = fmt;
    t.size = size;
    t.tmem = word;
    t.palette = palette;
    return t;
}

TEST(RdpTex, TileCoordClampMaskShift) {
    struct Case {
        const char* what;
        uint32_t sl, sh, mask, shift;
        bool clamp, mirror;
        int32_t s;
        int32_t s0, s1, frac;
    };
    // For "inside", 176 minus the origin 16 << 3 = 128 gives 48, so s0 = 1 and frac = 16, and s1 =
    // 2 stays under the clamp limit ((32 - 16) << 3) >> 5 = 4. In "negative wraps in the mask",
    // -32 gives s0 = -1, which mask 2 turns into 3.
    const Case cases[] = {
        // Tile from texel 4 to texel 8 (10.2), no mask: clamped.
        {"below the origin", 16, 32, 0, 0, false, false, 3 * 32, 0, 0, 0},
        {"at the far edge", 16, 32, 0, 0, false, false, 8 * 32, 4, 4, 0},
        {"beyond the far edge", 16, 32, 0, 0, false, false, 20 * 32, 4, 4, 0},
        {"inside", 16, 32, 0, 0, false, false, 5 * 32 + 16, 1, 2, 16},
        {"next column clamped", 0, 15, 0, 0, false, false, 100, 3, 3, 4},
        {"clamp before mask", 0, 8, 1, 0, true, false, 5 * 32, 0, 0, 0},
        {"mirror forward", 0, 0, 5, 0, false, true, 31 * 32, 31, 31, 0},
        {"mirror back", 0, 0, 5, 0, false, true, 32 * 32, 31, 30, 0},
        {"mirror end", 0, 0, 5, 0, false, true, 63 * 32, 0, 0, 0},
        {"wrap", 0, 0, 5, 0, false, false, 33 * 32 + 3, 1, 2, 3},
        {"mask above 10 acts as 10", 0, 0, 12, 0, false, false, 1025 * 32, 1, 2, 0},
        {"shift 15 doubles", 0, 0, 10, 15, false, false, 32 + 8, 2, 3, 16},
        {"shift 1 halves", 0, 0, 10, 1, false, false, 64 + 16, 1, 2, 8},
        {"shift 10", 0, 0, 10, 10, false, false, 3 * 1024 * 32, 3, 4, 0},
        {"negative wraps in the mask", 0, 0, 2, 0, false, false, -32, 3, 0, 0},
    };
    TexRig r;
    for (const Case& c : cases) {
        RdpTile t;
        t.sl = c.sl;
        t.sh = c.sh;
        t.mask_s = c.mask;
        t.shift_s = c.shift;
        t.clamp_s = c.clamp;
        t.mirror_s = c.mirror;
        // T runs through the same rules from its own fields.
        t.tl = c.sl;
        t.th = c.sh;
        t.mask_t = c.mask;
        t.shift_t = c.shift;
        t.clamp_t = c.clamp;
        t.mirror_t = c.mirror;
        // The same value is passed for S and T, so one expectation row checks both axes.
        TileCoords tc = r.rdp.tile_coord(t, c.s, c.s);
        EXPECT_EQ(tc.s0, c.s0) << c.what;
        EXPECT_EQ(tc.s1, c.s1) << c.what;
        EXPECT_EQ(tc.s_frac, c.frac) << c.what;
        EXPECT_EQ(tc.t0, c.s0) << c.what;
        EXPECT_EQ(tc.t1, c.s1) << c.what;
        EXPECT_EQ(tc.t_frac, c.frac) << c.what;
    }
}

TEST(RdpTex, TexelFormats) {
    TexRig r;
    // Texels sit at TMEM words 0 and 2 to 5, palette entries start at byte 2048 at 8 bytes each,
    // and the second halves of 32-bit and YUV texels sit 2048 bytes up.
    r.put(0, {0xB3, 0x5A});                       // 4-bit / 8-bit texels
    r.put(16, {0xFF, 0xFF, 0x00, 0x01});          // 16-bit texels at s = 0, 1 (tmem word 2)
    r.put(24, {0x07, 0xC0, 0x5A, 0x80});          // 16-bit texels, tmem word 3
    r.put(2048 + 2 * 128 + 11 * 8, {0xF8, 0x01}); // palette 2, entry 11
    r.put(2048 + 0x5A * 8, {0x12, 0x34});         // entry 0x5A
    r.put(2048 + 0x07 * 8, {0x00, 0x3F});         // entry 7
    r.put(32, {0x10, 0x20, 0x30, 0x40});          // 32-bit: R, G of s = 0 and 1
    r.put(32 + 2048, {0x50, 0x60, 0x70, 0x80});   // 32-bit: B, A
    r.put(40, {0x90, 0xA0, 0xB0});                // YUV: U, V; Y at +2048
    r.put(40 + 2048, {0xC0, 0xD0});

    struct Case {
        const char* what;
        RdpTile tile;
        bool tlut, ia_palette;
        int32_t s;
        Texel want;
    };
    const Case cases[] = {
        {"4-bit I", tile(4, 0), false, false, 0, {187, 187, 187, 187}},
        {"4-bit IA 1011", tile(3, 0), false, false, 0, {0xB6, 0xB6, 0xB6, 255}},
        {"4-bit IA 0011", tile(3, 0), false, false, 1, {36, 36, 36, 255}},
        {"4-bit CI 5551", tile(2, 0, 0, 2), false, false, 0, {255, 0, 0, 255}},
        {"4-bit CI IA", tile(2, 0, 0, 2), false, true, 0, {0xF8, 0xF8, 0xF8, 1}},
        {"4-bit I through TLUT", tile(4, 0, 0, 18), true, false, 0, {255, 0, 0, 255}},
        {"8-bit I", tile(4, 1), false, false, 1, {0x5A, 0x5A, 0x5A, 0x5A}},
        {"8-bit IA", tile(3, 1), false, false, 1, {85, 85, 85, 170}},
        {"8-bit CI IA", tile(2, 1), false, true, 1, {0x12, 0x12, 0x12, 0x34}},
        {"16-bit RGBA white", tile(0, 2, 2), false, false, 0, {255, 255, 255, 255}},
        {"16-bit RGBA 0001", tile(0, 2, 2), false, false, 1, {0, 0, 0, 255}},
        {"16-bit RGBA green", tile(0, 2, 3), false, false, 0, {0, 255, 0, 0}},
        {"16-bit IA", tile(3, 2, 3), false, false, 1, {0x5A, 0x5A, 0x5A, 0x80}},
        {"16-bit CI without TLUT is 5551", tile(2, 2, 3), false, false, 0, {0, 255, 0, 0}},
        {"16-bit TLUT indexes by the high byte", tile(0, 2, 3), true, true, 0, {0, 0, 0, 0x3F}},
        {"32-bit", tile(0, 3, 4), false, false, 1, {0x30, 0x40, 0x70, 0x80}},
        {"32-bit ignores TLUT", tile(0, 3, 4), true, false, 0, {0x10, 0x20, 0x50, 0x60}},
        {"YUV even", tile(1, 2, 5), false, false, 0, {0x90, 0xA0, 0xC0, 0xC0}},
        {"YUV odd", tile(1, 2, 5), true, false, 1, {0x90, 0xA0, 0xD0, 0xD0}},
    };
    for (const Case& c : cases) {
        const RdpTile& t = c.tile;
        // Mode bits persist in the shared Rdp, so each case sets both.
        r.rdp.other_modes.en_tlut = c.tlut;
        r.rdp.other_modes.tlut_type = c.ia_palette;
        EXPECT_EQ(r.rdp.fetch_texel(t, c.s, 0), c.want) << c.what;
    }
}

TEST(RdpTex, OddRowsSwapWordHalves) {
    TexRig r;
    RdpTile t = tile(4, 1, 1); // 8-bit I, rows 16 bytes apart
    t.line = 2;
    r.put(8, {1, 2, 3, 4, 5, 6, 7, 8});
    r.put(24, {11, 12, 13, 14, 15, 16, 17, 18});
    EXPECT_EQ(r.rdp.fetch_texel(t, 0, 0).r, 1);
    EXPECT_EQ(r.rdp.fetch_texel(t, 5, 0).r, 6);
    // Row 1 starts at byte 24, and the odd-row swap XORs the address with 4, so s = 0 reads byte
    // 28 (15) and s = 5 reads byte 25 (12).
    EXPECT_EQ(r.rdp.fetch_texel(t, 0, 1).r, 15);
    EXPECT_EQ(r.rdp.fetch_texel(t, 5, 1).r, 12);
    t.size = 2; // 16-bit: texel 0 of row 1 reads bytes 4, 5 of the word
    t.fmt = 3;
    EXPECT_EQ(r.rdp.fetch_texel(t, 0, 1), (Texel{15, 15, 15, 16}));
}

// 8-bit I tile of 2x2 texels: (0,0) 0, (1,0) 100, (0,1) 200, (1,1) 40.
struct BilinearRig : TexRig {
    BilinearRig() {
        RdpTile& t = rdp.tiles[3];
        t = tile(4, 1);
        t.line = 1;
        t.sh = t.th = 4 << 2;
        put(0, {0, 100});
        put(8 + 4, {200, 40}); // row 1, halves exchanged
        // sample_type is what sample_tile reads as the bilinear switch.
        rdp.other_modes.sample_type = true;
    }
};

// S and T are in 10.5, so 8 is a quarter texel. At (8, 8), s0 = t0 = 0 with fractions of 8, and
// the lower triangle weights T10 = 100 and T01 = 200 by 8 each, adding 16 to round before the
// shift by 5.
TEST(RdpTex, BilinearTriangles) {
    BilinearRig r;
    // Lower triangle around (0, 0).
    EXPECT_EQ(r.rdp.sample_tile(3, 8, 8).r, (100 * 8 + 200 * 8 + 16) >> 5);
    // Both fractions 16: the upper triangle, based on (1, 1).
    EXPECT_EQ(r.rdp.sample_tile(3, 16, 16).r, 40 + ((160 * 16 + 60 * 16 + 16) >> 5));
    // Just below the diagonal: still the lower triangle.
    EXPECT_EQ(r.rdp.sample_tile(3, 16, 15).r, (100 * 16 + 200 * 15 + 16) >> 5);
    // The tile number wraps to its low three bits; alpha is filtered too.
    EXPECT_EQ(r.rdp.sample_tile(11, 8, 8).a, (100 * 8 + 200 * 8 + 16) >> 5);
    // Point sampling takes (s0, t0).
    r.rdp.other_modes.sample_type = false;
    // Point sampling drops the fraction: 31 still truncates to texel 0, while 32 reaches texel 1.
    EXPECT_EQ(r.rdp.sample_tile(3, 31, 31).r, 0);
    EXPECT_EQ(r.rdp.sample_tile(3, 32, 32).r, 40);
}

TEST(RdpTex, YuvConversion) {
    TexRig r;
    RdpTile& t = r.rdp.tiles[0];
    t = tile(1, 2);
    t.mask_s = t.mask_t = 5;
    // Only the first four factors are read: K0 scales V into red, K1 and K2 scale U and V into
    // green, and K3 scales U into blue.
    r.rdp.convert = {175, -43, -89, 222, 114, 42};
    r.put(0, {128, 128});
    r.put(2048, {77});
    // U and V of 128 are zero after the offset, so every channel is Y = 77.
    EXPECT_EQ(r.rdp.sample_tile(0, 0, 0), (Texel{77, 77, 77, 77}));

    r.put(0, {128 + 20, 128 - 10});
    const int32_t u = 20, v = -10, y = 77;
    // With u = 20 and v = -10, red is 77 + (-1750 >> 7) = 63, green is 77 + (30 >> 7) = 77 and
    // blue is 77 + (4440 >> 7) = 111.
    EXPECT_EQ(
        r.rdp.sample_tile(0, 0, 0),
        (Texel{y + ((v * 175) >> 7), y + ((v * -89 + u * -43) >> 7), y + ((u * 222) >> 7), y}));
    // bi_lerp0 leaves U, V, Y as fetched.
    r.rdp.other_modes.bi_lerp0 = true;
    // The raw texel keeps U in red, V in green, and Y in both blue and alpha.
    EXPECT_EQ(r.rdp.sample_tile(0, 0, 0), (Texel{148, 118, 77, 77}));
}

TEST(RdpTex, CopyTexels) {
    TexRig r;
    r.put(0, {0xB3, 0x5A});
    r.put(16, {0xAB, 0xCD});
    // Palette 2 with nibble 0xB indexes entry 0x2B.
    r.put(2048 + 0x2B * 8, {0x11, 0x22}); // palette 2, entry 11
    r.put(2048 + 0x5A * 8, {0x33, 0x44});
    r.put(2048 + 0xAB * 8, {0x55, 0x66});
    struct Case {
        const char* what;
        RdpTile tile;
        int32_t s;
        bool tlut;
        uint8_t target;
        uint32_t want;
    };
    // In "4-bit to 16-bit always TLUT", with en_tlut off the 16-bit target still reads both bytes
    // of entry 0x2B. In "16-bit TLUT", the palette is indexed by the high byte 0xAB.
    const Case cases[] = {
        {"4-bit to 8-bit", tile(4, 0, 0, 2), 0, false, 1, 0xBB},
        {"4-bit to 8-bit TLUT", tile(4, 0, 0, 2), 0, true, 1, 0x11},
        {"4-bit to 16-bit always TLUT", tile(4, 0, 0, 2), 0, false, 2, 0x1122},
        {"8-bit to 8-bit", tile(4, 1), 1, false, 1, 0x5A},
        {"8-bit to 8-bit TLUT", tile(4, 1), 1, true, 1, 0x33},
        {"8-bit to 16-bit always TLUT", tile(4, 1), 1, false, 2, 0x3344},
        {"16-bit to 8-bit", tile(0, 2, 2), 0, false, 1, 0xAB},
        {"16-bit to 16-bit", tile(0, 2, 2), 0, false, 2, 0xABCD},
        {"16-bit TLUT", tile(0, 2, 2), 0, true, 2, 0x5566},
        {"32-bit reads like 16-bit", tile(0, 3, 2), 0, false, 2, 0xABCD},
    };
    for (const Case& c : cases) {
        const RdpTile& t = c.tile;
        // Each case sets en_tlut itself; otherwise the value left by the previous case would carry
        // over.
        r.rdp.other_modes.en_tlut = c.tlut;
        EXPECT_EQ(r.rdp.fetch_copy_texel(t, c.s, 0, c.target), c.want) << c.what;
    }
}

} // namespace
} // namespace orv
