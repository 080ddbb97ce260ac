/*
 * Tests the text helpers along with measuring, wrapping, ellipsizing, size fitting and drawing
 * text on a canvas. Most cases use MONO, Plex Mono at 10 px, where every character advances 6 px,
 * so each expected width is six times the character count and each cut can be traced by hand. Time
 * labels are checked against utc_plus_one, a fixed zone, so the results do not depend on the
 * machine's zone. The drawing tests compare every pixel with the glyph coverage or with a second
 * canvas.
 */
#include "ui/text/text.h"

#include "ui/canvas/canvas.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv {
namespace {

using Lines = std::vector<std::string>;

using testing::shared_fonts;

// Plex Mono at 10 px: every character, "…" included, advances exactly 6 px.
const TextStyle MONO{10.0f, 0.0f, Rgb{}, 4, false};

TEST(Text, MonoAdvanceIsSixPixels) {
    TextContext t(shared_fonts());
    // Four characters at 6 px each give 24; the three-byte ellipsis counts as one character.
    EXPECT_EQ(t.measure(MONO, "abc…"), 24.0f);
    EXPECT_EQ(t.measure(MONO, ""), 0.0f);
}

TEST(Text, MeasureTrackingAndUpperCase) {
    TextContext t(shared_fonts());
    TextStyle s{14.0f, 2.0f, Rgb{}, 1, false};
    const float a = t.glyph(1, 14, U'A').advance, b = t.glyph(1, 14, U'B').advance;
    // The 2 px tracking is added once, between A and B, and never after the last character.
    EXPECT_FLOAT_EQ(t.measure(s, "AB"), a + b + 2.0f);
    EXPECT_FLOAT_EQ(t.measure(s, "A"), a);
    s.uppercase = true;
    s.tracking = 0;
    TextStyle plain = s;
    plain.uppercase = false;
    // Upper-casing happens before measuring, and ß expands to SS, so both sides measure seven
    // characters.
    EXPECT_FLOAT_EQ(t.measure(s, "straße"), t.measure(plain, "STRASSE"));
    // ǆ maps to its upper-case digraph, and the ﬁ ligature expands to two separate letters.
    EXPECT_EQ(to_upper("straße ǆ ﬁ"), "STRASSE Ǆ FI");
    // Wrapped lines keep the input's case.
    EXPECT_EQ(t.wrap(s, "straße", 1000, 0), Lines{"straße"});
}

TEST(Text, Utf8AndWhiteSpace) {
    // The bytes are a, a two-byte é, a stray 0xFF that decodes to U+FFFD and takes one byte, and a
    // three-byte ellipsis, so pos ends exactly at the end.
    const std::string s = "a\xC3\xA9\xFF\xE2\x80\xA6";
    size_t pos = 0;
    EXPECT_EQ(next_char(s, pos), U'a');
    EXPECT_EQ(next_char(s, pos), U'é');
    EXPECT_EQ(next_char(s, pos), U'\uFFFD');
    EXPECT_EQ(next_char(s, pos), U'…');
    EXPECT_EQ(pos, s.size());
    for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                       0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << std::hex << uint32_t(c);
    // Zero-width space, the byte-order mark and the Mongolian vowel separator lack the White_Space
    // property, so wrap does not split on them.
    for (char32_t c : {0x200B, 0xFEFF, 0x41, 0x180E})
        EXPECT_FALSE(is_white_space(c)) << uint32_t(c);
}

TEST(Text, Wrap) {
    TextContext t(shared_fonts());
    struct Case {
        const char* text;
        float width;
        unsigned max_lines;
        Lines lines;
    };
    // At 6 px per character, the width sets how many characters fit on a line: 42 allows 7, so
    // "one two" just fits, and 24 allows 4. White space of any kind becomes one space, and a
    // negative width still yields one character per line.
    const Case cases[] = {
        {"", 100, 0, {""}},
        {" \t\n ", 100, 0, {""}},
        {"a\nb", 100, 0, {"a b"}},
        {"  one   two  ", 100, 0, {"one two"}},
        {"one two three", 42, 0, {"one two", "three"}},
        {"one two three", 42, 1, {"one tw…"}},
        {"one two three", 42, 2, {"one two", "three"}},
        {"abcdefghij", 24, 0, {"abcd", "efgh", "ij"}},
        {"abcdefghij", 24, 2, {"abcd", "efg…"}}, // the cut word is re-joined, then shortened
        {"abc", -1, 0, {"a", "b", "c"}},
        {"abc", -1, 2, {"a", "…"}},
        {"x abcdefgh", 24, 0, {"x", "abcd", "efgh"}},
        {"word\u00A0word", 1000, 0, {"word word"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.wrap(MONO, c.text, c.width, c.max_lines), c.lines)
            << c.text << " @" << c.width << "/" << c.max_lines;
    }
}

TEST(Text, EllipsizeEnd) {
    TextContext t(shared_fonts());
    struct Case {
        const char* text;
        float width;
        const char* out;
    };
    // 66 px holds all 11 characters and 48 holds 8, giving "Hello w…"; at 47 the seven-character
    // "Hello …" is trimmed to "Hello…". "héllo" at 18 px keeps two characters, because é counts as
    // one character and not two bytes.
    const Case cases[] = {
        {"Hello world", 66, "Hello world"},
        {"Hello world", 47, "Hello…"},
        {"Hello world", 48, "Hello w…"},
        {"Hello world", 6, "…"},
        {"Hello world", 0, "…"},
        {"Hello world", -5, "…"},
        {"héllo", 18, "hé…"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.ellipsize_end(MONO, c.text, c.width), c.out) << c.text << " @" << c.width;
    }
}

TEST(Text, EllipsizeMiddle) {
    TextContext t(shared_fonts());
    struct Case {
        float width;
        const char* out;
    };
    // Candidates in order: abc…ef (as wide as the text in a monospace font), ab…ef, ab…f, a…f,
    // a…, then … unmeasured.
    const Case cases[] = {{36, "abcdef"}, {35, "ab…ef"}, {30, "ab…ef"}, {29, "ab…f"},
                          {18, "a…f"},    {12, "a…"},    {11, "…"},     {-1, "…"}};
    for (const Case& c : cases) {
        EXPECT_EQ(t.ellipsize_middle(MONO, "abcdef", c.width), c.out) << c.width;
    }
    EXPECT_EQ(t.ellipsize_middle(MONO, "x", 1), "…");
    // Ten characters fit in 60 px, so nine are kept: five at the head and four at the tail.
    EXPECT_EQ(t.ellipsize_middle(MONO, "/home/user/games/file.z64", 60), "/home….z64");
}

TEST(Text, Fit) {
    TextContext t(shared_fonts());
    const std::vector<float> sizes = {12, 11, 10};
    // 8 characters: 57.6 px at 12, 52.8 at 11, 48 at 10.
    auto f = t.fit(MONO, "abcdefgh", 53, 1, sizes);
    EXPECT_EQ(f.size, 11.0f);
    EXPECT_EQ(f.lines, Lines{"abcdefgh"});
    // No size fits eight characters in 40 px, so the last size, 10, is used with its cut line;
    // "abcde…" is 36 px, where seven characters would take 42.
    f = t.fit(MONO, "abcdefgh", 40, 1, sizes);
    EXPECT_EQ(f.size, 10.0f);
    EXPECT_EQ(f.lines, Lines{"abcde…"});
    // With no sizes given, the style's own size, 10, is used.
    f = t.fit(MONO, "abc", 100, 1, {});
    EXPECT_EQ(f.size, 10.0f);
    EXPECT_EQ(f.lines, Lines{"abc"});
    // A text that ends with "…" never qualifies.
    f = t.fit(MONO, "wait…", 1000, 1, sizes);
    EXPECT_EQ(f.size, 10.0f);
    EXPECT_EQ(f.lines, Lines{"wait…"});
}

TEST(Text, GroupDigits) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "000 000"},
        {7, "000 007"},
        {1234, "001 234"},
        {999999, "999 999"},
        {1000000, "1 000 000"},
        {1234567, "1 234 567"},
        {18446744073709551615ull, "18 446 744 073 709 551 615"},
    };
    // Numbers of six digits or fewer are zero-padded, and longer ones are grouped from the right,
    // up to the largest uint64.
    for (auto [n, s] : cases) EXPECT_EQ(group_digits(n), s) << n;
}

// A zone one hour east of UTC (no daylight saving).
bool utc_plus_one(int64_t secs, std::tm& out) {
    const std::time_t t = std::time_t(secs + 3600);
    return gmtime_r(&t, &out) != nullptr;
}

TEST(Text, RelativeTimeLabel) {
    using namespace std::chrono;
    // Now: 2026-03-10 12:00 local (11:00 UTC).
    const sys_seconds now = sys_days(2026y / March / 10) + hours(11);
    // Converts a local wall-clock time to its instant by subtracting the zone's one hour.
    auto local = [](year_month_day d, int h, int m) {
        return sys_seconds(sys_days(d) + hours(h) + minutes(m) - hours(1));
    };
    struct Case {
        sys_seconds time;
        const char* label;
    };
    const Case cases[] = {
        {local(2026y / March / 10, 9, 5), "today 09:05"},
        {local(2026y / March / 10, 0, 0), "today 00:00"},
        {local(2026y / March / 9, 23, 59), "yesterday 23:59"},
        {local(2026y / March / 5, 14, 7), "Mar 5 14:07"},
        {local(2026y / December / 24, 18, 30), "Dec 24 18:30"}, // after today: short form
        {local(2024y / December / 31, 8, 0), "Dec 31 2024 08:00"},
        {local(1970y / January / 1, 1, 0), "Jan 1 1970 01:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(relative_time_label(c.time, now, utc_plus_one), c.label);
    // Across a year boundary, yesterday is still yesterday.
    const sys_seconds new_year = local(2026y / January / 1, 10, 0);
    // Day arithmetic finds December 31 as the day before January 1, even though both the year and
    // the month differ.
    EXPECT_EQ(relative_time_label(local(2025y / December / 31, 22, 15), new_year, utc_plus_one),
              "yesterday 22:15");
    // A time the calendar cannot hold still gets a label.
    EXPECT_EQ(relative_time_label(sys_seconds(seconds(INT64_MAX / 2)), now, system_local_time),
              "some time ago");
}

// Draws on an opaque background and checks every pixel against the glyph's coverage.
TEST(Text, DrawTextBlendsCoverage) {
    auto made = Canvas::create(40, 40, TextContext(shared_fonts()));
    ASSERT_TRUE(made.ok());
    Canvas& c = *made;
    const Rgb bg{244, 239, 227}, ink{200, 50, 42};
    c.clear(bg);
    const TextStyle s{24.0f, 0.0f, ink, 3, false};
    // x 5.3 rounds to column 5, and baseline 25.5 rounds half away from zero to row 26, which the
    // expected left and top below use.
    const float w = c.draw_text(5.3f, 25.5f, "g", s);
    // The drawn width follows the same pen path as measure, so the two are equal.
    EXPECT_EQ(w, c.text().measure(s, "g"));
    const Glyph& g = c.text().glyph(3, 24, U'g');
    const int left = 5 + g.xmin, top = 26 - g.ymin - int(g.height);
    int partial = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            uint32_t a = 0;
            if (x >= left && x < left + int(g.width) && y >= top && y < top + int(g.height))
                a = g.coverage[size_t(y - top) * g.width + size_t(x - left)];
            // The same integer blend as draw_text: full coverage takes the ink, and zero coverage
            // keeps the background.
            auto mix = [&](uint8_t old, uint8_t col) {
                return a == 255 ? col : uint8_t((old * (255 - a) + col * a) / 255);
            };
            const std::array<uint8_t, 4> want{mix(bg.r, ink.r), mix(bg.g, ink.g), mix(bg.b, ink.b),
                                              255};
            ASSERT_EQ(c.rgba_at(uint32_t(x), uint32_t(y)), want) << x << "," << y;
            partial += a > 0 && a < 255;
        }
    }
    // Makes sure the partial-coverage blend was exercised, and not only full and empty pixels.
    EXPECT_GT(partial, 0);
    // The figure of the blend rule: coverage 128 of (200, 50, 42) over (244, 239, 227).
    EXPECT_EQ((244 * 127 + 200 * 128) / 255, 221);
}

TEST(Text, DrawTextClipBaselineAndEmpty) {
    auto a = Canvas::create(60, 30, TextContext(shared_fonts()));
    auto b = Canvas::create(60, 30, TextContext(shared_fonts()));
    ASSERT_TRUE(a.ok() && b.ok());
    const TextStyle s{20.0f, 0.0f, Rgb{0, 0, 0}, 2, false};
    // Baselines 10.5 and 11 land on the same row (half away from zero).
    a->clear(Rgb{255, 255, 255});
    b->clear(Rgb{255, 255, 255});
    // 20.5 rounds half away from zero to 21, so both canvases draw on the same row and their
    // pixels match.
    a->draw_text(2, 20.5f, "Hg", s);
    b->draw_text(2, 21.0f, "Hg", s);
    EXPECT_EQ(a->to_rgba(), b->to_rgba());
    // Clipped: only pixels inside the clip change.
    b->clear(Rgb{255, 255, 255});
    // Only columns 10 to 17 may change, as the loop below checks: inside them b must match a, and
    // everywhere else must stay white.
    b->set_clip(ClipRect{10, -5, 8, 100});
    b->draw_text(2, 21.0f, "Hg", s);
    for (uint32_t y = 0; y < 30; ++y) {
        for (uint32_t x = 0; x < 60; ++x) {
            if (x >= 10 && x < 18) {
                ASSERT_EQ(b->rgba_at(x, y), a->rgba_at(x, y)) << x << "," << y;
            } else {
                ASSERT_EQ(b->rgba_at(x, y), (std::array<uint8_t, 4>{255, 255, 255, 255}));
            }
        }
    }
    // Empty text: nothing, width 0. Text far off the canvas: nothing, no crash.
    const std::vector<uint8_t> before = a->to_rgba();
    EXPECT_EQ(a->draw_text(5, 5, "", s), 0.0f);
    // Positions far off the canvas give empty clip ranges, so nothing is written.
    a->draw_text(-1e20f, 1e20f, "far away", s);
    a->draw_text(1e9f, -1e9f, "far away", s);
    EXPECT_EQ(a->to_rgba(), before);
}

TEST(Text, Paragraph) {
    auto c = Canvas::create(100, 100, TextContext(shared_fonts()));
    ASSERT_TRUE(c.ok());
    c->clear(Rgb{255, 255, 255});
    // At 42 px the text wraps to "one two" and "three", two lines of 1.45 × 10 = 14.5 px; with one
    // line allowed, a single cut line remains.
    EXPECT_FLOAT_EQ(c->draw_paragraph(0, 0, 42, "one two three", MONO, 1.45f, 0), 2 * 14.5f);
    EXPECT_FLOAT_EQ(c->draw_paragraph(0, 0, 42, "one two three", MONO, 1.45f, 1), 14.5f);
}

} // namespace
} // namespace orv
