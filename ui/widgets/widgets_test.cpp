/*
 * Checks the painters on small canvases: the widths they return, and exact RGBA values sampled
 * where a fill or colour must appear. Canvases start in paper2, so bands painted in paper stand
 * out from the untouched background. Expected numbers are rebuilt from the same TextContext
 * measurements and layout constants the painters use. Finally, a sheet with every painter, font,
 * drawing and the pixel mark is compared against a golden PNG.
 */
#include "ui/widgets/widgets.h"

#include "ui/bindings/keys.h"
#include "ui/drawings/drawing.h"

#include "ui/test_helpers.h"
#include <cairo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace orv {
namespace {

using Px = std::array<uint8_t, 4>;

using testing::shared_fonts;

Canvas make(uint32_t w, uint32_t h) {
    Canvas c = testing::make_canvas(w, h);
    // Paper2 differs from paper, so a test can tell a painted band from the background around it.
    c.clear(THEME.paper2);
    return c;
}

Px px(Rgb c) {
    // Opaque RGBA, the form rgba_at returns, so colours compare exactly.
    return {c.r, c.g, c.b, 255};
}

// Scans the half-open rectangle [x0, x1) × [y0, y1) for an exact match; anti-aliased edges never
// match, so a hit means a solid pixel of that colour.
bool has_pixel(const Canvas& c, Rgb colour, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            if (c.rgba_at(x, y) == px(colour)) return true;
        }
    }
    return false;
}

TEST(Widgets, KeycapWidths) {
    Canvas c = make(200, 40);
    struct Case {
        const char* text;
        float width; // 0: the text width + 12, rounded
    };
    // Single glyphs and the empty string fall under the 22 px minimum; "Esc" and "L Shift" are
    // wider and take their measured width.
    const Case cases[] = {{"Z", 22}, {"↑", 22}, {"Esc", 0}, {"L Shift", 0}, {"", 22}};
    const TextStyle s{11, 0, THEME.ink, 6, false};
    for (const Case& k : cases) {
        float want = k.width ? k.width : std::round(c.text().measure(s, k.text) + 12);
        EXPECT_EQ(draw_keycap(c, 10, 10, k.text, THEME, 0), want) << k.text;
        EXPECT_EQ(keycap_width(c.text(), k.text), want) << k.text;
    }
    // "L Shift": seven monospace characters of 6.6 px.
    EXPECT_EQ(keycap_width(c.text(), "L Shift"), 58.0f);
    // The rim: ink, or red for the accent.
    draw_keycap(c, 100, 10, "X", THEME, 1);
    // Drawn at y = 10, y 31 is in the 3 px bottom rim (face ends at 29), while y 14 lies inside
    // the face.
    EXPECT_EQ(c.rgba_at(110, 31), px(THEME.red));
    EXPECT_EQ(c.rgba_at(110, 14), px(THEME.paper));
}

TEST(Widgets, ButtonsCentreTheirTexts) {
    Canvas c = make(300, 120);
    EXPECT_EQ(draw_primary_button(c, 10, 10, 200, "Play", std::nullopt, THEME), 200.0f);
    EXPECT_EQ(draw_primary_button(c, 10, 60, 200, "Load", "F5", THEME), 200.0f);
    EXPECT_EQ(c.rgba_at(11, 11), px(THEME.ink));
    // The hint is drawn in paper mixed 65 % towards ink.
    EXPECT_TRUE(has_pixel(c, rgb_hex(0x666560), 10, 60, 210, 104));
    EXPECT_FALSE(has_pixel(c, rgb_hex(0x666560), 10, 10, 210, 54));
    // Label alone: its ink-free span is centred within a pixel.
    uint32_t lo = 300, hi = 0;
    for (uint32_t y = 10; y < 54; ++y) {
        for (uint32_t x = 10; x < 210; ++x) {
            // On the ink face only paper-coloured label pixels have a red channel over 128, so
            // lo..hi is the label's inked span.
            if (c.rgba_at(x, y)[0] > 128) lo = std::min(lo, x), hi = std::max(hi, x);
        }
    }
    // The midpoint of the inclusive span lo..hi must be the button's centre, 10 + 200 / 2.
    EXPECT_NEAR((lo + hi + 1) / 2.0, 110.0, 1.5);
    Canvas o = make(300, 60);
    EXPECT_EQ(draw_outline_button(o, 10, 10, 120, "Keep", THEME), 120.0f);
    EXPECT_EQ(o.rgba_at(10, 30), px(THEME.ink));
    EXPECT_EQ(o.rgba_at(13, 30), px(THEME.paper));
}

TEST(Widgets, FieldRow) {
    Canvas c = make(400, 100);
    // Focused value: red caret after the text, ink underline.
    draw_field_row(c, 10, 10, 300, "Find", "zelda", "Title or code", true);
    EXPECT_TRUE(has_pixel(c, THEME.red, 10, 10, 310, 30));
    // The underline is 20 px under the row, so the row at y = 10 puts it at y 30.
    EXPECT_EQ(c.rgba_at(300, 30), px(THEME.ink));
    // Focused but empty: the placeholder in muted, no caret, ink underline.
    draw_field_row(c, 10, 40, 300, "Find", "", "Title or code", true);
    EXPECT_FALSE(has_pixel(c, THEME.red, 10, 40, 310, 60));
    // Starts at x 60 to skip the caption, so any muted pixel there belongs to the placeholder.
    EXPECT_TRUE(has_pixel(c, THEME.muted, 60, 40, 310, 58));
    EXPECT_EQ(c.rgba_at(300, 60), px(THEME.ink));
    // Unfocused: rule underline. A long path is shortened in the middle.
    EXPECT_EQ(draw_field_row(c, 10, 70, 300, "Folder", "/home/someone/games/n64/unsorted/more", "",
                             false),
              300.0f);
    EXPECT_EQ(c.rgba_at(300, 90), px(THEME.rule));
    const TextStyle v{14, 0, THEME.ink, 1, false};
    const float cw = c.text().measure(TextStyle{10.5f, 1.8f, THEME.muted, 2, true}, "Folder");
    // Repeats draw_field_row's width: the row width minus the caption width and the 12 px gap.
    const std::string shown =
        c.text().ellipsize_middle(v, "/home/someone/games/n64/unsorted/more", 300 - cw - 12);
    EXPECT_NE(shown.find("…"), std::string::npos);
    EXPECT_EQ(shown.substr(0, 6), "/home/");
}

TEST(Widgets, HeaderFooterAndTabs) {
    Canvas c = make(300, 200);
    const TextStyle number{30, 0.3f, THEME.red, 0, true}, title{22, 0.3f, THEME.ink, 0, true};
    // Where the caption starts: margin, number, 14 px gap, title, 18 px gap.
    const float x2 =
        40 + c.text().measure(number, "04") + 14 + c.text().measure(title, "Games") + 18;
    // A narrow canvas still gives the caption 80 px.
    const float end = draw_header(c, "04", "Games", "a very long caption that cannot fit at all",
                                  HeaderStatus{"3 of 8", true}, THEME);
    // end - x2 - 14 is the caption's drawn width, which the 80 px floor caps and which must still
    // mostly fill it.
    EXPECT_GT(end - x2 - 14, 60.0f);
    EXPECT_LE(end - x2 - 14, 80.0f);
    EXPECT_EQ(c.rgba_at(150, 55), px(THEME.ink)); // the rule under the header
    // Only the first two characters of the number are drawn, whole.
    Canvas a = make(400, 60), b = make(400, 60);
    const float ea = draw_header(a, "é5x", "T", std::nullopt, std::nullopt, THEME);
    const float eb = draw_header(b, "é5", "T", std::nullopt, std::nullopt, THEME);
    // "é5x" and "é5" must give the same pixels, so the third character is dropped and the two-byte
    // "é" is kept whole.
    EXPECT_EQ(ea, eb);
    EXPECT_EQ(a.to_rgba(), b.to_rgba());

    // Footer: band and rule only, without hints.
    Canvas f = make(500, 100);
    draw_footer(f, {}, std::nullopt, THEME);
    // On a 100 px canvas the band starts at 56: the rule is at y 56, the band below is paper, and
    // above it the background stays paper2.
    EXPECT_EQ(f.rgba_at(100, 56), px(THEME.rule));
    EXPECT_EQ(f.rgba_at(100, 80), px(THEME.paper));
    EXPECT_EQ(f.rgba_at(100, 50), px(THEME.paper2));
    // The right-hand hint ends 40 px from the edge, whatever its texts.
    for (const char* label : {"Quit", "Clear find"}) {
        Canvas r = make(500, 100);
        draw_footer(r, {}, RightHint{"Esc", label}, THEME);
        uint32_t right = 0;
        for (uint32_t y = 60; y < 100; ++y) {
            for (uint32_t x = 0; x < 500; ++x) {
                // Dark pixels, a red channel under 128, come from the keycap rim and label; the
                // rightmost must sit just inside W - MARGIN = 460.
                if (r.rgba_at(x, y)[0] < 128) right = std::max(right, x);
            }
        }
        EXPECT_LE(right, 460u) << label;
        EXPECT_GE(right, 456u) << label;
    }
    const std::vector<std::string> keys = {"↑", "↓"};
    Canvas h = make(300, 40);
    const float w = draw_hint_group(h, 10, 5, keys, "Choose", THEME);
    EXPECT_FLOAT_EQ(w, 22 + 4 + 22 + 8 +
                           h.text().measure(TextStyle{13, 0, THEME.ink, 1, false}, "Choose"));

    // Tabs: right-aligned, the selected one underlined in red over the header rule.
    Canvas t = make(600, 80);
    const std::vector<std::string> labels = {"Controls", "System", "Saves"};
    draw_tabs(t, labels, 1);
    const TextStyle ts{13, 0, THEME.ink, 2, false};
    const float saves = t.text().measure(ts, "Saves");
    const float system = t.text().measure(ts, "System");
    // Saves is rightmost, so System starts its width and a 24 px gap to the left of it.
    const float sx = 600 - 40 - saves - 24 - system;
    EXPECT_EQ(t.rgba_at(uint32_t(sx + system / 2), 56), px(THEME.red));
    // 30 px left of System is the gap or the unselected Controls label, so there is no bar there.
    EXPECT_NE(t.rgba_at(uint32_t(sx - 30), 56), px(THEME.red));
}

// Every painter, every font at two sizes, the three drawings and the pixel mark.
Canvas widget_sheet() {
    Canvas c = make(1280, 900);
    // The sheet uses paper as its background, unlike the other canvases.
    c.clear(THEME.paper);
    draw_header(c, "04", "Settings", "Controls · keyboard and gamepad", std::nullopt, THEME);
    const std::vector<std::string> tabs = {"Controls", "System", "Saves"};
    draw_tabs(c, tabs, 0);

    float x = 40;
    for (const char* k : {"Z", "Esc", "L Shift", "↑", "←", "Enter", "F5"}) {
        // Keycaps are chained from their returned widths, 8 px apart.
        x += draw_keycap(c, x, 80, k, THEME, 0) + 8;
    }
    draw_keycap(c, x, 80, "X", THEME, 1);
    const std::vector<std::string> arrows = {"↑", "↓", "←", "→"};
    draw_hint_group(c, 40, 116, arrows, "Choose", THEME);
    draw_primary_button(c, 40, 156, 220, "Play", "X", THEME);
    draw_primary_button(c, 276, 156, 160, "Settings", std::nullopt, THEME);
    draw_outline_button(c, 452, 156, 160, "Resume state", THEME);
    draw_fact_row(c, 40, 216, 130, "System", "Nintendo 64 · NTSC", false, THEME);
    draw_fact_row(c, 40, 240, 130, "Cartridge", "NSME · 8 MB", true, THEME);
    draw_fact_row(c, 40, 264, 130, "Played", "yesterday 23:59", false, THEME);
    draw_field_row(c, 40, 300, 300, "Find", "mario", "Title or code", true);
    draw_field_row(c, 40, 336, 300, "Find", "", "Title or code", false);
    draw_field_row(c, 40, 372, 300, "Folder", "/home/player/games/n64/collection/europe", "",
                   false);

    const char* sample = "Orvintale 0123 Ag straße…";
    float y = 430;
    // Each font index below FONT_COUNT is drawn at 12 and 22 px, each line moving down its size
    // plus 8.
    for (uint8_t f = 0; f < FONT_COUNT; ++f) {
        for (float size : {12.0f, 22.0f}) {
            c.draw_text(40, y, sample, TextStyle{size, 0, THEME.ink, f, false});
            y += size + 8;
        }
    }
    c.draw_paragraph(40, y, 520,
                     "A game's own saves go in its save file, written as it saves, when you quit.",
                     TextStyle{13.5f, 0, THEME.muted, 3, false}, 1.45f, 2);

    c.draw_drawing(Drawing::parse(CONTROLLER_DRAWING).shapes, 640, 70);
    c.draw_drawing(Drawing::parse(TELEVISION_DRAWING).shapes, 640, 380);
    c.fill_rect(664, 452, 256, 192, rgb_hex(0x141414));
    // The dark rectangle is painted before the selection ring, so the ring is drawn over it.
    c.draw_drawing(Drawing::parse(SELECTION_RING_DRAWING).shapes, 632, 406);
    const PixelMarkGrid& mark = pixel_mark_grid();
    std::vector<int16_t> indices(mark.begin(), mark.end());
    // Cells equal to 0 are passed as -1 instead of indexing palette[0].
    for (int16_t& i : indices) i = int16_t(i == 0 ? -1 : i);
    const uint32_t palette[5] = {0, 0x181818, 0xF0E8D8, 0xD03828, 0xB8B0A0};
    // The same 16 × 16 mark at the two scales 3 and 1.
    c.blit_indexed(indices, 16, 16, palette, 700, 500, 3);
    c.blit_indexed(indices, 16, 16, palette, 760, 516, 1);

    const std::vector<HintGroup> hints = {{{"↑", "↓", "←", "→"}, "Choose"},
                                          {{std::string(key_label(KeyCode::X))}, "Play"},
                                          {{"F2"}, "States"}};
    draw_footer(c, hints, RightHint{"Esc", "Quit"}, THEME);
    return c;
}

TEST(Widgets, SheetMatchesGolden) {
    const std::filesystem::path golden =
        std::filesystem::path(__FILE__).parent_path() / "testdata" / "widget_sheet.png";
    // Small differences of anti-aliasing are allowed: up to 0.1 % of the pixels.
    testing::expect_golden(widget_sheet(), golden, 0.001);
}

} // namespace
} // namespace orv
