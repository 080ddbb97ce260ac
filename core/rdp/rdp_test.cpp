/*
 * Drives the display processor one 64-bit command word at a time through process_word and checks
 * the results in the RDRAM bytes, the hidden bits and the Rdp's public state. Small builders pack
 * each command's fields at their bit positions; RdpRig and CopyRig add a 256 KB RDRAM and the
 * set-up commands that must come before drawing: cycle type, scissor, colour image and, for
 * CopyRig, the texture load into TMEM. The tests cover command lengths and completion, register
 * decoding, the resolved combiner selectors, fill rectangles and triangles with their clipping and
 * band rules, copy-mode rectangles and one-cycle rectangles. Several tests compare against a
 * simpler reference: a fresh Rdp, resolve_modes(), or a pixel-by-pixel model of the fill pattern.
 */
#include "core/rdp/rdp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

// The command id goes in the top byte; the RDP ignores bits 6-7 of that byte, so 0xE9 still reads
// as 0x29.
constexpr uint64_t cmd(uint64_t id) {
    return id << 56;
}

// Width is stored minus one, so a 320-pixel image puts 319 in bits 32 and up; the address takes
// the low bits unmasked.
uint64_t set_color_image(uint8_t size, uint32_t width, uint32_t addr, uint8_t fmt = 0) {
    return cmd(0x3F) | uint64_t(fmt) << 53 | uint64_t(size) << 51 | uint64_t(width - 1) << 32 |
           addr;
}
// All four coordinates are 10.2 fixed point, so pixel 320 is passed as 320 << 2 = 1280; bits 25
// and 24 are the field and odd-line flags.
uint64_t set_scissor(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl, bool field = false,
                     bool odd = false) {
    return cmd(0x2D) | uint64_t(xh) << 44 | uint64_t(yh) << 32 | uint64_t(field) << 25 |
           uint64_t(odd) << 24 | uint64_t(xl) << 12 | yl;
}
// The lower-right corner (xl, yl) sits in the upper half of the word and the upper-left (xh, yh)
// in the lower half.
uint64_t fill_rect(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl) {
    return cmd(0x36) | uint64_t(xl) << 44 | uint64_t(yl) << 32 | uint64_t(xh) << 12 | yh;
}
// Set Other Modes with cycle type 3 in bits 52-53 and every other field zero.
constexpr uint64_t FILL_MODE = cmd(0x2F) | uint64_t(3) << 52;

// An RDP with 256 KB of RDRAM, fill mode, a 320x240 scissor and a colour image at 0x1000.
struct RdpRig {
    // The Rdp is built for the same size as this vector, so its hidden bits cover 0x20000
    // halfwords.
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x40000, 0);
    Rdp rdp{0x40000};

    RdramSpan ram() { return RdramSpan(mem.data(), mem.size()); }
    bool run(uint64_t w) { return rdp.process_word(w, ram()); }
    void run_all(std::initializer_list<uint64_t> ws) {
        for (uint64_t w : ws) run(w);
    }
    // Fill mode and the scissor must come before the colour image and any drawing command for the
    // rectangles below to be clipped as the tests expect.
    void setup(uint8_t size, uint32_t width) {
        run_all({FILL_MODE, set_scissor(0, 0, 320 << 2, 240 << 2),
                 set_color_image(size, width, 0x1000)});
    }
    uint16_t half(uint32_t addr) const { return uint16_t(mem[addr] << 8 | mem[addr + 1]); }
    // Indexes the shared vector directly with no 24-bit reduction, so addr must lie inside the 256
    // KB.
    uint8_t hidden(uint32_t addr) const { return (*rdp.hidden_bits)[addr >> 1]; }
};

TEST(RdpCommand, Lengths) {
    struct Case {
        uint8_t top;
        uint32_t words;
    };
    // For the triangle ids 0x08-0x0F, bit 0 adds 2 words, bit 1 adds 8 and bit 2 adds 8 to the
    // base 4: 4 + 8 + 8 + 2 = 22 for 0x0F. Entries such as 0xC8, 0x4F, 0xE4 and 0x65 show that the
    // top two bits do not change the length.
    const Case cases[] = {{0x08, 4},  {0x09, 6},  {0x0A, 12}, {0x0B, 14}, {0x0C, 12}, {0x0D, 14},
                          {0x0E, 20}, {0x0F, 22}, {0xC8, 4},  {0x4F, 22}, {0x24, 2},  {0x25, 2},
                          {0xE4, 2},  {0x65, 2},  {0x00, 1},  {0x26, 1},  {0x29, 1},  {0x36, 1},
                          {0x3F, 1},  {0x10, 1},  {0x27, 1},  {0x34, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(rdp_command_length(uint64_t(c.top) << 56), c.words) << std::hex << int(c.top);
}

TEST(RdpCommand, SyncFullIsTheOnlyTrueResult) {
    RdpRig r;
    EXPECT_TRUE(r.run(cmd(0x29)));
    EXPECT_TRUE(r.run(cmd(0xE9))); // bits 6-7 of the top byte are ignored
    for (uint64_t id : {0x00, 0x26, 0x27, 0x28, 0x2E, 0x37, 0x3F}) EXPECT_FALSE(r.run(cmd(id)));
    // A two-word command whose first word looks like Sync Full in its low byte.
    EXPECT_FALSE(r.run(cmd(0x24)));
    // Taken as the second word of the texture rectangle begun by 0x24, so it runs that command
    // instead of Sync Full.
    EXPECT_FALSE(r.run(cmd(0x29)));
    // Two-word commands also empty the buffer once they execute.
    EXPECT_TRUE(r.rdp.words.empty());
}

TEST(RdpCommand, TriangleRunsOnItsLastWord) {
    RdpRig r;
    r.rdp.other_modes.cycle_type = 0;
    // Shade, texture and Z triangle: 22 words, so nothing runs until the last one.
    r.run(cmd(0x0F));
    for (int i = 1; i < 21; ++i) {
        EXPECT_FALSE(r.run(0));
        // prim_counter only moves when a primitive executes, so it stays at 1 while words
        // accumulate.
        EXPECT_EQ(r.rdp.prim_counter, 1u);
    }
    EXPECT_EQ(r.rdp.words.size(), 21u);
    EXPECT_FALSE(r.run(0));
    EXPECT_EQ(r.rdp.prim_counter, 2u);
    EXPECT_TRUE(r.rdp.words.empty());
    // The buffer keeps its capacity after being emptied, so later commands do not reallocate.
    EXPECT_GE(r.rdp.words.capacity(), RDP_MAX_COMMAND_WORDS);
}

TEST(RdpCommand, TraceLine) {
    RdpRig r;
    r.rdp.trace = true;
    testing::internal::CaptureStderr();
    r.run(0xE400000000000ABCull);
    r.run(0x00000000FFFFFFFFull);
    r.run(cmd(0x29));
    // One line per executed command: the id masked to six bits in two hex digits (0xE4 prints as
    // 24), then every word of the command in 16 hex digits.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rdp 24: e400000000000abc 00000000ffffffff\n"
                                                      "rdp 29: 2900000000000000\n");

    r.rdp.trace = false;
    testing::internal::CaptureStderr();
    r.run(cmd(0x29));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RdpCommand, TraceListsAllWordsOfATriangle) {
    RdpRig r;
    r.rdp.trace = true;
    testing::internal::CaptureStderr();
    r.run(cmd(0x0F));
    for (uint64_t i = 1; i < 22; ++i) r.run(i);
    std::string out = testing::internal::GetCapturedStderr();
    std::string expected = "rdp 0f: 0f00000000000000";
    for (int i = 1; i < 22; ++i) expected += fmt::format(" {:016x}", i);
    EXPECT_EQ(out, expected + "\n");
}

TEST(RdpCommand, ConstantCombinerInputsFollowTheirCommands) {
    // Each command that sets a combiner constant refreshes the resolved inputs at once: the
    // combiner reads them without a resolve per pixel.
    struct Case {
        uint64_t word;
        CombineInput input;
        Texel want;
    };
    // Set Primitive Colour (0x3A) carries the minimum LOD in bits 40-44, the LOD fraction in bits
    // 32-39 and RGBA in the low word; the alpha inputs repeat one channel in all four.
    const Case cases[] = {
        {cmd(0x3A) | 0x1Full << 40 | 0x80ull << 32 | 0x090A0B0C, CombineInput::Prim,
         Texel{9, 10, 11, 12}},
        {cmd(0x3A) | 0x40ull << 32 | 0x01020304, CombineInput::PrimAlpha, Texel{4, 4, 4, 4}},
        {cmd(0x3A) | 0x40ull << 32 | 0x01020304, CombineInput::PrimLodFrac,
         Texel{0x40, 0x40, 0x40, 0x40}},
        {cmd(0x3B) | 0x0D0E0F10, CombineInput::Env, Texel{13, 14, 15, 16}},
        {cmd(0x3B) | 0x0D0E0F10, CombineInput::EnvAlpha, Texel{16, 16, 16, 16}},
        {cmd(0x2B) | 0xABCull << 16 | 0x55ull << 8 | 0x66, CombineInput::KeyCenter,
         Texel{0x55, 0, 0, 0}},
        {cmd(0x2A) | 0x11ull << 24 | 0x22ull << 16 | 0x33ull << 8 | 0x44, CombineInput::KeyScale,
         Texel{0x66, 0x22, 0x44, 0}},
        // K4 = 0x0FF, K5 = -2
        {cmd(0x2C) | 0x0FFull << 9 | 0x1FE, CombineInput::K4, Texel{255, 255, 255, 255}},
        {cmd(0x2C) | 0x0FFull << 9 | 0x1FE, CombineInput::K5, Texel{-2, -2, -2, -2}},
    };
    RdpRig r;
    for (const Case& c : cases) {
        r.run(c.word);
        EXPECT_EQ(r.rdp.combine_in[size_t(c.input)], c.want) << std::hex << c.word;
        // Copying the state and running the full recompute must give the same inputs that the
        // command updated incrementally.
        Rdp fresh = r.rdp;
        fresh.resolve_modes();
        EXPECT_EQ(fresh.combine_in, r.rdp.combine_in) << std::hex << c.word;
    }
    // And a combiner cycle reads them: (PRIM - ENV) * K5 + ENV, alpha with the primitive LOD
    // fraction, no resolve in between.
    r.rdp.combine = {3, 5, 15, 5, 3, 5, 6, 5, 3, 5, 15, 5, 3, 5, 6, 5};
    r.rdp.resolve_modes();
    r.run(cmd(0x3A) | 0x80ull << 32 | 0x50403020);
    r.run(cmd(0x3B) | 0x10101010);
    r.run(cmd(0x2C) | 0x080ull); // K5 = 128: half way
    // With the product scaled by 1/256: R = (0x50 - 0x10) * 128 / 256 + 0x10 = 0x30, G = 0x28, B =
    // 0x20, and alpha = (0x20 - 0x10) * 0x80 / 256 + 0x10 = 0x18.
    EXPECT_EQ(r.rdp.combine_cycle(1, {}, {}, {}, {}, 0), (Texel{0x30, 0x28, 0x20, 0x18}));
}

TEST(RdpCommand, SetRegisters) {
    RdpRig r;
    r.run_all({
        cmd(0x2A) | 0x123ull << 44 | 0x456ull << 32 | 0x11ull << 24 | 0x22ull << 16 | 0x33ull << 8 |
            0x44,
        cmd(0x2B) | 0xABCull << 16 | 0x55ull << 8 | 0x66,
        // K0 = -1, K1 = 255, K2 = -256, K3 = 1, K4 = 0, K5 = -2
        cmd(0x2C) | 0x1FFull << 45 | 0x0FFull << 36 | 0x100ull << 27 | 0x001ull << 18 |
            0x000ull << 9 | 0x1FE,
        set_scissor(0xFFF, 0x001, 0x500, 0x3C0, true, true),
        cmd(0x2E) | 0xBEEFull << 16 | 0x1234,
        cmd(0x37) | 0xDEADBEEF,
        cmd(0x38) | 0x01020304,
        cmd(0x39) | 0x05060708,
        cmd(0x3A) | 0x1Full << 40 | 0x80ull << 32 | 0x090A0B0C,
        cmd(0x3B) | 0x0D0E0F10,
        cmd(0x3D) | 3ull << 53 | 2ull << 51 | 0x3FFull << 32 | 0xFFABCDEF,
        cmd(0x3E) | 0x12345678,
        set_color_image(3, 640, 0x00200000, 4),
    });
    const Rdp& d = r.rdp;
    // Key width, centre and scale are kept R, G, B: R comes from 0x2B and G, B from the two halves
    // of 0x2A.
    EXPECT_EQ(d.key_width, (std::array<uint16_t, 3>{0xABC, 0x123, 0x456}));
    EXPECT_EQ(d.key_center, (std::array<uint8_t, 3>{0x55, 0x11, 0x33}));
    EXPECT_EQ(d.key_scale, (std::array<uint8_t, 3>{0x66, 0x22, 0x44}));
    EXPECT_EQ(d.convert, (std::array<int32_t, 6>{-1, 255, -256, 1, 0, -2}));
    EXPECT_EQ(d.scissor, (std::array<uint32_t, 4>{0xFFF, 0x001, 0x500, 0x3C0}));
    EXPECT_TRUE(d.scissor_field);
    EXPECT_TRUE(d.scissor_odd);
    EXPECT_EQ(d.prim_z, 0xBEEF);
    EXPECT_EQ(d.prim_dz, 0x1234);
    EXPECT_EQ(d.fill_color, 0xDEADBEEF);
    EXPECT_EQ(d.fog_color, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(d.blend_color, (std::array<uint8_t, 4>{5, 6, 7, 8}));
    EXPECT_EQ(d.prim_color, (std::array<uint8_t, 4>{9, 10, 11, 12}));
    EXPECT_EQ(d.prim_lod_min, 0x1F);
    EXPECT_EQ(d.prim_lod_frac, 0x80);
    EXPECT_EQ(d.env_color, (std::array<uint8_t, 4>{13, 14, 15, 16}));
    EXPECT_EQ(d.texture_image.fmt, 3);
    EXPECT_EQ(d.texture_image.size, 2);
    // The width field 0x3FF is stored minus one, giving 1024.
    EXPECT_EQ(d.texture_image.width, 1024u);
    // The address 0xFFABCDEF is cut to 24 bits.
    EXPECT_EQ(d.texture_image.address, 0xABCDEFu);
    // The Z image address is reduced to 24 bits as well.
    EXPECT_EQ(d.z_image, 0x345678u);
    EXPECT_EQ(d.color_image.fmt, 4);
    EXPECT_EQ(d.color_image.size, 3);
    EXPECT_EQ(d.color_image.width, 640u);
    EXPECT_EQ(d.color_image.address, 0x200000u);
}

TEST(RdpCommand, SetTileAndTileSize) {
    RdpRig r;
    // Set Tile fields from high to low: format, size, line (9 bits), TMEM address (9 bits), tile
    // index in bits 24-26 (5 here), palette, then for T and then S the clamp, mirror, mask and
    // shift.
    r.run(cmd(0x35) | 4ull << 53 | 1ull << 51 | 0x1FFull << 41 | 0x155ull << 32 | 5ull << 24 |
          0xAull << 20 | 1ull << 19 | 0ull << 18 | 0x9ull << 14 | 0x6ull << 10 | 0ull << 9 |
          1ull << 8 | 0x3ull << 4 | 0xC);
    // Set Tile Size: sl and tl in the upper half, the tile index in bits 24-26, sh and th in the
    // lower half, each 12 bits of 10.2.
    r.run(cmd(0x32) | 0x111ull << 44 | 0x222ull << 32 | 5ull << 24 | 0x333ull << 12 | 0x444);
    const RdpTile& t = r.rdp.tiles[5];
    EXPECT_EQ(t.fmt, 4);
    EXPECT_EQ(t.size, 1);
    EXPECT_EQ(t.line, 0x1FFu);
    EXPECT_EQ(t.tmem, 0x155u);
    EXPECT_EQ(t.palette, 0xAu);
    EXPECT_TRUE(t.clamp_t);
    EXPECT_FALSE(t.mirror_t);
    EXPECT_EQ(t.mask_t, 9u);
    EXPECT_EQ(t.shift_t, 6u);
    EXPECT_FALSE(t.clamp_s);
    EXPECT_TRUE(t.mirror_s);
    EXPECT_EQ(t.mask_s, 3u);
    EXPECT_EQ(t.shift_s, 0xCu);
    EXPECT_EQ(t.sl, 0x111u);
    EXPECT_EQ(t.tl, 0x222u);
    EXPECT_EQ(t.sh, 0x333u);
    EXPECT_EQ(t.th, 0x444u);
    EXPECT_EQ(r.rdp.tiles[4].fmt, 0); // other tiles untouched
}

TEST(RdpCommand, OtherModesFields) {
    // Each blender selector gets a distinct value: cycle 0 P=1 A=2 M=3 B=0, cycle 1 P=2 A=3 M=0
    // B=1.
    const uint64_t w = cmd(0x2F) | 1ull << 55 | 1ull << 52 | 1ull << 51 | 1ull << 48 | 1ull << 46 |
                       1ull << 43 | 2ull << 38 | 1ull << 36 | 1ull << 30 | 2ull << 26 | 3ull << 22 |
                       0ull << 18 | 2ull << 28 | 3ull << 24 | 0ull << 20 | 1ull << 16 | 1ull << 13 |
                       2ull << 10 | 3ull << 8 | 1ull << 6 | 1ull << 4 | 1ull << 2 | 1ull << 0;
    OtherModes m = decode_other_modes(w);
    EXPECT_EQ(m.cycle_type, 1);
    EXPECT_TRUE(m.persp);
    EXPECT_TRUE(m.tex_lod);
    EXPECT_FALSE(m.en_tlut);
    EXPECT_TRUE(m.tlut_type);
    EXPECT_FALSE(m.sample_type);
    EXPECT_TRUE(m.bi_lerp0);
    EXPECT_FALSE(m.bi_lerp1);
    EXPECT_EQ(m.rgb_dither, 2);
    EXPECT_EQ(m.alpha_dither, 1);
    EXPECT_EQ(m.blend_mux, (std::array<uint8_t, 8>{1, 2, 3, 0, 2, 3, 0, 1}));
    EXPECT_FALSE(m.force_blend);
    EXPECT_TRUE(m.alpha_cvg_sel);
    EXPECT_FALSE(m.cvg_x_alpha);
    EXPECT_EQ(m.z_mode, 2);
    EXPECT_EQ(m.cvg_dest, 3);
    EXPECT_FALSE(m.color_on_cvg);
    EXPECT_TRUE(m.image_read);
    EXPECT_FALSE(m.z_update);
    EXPECT_TRUE(m.z_compare);
    EXPECT_FALSE(m.antialias);
    EXPECT_TRUE(m.z_source_sel);
    EXPECT_FALSE(m.dither_alpha);
    EXPECT_TRUE(m.alpha_compare);
}

TEST(RdpCommand, CombineSelectorsAndTheirResolution) {
    RdpRig r;
    // Cycle 0: rgb a=1 b=2 c=8 d=4, alpha a=5 b=6 c=0 d=7;
    // cycle 1: rgb a=7 b=6 c=15 d=6, alpha a=0 b=2 c=6 d=3.
    r.run(cmd(0x3C) | 1ull << 52 | 8ull << 47 | 5ull << 44 | 0ull << 41 | 7ull << 37 | 15ull << 32 |
          2ull << 28 | 6ull << 24 | 0ull << 21 | 6ull << 18 | 4ull << 15 | 6ull << 12 | 7ull << 9 |
          6ull << 6 | 2ull << 3 | 3ull);
    EXPECT_EQ(r.rdp.combine,
              (std::array<uint8_t, 16>{1, 2, 8, 4, 5, 6, 0, 7, 7, 6, 15, 6, 0, 2, 6, 3}));
    using C = CombineInput;
    const CombineCycle& c0 = r.rdp.combine_sel[0];
    const CombineCycle& c1 = r.rdp.combine_sel[1];
    // The RGB C column maps 8 to texel 0's alpha; alpha C maps 0 to the LOD fraction and alpha D
    // maps 7 to zero.
    EXPECT_EQ(c0.rgb, (std::array<C, 4>{C::Tex0, C::Tex1, C::Tex0Alpha, C::Shade}));
    EXPECT_EQ(c0.alpha, (std::array<C, 4>{C::Env, C::One, C::LodFrac, C::Zero}));
    // In cycle 1, RGB A 7 is noise, B 6 the key centre, C 15 K5 and D 6 one.
    EXPECT_EQ(c1.rgb, (std::array<C, 4>{C::Noise, C::KeyCenter, C::K5, C::One}));
    EXPECT_EQ(c1.alpha, (std::array<C, 4>{C::Combined, C::Tex1, C::PrimLodFrac, C::Prim}));

    // One-cycle mode reads only cycle 1: it wants the next pixel's texel (tex1 in alpha B) and
    // no texel 0.
    EXPECT_FALSE(r.rdp.needs.need_tex0);
    EXPECT_FALSE(r.rdp.needs.need_tex1);
    EXPECT_TRUE(r.rdp.needs.need_next);
    // Two-cycle mode: cycle 0 reads texels 0 and 1.
    r.run(cmd(0x2F) | 1ull << 52);
    EXPECT_TRUE(r.rdp.needs.need_tex0);
    EXPECT_TRUE(r.rdp.needs.need_tex1);
    EXPECT_FALSE(r.rdp.needs.copy);
    // Cycle type 2 (copy) sets the copy flag, whatever the selectors read.
    r.run(cmd(0x2F) | 2ull << 52);
    EXPECT_TRUE(r.rdp.needs.copy);
}

// Display lists send the same modes again before every primitive. Whatever the order of repeats
// and changes, the modes are the last ones sent and everything derived from them matches.
TEST(RdpCommand, RepeatedModesKeepTheDerivedState) {
    const uint64_t combines[] = {
        cmd(0x3C),
        cmd(0x3C) | 1ull << 52 | 8ull << 47 | 5ull << 44 | 7ull << 37 | 15ull << 32 | 2ull << 28 |
            6ull << 24 | 6ull << 18 | 4ull << 15 | 6ull << 12 | 7ull << 9 | 6ull << 6 | 2ull << 3 |
            3ull,
        cmd(0x3C) | 7ull << 52 | 2ull << 28 | 1ull << 15 | 1ull << 12,
    };
    const uint64_t modes[] = {cmd(0x2F), cmd(0x2F) | 1, cmd(0x2F) | 1ull << 52,
                              cmd(0x2F) | 1ull << 52 | 1ull << 45, cmd(0x2F) | 2ull << 52};
    RdpRig r;
    uint64_t last_mode = cmd(0x2F), last_combine = cmd(0x3C);
    uint64_t seed = 7;
    // A 64-bit linear congruential generator with a fixed seed, so the 300 steps repeat
    // identically on every run.
    for (int i = 0; i < 300; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const uint32_t pick = uint32_t(seed >> 40);
        // Bit 8 of the pick chooses between a mode and a combine; the bits above or below it pick
        // the word.
        if (pick & 0x100) {
            r.run(last_mode = modes[(pick >> 9) % std::size(modes)]);
        } else {
            r.run(last_combine = combines[pick % std::size(combines)]);
        }

        // A fresh RDP given only the last of each.
        RdpRig fresh_rig;
        // The combine goes first and the modes second, so needs are derived with both in place.
        fresh_rig.run_all({last_combine, last_mode});
        const Rdp& fresh = fresh_rig.rdp;
        ASSERT_EQ(r.rdp.other_modes, fresh.other_modes) << "step " << i;
        ASSERT_EQ(r.rdp.combine, fresh.combine) << "step " << i;
        for (size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(r.rdp.combine_sel[c].rgb, fresh.combine_sel[c].rgb) << "step " << i;
            ASSERT_EQ(r.rdp.combine_sel[c].alpha, fresh.combine_sel[c].alpha) << "step " << i;
            ASSERT_EQ(r.rdp.combine_sel[c].noise, fresh.combine_sel[c].noise) << "step " << i;
        }
        ASSERT_EQ(r.rdp.needs.need_tex0, fresh.needs.need_tex0) << "step " << i;
        ASSERT_EQ(r.rdp.needs.need_tex1, fresh.needs.need_tex1) << "step " << i;
        ASSERT_EQ(r.rdp.needs.need_next, fresh.needs.need_next) << "step " << i;
        ASSERT_EQ(r.rdp.needs.copy, fresh.needs.copy) << "step " << i;
        ASSERT_EQ(r.rdp.combine_in, fresh.combine_in) << "step " << i;
    }
}

TEST(RdpCommand, ResolvedRgbSelectorsByColumn) {
    using C = CombineInput;
    struct Case {
        int slot;
        uint8_t value;
        C input;
    };
    const Case cases[] = {
        {0, 6, C::One},       {0, 7, C::Noise},      {0, 8, C::Zero},
        {0, 15, C::Zero},     {1, 6, C::KeyCenter},  {1, 7, C::K4},
        {1, 9, C::Zero},      {2, 6, C::KeyScale},   {2, 7, C::CombinedAlpha},
        {2, 9, C::Tex1Alpha}, {2, 10, C::PrimAlpha}, {2, 11, C::ShadeAlpha},
        {2, 12, C::EnvAlpha}, {2, 13, C::LodFrac},   {2, 14, C::PrimLodFrac},
        {2, 16, C::Zero},     {2, 31, C::Zero},      {3, 6, C::One},
        {3, 7, C::Zero},      {3, 3, C::Prim},
    };
    for (const Case& c : cases) {
        Rdp rdp;
        // Slots 8-11 are the RGB A-D selectors of cycle 1.
        rdp.combine[8 + size_t(c.slot)] = c.value;
        rdp.resolve_modes();
        EXPECT_EQ(rdp.combine_sel[1].rgb[size_t(c.slot)], c.input)
            << "slot " << c.slot << " value " << int(c.value);
    }
}

// ---- Fill mode

TEST(RdpFill, Rectangle16BitAlternatesHalvesWithHiddenBits) {
    RdpRig r;
    r.setup(2, 320);
    // Even x takes the upper half 0xF801 and odd x the lower 0x0002; the hidden bits become 3
    // where the halfword's bit 0 is set.
    r.run(cmd(0x37) | 0xF801'0002); // upper half has bit 0 set, lower half clear
    r.run(fill_rect(0, 0, 319 << 2, 2 << 2));
    for (uint32_t y = 0; y <= 2; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            uint32_t a = 0x1000 + 2 * (y * 320 + x);
            ASSERT_EQ(r.half(a), x & 1 ? 0x0002 : 0xF801) << x << "," << y;
            ASSERT_EQ(r.hidden(a), x & 1 ? 0 : 3);
        }
    }
    EXPECT_EQ(r.half(0x1000 + 2 * (3 * 320)), 0); // line 3 untouched
    EXPECT_EQ(r.rdp.prim_counter, 2u);
}

TEST(RdpFill, RectangleLimits) {
    struct Case {
        uint32_t xh, yh, xl, yl;              // rectangle, 10.2
        uint32_t sxh, syh, sxl, syl;          // scissor, 10.2
        int first_x, last_x, first_y, last_y; // expected inclusive ranges; last < first: none
    };
    const Case cases[] = {
        // Right and bottom edges inclusive; the scissor's right edge inclusive, bottom exclusive.
        {0, 0, 320 << 2, 250 << 2, 0, 0, 320 << 2, 240 << 2, 0, 320, 0, 239},
        {0, 0, 330 << 2, 10 << 2, 0, 0, 300 << 2, 240 << 2, 0, 300, 0, 10},
        // Fractions are dropped.
        {(5 << 2) | 3, (2 << 2) | 3, (9 << 2) | 1, (4 << 2) | 2, 0, 0, 320 << 2, 240 << 2, 5, 9, 2,
         4},
        // The scissor's top and left clip.
        {0, 0, 20 << 2, 20 << 2, 8 << 2, 6 << 2, 320 << 2, 240 << 2, 8, 20, 6, 20},
        // Empty ranges.
        {10 << 2, 0, 9 << 2, 5 << 2, 0, 0, 320 << 2, 240 << 2, 1, 0, 1, 0},
        {0, 0, 10 << 2, 5 << 2, 0, 0, 320 << 2, 0, 1, 0, 1, 0},
        {0, 6 << 2, 10 << 2, 5 << 2, 0, 0, 320 << 2, 240 << 2, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        RdpRig r;
        r.run_all({FILL_MODE, set_scissor(c.sxh, c.syh, c.sxl, c.syl),
                   set_color_image(1, 400, 0x1000), cmd(0x37) | 0xFFFFFFFF,
                   fill_rect(c.xh, c.yh, c.xl, c.yl)});
        for (int y = 0; y < 250; ++y) {
            for (int x = 0; x < 400; ++x) {
                bool in = x >= c.first_x && x <= c.last_x && y >= c.first_y && y <= c.last_y;
                ASSERT_EQ(r.mem[0x1000 + y * 400 + x], in ? 0xFF : 0)
                    << x << "," << y << " case xh " << c.xh;
            }
        }
    }
}

TEST(RdpFill, Rectangle8And32BitAnd4Bit) {
    RdpRig r;
    r.setup(1, 64);
    r.run(cmd(0x37) | 0x11223344);
    r.run(fill_rect(1 << 2, 0, 9 << 2, 0));
    // An 8-bit pixel x takes byte x & 3 of the fill colour, counted from the top: x = 1 gives 0x22
    // and x = 4 gives 0x11.
    const uint8_t expect8[] = {0, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0};
    for (int x = 0; x < 11; ++x) EXPECT_EQ(r.mem[0x1000 + x], expect8[x]) << x;

    RdpRig r32;
    r32.setup(3, 64);
    r32.run(cmd(0x37) | 0x11223344);
    r32.run(fill_rect(1 << 2, 1 << 2, 2 << 2, 1 << 2));
    const uint32_t line = 0x1000 + 64 * 4;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r32.mem[line + i], 0) << i;
    for (uint32_t a = line + 4; a < line + 12; a += 4) {
        EXPECT_EQ(r32.mem[a], 0x11);
        EXPECT_EQ(r32.mem[a + 3], 0x44);
    }
    EXPECT_EQ(r32.mem[line + 12], 0);

    RdpRig r4;
    r4.setup(0, 64);
    r4.run(cmd(0x37) | 0xFFFFFFFF);
    r4.run(fill_rect(0, 0, 63 << 2, 10 << 2));
    // A 4-bit colour image gets no writes at all in fill mode.
    for (uint8_t b : r4.mem) ASSERT_EQ(b, 0);
}

TEST(RdpFill, FieldAndWorkerBands) {
    RdpRig r;
    r.setup(1, 16);
    r.run(set_scissor(0, 0, 16 << 2, 240 << 2, true, false));
    r.run(cmd(0x37) | 0xFFFFFFFF);
    r.run(fill_rect(0, 0, 3 << 2, 5 << 2));
    // With the field flag set and the odd flag clear, only even lines are written.
    for (int y = 0; y <= 5; ++y) EXPECT_EQ(r.mem[0x1000 + y * 16], y % 2 == 0 ? 0xFF : 0) << y;

    for (uint32_t index = 0; index < 3; ++index) {
        RdpRig w;
        w.rdp.worker_count = 3;
        w.rdp.worker_index = index;
        w.setup(1, 16);
        w.run(cmd(0x37) | 0xFFFFFFFF);
        w.run(fill_rect(0, 0, 3 << 2, 60 << 2));
        for (uint32_t y = 0; y <= 60; ++y)
            ASSERT_EQ(w.mem[0x1000 + y * 16], (y / 8) % 3 == index ? 0xFF : 0)
                << "worker " << index << " line " << y;
    }
}

TEST(RdpFill, WritesBeyondRdramAreDropped) {
    std::vector<uint8_t> mem(0x1000, 0);
    RdramSpan ram(mem.data(), mem.size());
    Rdp rdp(mem.size());
    for (uint64_t w : {FILL_MODE, set_scissor(0, 0, 320 << 2, 240 << 2),
                       set_color_image(3, 4, 0xFF0), cmd(0x37) | 0xAABBCCDD})
        rdp.process_word(w, ram);
    // Pixels 0-3 fit, pixel 4 at 0x1000 lies beyond; the 16 MB wrap comes back to 0.
    rdp.process_word(fill_rect(0, 0, 4 << 2, 0), ram);
    EXPECT_EQ(mem[0xFFC], 0xAA);
    EXPECT_EQ(mem[0xFFF], 0xDD);
    rdp.process_word(set_color_image(2, 4, 0xFFFFFE), ram);
    // Pixel 0 at 0xFFFFFE lies beyond the 4 KB and is dropped; pixel 1 at 0x1000000 reduces to 0
    // and gets the lower half 0xCCDD.
    rdp.process_word(fill_rect(0, 0, 1 << 2, 0), ram); // halfwords at 0xFFFFFE then 0
    EXPECT_EQ(mem[0], 0xCC);
    EXPECT_EQ(mem[1], 0xDD);
    // 0xCCDD has bit 0 set, so the hidden bits of halfword 0 become 3.
    EXPECT_EQ((*rdp.hidden_bits)[0], 3);
}

// Fill runs against the pixel-by-pixel rule, where runs fit whole in RDRAM (from every place in
// the fill colour's pattern) and where they meet its end, the 16 MB wrap or an odd image address.
TEST(RdpFill, RunsMatchThePixelRule) {
    struct Case {
        uint8_t size;
        uint32_t address, width;
        uint32_t x0, x1, y;
    };
    const Case cases[] = {
        {2, 0x1000, 320, 0, 319, 3}, {2, 0x1000, 320, 5, 6, 0},   {2, 0x1001, 64, 1, 40, 2},
        {2, 0x3FF00, 64, 0, 200, 0}, {2, 0xFFFFF0, 64, 0, 20, 0}, {2, 0x1000, 320, 7, 7, 1},
        {3, 0x1000, 320, 0, 319, 2}, {3, 0x3FFC0, 64, 3, 40, 0},  {3, 0xFFFFF8, 64, 0, 9, 0},
        {3, 0x1002, 16, 1, 15, 4},   {2, 0x1000, 33, 1, 70, 1},   {3, 0x1004, 13, 2, 60, 3},
        {1, 0x1000, 320, 0, 319, 3}, {1, 0x1000, 37, 3, 77, 1},   {1, 0x1001, 9, 6, 6, 2},
        {1, 0x3FFF0, 64, 1, 40, 0},  {1, 0xFFFFF8, 64, 2, 20, 0},
    };
    // The upper half 0xF801 has bit 0 set and the lower half 0x07C2 does not, so the hidden bits
    // alternate 3 and 0.
    constexpr uint32_t kFill = 0xF801'07C2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << int(c.size) << " at " << std::hex << c.address);
        RdpRig r;
        // The scissor spans 1023 x 1023, so only RDRAM bounds and the image address limit the
        // runs.
        r.run_all({FILL_MODE, set_scissor(0, 0, 1023 << 2, 1023 << 2),
                   set_color_image(c.size, c.width, c.address), cmd(0x37) | kFill,
                   fill_rect(c.x0 << 2, c.y << 2, c.x1 << 2, c.y << 2)});
        std::vector<uint8_t> mem(r.mem.size(), 0), hidden(r.mem.size() / 2, 0);
        for (uint32_t x = c.x0; x <= c.x1; ++x) {
            const uint32_t i = c.y * c.width + x;
            if (c.size == 1) {
                const uint32_t addr = (c.address + i) & 0xFFFFFF;
                // The pattern phase comes from x, not from the address, so the odd image address
                // 0x1001 still starts from the fill colour's top byte at x = 0.
                if (addr < mem.size()) mem[addr] = uint8_t(kFill >> (24 - 8 * (x & 3)));
            } else if (c.size == 2) {
                // 16-bit addresses drop bit 0 as well as reducing to 24 bits, so 0x1001 writes
                // from 0x1000.
                const uint32_t addr = (c.address + 2 * i) & 0xFFFFFE;
                const uint16_t v = uint16_t(x & 1 ? kFill : kFill >> 16);
                // A halfword that does not fit whole is skipped, and its hidden bits with it.
                if (addr + 2 > mem.size()) continue;
                mem[addr] = uint8_t(v >> 8), mem[addr + 1] = uint8_t(v);
                hidden[addr >> 1] = v & 1 ? 3 : 0;
            } else {
                const uint32_t addr = (c.address + 4 * i) & 0xFFFFFF;
                if (addr + 4 > mem.size()) continue;
                for (uint32_t k = 0; k < 4; ++k) mem[addr + k] = uint8_t(kFill >> (24 - 8 * k));
            }
        }
        EXPECT_TRUE(r.mem == mem);
        EXPECT_TRUE(*r.rdp.hidden_bits == hidden);
    }
}

// ---- Fill-mode triangles

uint64_t tri_edge(int64_t x_s16, int64_t slope_s16) {
    // The start x fills 28 bits at bit 32 and the slope 30 bits at bit 0; masking keeps the
    // two's-complement low bits of negative values.
    return (uint64_t(x_s16) & 0xFFFFFFF) << 32 | (uint64_t(slope_s16) & 0x3FFFFFFF);
}

void run_triangle(RdpRig& r, bool lft, int32_t yh, int32_t ym, int32_t yl, uint64_t l, uint64_t h,
                  uint64_t m) {
    // The four-word fill triangle (0x08): lft in bit 55 and yl, ym, yh as 14-bit quarter-line
    // values at bits 32, 16 and 0, followed by the L, H and M edge words in that order.
    r.run(cmd(0x08) | uint64_t(lft) << 55 | (uint64_t(yl) & 0x3FFF) << 32 |
          (uint64_t(ym) & 0x3FFF) << 16 | (uint64_t(yh) & 0x3FFF));
    r.run(l);
    r.run(h);
    r.run(m);
}

TEST(RdpFill, TriangleWithVerticalEdgesIncludesItsRightEnd) {
    RdpRig r;
    r.setup(1, 64);
    r.run(cmd(0x37) | 0xFFFFFFFF);
    // Lines 0-3, left edge at 10, right edge at 20 pixels.
    run_triangle(r, true, 0, 16, 16, tri_edge(20 << 16, 0), tri_edge(10 << 16, 0),
                 tri_edge(20 << 16, 0));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(r.mem[0x1000 + y * 64 + x], y < 4 && x >= 10 && x <= 20 ? 0xFF : 0)
                << x << "," << y;
    EXPECT_EQ(r.rdp.prim_counter, 2u);
}

TEST(RdpFill, SlopedTriangleWritesEveryTouchedPixel) {
    RdpRig r;
    r.setup(1, 64);
    r.run(cmd(0x37) | 0xFFFFFFFF);
    // Major edge on the right (lft clear) at 20 pixels moving one pixel right per line; minor
    // edges vertical at 10 pixels. Lines 0-7.
    run_triangle(r, false, 0, 32, 32, tri_edge(10 << 16, 0), tri_edge(20 << 16, 1 << 16),
                 tri_edge(10 << 16, 0));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 64; ++x) {
            // The last sub-scanline of line y reaches quarter 80 + 4y + 3.
            bool in = y < 8 && x >= 10 && x <= 20 + y;
            ASSERT_EQ(r.mem[0x1000 + y * 64 + x], in ? 0xFF : 0) << x << "," << y;
        }
    }
}

TEST(RdpFill, TriangleOutsideTheScissorOnlyCounts) {
    RdpRig r;
    r.setup(1, 64);
    r.run(set_scissor(0, 40 << 2, 64 << 2, 60 << 2));
    r.run(cmd(0x37) | 0xFFFFFFFF);
    run_triangle(r, true, 0, 16, 16, tri_edge(20 << 16, 0), tri_edge(10 << 16, 0),
                 tri_edge(20 << 16, 0));
    for (uint8_t b : r.mem) ASSERT_EQ(b, 0);
    // A primitive counts even when it writes nothing.
    EXPECT_EQ(r.rdp.prim_counter, 2u);
}

TEST(RdpFill, TriangleGapBetweenSubScanlinesIsSkipped) {
    RdpRig r;
    r.setup(1, 64);
    r.run(cmd(0x37) | 0xFFFFFFFF);
    // The right edge jumps 12 pixels per line (3 per sub-scanline) and the left edge follows it
    // at a distance of one pixel, so line 0's sub-scanlines cover 10-11, 13-14, 16-17, 19-20.
    run_triangle(r, true, 0, 4, 4, tri_edge(11 << 16, 12 << 16), tri_edge(10 << 16, 12 << 16),
                 tri_edge(11 << 16, 12 << 16));
    std::vector<int> written;
    for (int x = 0; x < 64; ++x)
        if (r.mem[0x1000 + x]) written.push_back(x);
    EXPECT_EQ(written, (std::vector<int>{10, 11, 13, 14, 16, 17, 19, 20}));
}

// ---- Copy mode and one-cycle rectangles

uint64_t tex_rect(bool flip, uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl) {
    // Tile index bits 24-26 stay 0, so these rectangles read tile 0.
    return cmd(flip ? 0x25 : 0x24) | uint64_t(xl) << 44 | uint64_t(yl) << 32 | uint64_t(xh) << 12 |
           yh;
}
uint64_t tex_coords(int16_t s, int16_t t, int16_t dsdx, int16_t dtdy) {
    // The second texture-rectangle word: S and T in s10.5, DsDx and DtDy in s5.10.
    return uint64_t(uint16_t(s)) << 48 | uint64_t(uint16_t(t)) << 32 |
           uint64_t(uint16_t(dsdx)) << 16 | uint16_t(dtdy);
}

// An 8x4 16-bit texture in TMEM (tile 0, two words per row) whose texel (s, t) is tex(s, t),
// and a 16-bit colour image 16 pixels wide at 0x1000.
struct CopyRig : RdpRig {
    // Bit 0 is set in every texel (2s + 1), so the alpha bit is 1 and the hidden bits of a copied
    // pixel become 3.
    static uint16_t tex(uint32_t s, uint32_t t) { return uint16_t(0x100 * (t + 1) + 2 * s + 1); }

    explicit CopyRig(uint8_t cycle) {
        for (uint32_t t = 0; t < 4; ++t) {
            for (uint32_t s = 0; s < 8; ++s) {
                mem[0x8000 + 2 * (t * 8 + s)] = uint8_t(tex(s, t) >> 8);
                mem[0x8000 + 2 * (t * 8 + s) + 1] = uint8_t(tex(s, t));
            }
        }
        // The texture image must be set before Load Tile: Set Texture Image points at 0x8000 as
        // 16-bit and 8 wide, Set Tile gives tile 0 16-bit texels and a line of 2 words (8 texels *
        // 2 bytes = 16 bytes), and Load Tile reads S 0-7 and T 0-3. Set Other Modes then sets the
        // cycle type and RGB dither 3 (none), so pixels are not altered by dither.
        run_all({cmd(0x3D) | uint64_t(2) << 51 | uint64_t(7) << 32 | 0x8000,
                 cmd(0x35) | uint64_t(2) << 51 | uint64_t(2) << 41,
                 cmd(0x34) | uint64_t(7 << 2) << 12 | (3 << 2),
                 cmd(0x2F) | uint64_t(cycle) << 52 | uint64_t(3) << 38,
                 set_scissor(0, 0, 16 << 2, 16 << 2), set_color_image(2, 16, 0x1000)});
    }
    uint16_t pixel(uint32_t x, uint32_t y) const { return half(0x1000 + 2 * (y * 16 + x)); }
};

TEST(RdpCopy, TextureRectangleCopiesTexels) {
    CopyRig r(2);
    // Four texels per word step: DsDx 4.0, DtDy 1.0 (s5.10).
    r.run(tex_rect(false, 2 << 2, 1 << 2, 9 << 2, 4 << 2));
    r.run(tex_coords(0, 0, 4 << 10, 1 << 10));
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            // The texel index starts at the rectangle's corner, so pixel (2, 1) takes tex(0, 0).
            bool in = x >= 2 && x <= 9 && y >= 1 && y <= 4;
            ASSERT_EQ(r.pixel(x, y), in ? CopyRig::tex(x - 2, y - 1) : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(r.hidden(0x1000 + 2 * (1 * 16 + 2)), 3);
}

TEST(RdpCopy, FlippedRectangleExchangesSAndT) {
    CopyRig r(2);
    r.run(tex_rect(true, 2 << 2, 1 << 2, 5 << 2, 8 << 2));
    // With the roles exchanged, DtDy 4.0 steps along x and DsDx 1.0 along y, so the 4 x 8
    // rectangle reads all of the 8 x 4 texture.
    r.run(tex_coords(0, 0, 1 << 10, 4 << 10));
    for (uint32_t y = 1; y <= 8; ++y)
        for (uint32_t x = 2; x <= 5; ++x)
            ASSERT_EQ(r.pixel(x, y), CopyRig::tex(y - 1, x - 2)) << x << "," << y;
    EXPECT_EQ(r.pixel(6, 1), 0);
    EXPECT_EQ(r.pixel(2, 9), 0);
}

TEST(RdpCopy, StartingTexelFromSAndT) {
    CopyRig r(2);
    // S = 2.0 and T = 1.0 (s10.5).
    r.run(tex_rect(false, 0, 0, 3 << 2, 0));
    // S = 2.0 is 2 << 5 and T = 1.0 is 1 << 5.
    r.run(tex_coords(2 << 5, 1 << 5, 4 << 10, 1 << 10));
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(r.pixel(x, 0), CopyRig::tex(x + 2, 1)) << x;
}

TEST(RdpCopy, FillRectangleRepeatsTheFirstTexelsOfTile0) {
    CopyRig r(2);
    // In copy mode a fill rectangle writes texels of row 0 of tile 0: pixel x takes tex((x - 1) %
    // 4, 0), the same on both lines.
    r.run(fill_rect(1 << 2, 0, 9 << 2, 1 << 2));
    for (uint32_t y = 0; y <= 1; ++y)
        for (uint32_t x = 1; x <= 9; ++x)
            ASSERT_EQ(r.pixel(x, y), CopyRig::tex((x - 1) % 4, 0)) << x << "," << y;
}

TEST(RdpDraw, OneCycleRectangleExcludesItsRightAndBottomEdges) {
    CopyRig r(0);
    // Output the primitive colour: (0 - 0) * 0 + prim.
    r.run(cmd(0x3C) | 15ull << 37 | 31ull << 32 | 15ull << 24 | 7ull << 21 | 7ull << 18 |
          3ull << 6 | 7ull << 3 | 3ull);
    // Red 255 and alpha 255 give 5551 0xF801; the check shifts out bit 0, the alpha bit.
    r.run(cmd(0x3A) | 0xFF0000FF);
    r.run(fill_rect(10 << 2, 2 << 2, 14 << 2, 5 << 2));
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            bool in = x >= 10 && x < 14 && y >= 2 && y < 5;
            ASSERT_EQ(r.pixel(x, y) >> 1, in ? 0xF800 >> 1 : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(r.rdp.prim_counter, 2u);
}

TEST(RdpDraw, OneCycleTextureRectangleSamplesTheTile) {
    CopyRig r(0);
    // Output texel 0: (0 - 0) * 0 + tex0, alpha likewise.
    r.run(cmd(0x3C) | 15ull << 37 | 31ull << 32 | 15ull << 24 | 7ull << 21 | 7ull << 18 |
          1ull << 6 | 7ull << 3 | 1ull);
    r.run(tex_rect(false, 4 << 2, 0, 8 << 2, 2 << 2));
    r.run(tex_coords(0, 0, 1 << 10, 1 << 10));
    // One texel per pixel; RGBA 5551 goes through 8 bits per channel and back unchanged.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 4; x < 8; ++x)
            EXPECT_EQ(r.pixel(x, y) >> 1, CopyRig::tex(x - 4, y) >> 1) << x << "," << y;
    // The right edge at 8 is excluded, as for the plain rectangle.
    EXPECT_EQ(r.pixel(8, 0), 0);
}

} // namespace
} // namespace orv
