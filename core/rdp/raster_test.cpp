#include "core/rdp/rdp.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

constexpr uint32_t kImage = 0x1000;
constexpr uint32_t kWidth = 64;
constexpr uint8_t kUntouched = 0x01;

// One-cycle drawing of the primitive colour into a 32-bit image. With the frame buffer read back
// (coverage 0 in memory) and wrapping coverage, each written pixel keeps the walker's coverage
// minus one in its top alpha bits.
struct SpanRig {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x40000, kUntouched);
    Rdp rdp{0x40000};

    SpanRig() {
        rdp.color_image = RdpImage{0, 3, kWidth, kImage};
        rdp.scissor = {0, 0, kWidth << 2, kWidth << 2};
        for (int c = 0; c < 2; ++c) {
            const uint8_t sel[8] = {8, 8, 16, 3, 7, 7, 7, 3}; // D = primitive colour
            std::copy(sel, sel + 8, rdp.combine.begin() + 8 * c);
        }
        rdp.prim_color = {0xAA, 0xBB, 0xCC, 0xFF};
        rdp.other_modes.image_read = true;
        rdp.other_modes.antialias = true;
        rdp.other_modes.cvg_dest = 1;
        rdp.resolve_modes();
    }
    RdramSpan ram() { return RdramSpan(mem.data(), mem.size()); }
    void draw(const EdgeRecord& e) { rdp.draw_spans(e, ram()); }

    // The coverage the walker gave pixel (x, y), or -1 when it was not shaded.
    int cvg(int x, int y) const {
        const uint32_t a = kImage + 4 * uint32_t(y * int(kWidth) + x);
        if (mem[a] == kUntouched) return -1;
        return (mem[a + 3] >> 5) + 1;
    }
    std::vector<int> row(int y, int x0, int x1) const {
        std::vector<int> v;
        for (int x = x0; x <= x1; ++x) v.push_back(cvg(x, y));
        return v;
    }
    bool line_drawn(int y) const { return cvg(1, y) >= 0; }
};

// A rectangle in quarter pixels as the interpreter builds it (right and bottom exclusive).
EdgeRecord rect(int32_t xh, int32_t yh, int32_t xl, int32_t yl) {
    EdgeRecord e;
    e.yh = yh;
    e.ym = e.yl = yl;
    e.xh = int64_t(xh) << 14;
    e.xm = e.xl = int64_t(xl) << 14;
    e.lft = true;
    e.rect = true;
    return e;
}

TEST(RdpSpan, RectangleCoversWholePixels) {
    SpanRig r;
    r.draw(rect(10 << 2, 2 << 2, 20 << 2, 4 << 2));
    for (int y : {2, 3}) {
        EXPECT_EQ(r.cvg(9, y), -1);
        for (int x = 10; x < 20; ++x) EXPECT_EQ(r.cvg(x, y), 8) << x << "," << y;
        EXPECT_EQ(r.cvg(20, y), -1);
    }
    EXPECT_EQ(r.cvg(10, 1), -1);
    EXPECT_EQ(r.cvg(10, 4), -1);
    EXPECT_EQ(r.mem[kImage + 4 * (2 * kWidth + 10)], 0xAA);
}

TEST(RdpSpan, EdgePixelSamples) {
    // Right edge at x = 10.5 on every sub-scanline: quarter 42 is excluded.
    {
        SpanRig r;
        EdgeRecord e = rect(0, 0, 0, 4);
        e.xm = e.xl = (10 << 16) + 0x8000;
        r.draw(e);
        EXPECT_EQ(r.row(0, 8, 11), (std::vector<int>{8, 8, 4, -1}));
        // Up to 8/65536 of a quarter pixel past the boundary still excludes it.
        SpanRig r2;
        e.xm = e.xl = (10 << 16) + 0x8000 + 1;
        r2.draw(e);
        EXPECT_EQ(r2.row(0, 8, 11), (std::vector<int>{8, 8, 4, -1}));
    }
    // Left (major) edge moving one pixel per line, right edge at 20.
    {
        SpanRig r;
        EdgeRecord e = rect(0, 0, 20 << 2, 8);
        e.xh = 2 << 16;
        e.dxhdy = 0x10000;
        r.draw(e);
        EXPECT_EQ(r.row(0, 1, 4), (std::vector<int>{-1, 6, 8, 8}));
        EXPECT_EQ(r.row(1, 2, 4), (std::vector<int>{-1, 6, 8}));
        EXPECT_EQ(r.row(0, 18, 20), (std::vector<int>{8, 8, -1}));
    }
    // Major edge on the right; the minor edge switches from XM to XL at YM.
    {
        SpanRig r;
        EdgeRecord e;
        e.lft = false;
        e.yh = 0;
        e.ym = 4;
        e.yl = 8;
        e.xh = 20 << 16;
        e.xm = 10 << 16;
        e.dxmdy = -0x10000;
        e.xl = 12 << 16;
        r.draw(e);
        EXPECT_EQ(r.row(0, 8, 11), (std::vector<int>{-1, 4, 8, 8}));
        EXPECT_EQ(r.row(0, 19, 20), (std::vector<int>{8, -1}));
        EXPECT_EQ(r.row(1, 11, 12), (std::vector<int>{-1, 8}));
    }
}

TEST(RdpSpan, GrazedPixelIsShadedWithZeroCoverage) {
    // One sub-scanline covering only quarter 41: no sample position.
    EdgeRecord e = rect(0, 0, 0, 1);
    e.xh = (10 << 16) + 0x4000;
    e.xm = e.xl = (10 << 16) + 0x8000;
    SpanRig r;
    r.rdp.other_modes.antialias = false; // coverage 0 is drawn as one sample
    r.draw(e);
    EXPECT_EQ(r.cvg(10, 0), 1);
    EXPECT_EQ(r.cvg(11, 0), -1);
    SpanRig aa;
    aa.draw(e);
    EXPECT_EQ(aa.cvg(10, 0), -1);
    // Both edges inside quarter 41: an empty-looking span still touches that quarter.
    SpanRig point;
    point.rdp.other_modes.antialias = false;
    e.xh = e.xm = e.xl = (10 << 16) + 0x6000;
    point.draw(e);
    EXPECT_EQ(point.row(0, 9, 11), (std::vector<int>{-1, 1, -1}));
}

TEST(RdpSpan, ScissorEdges) {
    SpanRig r;
    // Top at 1.25 lines rounds down to line 2; left at 1.25 pixels starts at pixel 2; right edge
    // at 30.25 pixels keeps quarter 120 only; bottom at 5.5 lines keeps two sub-scanlines.
    r.rdp.scissor = {5, 5, 121, 22};
    r.draw(rect(0, 0, 40 << 2, 10 << 2));
    EXPECT_FALSE(r.line_drawn(0));
    EXPECT_FALSE(r.line_drawn(1));
    EXPECT_EQ(r.row(2, 1, 3), (std::vector<int>{-1, 8, 8}));
    EXPECT_EQ(r.row(2, 29, 31), (std::vector<int>{8, 2, -1}));
    EXPECT_EQ(r.row(5, 2, 3), (std::vector<int>{4, 4}));
    EXPECT_EQ(r.cvg(30, 5), 1);
    EXPECT_FALSE(r.line_drawn(6));

    SpanRig flat;
    flat.draw(rect(0, 8, 40, 8)); // yh = yl
    for (int y = 0; y < 4; ++y) EXPECT_FALSE(flat.line_drawn(y));
}

TEST(RdpSpan, LineRules) {
    {
        SpanRig r;
        r.rdp.scissor_field = true;
        r.rdp.scissor_odd = false;
        r.draw(rect(0, 0, 8 << 2, 8 << 2));
        for (int y = 0; y < 8; ++y) EXPECT_EQ(r.line_drawn(y), y % 2 == 0) << y;
    }
    {
        SpanRig r;
        r.rdp.worker_count = 3;
        r.rdp.worker_index = 2;
        r.draw(rect(0, 0, 8 << 2, 64 << 2));
        for (int y = 0; y < 64; ++y)
            EXPECT_EQ(r.line_drawn(y), (y >= 16 && y < 24) || (y >= 40 && y < 48)) << y;
    }
}

// Copy mode: an 8-bit I tile whose texel s holds 100 + s.
struct CopyRig {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0xEE);
    Rdp rdp{0x10000};
    CopyRig() {
        rdp.other_modes.cycle_type = 2;
        rdp.resolve_modes();
        rdp.color_image = RdpImage{0, 1, 32, 0x100};
        rdp.scissor = {0, 0, 32 << 2, 32 << 2};
        RdpTile& t = rdp.tiles[1];
        t.fmt = 4;
        t.size = 1;
        t.line = 4;
        for (int i = 0; i < 32; ++i) rdp.tmem[size_t(i)] = uint8_t(100 + i);
    }
    RdramSpan ram() { return RdramSpan(mem.data(), mem.size()); }
    uint8_t px8(int x, int y) const { return mem[0x100 + size_t(y * 32 + x)]; }
};

TEST(RdpCopy, MirroredMask) {
    CopyRig r;
    r.rdp.tiles[1].mask_s = 3;
    r.rdp.tiles[1].mirror_s = true;
    for (int s = 0; s < 16; ++s) r.rdp.copy_pixel(r.ram(), s, 0, 9, s, 0); // tile 9 is tile 1
    for (int x = 0; x < 16; ++x) EXPECT_EQ(r.px8(x, 0), 100 + (x < 8 ? x : 15 - x)) << x;
}

TEST(RdpCopy, OriginAndShift) {
    CopyRig r;
    r.rdp.tiles[1].sl = 2 << 2;
    r.rdp.copy_pixel(r.ram(), 0, 0, 1, 7, 0);
    EXPECT_EQ(r.px8(0, 0), 105);
    r.rdp.tiles[1].sl = 0;
    r.rdp.tiles[1].shift_s = 1;
    r.rdp.copy_pixel(r.ram(), 1, 0, 1, 7, 0);
    EXPECT_EQ(r.px8(1, 0), 103);
    r.rdp.tiles[1].shift_s = 15;
    r.rdp.copy_pixel(r.ram(), 2, 0, 1, 7, 0);
    EXPECT_EQ(r.px8(2, 0), 114);
}

TEST(RdpCopy, AlphaCompare) {
    CopyRig r;
    r.rdp.other_modes.alpha_compare = true;
    r.rdp.blend_color[3] = 105;
    r.rdp.copy_pixel(r.ram(), 0, 0, 1, 4, 0);
    r.rdp.copy_pixel(r.ram(), 1, 0, 1, 5, 0);
    EXPECT_EQ(r.px8(0, 0), 0xEE);
    EXPECT_EQ(r.px8(1, 0), 105);

    // Noise threshold from channel 4 of the hash.
    r.rdp.other_modes.dither_alpha = true;
    r.rdp.prim_counter = 7;
    for (int x = 0; x < 16; ++x) {
        const uint32_t threshold = noise_hash(7, x, 3, 4) & 0xFF;
        const int s = x * 8 % 32;
        r.rdp.copy_pixel(r.ram(), x, 3, 1, s, 0);
        EXPECT_EQ(r.px8(x, 3), uint32_t(100 + s) < threshold ? 0xEE : 100 + s) << x;
    }
}

TEST(RdpCopy, SixteenAndThirtyTwoBitImages) {
    CopyRig r;
    RdpTile& t = r.rdp.tiles[1];
    t.size = 2;
    r.rdp.tmem[0] = 0x12, r.rdp.tmem[1] = 0x34; // bit 0 clear
    r.rdp.tmem[2] = 0x56, r.rdp.tmem[3] = 0x79; // bit 0 set
    r.rdp.color_image.size = 2;
    r.rdp.other_modes.alpha_compare = true;
    r.rdp.copy_pixel(r.ram(), 0, 0, 1, 0, 0);
    r.rdp.copy_pixel(r.ram(), 1, 0, 1, 1, 0);
    EXPECT_EQ(r.mem[0x100], 0xEE);
    EXPECT_EQ(r.mem[0x102], 0x56);
    EXPECT_EQ(r.mem[0x103], 0x79);
    EXPECT_EQ(r.rdp.hidden_get(0x102), 3);

    r.rdp.other_modes.alpha_compare = false;
    r.rdp.hidden_set(0x100, 2);
    r.rdp.copy_pixel(r.ram(), 0, 0, 1, 0, 0);
    EXPECT_EQ(r.mem[0x100], 0x12);
    EXPECT_EQ(r.rdp.hidden_get(0x100), 0);

    std::vector<uint8_t> before = r.mem;
    r.rdp.color_image.size = 3;
    r.rdp.copy_pixel(r.ram(), 4, 0, 1, 1, 0);
    r.rdp.color_image.size = 0;
    r.rdp.copy_pixel(r.ram(), 4, 0, 1, 1, 0);
    EXPECT_EQ(r.mem, before);

    // A halfword that does not fit in RDRAM is dropped whole.
    r.rdp.color_image = RdpImage{0, 2, 32, 0x10000};
    r.rdp.copy_pixel(r.ram(), 0, 0, 1, 1, 0);
    EXPECT_EQ(r.mem, before);
}

TEST(RdpCopy, TriangleTakesTexelsPerWord) {
    CopyRig r;
    EdgeRecord e;
    e.yh = 0;
    e.ym = e.yl = 4;
    e.xm = e.xl = 16 << 16;
    e.lft = true;
    e.texture = true;
    e.tile = 1;
    e.dsdx = int64_t(8) << 21; // eight texels per 64-bit word of an 8-bit image
    r.rdp.draw_spans(e, r.ram());
    for (int x = 0; x < 16; ++x) EXPECT_EQ(r.px8(x, 0), 100 + x) << x;
    EXPECT_EQ(r.px8(16, 0), 0xEE);
}

} // namespace
} // namespace orv
