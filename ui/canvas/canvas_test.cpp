#include "ui/canvas/canvas.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv {
namespace {

using Px = std::array<uint8_t, 4>;

using testing::shared_fonts;

Canvas make(uint32_t w, uint32_t h) {
    return testing::make_canvas(w, h);
}

constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BLACK{0, 0, 0};
constexpr Px OPAQUE_BLACK{0, 0, 0, 255};
constexpr Px OPAQUE_WHITE{255, 255, 255, 255};

// Red channel of each column of one row.
std::vector<int> row_red(const Canvas& c, uint32_t y) {
    std::vector<int> out;
    for (uint32_t x = 0; x < c.width(); ++x) out.push_back(c.rgba_at(x, y)[0]);
    return out;
}

TEST(Canvas, FillRectClampsAndSnaps) {
    // Columns of a 16-wide canvas after a white fill over black: 255 full, 0 untouched,
    // -1 partial (anti-aliased).
    struct Case {
        float x, w;
        std::vector<int> cols; // the first 16 columns as 0 / 255 / -1
    };
    const std::vector<int> none(16, 0);
    auto cols = [](std::initializer_list<std::pair<int, int>> marks) {
        std::vector<int> v(16, 0);
        for (auto [col, val] : marks) v[size_t(col)] = val;
        return v;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {10.2f, 0.5f, cols({{10, 255}})},                     // thin: one whole column
        {10.5f, 1.0f, cols({{11, 255}})},                     // straddles: rounds half away
        {10.2f, 2.5f, cols({{10, -1}, {11, 255}, {12, -1}})}, // wide: anti-aliased edges
        {3.0f, 2.0f, cols({{3, 255}, {4, 255}})},
        {5.0f, -2.0f, none},               // negative width
        {-5.0f, 3.0f, none},               // left of the canvas
        {15.2f, 10.0f, cols({{15, 255}})}, // cut at the edge, then snapped
        {15.6f, 10.0f, none}, // cut to 15.6..16, then snapped to column 16: off the canvas
        {-0.4f, 0.8f, cols({{0, 255}})},        // clamped to 0 first
        {nan, 2.0f, std::vector<int>(16, 255)}, // NaN left: 0, NaN right: the edge
        {std::numeric_limits<float>::infinity(), 1.0f, none},
    };
    for (const Case& c : cases) {
        Canvas cv = make(16, 4);
        cv.clear(BLACK);
        cv.fill_rect(c.x, 1, c.w, 1, WHITE);
        std::vector<int> got = row_red(cv, 1);
        for (size_t i = 0; i < 16; ++i) {
            if (c.cols[i] == -1) {
                EXPECT_GT(got[i], 0) << c.x << "+" << c.w << " col " << i;
                EXPECT_LT(got[i], 255) << c.x << "+" << c.w << " col " << i;
            } else {
                EXPECT_EQ(got[i], c.cols[i]) << c.x << "+" << c.w << " col " << i;
            }
        }
        EXPECT_EQ(row_red(cv, 0), none) << c.x;
    }
}

TEST(Canvas, ClearIgnoresTheClipAndResizeRules) {
    Canvas c = make(8, 8);
    EXPECT_EQ(c.rgba_at(3, 3), (Px{0, 0, 0, 0}));
    c.set_clip(ClipRect{2, 2, 2, 2});
    c.clear(rgb_hex(0x102030));
    EXPECT_EQ(c.rgba_at(0, 0), (Px{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(c.rgba_at(7, 7), (Px{0x10, 0x20, 0x30, 255}));
    // Same size: pixels and clip stay.
    ASSERT_TRUE(c.resize(8, 8).ok());
    EXPECT_EQ(c.rgba_at(7, 7), (Px{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(c.clip(), (ClipRect{2, 2, 2, 2}));
    // Another size: zeroed, no clip.
    ASSERT_TRUE(c.resize(9, 5).ok());
    EXPECT_EQ(c.width(), 9u);
    EXPECT_EQ(c.rgba_at(8, 4), (Px{0, 0, 0, 0}));
    EXPECT_FALSE(c.clip().has_value());
    c.fill_rect(0, 0, 9, 5, WHITE);
    EXPECT_EQ(c.rgba_at(8, 4), OPAQUE_WHITE);
}

TEST(Canvas, TooLargeIsRefused) {
    auto c = Canvas::create(40000, 10, TextContext(shared_fonts()));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().to_string(), "canvas 40000x10 is larger than 32767 pixels on a side");
    Canvas ok = make(4, 4);
    ok.clear(WHITE);
    auto r = ok.resize(4, 0x20000000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(ok.width(), 4u); // unchanged
    EXPECT_EQ(ok.rgba_at(3, 3), OPAQUE_WHITE);
}

TEST(Canvas, ClipLimitsEveryOperation) {
    // A clip of zero width lets nothing through.
    Canvas c = make(16, 16);
    c.clear(BLACK);
    c.set_clip(ClipRect{4, 4, 0, 8});
    c.fill_rect(0, 0, 16, 16, WHITE);
    c.fill_circle(8, 8, 6, WHITE);
    c.fill_rounded_rect(0, 0, 16, 16, {2, 2, 2, 2}, WHITE);
    c.frame_rect(2, 2, 10, 10);
    c.dashed_rect(2, 2, 10, 10, WHITE);
    auto p = rounded_rect_path(1, 1, 10, 10, {0, 0, 0, 0});
    c.stroke_path(*p, 3, WHITE, false);
    const int16_t idx[4] = {0, 0, 0, 0};
    const uint32_t pal[1] = {0xFFFFFF};
    c.blit_indexed(idx, 2, 2, pal, 4, 4, 3);
    const uint8_t rgb[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    c.blit_rgb(rgb, 2, 2, 4, 4);
    Canvas other = make(4, 4);
    other.clear(WHITE);
    c.draw_pixmap(other.pixmap(), 4, 4);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(c.rgba_at(x, y), OPAQUE_BLACK) << x << "," << y;
    }
    // A clip partly outside the canvas is cut to it.
    c.set_clip(ClipRect{-4, 12, 8, 100});
    c.fill_rect(0, 0, 16, 16, WHITE);
    c.blit_rgb(rgb, 2, 2, 5, 14);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            Px want = (x < 4 && y >= 12) ? OPAQUE_WHITE : OPAQUE_BLACK;
            ASSERT_EQ(c.rgba_at(x, y), want) << x << "," << y;
        }
    }
    c.set_clip(std::nullopt);
    c.fill_rect(0, 0, 16, 16, WHITE);
    EXPECT_EQ(c.rgba_at(15, 0), OPAQUE_WHITE);
}

TEST(Canvas, BlitIndexed) {
    Canvas c = make(12, 12);
    c.clear(BLACK);
    const uint32_t palette[2] = {0x112233, 0xFFEEDD};
    const int16_t src[4] = {0, -1, 1, 0};
    c.set_clip(ClipRect{0, 0, 12, 5}); // cuts the lower source row in half
    c.blit_indexed(src, 2, 2, palette, 1, 2, 3);
    const Px a{0x11, 0x22, 0x33, 255}, b{0xFF, 0xEE, 0xDD, 255};
    for (uint32_t y = 0; y < 12; ++y) {
        for (uint32_t x = 0; x < 12; ++x) {
            Px want = OPAQUE_BLACK;
            const bool in_x = x >= 1 && x < 7, in_y = y >= 2 && y < 5;
            if (in_x && in_y) {
                const uint32_t col = (x - 1) / 3, row = (y - 2) / 3;
                const int16_t i = src[row * 2 + col];
                if (i == 0) want = a;
                if (i == 1) want = b;
            }
            ASSERT_EQ(c.rgba_at(x, y), want) << x << "," << y;
        }
    }
}

TEST(Canvas, BlitRgbAndPreconditions) {
    Canvas c = make(4, 4);
    c.clear(BLACK);
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    c.blit_rgb(rgb, 2, 1, 3, 1); // the second pixel lies outside
    EXPECT_EQ(c.rgba_at(3, 1), (Px{1, 2, 3, 255}));
    EXPECT_EQ(c.rgba_at(2, 1), OPAQUE_BLACK);
    testing::expect_panic([&] { c.blit_rgb(rgb, 2, 2, 0, 0); },
                          "index out of range: blit_rgb of 2x2 from 6 bytes");
    const int16_t idx[2] = {0, 5};
    const uint32_t pal[2] = {0, 0};
    testing::expect_panic([&] { c.blit_indexed(idx, 2, 2, pal, 0, 0, 1); },
                          "index out of range: blit_indexed of 2x2 from 2 indices");
    testing::expect_panic([&] { c.blit_indexed(idx, 2, 1, pal, 0, 0, 1); },
                          "index out of range: palette index 5 of 2 entries");
    // Far-away placement does not overflow.
    c.blit_indexed(idx, 1, 1, pal, INT32_MAX, INT32_MAX, 3);
    c.blit_rgb(rgb, 2, 1, INT32_MIN, INT32_MAX);
}

TEST(Canvas, CopyPixmapReplacesPixelsInsideTheClip) {
    // A 3x2 image of distinct pixels, the last one transparent: copied, not blended.
    Canvas src = make(3, 2);
    src.blit_rgb(
        std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 2,
        0, 0);
    Canvas clear = make(1, 1); // transparent black
    src.copy_pixmap(clear.pixmap(), 2, 1);
    Canvas c = make(6, 5);
    c.clear(WHITE);
    c.set_clip(ClipRect{0, 0, 6, 3}); // cuts the image's lower row at (4, 3)
    c.copy_pixmap(src.pixmap(), 3, 2);
    c.copy_pixmap(src.pixmap(), -2, -1); // only its bottom-right pixel lands, at (0, 0)
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 6; ++x) {
            Px want = OPAQUE_WHITE;
            if (x >= 3 && y == 2) want = src.rgba_at(x - 3, 0);
            if (x == 0 && y == 0) want = src.rgba_at(2, 1);
            ASSERT_EQ(c.rgba_at(x, y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(c.rgba_at(0, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(c.rgba_at(4, 2), (Px{40, 50, 60, 255}));
    // Far-away placement does not overflow.
    c.copy_pixmap(src.pixmap(), INT32_MIN, INT32_MAX);
    c.copy_pixmap(src.pixmap(), INT32_MAX, INT32_MIN);
}

TEST(Canvas, RoundedRectPath) {
    // 20 x 10 with radius 8: clamped to 5, so the right end is a half circle.
    auto p = rounded_rect_path(0, 0, 20, 10, {8, 8, 8, 8});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->segments.size(), 10u); // move, 4 x (line, cubic), close
    EXPECT_EQ(p->segments[0].v[0], 5.0f);
    EXPECT_EQ(p->segments[1].v[0], 15.0f);
    EXPECT_EQ(p->segments[2].op, PathSegment::Cubic);
    EXPECT_FLOAT_EQ(p->segments[2].v[0], 15.0f + 0.5523f * 5.0f);
    EXPECT_EQ(p->segments[2].v[5], 5.0f);
    // Negative radii give square corners: no curves.
    auto q = rounded_rect_path(0, 0, 20, 10, {-1, 0, -5, 0});
    ASSERT_TRUE(q);
    for (const PathSegment& s : q->segments) EXPECT_NE(s.op, PathSegment::Cubic);
    EXPECT_FALSE(rounded_rect_path(0, 0, -1, 10, {0, 0, 0, 0}));
    EXPECT_FALSE(rounded_rect_path(std::nanf(""), 0, 1, 10, {0, 0, 0, 0}));
    EXPECT_FALSE(circle_path(1, 1, 0));
    // Drawn, the rounded corner leaves the corner pixel untouched.
    Canvas c = make(20, 10);
    c.clear(BLACK);
    c.fill_rounded_rect(0, 0, 20, 10, {8, 8, 8, 8}, WHITE);
    EXPECT_EQ(c.rgba_at(0, 0), OPAQUE_BLACK);
    EXPECT_EQ(c.rgba_at(10, 5), OPAQUE_WHITE);
    EXPECT_EQ(c.rgba_at(19, 0), OPAQUE_BLACK);
}

TEST(Canvas, SegmentsPath) {
    using S = PathSegment;
    auto build = [](std::vector<S> s) { return segments_path(s); };
    EXPECT_FALSE(build({}));
    EXPECT_FALSE(build({{S::Move, {1, 1}}, {S::Move, {2, 2}}, {S::Close, {}}}));
    auto p = build({{S::Move, {1, 1}}, {S::Move, {2, 2}}, {S::Line, {3, 3}}});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->segments.size(), 2u); // the second move replaced the first
    EXPECT_EQ(p->segments[0].v[0], 2.0f);
    // After a close, a line starts a new sub-path at the last move point.
    p = build({{S::Move, {1, 1}}, {S::Line, {3, 3}}, {S::Close, {}}, {S::Line, {5, 0}}});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->segments.size(), 5u);
    EXPECT_EQ(p->segments[3].op, S::Move);
    EXPECT_EQ(p->segments[3].v[0], 1.0f);
    EXPECT_FALSE(build({{S::Move, {1, 1}}, {S::Line, {std::nanf(""), 3}}}));
}

TEST(Canvas, StrokesAndOutlines) {
    // A 0.5 px stroke is drawn 1.05 px wide: a horizontal line on a pixel centre fills the row.
    Canvas c = make(20, 20);
    c.clear(BLACK);
    auto line = segments_path(std::vector<PathSegment>{{PathSegment::Move, {2, 10.5f}},
                                                       {PathSegment::Line, {18, 10.5f}}});
    c.stroke_path(*line, 0.5f, WHITE, false);
    EXPECT_EQ(c.rgba_at(10, 10), OPAQUE_WHITE);
    EXPECT_LE(c.rgba_at(10, 9)[0], 8);         // 0.025 px spill at most
    EXPECT_EQ(c.rgba_at(1, 10), OPAQUE_BLACK); // butt cap
    c.stroke_path(*line, 0.5f, WHITE, true, Transform::translate(0, 4));
    EXPECT_GT(c.rgba_at(1, 14)[0], 0); // round cap reaches past the end
    // A singular transform draws nothing and leaves the canvas usable.
    c.fill_path(*line, WHITE, Transform{0, 0, 0, 0, 0, 0});
    c.fill_rect(0, 0, 1, 1, WHITE);
    EXPECT_EQ(c.rgba_at(0, 0), OPAQUE_WHITE);

    // The dashed outline of a 16 x 16 square starts with a 4 px dash going right.
    Canvas d = make(24, 24);
    d.clear(BLACK);
    d.dashed_rect(4, 4, 16, 16, WHITE);
    std::vector<int> top = row_red(d, 4);
    for (int x = 5; x < 8; ++x) EXPECT_GT(top[size_t(x)], 100) << x;
    for (int x = 9; x < 12; ++x) EXPECT_EQ(top[size_t(x)], 0) << x;
    for (int x = 13; x < 16; ++x) EXPECT_GT(top[size_t(x)], 100) << x;
    // frame_rect: 0.75 px each side of the edge in ink.
    Canvas f = make(12, 12);
    f.clear(WHITE);
    f.frame_rect(2, 2, 8, 8);
    EXPECT_NEAR(f.rgba_at(5, 2)[0], 0.25 * 255 + 0.75 * 0x1A, 3); // 0.75 px of ink
    EXPECT_EQ(f.rgba_at(5, 5), OPAQUE_WHITE);
    f.frame_rect(2, 2, -1, 8); // inverted: nothing
    f.frame_rect(std::nanf(""), 2, 1, 8);
}

TEST(Canvas, DrawPixmap) {
    Canvas src = make(3, 2);
    // A never-cleared (transparent) canvas changes nothing.
    Canvas dst = make(8, 8);
    dst.clear(rgb_hex(0x405060));
    dst.draw_pixmap(src.pixmap(), 2, 2);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(dst.rgba_at(x, y), (Px{0x40, 0x50, 0x60, 255}));
    }
    // A whole-pixel placement copies pixels exactly; x is truncated toward zero.
    src.clear(rgb_hex(0x0A0B0C));
    src.fill_rect(1, 0, 1, 1, rgb_hex(0xF0E0D0));
    dst.draw_pixmap(src.pixmap(), 2.9f, 1.2f);
    EXPECT_EQ(dst.rgba_at(2, 1), (Px{0x0A, 0x0B, 0x0C, 255}));
    EXPECT_EQ(dst.rgba_at(3, 1), (Px{0xF0, 0xE0, 0xD0, 255}));
    EXPECT_EQ(dst.rgba_at(4, 2), (Px{0x0A, 0x0B, 0x0C, 255}));
    EXPECT_EQ(dst.rgba_at(5, 1), (Px{0x40, 0x50, 0x60, 255}));
    EXPECT_EQ(dst.rgba_at(2, 3), (Px{0x40, 0x50, 0x60, 255}));
    // Through a translation transform.
    dst.draw_pixmap(src.pixmap(), 0, 0, Transform::translate(5, 6));
    EXPECT_EQ(dst.rgba_at(6, 6), (Px{0xF0, 0xE0, 0xD0, 255}));
    // Placement that would overflow the plane stops the program; NaN reads as 0.
    testing::expect_panic_prefix([&] { dst.draw_pixmap(src.pixmap(), 3e9f, 0); }, "pixmap 3x2 at");
    dst.draw_pixmap(src.pixmap(), std::nanf(""), std::nanf(""));
    EXPECT_EQ(dst.rgba_at(1, 0), (Px{0xF0, 0xE0, 0xD0, 255}));
}

TEST(Canvas, ZeroSizedCanvasDrawsNothing) {
    Canvas c = make(0, 5);
    EXPECT_TRUE(c.to_rgba().empty());
    c.clear(WHITE);
    c.fill_rect(0, 0, 10, 10, WHITE);
    c.fill_circle(2, 2, 2, WHITE);
    const uint8_t rgb[3] = {1, 2, 3};
    c.blit_rgb(rgb, 1, 1, 0, 0);
    c.draw_text(0, 4, "text", TextStyle{12, 0, WHITE, 1, false});
    ASSERT_TRUE(c.resize(3, 3).ok());
    c.fill_rect(0, 0, 10, 10, WHITE);
    EXPECT_EQ(c.rgba_at(2, 2), OPAQUE_WHITE);
}

TEST(Canvas, RgbaAccessors) {
    Canvas c = make(2, 1);
    c.clear(rgb_hex(0x010203));
    std::vector<uint8_t> rgba = c.to_rgba();
    EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3, 255, 1, 2, 3, 255}));
    // Native layout: 0xAARRGGBB words.
    uint32_t word;
    std::memcpy(&word, c.pixels(), 4);
    EXPECT_EQ(word, 0xFF010203u);
}

} // namespace
} // namespace orv
