/*
 * Tests the drawing reader end to end. They check the shape counts and sizes of the embedded
 * drawings, how groups pass down style, how attributes, colours and path data are read, the pixel
 * mark grid, and drawing fill and outline on a real canvas. Several cases feed broken or partial
 * markup, because `Drawing::parse` has no failure result and must return whatever shapes it could
 * read. The fragment test also draws each parsed result, so a bad shape would show up as a fault
 * in the canvas rather than in the reader alone.
 */
#include "ui/drawings/drawing.h"

#include "ui/canvas/canvas.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using S = PathSegment;

// Keeps only the operation of each segment, so a case can compare the segment sequence without
// also fixing every coordinate.
std::vector<S::Op> ops(const SegmentList& s) {
    std::vector<S::Op> out;
    for (const S& seg : s) out.push_back(seg.op);
    return out;
}

TEST(Drawing, EmbeddedShapeCounts) {
    const Drawing controller = Drawing::parse(CONTROLLER_DRAWING);
    const Drawing tv = Drawing::parse(TELEVISION_DRAWING);
    const Drawing ring = Drawing::parse(SELECTION_RING_DRAWING);
    // These counts and sizes are tied to the embedded texts, so editing a drawing means updating
    // them here.
    EXPECT_EQ(controller.shapes.size(), 36u);
    EXPECT_EQ(tv.shapes.size(), 13u);
    EXPECT_EQ(ring.shapes.size(), 1u);
    EXPECT_EQ(controller.width, 504.0f);
    EXPECT_EQ(controller.height, 300.0f);
    EXPECT_EQ(tv.width, 436.0f);
    EXPECT_EQ(ring.height, 284.0f);
    // Document style: no fill, ink stroke 1.5; leaders at 1, red dots with no stroke.
    const ShapeStyle& body = controller.shapes[2].style;
    EXPECT_EQ(body.fill, rgb_hex(0xF4EFE3));
    EXPECT_EQ(body.stroke, rgb_hex(0x1A1A1A));
    EXPECT_EQ(body.stroke_width, 1.5f);
    EXPECT_EQ(controller.shapes[14].style.stroke_width, 1.0f);
    EXPECT_FALSE(controller.shapes[14].style.fill);
    EXPECT_EQ(controller.shapes[35].style.fill, rgb_hex(0xC8322A));
    EXPECT_FALSE(controller.shapes[35].style.stroke);
    // `std::get` throws if shape 35 is not a circle, which fails the test.
    const auto& dot = std::get<Circle>(controller.shapes[35].geometry);
    EXPECT_EQ(dot.cx, 252.0f);
    EXPECT_EQ(dot.r, 2.6f);
    EXPECT_EQ(tv.shapes[4].style.stroke, rgb_hex(0xC8322A));
    EXPECT_EQ(tv.shapes[4].style.stroke_width, 3.0f);
    EXPECT_TRUE(ring.shapes[0].style.round_cap);
    // A single segment list makes up the whole ring shape, and it has no fill of its own.
    EXPECT_EQ(std::get<SegmentList>(ring.shapes[0].geometry).size(), 6u); // move, 5 cubics
    EXPECT_FALSE(ring.shapes[0].style.fill);
}

TEST(Drawing, GroupsAndStyles) {
    const Drawing d = Drawing::parse(
        "<?xml version=\"1.0\"?><svg width=\"10\" height=\"x\" stroke=\"#1A1A1A\" "
        "stroke-width=\"1.5\"><!-- a <rect> in a comment --><g stroke-width=\"1\">"
        "<path d=\"M0 0L10 0\"/></g><path d=\"M0 1L10 1\"/></g></g><g fill=\"#fff\"/>"
        "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"red\"/>"
        "<RECT x=\"1\"/><Circle r=\"2\"/><line x1=\"0\"/>"
        "<circle cx=\"1\" cy=\"2\" r=\"3\" fill=\"#fff\" stroke=\"none\" stroke-width=\"thick\"/>"
        "<rect width = \"5\" height=\"2\" stroke-linecap=\"round\"/>"
        "<path stroke-linecap=\"Round\" d=\"M1 2 3 4\"/>");
    // Six shapes are read. The uppercase `RECT`, the `Circle` and the `line` produce none, so
    // element names are matched exactly and only `rect`, `circle` and `path` become shapes.
    ASSERT_EQ(d.shapes.size(), 6u);
    EXPECT_EQ(d.width, 10.0f);
    // The height text "x" is not a number, so the height stays 0.
    EXPECT_EQ(d.height, 0.0f);
    EXPECT_EQ(d.shapes[0].style.stroke, rgb_hex(0x1A1A1A));
    // The path inside the group uses the group's stroke width 1, not the 1.5 set on the svg
    // element.
    EXPECT_EQ(d.shapes[0].style.stroke_width, 1.0f);
    EXPECT_FALSE(d.shapes[0].style.round_cap);
    EXPECT_EQ(d.shapes[1].style.stroke_width, 1.5f); // after the group, surplus closings ignored
    const auto& r = std::get<RoundedRect>(d.shapes[2].geometry);
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.height, 4.0f);
    EXPECT_EQ(r.rx, 0.0f);
    EXPECT_FALSE(d.shapes[2].style.fill); // "red" is no colour; the self-closed g changed nothing
    // The circle's "#fff" is read as the number 0xFFF, so red is 0, green 0x0F and blue 0xFF. It
    // is not expanded to white.
    EXPECT_EQ(d.shapes[3].style.fill, (Rgb{0, 15, 255}));
    EXPECT_FALSE(d.shapes[3].style.stroke);
    // "thick" does not parse, so the width inherited from the svg element is kept.
    EXPECT_EQ(d.shapes[3].style.stroke_width, 1.5f);
    EXPECT_EQ(std::get<RoundedRect>(d.shapes[4].geometry).width, 0.0f); // blanks round "="
    EXPECT_TRUE(d.shapes[4].style.round_cap);
    EXPECT_FALSE(d.shapes[5].style.round_cap);
    // A move with extra pairs and no later command gives one Move per pair. The case-sensitive
    // "Round" does not set `round_cap`.
    EXPECT_EQ(ops(std::get<SegmentList>(d.shapes[5].geometry)),
              (std::vector<S::Op>{S::Move, S::Move}));
    // Unterminated input yields the shapes read so far.
    EXPECT_EQ(Drawing::parse("<circle r=\"1\"/><!-- open").shapes.size(), 1u);
    // A tag cut off mid-attribute still yields its shape, here a rect with default geometry.
    EXPECT_EQ(Drawing::parse("<circle r=\"1\"/><rect x=\"1\"").shapes.size(), 2u);
}

TEST(Drawing, AttributesAndColours) {
    const std::string_view tag = "path stroke-width=\"2\" stroke='#123' d=\"M0\" cr=\"1\" r=\"2";
    // "width" appears only inside "stroke-width", and that occurrence is not taken as a match for
    // it.
    EXPECT_EQ(attr_value(tag, "width"), std::nullopt);
    EXPECT_EQ(attr_value(tag, "stroke-width"), "2");
    EXPECT_EQ(attr_value(tag, "stroke"), "#123");
    EXPECT_EQ(attr_value(tag, "r"), std::nullopt); // not in "cr"; its own value is unterminated
    EXPECT_EQ(attr_value("circle r=\"7\"", "r"), "7");
    // A name with "=" but no quoted value gives no value.
    EXPECT_EQ(attr_value("rect x=", "x"), std::nullopt);
    EXPECT_EQ(attr_value("rect x= \"1\"", "x"), std::nullopt); // the blank opens a value ... to EOF
    struct Case {
        const char* text;
        std::optional<Rgb> colour;
    };
    const Case cases[] = {
        {"#C8322A", rgb_hex(0xC8322A)},
        {" ##c8322a ", rgb_hex(0xC8322A)},
        {"#fff", Rgb{0, 0x0F, 0xFF}},
        {"+ff", Rgb{0, 0, 0xFF}},
        {"#1FF000000", std::nullopt},
        {"#FF123456", rgb_hex(0x123456)},
        {"none", std::nullopt},
        {"red", std::nullopt},
        {"#", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"#12 34", std::nullopt},
    };
    // The cases expect that leading blanks and any number of "#" are skipped, and that a "+" sign
    // is accepted. A value over 32 bits is rejected, while "#FF123456" keeps its low 24 bits.
    // Anything with a trailing word or blank inside is rejected.
    for (const Case& c : cases) EXPECT_EQ(parse_colour(c.text), c.colour) << c.text;
}

TEST(Drawing, PathData) {
    struct Case {
        const char* d;
        std::vector<S::Op> ops;
        // Only these points are compared. The control points of a cubic are left out.
        std::vector<float> coords; // x, y of each move and line, end point of a cubic
    };
    // In the h/v case, "h10" from (0,0) reaches (10,0), "v5" reaches (10,5), and "h-10" reaches
    // (0,5). The close then adds a segment with no point.
    const Case cases[] = {
        {"M1 2 3 4", {S::Move, S::Move}, {1, 2, 3, 4}},
        {"M0 0h10v5h-10z",
         {S::Move, S::Line, S::Line, S::Line, S::Close},
         {0, 0, 10, 0, 10, 5, 0, 5}},
        {"M0 0L1-2", {S::Move, S::Line}, {0, 0, 1, -2}},
        {"M0 0 L1e2 5", {S::Move, S::Line}, {0, 0, 100, 5}},
        {"M1e-1,2", {S::Move}, {0.1f, 2}},
        {"M0 0z h3", {S::Move, S::Close, S::Line}, {0, 0, 3, 0}}, // h continues from the last point
        {"M1 1 C 1 2 3 4 5 6", {S::Move, S::Cubic}, {1, 1, 5, 6}},
        {"M1 1 H5 V6 l1 1 Q1 1 2 2", {S::Move}, {1, 1}},
        {"M1.2.3 4 5", {S::Move}, {4, 5}}, // "1.2.3" does not read and is dropped
        {"M1 2 3", {S::Move}, {1, 2}},     // an incomplete pair is skipped
        {"L1 2", {S::Line}, {1, 2}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        const SegmentList segs = parse_path_data(c.d);
        EXPECT_EQ(ops(segs), c.ops) << c.d;
        std::vector<float> coords;
        for (const S& s : segs) {
            // Coordinates are gathered from `v[0]`/`v[1]` of moves and lines and from
            // `v[4]`/`v[5]` of cubics.
            if (s.op == S::Move || s.op == S::Line) coords.insert(coords.end(), {s.v[0], s.v[1]});
            if (s.op == S::Cubic) coords.insert(coords.end(), {s.v[4], s.v[5]});
        }
        EXPECT_EQ(coords, c.coords) << c.d;
    }
}

TEST(Drawing, PixelMarkGrid) {
    // One ink cell at column 7 of row 0.
    PixelMarkGrid g = pixel_mark_grid_of("<path fill=\"#181818\" d=\"M7 0h1v1h-1z\"/>");
    // Index 7 is row 0, column 7, because the index is 16 * row + column.
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(g[i], i == 7 ? 1 : 0) << i;
    // A box reaching past the grid keeps only its cells inside; later shapes overwrite.
    g = pixel_mark_grid_of("<path fill=\"#B8B0A0\" d=\"M14 -1h3v3h-3z\"/>"
                           "<path fill=\"#E5483C\" d=\"M15 0h1v1h-1z\"/>"
                           "<path fill=\"#123456\" d=\"M0 0h1v1h-1z\"/>"
                           "<rect fill=\"#181818\" width=\"4\" height=\"4\"/>");
    // The first box covers columns 14 to 16 and rows -1 to 1. Only cells 14, 15, 30 and 31 fall
    // inside the grid. The second path then overwrites cell 15 with role 3. The colour #123456
    // maps to no role, so cell 0 stays 0, and the ink rect does not mark cell 0 either. That
    // leaves 4 cells set.
    int set = 0;
    for (uint8_t v : g) set += v != 0;
    EXPECT_EQ(set, 4);
    EXPECT_EQ(g[14], 4);
    EXPECT_EQ(g[15], 3);
    EXPECT_EQ(g[16 + 15], 4);
    EXPECT_EQ(g[0], 0);
    // The program's mark: ink outline, cream inside, five red cells; the same grid every time.
    const PixelMarkGrid& mark = pixel_mark_grid();
    // The same address on both calls shows the mark is computed once and kept.
    EXPECT_EQ(&mark, &pixel_mark_grid());
    int count[5] = {};
    // Indexing `count` by the cell value relies on every value being in 0..4.
    for (uint8_t v : mark) ++count[v];
    EXPECT_EQ(count[3], 5);
    EXPECT_GT(count[1], 30);
    EXPECT_GT(count[2], 60);
    EXPECT_EQ(count[4], 0);
    EXPECT_EQ(mark[16 * 2 + 3], 1); // the frame's top edge
    EXPECT_EQ(mark[16 * 4 + 2], 2); // cream inside it
    EXPECT_EQ(mark[16 * 7 + 5], 3); // the red cross
}

// The reader never fails: shuffled fragments of real drawings parse and draw without fault.
TEST(Drawing, SeededFragmentsNeverFail) {
    auto c = Canvas::create(64, 64, load_fonts());
    ASSERT_TRUE(c.ok());
    const std::string_view pieces[] = {"<svg",
                                       " width=\"",
                                       "<g",
                                       "</g>",
                                       "<rect",
                                       "<circle",
                                       "<path",
                                       " d=\"M",
                                       "C",
                                       "h-",
                                       "v",
                                       "z",
                                       "e",
                                       "-",
                                       ".",
                                       "1",
                                       "9",
                                       " ",
                                       "\"",
                                       "=",
                                       "/>",
                                       ">",
                                       "<!--",
                                       "-->",
                                       " fill=\"#",
                                       " stroke=\"",
                                       "none",
                                       " stroke-width=\"",
                                       " stroke-linecap=\"round",
                                       "ff",
                                       "1e38",
                                       "nan",
                                       "\xC3",
                                       "\xE2\x80\xA8",
                                       "rx=\"",
                                       " r=\"",
                                       "cx=\""};
    // A fixed seed makes every run test the same 400 texts.
    uint32_t seed = 12345;
    auto next = [&] {
        // Linear congruential step modulo 2^32. The low bits of such a generator repeat with short
        // periods, so `next` shifts them away.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    size_t shapes = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // Each text joins up to 59 pieces.
        const uint32_t n = next() % 60;
        for (uint32_t i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
        const Drawing d = Drawing::parse(text);
        shapes += d.shapes.size();
        // Offsets are in -32..31, so shapes also land partly or wholly off the 64x64 canvas.
        c->draw_drawing(d.shapes, float(next() % 64) - 32, float(next() % 64) - 32);
        (void)pixel_mark_grid_of(text);
    }
    // Over 100 shapes in total shows the fragments often form readable shapes, so drawing is
    // really exercised.
    EXPECT_GT(shapes, 100u);
    c->fill_rect(0, 0, 1, 1, Rgb{1, 2, 3}); // the canvas still draws
    // An exact colour with full alpha at (0,0) shows the canvas still works after the random
    // drawing.
    EXPECT_EQ(c->rgba_at(0, 0), (std::array<uint8_t, 4>{1, 2, 3, 255}));
}

TEST(Drawing, DrawsFillThenStroke) {
    auto c = Canvas::create(20, 20, load_fonts());
    ASSERT_TRUE(c.ok());
    c->clear(Rgb{255, 255, 255});
    const Drawing d = Drawing::parse("<svg stroke=\"#000000\" stroke-width=\"2\">"
                                     "<rect x=\"2\" y=\"2\" width=\"10\" height=\"10\" "
                                     "fill=\"#FF0000\"/></svg>");
    // The rect spans x 5 to 15 and y 6 to 16 after the offset of 3, 4.
    c->draw_drawing(d.shapes, 3, 4);
    EXPECT_EQ(c->rgba_at(10, 10), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    // The stroke of width 2 on the edge x = 5 covers x 4 to 6. It is black, not red, because the
    // stroke is painted after the fill.
    EXPECT_EQ(c->rgba_at(5, 6), (std::array<uint8_t, 4>{0, 0, 0, 255})); // the outline at x 5
    EXPECT_EQ(c->rgba_at(1, 1), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    // No clip may be left in effect after `draw_drawing`.
    EXPECT_FALSE(c->clip());
}

} // namespace
} // namespace orv
