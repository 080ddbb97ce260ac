#include "core/picture.h"

#include "core/machine.h"
#include "tests/support/cart.h"
#include "tests/support/options.h"
#include "tests/support/vi_regs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace orv {
namespace {

std::unique_ptr<Machine> make_machine() {
    return std::make_unique<Machine>(test::CartBuilder().image(), test::options_with_pak(false));
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb pixel_at(const Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* px = p.pixels.data() + (size_t(y) * p.width + x) * 4;
    EXPECT_EQ(px[3], 255);
    return {px[0], px[1], px[2]};
}

void put16(Machine& m, uint32_t addr, uint16_t v) {
    m.bus.rdram[addr] = uint8_t(v >> 8);
    m.bus.rdram[addr + 1] = uint8_t(v);
}

// A 5551 value for 5-bit channels.
uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b) {
    return uint16_t(r << 11 | g << 6 | b << 1);
}

uint8_t expand5(uint32_t x) {
    return uint8_t(x << 3 | x >> 2);
}

constexpr uint32_t FB = 0x100000;

// A 320 x 240 16-bit frame buffer whose pixel (x, y) has red = x % 32, green = y % 32 and
// blue = (x / 32) % 32, shown on the 525-line raster at twice its width.
void setup_320x240(Machine& m, uint32_t control) {
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            put16(m, FB + (y * 320 + x) * 2, rgba5551(x % 32, y % 32, (x / 32) % 32));
        }
    }
    test::set_vi_320x240(m.bus.vi, FB, control);
}

Rgb fb_colour(uint32_t x, uint32_t y) {
    return {expand5(x % 32), expand5(y % 32), expand5((x / 32) % 32)};
}

TEST(FrameHash, KnownValues) {
    EXPECT_EQ(Picture::black(1, 1).frame_hash(), 0xd0547649b4e2b53dull);
    EXPECT_EQ(Picture::black(640, 237).frame_hash(), 0x5aac1af04913ee07ull);
    EXPECT_EQ(Picture::black(320, 240).frame_hash(), 0xfdb93ec57811d5bfull);
}

TEST(FrameHash, CoversSizeAndPixels) {
    // Same bytes, different shape.
    EXPECT_NE(Picture::black(2, 1).frame_hash(), Picture::black(1, 2).frame_hash());
    Picture p = Picture::black(4, 4);
    const uint64_t before = p.frame_hash();
    p.pixels[4 * 4 * 4 - 2] = 1;
    EXPECT_NE(p.frame_hash(), before);
}

TEST(TvPicture, NothingToShowIsBlack) {
    auto m = make_machine();
    setup_320x240(*m, 0x3302); // a full picture, then break one register at a time
    const uint64_t black_237 = Picture::black(640, 237).frame_hash();
    const auto blank = [&](auto&& change) {
        setup_320x240(*m, 0x3302);
        change(m->bus.vi.regs);
        return m->tv_picture();
    };
    EXPECT_NE(blank([](auto&) {}).frame_hash(), black_237);
    EXPECT_EQ(blank([](auto& r) { r[VI_CONTROL] = 0x3300; }).frame_hash(), black_237);
    EXPECT_EQ(blank([](auto& r) { r[VI_CONTROL] = 0x3301; }).frame_hash(), black_237);
    EXPECT_EQ(blank([](auto& r) { r[VI_WIDTH] = 0; }).frame_hash(), black_237);
    EXPECT_EQ(blank([](auto& r) { r[VI_H_VIDEO] = 300 << 16 | 300; }).frame_hash(), black_237);
    EXPECT_EQ(blank([](auto& r) { r[VI_V_VIDEO] = 517 << 16 | 37; }).frame_hash(), black_237);
    // Doubled lines keep their black picture at twice the height.
    const Picture doubled = blank([](auto& r) { r[VI_CONTROL] = 0x40; });
    EXPECT_EQ(doubled.width, 640u);
    EXPECT_EQ(doubled.height, 474u);
    EXPECT_EQ(doubled.frame_hash(), Picture::black(640, 474).frame_hash());
}

TEST(TvPicture, MapsFrameBufferOntoRaster) {
    auto m = make_machine();
    setup_320x240(*m, 0x3302); // 16-bit, filter mode 3 (unfiltered)
    const Picture p = m->tv_picture();
    ASSERT_EQ(p.width, 640u);
    ASSERT_EQ(p.height, 237u);
    for (uint32_t r = 0; r < 237; r++) {
        for (uint32_t c = 0; c < 640; c++) {
            ASSERT_EQ(pixel_at(p, c, r), fb_colour(c / 2, r)) << "column " << c << " line " << r;
        }
    }
}

TEST(TvPicture, BilinearFilterMixesNeighbours) {
    auto m = make_machine();
    setup_320x240(*m, 0x0002); // filter mode 0
    const Picture p = m->tv_picture();
    // Even columns sit on a source pixel (fx = 0, fy = 0); odd columns lie half-way (fx = 16).
    EXPECT_EQ(pixel_at(p, 10, 7), fb_colour(5, 7));
    const Rgb a = fb_colour(5, 7), b = fb_colour(6, 7);
    EXPECT_EQ(pixel_at(p, 11, 7),
              (Rgb{uint8_t((a.r + b.r) / 2), uint8_t((a.g + b.g) / 2), uint8_t((a.b + b.b) / 2)}));

    // A vertical half step: Y offset 0x200 puts every line half-way between two rows.
    m->bus.vi.regs[VI_Y_SCALE] = 0x200 << 16 | 0x400;
    const Picture half = m->tv_picture();
    const Rgb top = fb_colour(5, 7), bottom = fb_colour(5, 8);
    EXPECT_EQ(pixel_at(half, 10, 7),
              (Rgb{uint8_t((top.r + bottom.r) / 2), uint8_t((top.g + bottom.g) / 2),
                   uint8_t((top.b + bottom.b) / 2)}));
    // Half-way both ways: the four neighbours' mean, rounded down.
    const Rgb right = fb_colour(6, 7), diagonal = fb_colour(6, 8);
    const auto mean = [](int a, int b, int c, int d) { return uint8_t((a + b + c + d) / 4); };
    EXPECT_EQ(pixel_at(half, 11, 7), (Rgb{mean(top.r, right.r, bottom.r, diagonal.r),
                                          mean(top.g, right.g, bottom.g, diagonal.g),
                                          mean(top.b, right.b, bottom.b, diagonal.b)}));
}

TEST(TvPicture, Filter3RepeatsColumnsAndGammaApplies) {
    auto m = make_machine();
    setup_320x240(*m, 0x330A); // filter 3, gamma
    const Picture p = m->tv_picture();
    EXPECT_EQ(pixel_at(p, 20, 3), pixel_at(p, 21, 3));
    // Red 1 expands to 8, gamma sqrt(255 * 8) = 45.2 -> 45; 0 stays 0.
    const Rgb c = pixel_at(p, 2, 0); // source (1, 0): red 1, green 0, blue 0
    EXPECT_EQ(c, (Rgb{45, 0, 0}));

    // Gamma table points: 1 -> 16, 128 -> 181, 255 -> 255, via a 32-bit frame buffer.
    auto& r = m->bus.vi.regs;
    r[VI_CONTROL] = 0x330B;
    r[VI_WIDTH] = 4;
    r[VI_H_VIDEO] = 108 << 16 | 112; // four columns
    r[VI_X_SCALE] = 0x400;
    const std::array<uint8_t, 16> fb = {1, 128, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t row = 0; row < 240; row++) {
        std::copy(fb.begin(), fb.end(), m->bus.rdram.begin() + FB + row * 16);
    }
    const Picture g = m->tv_picture();
    EXPECT_EQ(pixel_at(g, 0, 0), (Rgb{16, 181, 255}));
    EXPECT_EQ(pixel_at(g, 4, 0), (Rgb{0, 0, 0})); // outside H_VIDEO
}

TEST(TvPicture, DoubledLinesRepeatEachLine) {
    auto m = make_machine();
    setup_320x240(*m, 0x3342);
    const Picture p = m->tv_picture();
    ASSERT_EQ(p.height, 474u);
    for (uint32_t r : {0u, 100u, 236u}) {
        EXPECT_EQ(pixel_at(p, 9, 2 * r), fb_colour(4, r));
        EXPECT_EQ(pixel_at(p, 9, 2 * r + 1), fb_colour(4, r));
    }
}

TEST(TvPicture, LineStartTellsWhichLinesAFieldShows) {
    struct Case {
        const char* name;
        std::function<void(Vi&)> change;
        int order; // against the plain picture: -1 higher lines, 0 the same, 1 lower
    };
    const Case cases[] = {
        {"the same registers", [](Vi&) {}, 0},
        {"origin a row lower, window a line later",
         [](Vi& vi) {
             vi.regs[VI_ORIGIN] += 640;
             vi.regs[VI_V_VIDEO] += 2 << 16;
         },
         0},
        {"origin a row lower", [](Vi& vi) { vi.regs[VI_ORIGIN] += 640; }, 1},
        {"half a row of Y offset", [](Vi& vi) { vi.regs[VI_Y_SCALE] |= 0x200 << 16; }, 1},
        {"window a line later", [](Vi& vi) { vi.regs[VI_V_VIDEO] += 2 << 16; }, -1},
    };
    Vi plain;
    test::set_vi_320x240(plain, FB, 0x3342);
    const int64_t start = tv_line_start(plain);
    for (const Case& c : cases) {
        Vi vi = plain;
        c.change(vi);
        const int64_t other = tv_line_start(vi);
        EXPECT_EQ((other > start) - (other < start), c.order) << c.name;
    }
}

TEST(TvPicture, PalRasterAndBlackBorders) {
    auto m = make_machine();
    setup_320x240(*m, 0x3302);
    auto& r = m->bus.vi.regs;
    r[VI_V_SYNC] = 625;
    r[VI_H_VIDEO] = 228 << 16 | 428; // screen 228..427: picture columns 100..299
    r[VI_V_VIDEO] = 115 << 16 | 135; // half-lines 115..134: picture lines 10..19
    r[VI_X_SCALE] = 0x400;
    const Picture p = m->tv_picture();
    EXPECT_EQ(pixel_at(p, 99, 10), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(p, 100, 10), fb_colour(0, 0));
    EXPECT_EQ(pixel_at(p, 299, 19), fb_colour(199, 9));
    EXPECT_EQ(pixel_at(p, 300, 19), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(p, 150, 9), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(p, 150, 20), (Rgb{0, 0, 0}));
}

TEST(TvPicture, ReadsBeyondRdramAreBlack) {
    auto m = make_machine();
    setup_320x240(*m, 0x3302);
    // Row 1 starts 4 bytes before the end of RDRAM: its first two pixels are read, the rest not.
    const uint32_t size = uint32_t(m->bus.rdram.size());
    m->bus.vi.regs[VI_ORIGIN] = size - 640 - 4;
    put16(*m, size - 4, 0xFFFE); // bit 0 does not matter
    put16(*m, size - 2, 0xFFFF);
    const Picture p = m->tv_picture();
    EXPECT_EQ(pixel_at(p, 0, 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel_at(p, 2, 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel_at(p, 4, 1), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(p, 4, 2), (Rgb{0, 0, 0}));
}

TEST(TvPicture, ThirtyTwoBitPixelNeedsThreeBytesInsideRdram) {
    auto m = make_machine();
    setup_320x240(*m, 0x3303);
    auto& r = m->bus.vi.regs;
    r[VI_WIDTH] = 4;
    r[VI_X_SCALE] = 0x400;
    // Row 0 holds one whole pixel, one with only its first three bytes and then nothing.
    const uint32_t size = uint32_t(m->bus.rdram.size());
    r[VI_ORIGIN] = size - 7;
    for (uint32_t i = 0; i < 7; i++) m->bus.rdram[size - 7 + i] = uint8_t(10 * (i + 1));
    const Picture p = m->tv_picture();
    EXPECT_EQ(pixel_at(p, 0, 0), (Rgb{10, 20, 30}));
    EXPECT_EQ(pixel_at(p, 1, 0), (Rgb{50, 60, 70}));
    EXPECT_EQ(pixel_at(p, 2, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(p, 3, 0), (Rgb{0, 0, 0}));
}

// One picture buffer kept across changing registers shows exactly what a fresh one shows:
// nothing of the last picture stays behind.
TEST(Pictures, ReusedBufferMatchesFreshOne) {
    auto m = make_machine();
    setup_320x240(*m, 0x3302);
    for (uint32_t i = 0; i < 0x40000; i++) m->bus.rdram[FB + 0x30000 + i] = uint8_t(i * 7);
    std::array<std::function<void(std::array<uint32_t, 14>&)>, 8> changes = {
        [](auto&) {},
        [](auto& r) { r[VI_CONTROL] = 0x0042; },             // filtered, doubled
        [](auto& r) { r[VI_CONTROL] = 0x330B; },             // 32-bit, gamma
        [](auto& r) { r[VI_CONTROL] = 0x3300; },             // blank
        [](auto& r) { r[VI_CONTROL] = 0x334A; },             // doubled with gamma
        [](auto& r) { r[VI_H_VIDEO] = 200 << 16 | 300; },    // narrow, black borders
        [](auto& r) { r[VI_V_VIDEO] = 100 << 16 | 140; },    // a few lines
        [](auto& r) { r[VI_X_SCALE] = 0x100 << 16 | 0x3FF; } // an offset and another scale
    };
    Picture tv{std::vector<uint8_t>(640 * 474 * 4, 0x5A), 640, 474}, fb = tv; // stale bytes
    for (int pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < changes.size(); i++) {
            setup_320x240(*m, 0x3302);
            changes[i](m->bus.vi.regs);
            m->tv_picture(tv);
            m->framebuffer_picture(fb);
            const Picture fresh_tv = m->tv_picture(), fresh_fb = m->framebuffer_picture();
            EXPECT_EQ(tv.height, fresh_tv.height) << i;
            EXPECT_EQ(tv.pixels, fresh_tv.pixels) << "TV picture, change " << i;
            EXPECT_EQ(fb.width, fresh_fb.width) << i;
            EXPECT_EQ(fb.height, fresh_fb.height) << i;
            EXPECT_EQ(fb.pixels, fresh_fb.pixels) << "frame buffer picture, change " << i;
        }
        std::reverse(changes.begin(), changes.end());
    }
}

TEST(FramebufferPicture, NativeSize) {
    auto m = make_machine();
    setup_320x240(*m, 0x3302);
    const Picture p = m->framebuffer_picture();
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 240u);
    for (uint32_t y : {0u, 1u, 119u, 239u}) {
        for (uint32_t x : {0u, 1u, 31u, 32u, 319u}) EXPECT_EQ(pixel_at(p, x, y), fb_colour(x, y));
    }

    // 32-bit pixels take their first three bytes; the fourth is ignored.
    auto& r = m->bus.vi.regs;
    r[VI_CONTROL] = 3;
    r[VI_WIDTH] = 2;
    r[VI_H_VIDEO] = 108 << 16 | 110;
    r[VI_V_VIDEO] = 37 << 16 | 41;
    const std::array<uint8_t, 16> fb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::copy(fb.begin(), fb.end(), m->bus.rdram.begin() + FB);
    const Picture q = m->framebuffer_picture();
    ASSERT_EQ(q.width, 1u); // (2 * 0x200) >> 10
    ASSERT_EQ(q.height, 2u);
    EXPECT_EQ(pixel_at(q, 0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(pixel_at(q, 0, 1), (Rgb{9, 10, 11}));
}

TEST(FramebufferPicture, NothingToShowIs320x240Black) {
    const uint64_t black = Picture::black(320, 240).frame_hash();
    auto m = make_machine();
    EXPECT_EQ(m->framebuffer_picture().frame_hash(), black); // all registers 0
    setup_320x240(*m, 0x3300);
    EXPECT_EQ(m->framebuffer_picture().frame_hash(), black);
    setup_320x240(*m, 0x3302);
    m->bus.vi.regs[VI_V_VIDEO] = 37 << 16 | 38; // hh = 0 * scale
    EXPECT_EQ(m->framebuffer_picture().frame_hash(), black);
    m->bus.vi.regs[VI_V_VIDEO] = 37 << 16 | 39; // hh = 1 * 0x3FF: one short of a line
    m->bus.vi.regs[VI_Y_SCALE] = 0x3FF;
    EXPECT_EQ(m->framebuffer_picture().frame_hash(), black);
    m->bus.vi.regs[VI_Y_SCALE] = 0x400;
    EXPECT_EQ(m->framebuffer_picture().height, 1u);
}

} // namespace
} // namespace orv
