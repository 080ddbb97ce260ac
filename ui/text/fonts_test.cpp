#include "ui/text/fonts.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace orv {
namespace {

using testing::shared_fonts;

TEST(Fonts, SevenFacesInOrderWithTheirMetrics) {
    const FontSet& f = *shared_fonts();
    const char* families[FONT_COUNT] = {"Archivo",        "Archivo",       "Archivo",
                                        "Source Serif 4", "IBM Plex Mono", "IBM Plex Mono",
                                        "IBM Plex Mono"};
    for (uint8_t i = 0; i < FONT_COUNT; ++i) {
        EXPECT_EQ(f.face_name(i).rfind(families[i], 0), 0u) << int(i) << ": " << f.face_name(i);
        const FontSet::Metrics& m = f.metrics(i);
        EXPECT_EQ(m.units_per_em, 1000.0f) << int(i);
        EXPECT_TRUE(m.has_line_metrics) << int(i);
        EXPECT_EQ(m.line_gap, 0.0f) << int(i);
    }
    // The vertical metrics as the files carry them.
    const float asc[FONT_COUNT] = {878, 878, 878, 1036, 1025, 1025, 1025};
    const float desc[FONT_COUNT] = {-210, -210, -210, -335, -275, -275, -275};
    for (uint8_t i = 0; i < FONT_COUNT; ++i) {
        EXPECT_EQ(f.metrics(i).ascender, asc[i]) << int(i);
        EXPECT_EQ(f.metrics(i).descender, desc[i]) << int(i);
    }
    TextContext t(shared_fonts());
    EXPECT_NEAR(t.ascent(0, 10), 8.78f, 1e-4);
    EXPECT_NEAR(t.ascent(3, 13.5f), 13.986f, 1e-4);
    EXPECT_NEAR(t.descent(6, 11), -3.025f, 1e-4);
}

TEST(Fonts, CondensedBlackIsNarrowerThanSemiBold) {
    // Font 0 is the variable Archivo set to its narrowest width and heaviest weight.
    TextContext t(shared_fonts());
    const float condensed = t.glyph(0, 40, U'M').advance;
    const float semibold = t.glyph(1, 40, U'M').advance;
    EXPECT_LT(condensed, semibold * 0.9f); // 709 against 844 units
    EXPECT_GT(condensed, 0.0f);
}

TEST(Fonts, CoverLatin1AndLatinExtendedA) {
    // Every character from U+00A0 to U+017F has a glyph of its own in every font. Source Serif 4
    // has no I and i with breve, no IJ ligature and no T with stroke in any of its builds.
    const std::string lacking[FONT_COUNT] = {"", "", "", "12C 12D 132 133 166 167", "", "", ""};
    const FontSet& f = *shared_fonts();
    for (uint8_t i = 0; i < FONT_COUNT; ++i) {
        std::string missing;
        for (char32_t ch = 0xA0; ch <= 0x17F; ++ch) {
            if (!f.has_glyph(i, ch))
                missing += fmt::format("{}{:X}", missing.empty() ? "" : " ", uint32_t(ch));
        }
        EXPECT_EQ(missing, lacking[i]) << "font " << int(i);
        EXPECT_FALSE(f.has_glyph(i, U'\uE000')) << int(i);
    }
}

TEST(Fonts, AccentedLettersMatchTheirBaseLetters) {
    // Fonts 0 and 3 take these letters from a second file of the same face; font 0's must be
    // the same condensed black instance, so each advances as far as its base letter and
    // reaches higher or lower for its accent.
    const char32_t pairs[][2] = {{U'c', U'\u0107'}, {U'o', U'\u0151'}, {U'l', U'\u0142'},
                                 {U'S', U'\u015A'}, {U'e', U'\u0119'}, {U'z', U'\u017A'}};
    TextContext t(shared_fonts());
    for (uint8_t f = 0; f < FONT_COUNT; ++f) {
        for (const auto& p : pairs) {
            const Glyph& base = t.glyph(f, 40, p[0]);
            const Glyph& accented = t.glyph(f, 40, p[1]);
            const auto code = uint32_t(p[1]);
            EXPECT_NEAR(accented.advance, base.advance, 1e-3)
                << int(f) << " U+" << std::hex << code;
            if (p[0] == U'l') continue; // the stroke of l crosses its stem
            EXPECT_TRUE(accented.ymin + int(accented.height) > base.ymin + int(base.height) ||
                        accented.ymin < base.ymin)
                << int(f) << " U+" << std::hex << code;
        }
    }
}

TEST(GlyphCache, SizeKeys) {
    struct Case {
        float size;
        uint32_t tenths;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{13.46f, 135},
                          {13.54f, 135},
                          {13.56f, 136},
                          {13.45f, 135},
                          {0.04f, 0},
                          {0.05f, 1},
                          {0, 0},
                          {-3, 0},
                          {nan, 0},
                          {-inf, 0},
                          {inf, UINT32_MAX},
                          {1e30f, UINT32_MAX},
                          {429496729.0f, 4294967295u}};
    for (const Case& c : cases) EXPECT_EQ(size_tenths(c.size), c.tenths) << c.size;
}

TEST(GlyphCache, SharesATenthAndKeepsTheFirstRasterisation) {
    TextContext t(shared_fonts());
    const Glyph& a = t.glyph(3, 13.46f, U'g');
    const Glyph& b = t.glyph(3, 13.54f, U'g');
    EXPECT_EQ(&a, &b);
    EXPECT_NEAR(a.advance, t.fonts().rasterise(3, 13.46f, U'g').advance, 1e-5);
    const Glyph& c = t.glyph(3, 13.56f, U'g');
    EXPECT_NE(&a, &c);
    EXPECT_EQ(t.cached_glyphs(), 2u);
    // Sizes of zero or less: one empty glyph under key 0.
    const Glyph& z = t.glyph(3, 0, U'g');
    EXPECT_EQ(&z, &t.glyph(3, -3, U'g'));
    EXPECT_EQ(&z, &t.glyph(3, 0.04f, U'g'));
    EXPECT_EQ(z.width, 0u);
    EXPECT_EQ(z.advance, 0.0f);
    // A huge size neither crashes nor allocates a giant bitmap.
    EXPECT_EQ(t.glyph(3, 1e30f, U'g').width, 0u);
    EXPECT_EQ(t.glyph(3, 5000, U'g').width, 0u);
    EXPECT_GT(t.glyph(3, 400, U'g').width, 100u);
}

TEST(GlyphCache, GlyphGeometry) {
    TextContext t(shared_fonts());
    const Glyph& g = t.glyph(4, 20, U'g');
    EXPECT_EQ(g.coverage.size(), size_t(g.width) * g.height);
    EXPECT_LT(g.ymin, 0);                 // the descender reaches below the baseline
    EXPECT_NEAR(g.advance, 12.0f, 0.01f); // Plex Mono: 600 units
    const Glyph& space = t.glyph(4, 20, U' ');
    EXPECT_EQ(space.width, 0u);
    EXPECT_GT(space.advance, 0.0f);
    // A character no font has is drawn with the missing glyph.
    const Glyph& pua = t.glyph(1, 20, U'\uE000');
    EXPECT_GT(pua.advance, 0.0f);
}

TEST(GlyphCache, ContextsAreIndependentAndCanShareFaces) {
    TextContext a(shared_fonts()), b(shared_fonts());
    a.glyph(2, 12, U'A');
    EXPECT_EQ(a.cached_glyphs(), 1u);
    EXPECT_EQ(b.cached_glyphs(), 0u);
    EXPECT_EQ(&a.fonts(), &b.fonts());
    TextContext fresh = load_fonts();
    EXPECT_NE(&fresh.fonts(), &a.fonts());
    EXPECT_EQ(fresh.cached_glyphs(), 0u);
}

TEST(GlyphCache, NoLegacyKerning) {
    TextContext t(shared_fonts());
    const char32_t pairs[][2] = {{U'A', U'V'}, {U'T', U'o'}, {U'L', U'T'}};
    for (uint8_t f = 0; f < FONT_COUNT; ++f) {
        for (const auto& p : pairs) EXPECT_EQ(t.kern(f, 14, p[0], p[1]), 0.0f) << int(f);
    }
}

TEST(GlyphCache, FontIndexOutOfRangeStops) {
    TextContext t(shared_fonts());
    testing::expect_panic([&] { t.glyph(7, 12, U'A'); }, "font index 7 out of range (7 fonts)");
    testing::expect_panic([&] { (void)t.ascent(200, 12); },
                          "font index 200 out of range (7 fonts)");
}

} // namespace
} // namespace orv
