/*
 * Tests the shared drawing helpers through a test canvas: the pixel font's glyph table and
 * fallbacks, where and how large drawn text lands, the translucent fill's blending, clipping and
 * refusals, and the grey conversion of thumbnail pixels. The text tests read back lit pixels
 * through `ink_of`, which reduces a canvas to the bounds and count of its bright pixels.
 */
#include "frontend/screens/draw_helpers.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using testing::make_canvas;

// The hollow box that characters without a glyph give; the table below and the count loop compare
// against it.
constexpr PixelGlyph BOX = {0x1F, 0x11, 0x11, 0x11, 0x1F};

TEST(PixelFont, GlyphTable) {
    struct Case {
        char32_t ch;
        PixelGlyph rows;
    };
    const Case cases[] = {
        {U' ', {0x00, 0x00, 0x00, 0x00, 0x00}},
        {U'!', {0x04, 0x04, 0x04, 0x00, 0x04}},
        {U'%', {0x19, 0x1A, 0x04, 0x0B, 0x13}},
        {U'0', {0x0E, 0x13, 0x15, 0x19, 0x0E}},
        {U'4', {0x06, 0x0A, 0x12, 0x1F, 0x02}},
        {U'?', {0x0E, 0x11, 0x06, 0x00, 0x04}},
        {U'A', {0x0E, 0x11, 0x1F, 0x11, 0x11}},
        {U'Q', {0x0E, 0x11, 0x15, 0x12, 0x0D}},
        {U'Z', {0x1F, 0x02, 0x04, 0x08, 0x1F}},
        {U'\\', {0x10, 0x08, 0x04, 0x02, 0x01}},
        {U'_', {0x00, 0x00, 0x00, 0x00, 0x1F}},
        {U'\u00B7', {0x00, 0x00, 0x04, 0x00, 0x00}},
        {U'\u00D7', {0x00, 0x0A, 0x04, 0x0A, 0x00}},
        {U'\u2026', {0x00, 0x00, 0x00, 0x00, 0x15}},
        {U'\u25B8', {0x08, 0x0C, 0x0E, 0x0C, 0x08}},
        {U'\u25C2', {0x02, 0x06, 0x0E, 0x06, 0x02}},
        // Lower case reads as capitals; characters without a glyph give the box.
        {U'q', {0x0E, 0x11, 0x15, 0x12, 0x0D}},
        {U'\u00E9', BOX},
        {U'{', BOX},
        {U'|', BOX},
        {U'\n', BOX},
        {U'$', BOX},
        {U'<', BOX},
        {U'`', BOX},
        {U'\U0001F600', BOX},
    };
    // The code point is printed with a failure, so a wrong glyph names its character.
    for (const Case& c : cases) EXPECT_EQ(pixel_glyph(c.ch), c.rows) << uint32_t(c.ch);
    // 63 characters have a glyph of their own.
    int own = 0;
    // Scans every code point below 0x2600 and skips a to z, which only repeat the capitals, so
    // each distinct glyph is counted once; U+25B8 and U+25C2 fall inside the scan.
    for (char32_t c = 0; c < 0x2600; ++c) own += pixel_glyph(c) != BOX && !(c >= U'a' && c <= U'z');
    EXPECT_EQ(own, 63);
}

// Half-open bounds of the lit pixels, x0 <= x < x1. The start values let the first lit pixel set
// all four; on a blank canvas count stays 0 and the bounds keep these values.
struct Ink {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int count = 0;
};

Ink ink_of(const Canvas& c) {
    Ink ink;
    for (uint32_t y = 0; y < c.height(); ++y) {
        for (uint32_t x = 0; x < c.width(); ++x) {
            // A pixel is ink when its red channel is at least 128; the tests draw white on black,
            // so any channel would do.
            if (c.rgba_at(x, y)[0] < 128) continue;
            ink.x0 = std::min(ink.x0, int(x));
            ink.y0 = std::min(ink.y0, int(y));
            ink.x1 = std::max(ink.x1, int(x) + 1);
            ink.y1 = std::max(ink.y1, int(y) + 1);
            ++ink.count;
        }
    }
    return ink;
}

TEST(PixelFont, TextExtentsAndRounding) {
    Canvas c = make_canvas(200, 40);
    c.clear(Rgb{});
    draw_pixel_text(c, 10.5f, 4.4f, "ORVINTALE", Rgb{255, 255, 255}, 3.0f);
    const Ink ink = ink_of(c);
    // x rounds half away from zero, y to the nearest pixel.
    EXPECT_EQ(ink.x0, 11);
    EXPECT_EQ(ink.y0, 4);
    // Nine characters at 6 x 3 = 18 pixels each, less the blank sixth column (3 pixels) after the
    // last: 9 x 18 - 3 = 159. The height is 5 rows x 3 = 15.
    EXPECT_EQ(ink.x1 - ink.x0, 159);
    EXPECT_EQ(ink.y1 - ink.y0, 15);

    Canvas lower = make_canvas(200, 40);
    lower.clear(Rgb{});
    draw_pixel_text(lower, 10.5f, 4.4f, "orvintale", Rgb{255, 255, 255}, 3.0f);
    // Lower-case text must give the very same pixels as the capitals.
    EXPECT_EQ(lower.to_rgba(), c.to_rgba());
}

TEST(PixelFont, ScaleTwoDrawsTwoByTwoSquares) {
    Canvas c = make_canvas(20, 20);
    c.clear(Rgb{});
    draw_pixel_text(c, 3, 3, ".", Rgb{255, 255, 255}, 2.0f);
    const Ink ink = ink_of(c);
    // The dot is bit 2 of row 5: column 2.
    EXPECT_EQ(ink.x0, 3 + 4);
    EXPECT_EQ(ink.y0, 3 + 8);
    EXPECT_EQ(ink.count, 4);

    Canvas empty = make_canvas(20, 20);
    empty.clear(Rgb{});
    draw_pixel_text(empty, 3, 3, "", Rgb{255, 255, 255}, 2.0f);
    EXPECT_EQ(ink_of(empty).count, 0);
}

TEST(TranslucentRect, BlendsOverAndIgnoresTheClip) {
    const Rgb base{200, 100, 50};
    Canvas c = make_canvas(40, 30);
    c.clear(base);
    // The clip covers only the top-left 5 x 5 corner, away from the fills below, so each fill
    // landing shows the clip is ignored.
    c.set_clip(ClipRect{0, 0, 5, 5});
    // Alpha 0 leaves the base colour untouched; alpha 255 below replaces it outright.
    fill_translucent_rect(c, 10, 10, 10, 10, Rgb{}, 0);
    EXPECT_EQ(c.rgba_at(15, 15), (std::array<uint8_t, 4>{200, 100, 50, 255}));
    fill_translucent_rect(c, 10, 10, 10, 10, Rgb{0, 0, 255}, 255);
    EXPECT_EQ(c.rgba_at(15, 15), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    // Half black: each channel about halves; partly outside the canvas is cut at its edge.
    fill_translucent_rect(c, 30, -5, 20, 10, Rgb{}, 128);
    const auto p = c.rgba_at(39, 0);
    // 200 x (255 - 128) / 255 is about 99.6; the tolerance of 2 allows for the blend's rounding.
    EXPECT_NEAR(p[0], 100, 2);
    EXPECT_NEAR(p[1], 50, 2);
    EXPECT_EQ(c.rgba_at(39, 6), (std::array<uint8_t, 4>{200, 100, 50, 255}));
    // Nothing for a negative size or a non-finite edge.
    const auto before = c.to_rgba();
    fill_translucent_rect(c, 0, 0, -4, 10, Rgb{}, 255);
    fill_translucent_rect(c, 0, 0, INFINITY, 10, Rgb{}, 255);
    fill_translucent_rect(c, NAN, 0, 4, 10, Rgb{}, 255);
    EXPECT_EQ(c.to_rgba(), before);
}

TEST(DrawHelpers, GreyThumbnailPixel) {
    // Widened to 8 bits, weighed 299/587/114 and rounded into 5 bits, in all three channels.
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0x0000, 0},          {0x7FFF, 0x7FFF},    {0x001F, 9 * 0x421},
        {0x03E0, 18 * 0x421}, {0x7C00, 3 * 0x421}, {0x801F, 9 * 0x421},
    };
    // 0x421 sets bits 0, 5 and 10, so a multiple of it puts one 5-bit grey in all three channels;
    // 0x801F shows bit 15 is ignored.
    for (auto [in, want] : cases) EXPECT_EQ(grey555(in), want) << std::hex << in;
}

} // namespace
} // namespace orv
