/*
 * Tests the game screen's free functions and the drawing of `GameScreen`. A `Fixture` builds a
 * 640x474 gradient picture, eight slots of which 5, 6 and 8 are filled (8 with a problem), and a
 * `GameView` at a fixed clock told in UTC. Tests draw that view on canvases of chosen sizes and
 * check the placement rectangles, the save labels, the order and position of hit regions, colours
 * at probe pixels and whole frames against golden PNGs. Most tests build a fresh `GameScreen`, so
 * regions left by an earlier draw do not carry into the next case.
 */
#include "frontend/screens/game.h"

#include "frontend/desktop/pixels.h"
#include "tests/support/utc_clock.h"
#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orv {
namespace {

using testing::make_canvas;
using namespace std::chrono;

// A fixed clock and zone make the save labels repeatable: NOW minus three minutes is written
// "14:02".
constexpr auto utc = test::utc_local_time;
constexpr sys_seconds NOW = test::TEST_NOW;

// Red ramps with x and green with y, and blue alternates 0 and 160 over 40 px squares. Pixel (0,0)
// is black, which the probes rely on, and the last column has red 639*255/640 = 254.
std::vector<uint32_t> test_picture(uint32_t w, uint32_t h) {
    std::vector<uint32_t> p(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t r = x * 255 / w, g = y * 255 / h, b = ((x / 40 + y / 40) % 2) * 160;
            p[size_t(y) * w + x] = r << 16 | g << 8 | b;
        }
    }
    return p;
}

// Packs 15-bit thumbnail colours from the index read as rows of 256: x/8 in bits 0-4, y/6 in bits
// 5-9 and n*4 from bit 10. Slot 6 is saved 30 hours back and the others one hour back, so the
// labels mix a time of today with a month and day.
app::SlotInfo test_slot(uint8_t n, bool problem) {
    app::SlotInfo s;
    s.slot = n;
    for (size_t i = 0; i < s.thumbnail.size(); ++i) {
        const uint16_t x = uint16_t(i % 256), y = uint16_t(i / 256);
        s.thumbnail[i] = uint16_t((x / 8) | (y / 6) << 5 | (n * 4) << 10);
    }
    if (problem) s.problem = "corrupt state: bad magic";
    s.saved = NOW - hours(n == 6 ? 30 : 1);
    return s;
}

// The picture and slot vectors are members because the view only holds spans of them. A test that
// replaces `slots` must set `view.slots` again, as the bit-15 test does.
struct Fixture {
    std::vector<uint32_t> pixels = test_picture(640, 474);
    std::vector<std::optional<app::SlotInfo>> slots;
    GameView view;

    Fixture() {
        slots.resize(8);
        slots[4] = test_slot(5, false);
        slots[5] = test_slot(6, false);
        slots[7] = test_slot(8, true);
        view.pixels = pixels;
        view.width = 640;
        view.height = 474;
        view.title = "Cartridge Adventure";
        view.slots = slots;
        view.ff_label = "2×";
        view.fps = 59.94;
        view.slot = 6;
        view.saved_at = NOW - minutes(3);
        view.now = NOW;
        view.local_time = utc;
        view.frame_queue = true;
        view.tv_picture = true;
    }
};

// The returned rectangle carries a 56 px top offset. For 474 lines the height is halved to 237 and
// the width is 316, with n = min(1280/316, 700/237) = 2, giving 632x474 at x (1280-632)/2 = 324
// and y (700-474)/2 + 56 = 169. Fill at 240 lines scales by 700/240 to 933x700. On a 20x1 area the
// scale stops at 0.25, giving 80x60 at x -30.
TEST(GamePlacement, Table) {
    struct Case {
        float aw, ah;
        uint64_t height;
        uint8_t fit;
        std::optional<uint32_t> factor;
        RectF rect;
        std::string mode;
    };
    const Case cases[] = {
        // 640x474 on 1280x800: 237 lines, 316 wide, n = min(4, 2).
        {1280, 700, 474, 0, std::nullopt, {324, 169, 632, 474}, "2× integer"},
        {1280, 700, 474, 0, 1u, {482, 287, 316, 237}, "1× integer"},
        {1280, 700, 474, 0, 9u, {324, 169, 632, 474}, "2× integer"},
        // 300 lines are not halved, 301 are.
        {1280, 700, 300, 0, std::nullopt, {240, 106, 800, 600}, "2× integer"},
        {1280, 700, 301, 0, std::nullopt, {240, 106, 800, 600}, "4× integer"}, // 150 lines
        // A tiny window: the natural size, centred, cut by the area.
        {100, 50, 240, 0, std::nullopt, {-110, -39, 320, 240}, "1× integer"},
        // Fill: the largest scale, never below a quarter.
        {1280, 700, 240, 1, std::nullopt, {173, 56, 933, 700}, "fill"},
        {20, 1, 240, 1, std::nullopt, {-30, 26, 80, 60}, "fill"},
        // An empty picture counts as one line.
        {1280, 700, 0, 0, std::nullopt, {173, 56, 933, 700}, "700× integer"},
    };
    // `PictureSize{c.factor}` gives the upper limit. A factor of 9 still yields 2×, because the
    // area allows no more.
    for (const Case& c : cases) {
        const Placement p = place_picture(c.aw, c.ah, c.height, c.fit, PictureSize{c.factor});
        EXPECT_EQ(p.rect, c.rect) << c.aw << "x" << c.ah << " " << c.height << " fit " << int(c.fit)
                                  << ": " << p.rect.x << "," << p.rect.y << "," << p.rect.w << ","
                                  << p.rect.h;
        EXPECT_EQ(p.mode, c.mode);
    }
}

// Only times on NOW's own day get hours and minutes. A save 365 days back shows just a month and
// day, the same text as a save today would get, because no year is written.
TEST(GameScreen, SaveTimeLabel) {
    EXPECT_EQ(save_time_label(NOW - minutes(3), NOW, utc), "14:02");
    EXPECT_EQ(save_time_label(NOW - hours(14) - minutes(5), NOW, utc), "00:00");
    EXPECT_EQ(save_time_label(NOW - hours(15), NOW, utc), "Dec 13");
    EXPECT_EQ(save_time_label(NOW - days(11), NOW, utc), "Dec 3");
    EXPECT_EQ(save_time_label(NOW - days(365), NOW, utc), "Dec 14");
}

// A failed write outranks both a time and "not kept", and "not kept" outranks a time. Only when
// none of the three applies is there no line.
TEST(GameScreen, SaveLineNeverClaimsAnOldTimeAfterAFailure) {
    struct Case {
        std::optional<sys_seconds> saved_at;
        bool failed;
        std::optional<std::string> line;
        bool not_kept = false;
    } cases[] = {
        {std::nullopt, false, std::nullopt},
        {NOW - minutes(3), false, "save written 14:02"},
        {NOW - minutes(3), true, "save not written"},
        {std::nullopt, true, "save not written"},
        {NOW - minutes(3), false, "save not kept", true},
        {std::nullopt, false, "save not kept", true},
        {NOW - minutes(3), true, "save not written", true},
    };
    for (const Case& c : cases) {
        GameView v;
        v.saved_at = c.saved_at;
        v.save_failed = c.failed;
        v.save_not_kept = c.not_kept;
        v.now = NOW;
        v.local_time = utc;
        EXPECT_EQ(save_line(v), c.line);
    }
}

// Reduces the regions to (id, data) pairs in drawing order, so whole sequences can be compared.
std::vector<std::pair<HitId, uint8_t>> ids(const GameScreen& s) {
    std::vector<std::pair<HitId, uint8_t>> out;
    for (const HitRegion& r : s.regions) out.emplace_back(r.id, r.data);
    return out;
}

// The pause list fixes the order: the library button, five menu items, the thumbnails of slots 5
// to 8, the screen and frame-queue and picture toggles, then Quit as item 9. The heights 800 and
// 720 must give the same order. The round trip then checks that the centre of each region hits a
// region with the same id and data, even though `hit` prefers later regions.
TEST(GameScreen, RegionOrderAndClickRoundTrip) {
    using enum HitId;
    struct Case {
        Overlay overlay;
        uint32_t height;
        std::vector<std::pair<HitId, uint8_t>> order;
    };
    const std::vector<std::pair<HitId, uint8_t>> pause = {
        {LibraryButton, 0},    {MenuItem, 0},         {MenuItem, 1},      {MenuItem, 2},
        {MenuItem, 3},         {MenuItem, 4},         {SlotThumbnail, 5}, {SlotThumbnail, 6},
        {SlotThumbnail, 7},    {SlotThumbnail, 8},    {ScreenToggle, 0},  {ScreenToggle, 1},
        {FrameQueueToggle, 1}, {FrameQueueToggle, 0}, {PictureToggle, 1}, {PictureToggle, 0},
        {MenuItem, 9}};
    const Case cases[] = {
        {Overlay::None,
         800,
         {{LibraryButton, 0}, {FullScreenButton, 0}, {PauseButton, 0}, {SaveStateButton, 0}}},
        {Overlay::ResumePrompt, 800, {{LibraryButton, 0}, {ResumeButton, 0}, {StartOverButton, 0}}},
        {Overlay::PauseMenu, 800, pause},
        {Overlay::PauseMenu, 720, pause},
    };
    Fixture f;
    for (const Case& c : cases) {
        Canvas canvas = make_canvas(1280, c.height);
        GameScreen screen;
        EXPECT_EQ(screen.hit(30, 30), nullptr); // nothing before the first draw
        screen.overlay = c.overlay;
        screen.draw(canvas, f.view);
        EXPECT_EQ(ids(screen), c.order) << int(c.overlay) << " at " << c.height;
        for (const HitRegion& r : screen.regions) {
            const HitRegion* h = screen.hit(r.x + r.w / 2, r.y + r.h / 2);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->id, r.id);
            EXPECT_EQ(h->data, r.data);
        }
    }
}

// The panel is 400 px wide from the right edge and its content starts 26 px in, so X is 906. Load
// State takes the right 171 px of the 350 px row. Thumbnails are 81 px squares 8 px apart, and the
// hint bar is 44 px tall.
TEST(GameScreen, TopBarAndMenuRegionsAtTheirPlaces) {
    Fixture f;
    Canvas canvas = make_canvas(1280, 800);
    GameScreen screen;
    screen.draw(canvas, f.view);
    EXPECT_EQ(screen.picture_rect, (RectF{324, 169, 632, 474}));
    const HitRegion& fs = screen.regions[1];
    EXPECT_EQ((RectF{fs.x, fs.y, fs.w, fs.h}), (RectF{1212, 5.5f, 44, 44}));
    const HitRegion& pause = screen.regions[2];
    EXPECT_EQ((RectF{pause.x, pause.y, pause.w, pause.h}), (RectF{1152, 5.5f, 44, 44}));

    screen.overlay = Overlay::PauseMenu;
    screen.draw(canvas, f.view);
    // The picture is squeezed left of the panel.
    EXPECT_EQ(screen.picture_rect.x + screen.picture_rect.w <= 880, true);
    const float X = 1280 - 400 + 26;
    const HitRegion& resume = screen.regions[1];
    EXPECT_EQ((RectF{resume.x, resume.y, resume.w, resume.h}), (RectF{X, 141, 350, 52}));
    const HitRegion& load = screen.regions[3];
    EXPECT_EQ((RectF{load.x, load.y, load.w, load.h}), (RectF{X + 179, 209, 171, 44}));
    const HitRegion& thumb = screen.regions[7]; // slot 6, the second of 5 to 8
    EXPECT_EQ((RectF{thumb.x, thumb.y, thumb.w, thumb.h}), (RectF{X + 89, 343, 81, 81}));
    // Roomy: "Quit to library" sits 46 px above the hint bar.
    const HitRegion& quit = screen.regions.back();
    EXPECT_EQ(quit.y + 22, 800 - 44 - 46);

    // At 720 px the compact layout moves Resume from y 141 up to 133 and keeps at least 22 px
    // under Quit.
    Canvas compact = make_canvas(1280, 720);
    screen.draw(compact, f.view);
    EXPECT_EQ(screen.regions[1].y, 125 + 8);
    EXPECT_GE(720 - 44 - (screen.regions.back().y + 22), 22);
}

// Every region must lie inside the 700 px width and above the 44 px hint bar, and every region
// except the library button must lie below the 56 px top bar. At heights 60 and 1 those bounds
// cannot both hold, so such regions must be left out.
TEST(GameScreen, ShortWindowKeepsRegionsWhereTheyAreSeen) {
    Fixture f;
    for (uint32_t h : {600u, 400u, 120u, 60u, 1u}) {
        Canvas canvas = make_canvas(700, h);
        GameScreen screen;
        screen.overlay = Overlay::PauseMenu;
        screen.draw(canvas, f.view);
        for (const HitRegion& r : screen.regions) {
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.y + r.h, std::max(float(h) - 44, 0.0f) + 0.01f) << int(r.id) << " at " << h;
            EXPECT_GE(r.x, 0);
            EXPECT_LE(r.x + r.w, 700);
            if (r.id != HitId::LibraryButton) {
                EXPECT_GE(r.y, 56);
            }
        }
        // What falls under the hint bar takes no click.
        const HitRegion* under = screen.hit(700 - 400 + 40, float(h) - 20);
        EXPECT_EQ(under, nullptr) << h;
    }
}

// Row 55 is the last row of the 56 px top bar, where its rule is drawn. The bottom-right probe
// reads the picture's last source pixel, whose red is 254.
TEST(GameScreen, PixelProbes) {
    Fixture f;
    Canvas canvas = make_canvas(1280, 800);
    GameScreen screen;
    screen.draw(canvas, f.view);
    // Background, the top bar's rule, the picture's top-left source pixel (black).
    EXPECT_EQ(canvas.rgba_at(5, 100), (std::array<uint8_t, 4>{0x14, 0x14, 0x14, 255}));
    EXPECT_EQ(canvas.rgba_at(640, 55), (std::array<uint8_t, 4>{0x3A, 0x37, 0x33, 255}));
    EXPECT_EQ(canvas.rgba_at(324, 169), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    const auto bright = canvas.rgba_at(324 + 631, 169 + 473);
    EXPECT_GT(bright[0], 240);

    screen.overlay = Overlay::PauseMenu;
    screen.draw(canvas, f.view);
    // The darkened picture: 38 % of its colour is left.
    const RectF r = screen.picture_rect;
    const auto dark = canvas.rgba_at(uint32_t(r.x + r.w - 1), uint32_t(r.y + r.h - 1));
    EXPECT_NEAR(dark[0], 0.38 * 255, 4);
    // The panel, its bright left edge and the filled Resume bar.
    EXPECT_EQ(canvas.rgba_at(1279, 700), (std::array<uint8_t, 4>{0x1C, 0x1B, 0x19, 255}));
    EXPECT_EQ(canvas.rgba_at(881, 300), (std::array<uint8_t, 4>{0xED, 0xE6, 0xD6, 255}));
    EXPECT_EQ(canvas.rgba_at(910, 145), (std::array<uint8_t, 4>{0xED, 0xE6, 0xD6, 255}));
    // The logo's first pixel-font square: "O" has no corner pixel, its second column is inked.
    EXPECT_EQ(canvas.rgba_at(906, 84), (std::array<uint8_t, 4>{0x14 + 8, 0x1B, 0x19, 255}))
        << "corner";
}

// 0x801F sets bit 15 with all five low bits. The expected pure red shows that the thumbnail
// conversion takes red from bits 0-4 and lets bit 15 alter nothing. `regions[6]` is the first
// thumbnail, which the assert confirms is slot 5.
TEST(GameScreen, ThumbnailWithBitFifteenKeepsItsColour) {
    Fixture f;
    app::SlotInfo s = test_slot(5, false);
    std::fill(s.thumbnail.begin(), s.thumbnail.end(), uint16_t(0x8000 | 0x001F)); // red
    f.slots[4] = s;
    f.view.slots = f.slots;
    Canvas canvas = make_canvas(1280, 800);
    GameScreen screen;
    screen.overlay = Overlay::PauseMenu;
    screen.draw(canvas, f.view);
    const HitRegion& thumb = screen.regions[6];
    ASSERT_EQ(thumb.data, 5);
    EXPECT_EQ(canvas.rgba_at(uint32_t(thumb.x + 40), uint32_t(thumb.y + 30)),
              (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

// A 320x240 picture never drops below 1× in the integer fit, so in a 160 px tall window its
// rectangle starts above the 56 px top bar. Row 54 in the top bar and row 159 in the hint bar
// (160-44 = 116 and below) must stay free of white, while the centre shows the picture.
TEST(GameScreen, PictureBlitStaysInsideThePictureArea) {
    // A tall picture in a tiny window would reach over both bars.
    Fixture f;
    std::vector<uint32_t> white(320 * 240, 0xFFFFFF);
    f.view.pixels = white;
    f.view.width = 320;
    f.view.height = 240;
    Canvas canvas = make_canvas(200, 160);
    GameScreen screen;
    screen.draw(canvas, f.view);
    EXPECT_LT(screen.picture_rect.y, 56);
    for (uint32_t x = 0; x < 200; x += 7) {
        EXPECT_NE(canvas.rgba_at(x, 54)[0], 255) << x;
        EXPECT_NE(canvas.rgba_at(x, 159)[0], 255) << x;
    }
    EXPECT_EQ(canvas.rgba_at(100, 80)[0], 255);

    // The blit itself writes only inside the clip.
    Canvas c = make_canvas(40, 40);
    c.clear(Rgb{});
    // The clip covers columns and rows 10 to 14, so (9,12) and (12,15) lie just outside it.
    c.set_clip(ClipRect{10, 10, 5, 5});
    blit_picture(c, white, 320, 240, RectF{0, 0, 40, 40});
    EXPECT_EQ(c.rgba_at(12, 12)[0], 255);
    EXPECT_EQ(c.rgba_at(9, 12)[0], 0);
    EXPECT_EQ(c.rgba_at(12, 15)[0], 0);
}

TEST(GameScreen, BlitPictureMapsNearestSource) {
    // 2x1 picture into 5 columns: columns 0..2 from source 0 (2*j/5 < 1), 3..4 from source 1.
    const std::vector<uint32_t> two = {0x0000FF, 0xFF0000};
    Canvas c = make_canvas(8, 3);
    c.clear(Rgb{});
    // The probes show that an x of 1.9 starts at column 1. Column 1 is blue, columns 4 and 5 are
    // red, and row 2 lies below the 2 px height.
    blit_picture(c, two, 2, 1, RectF{1.9f, 0, 5, 2});
    const uint8_t want[] = {0, 0, 0, 0, 255, 255, 0, 0}; // red channel per column
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(c.rgba_at(x, 1)[0], want[x]) << x;
    EXPECT_EQ(c.rgba_at(1, 0)[2], 255);
    EXPECT_EQ(c.rgba_at(1, 2)[2], 0);
}

struct GoldenCase {
    const char* name;
    uint32_t height;
    Overlay overlay;
    uint8_t focus;
};

class GameGolden : public ::testing::TestWithParam<GoldenCase> {};

// The `resume` vector is declared outside the `if` so that the view's span still points at live
// pixels during the draw. Each case changes one part of the view: a 256x192 picture for the
// prompt, no notice for the pause menu, fast-forward for the plain screen. The frame then goes to
// the testdata PNG named after the case, with 0.005 tolerance.
TEST_P(GameGolden, MatchesGolden) {
    const GoldenCase& g = GetParam();
    Fixture f;
    std::vector<uint32_t> resume;
    if (g.overlay == Overlay::ResumePrompt) {
        resume = test_picture(256, 192);
        f.view.pixels = resume;
        f.view.width = 256;
        f.view.height = 192;
    }
    if (g.overlay == Overlay::PauseMenu) f.view.notice = std::nullopt;
    if (g.overlay == Overlay::None) f.view.fast_forward = true;
    Canvas canvas = make_canvas(1280, g.height);
    GameScreen screen;
    screen.overlay = g.overlay;
    screen.focus = g.focus;
    screen.draw(canvas, f.view);
    testing::expect_golden(canvas,
                           std::filesystem::path(__FILE__).parent_path() / "testdata" /
                               (std::string(g.name) + ".png"),
                           0.005);
}

// The lambda turns each case name into both the test-name suffix and the golden file's stem.
INSTANTIATE_TEST_SUITE_P(
    Screens, GameGolden,
    ::testing::Values(GoldenCase{"game_plain", 800, Overlay::None, 0},
                      GoldenCase{"game_pause_roomy", 800, Overlay::PauseMenu, MENU_LOAD_STATE},
                      GoldenCase{"game_pause_compact", 720, Overlay::PauseMenu, MENU_SCREEN},
                      GoldenCase{"game_resume", 800, Overlay::ResumePrompt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orv
