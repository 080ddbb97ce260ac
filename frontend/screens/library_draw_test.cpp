/*
 * Checks the library screen's layout arithmetic, text labels, recorded hit regions, cache
 * counters, scroll-into-view behaviour and drawn pixels, including comparisons against stored
 * golden images. The helpers build a fixed ten-game library with three generated title pictures
 * and one played entry. They also build a LibraryScreen whose clock, time conversion and slot
 * lister are pinned, so drawing never depends on the real time or on save files. Each test draws
 * onto a canvas from make_canvas, then reads back the rectangles, counters and scroll values the
 * screen stored during draw, or samples pixels directly.
 */
#include "frontend/desktop/pixels.h"
#include "frontend/screens/library.h"
#include "frontend/screens/library_test_entry.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ctime>

namespace orv {
namespace {

using namespace std::chrono;
using Path = std::filesystem::path;
using testing::make_canvas;

// Golden images are found beside this source file through __FILE__, so the tests do not depend on
// the working directory.
const std::filesystem::path GOLDENS = std::filesystem::path(__FILE__).parent_path() / "testdata";

// 2026-12-14 14:05:00 UTC.
constexpr sys_seconds NOW{seconds{1797257100}};

// Given to the screen as its local-time function, so drawn times are computed in UTC and do not
// vary with the machine's time zone. It returns false when gmtime_r cannot convert t.
bool utc(int64_t t, std::tm& out) {
    const std::time_t v = std::time_t(t);
    return gmtime_r(&v, &out) != nullptr;
}

// Fills a w×h RGB buffer, three bytes per pixel in row-major order. Red ramps left to right, green
// ramps top to bottom, and blue alternates between hue and hue+60 in 32-pixel checker squares. For
// example, at (40, 10) in a 256-wide picture, red is 40*255/256 = 39 and the checker term is
// (1+0)%2 = 1, so blue is hue+60, wrapping as uint8_t past 255.
TitlePicture title_picture(uint64_t w, uint64_t h, uint8_t hue, uint64_t serial) {
    TitlePicture p;
    p.width = w;
    p.height = h;
    p.serial = serial;
    p.pixels.resize(w * h * 3);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* px = &p.pixels[(y * w + x) * 3];
            px[0] = uint8_t(x * 255 / w);
            px[1] = uint8_t(y * 255 / h);
            px[2] = uint8_t(hue + ((x / 32 + y / 32) % 2) * 60);
        }
    }
    return p;
}

using test::library_entry;

// The first entry is also most_recent, so it fills the console slot and the other nine form the
// grid. Entry 3 carries a save type, a 13107200-byte ROM length and 3725 played seconds in the
// index. Entries 0, 3 and 5 get pictures of two different sizes, each with its own serial.
Library populated() {
    Library lib;
    lib.folders = {"/home/p/Games", "/mnt/roms"};
    lib.entries = {
        library_entry("harbor.z64", "Harbor Lights", "NHLE", "Night Edition"),
        library_entry("alpine.z64", "Alpine Relay Championship", "NARE"),
        library_entry("brick.z64", "Brick Garden", "NBGE", "Deluxe"),
        library_entry("comet.z64", "Comet Courier", "NCCE"),
        library_entry("dune.z64", "Dune Drifters", "NDDE"),
        library_entry("echo.z64", "Echo Valley Extraordinarily", "NEVE", "Part Two"),
        library_entry("fjord.z64", "Fjord", "NFJE"),
        library_entry("glass.z64", "Glass Orchard", "NGOE"),
        library_entry("hollow.z64", "Hollow Tides", "NHTE"),
        library_entry("ivory.z64", "Ivory Keys", "NIKE"),
    };
    lib.entries[3].save = "sram32k";
    lib.entries[3].rom_len = 13107200;
    lib.most_recent = lib.entries[0].path;
    lib.pictures.emplace(lib.entries[0].path.native(), title_picture(256, 192, 40, 1));
    lib.pictures.emplace(lib.entries[3].path.native(), title_picture(320, 240, 120, 2));
    lib.pictures.emplace(lib.entries[5].path.native(), title_picture(256, 192, 200, 3));
    IndexEntry played;
    played.path = lib.entries[3].path.native();
    played.played_secs = 3725;
    lib.index.push_back(played);
    return lib;
}

// Pins the clock to NOW, converts times with utc, and answers every slot lookup with all slots
// empty, so no save file is read. For a non-empty library it marks the initial selection as made,
// which leaves choosing the selection to each test.
LibraryScreen screen_for(const Library& lib) {
    LibraryScreen s;
    s.clock_now = NOW;
    s.local_time = utc;
    s.slot_lister = [](const Path&) {
        return std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT>{};
    };
    if (!lib.entries.empty()) s.initial_selection_done = true;
    return s;
}

// Each row gives a window size and a count of visible entries, then the expected layout. Four
// 156-px cards in 1280 px split 32 spare pixels over three gaps, giving a pitch of 156 + 32/3. At
// 2000 px, eight cards split 128 over seven gaps. Each extra row adds 154 px, so 7 entries take
// 368 and 10 take 522. 40 entries overflow: the 1754-px content minus the panel height becomes
// scroll_max.
TEST(LibraryLayoutTest, Table) {
    struct Case {
        float w, h;
        size_t visible;
        uint64_t columns;
        float pitch, grid_x, list_h, scroll_max, right_x, tv_top;
        bool tight;
    };
    const Case cases[] = {
        // Two rows of cards shrink the panel to its content.
        {1280, 800, 7, 4, 156 + 32.0f / 3, 72, 368, 0, 804, 82, false},
        {1280, 800, 10, 4, 156 + 32.0f / 3, 72, 522, 0, 804, 82, false},
        {1280, 800, 40, 4, 156 + 32.0f / 3, 72, 648, 1754 - 648, 804, 82, false},
        {700, 800, 10, 1, 156, 72, 648, 1754 - 648, 276, 82, false},
        {1280, 719, 40, 4, 156 + 32.0f / 3, 72, 567, 1754 - 567, 804, 68, false},
        {1280, 683, 40, 4, 156 + 32.0f / 3, 72, 531, 1754 - 531, 804, 68, true},
        {2000, 900, 10, 8, 156 + 128.0f / 7, 72, 368, 0, 1524, 82, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} with {}", c.w, c.h, c.visible));
        // false says the library has entries; the empty-library case below passes true.
        const LibraryLayout L = library_layout(c.w, c.h, false, c.visible);
        EXPECT_EQ(L.columns, c.columns);
        EXPECT_NEAR(L.pitch, c.pitch, 1e-3);
        EXPECT_NEAR(L.grid_x, c.grid_x, 1e-3);
        EXPECT_EQ(L.list_h, c.list_h);
        EXPECT_EQ(L.scroll_max, c.scroll_max);
        EXPECT_EQ(L.right_x, c.right_x);
        EXPECT_EQ(L.tv_top, c.tv_top);
        EXPECT_EQ(L.tight, c.tight);
    }
    // An empty list holds three rows of placeholders; a query matching nothing one row.
    EXPECT_EQ(library_layout(1280, 800, true, 0).cards, 12u);
    // With entries but none visible, one row remains. Its panel height 214 is 368 − 154, one
    // row-pitch less than the two-row case in the table.
    EXPECT_EQ(library_layout(1280, 800, false, 0).rows, 1u);
    EXPECT_EQ(library_layout(1280, 800, false, 0).list_h, 214.0f);
}

// Sizes never show 0 KB, and anything below 1048576 bytes stays in KB, so 1048575 reads 1024 KB.
// Exact megabytes use MB, and 13107200 is 12.5 × 1048576. Play time shows hours only from one hour
// on, while played_label shows hours and minutes: 3725 s is 1 h 2 min 5 s and reads 1:02.
TEST(LibraryTexts, Labels) {
    const std::pair<uint64_t, std::string> sizes[] = {{0, "1 KB"},
                                                      {4000, "4 KB"},
                                                      {8388608, "8 MB"},
                                                      {13107200, "12.5 MB"},
                                                      {1048575, "1024 KB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(rom_size_label(bytes), text);
    EXPECT_EQ(play_time_label(59), "0:59");
    EXPECT_EQ(play_time_label(3600), "1:00:00");
    EXPECT_EQ(played_label(3725), "1:02");
    EXPECT_EQ(played_label(0), "not yet");
    EXPECT_EQ(save_type_label("flash1m"), "1 Mbit FlashRAM");
    EXPECT_EQ(save_type_label("Eeprom4k"), "no save");
    EXPECT_EQ(save_type_label(""), "no save");
    // A trailing slash is dropped before the last component is taken, but the root stays "/". The
    // list summary names the first folder and counts the rest.
    EXPECT_EQ(folder_label("/home/p/Games/"), "Games/");
    EXPECT_EQ(folder_label("/"), "/");
    EXPECT_EQ(list_summary({}), "");
    EXPECT_EQ(list_summary({"/a/Games", "/b/Roms"}), "Games/ +1");

    // The caption joins the game count (singular for one), the folder summary and a scanning flag
    // with " · ", omitting parts that do not apply.
    Library lib;
    EXPECT_EQ(library_caption(lib), "0 games");
    lib.entries.resize(1);
    lib.folders = {"/a/Games", "/b/Roms"};
    EXPECT_EQ(library_caption(lib), "1 game · Games/ +1");
    lib.entries.resize(2);
    lib.scanning = true;
    EXPECT_EQ(library_caption(lib), "2 games · Games/ +1 · scanning");

    EXPECT_EQ(label_colours(""), (std::array<Rgb, 2>{rgb_hex(0x7A1F1F), rgb_hex(0xF6E7C8)}));
}

TEST(LibraryDraw, RegionsAndRectanglesAt1280x800) {
    Library lib = populated();
    LibraryScreen s = screen_for(lib);
    // The slot lister reports every slot empty, so looking up entry 3's newest state finds nothing
    // and no resume button is laid out.
    s.select_path(lib.entries[3].path, Instant{});
    s.newest_state_slot(lib.entries[3].path);
    Canvas c = make_canvas(1280, 800);
    s.draw(c, lib);
    EXPECT_EQ(s.columns, 4u);
    EXPECT_EQ(s.page_rows, 3u);
    EXPECT_EQ(s.scroll_max, 0.0f);
    // The find field ends at 1014 + 226 = 1240, 40 px from the right edge, matching the list's 40
    // px left margin.
    EXPECT_EQ(s.find_rect, (LibraryRect{1014, 10, 226, 36}));
    EXPECT_EQ(s.list_rect, (LibraryRect{40, 82, 720, 522}));
    EXPECT_FALSE(s.dirty);
    ASSERT_TRUE(s.play_rect);
    EXPECT_EQ(s.play_rect->x, 804);
    EXPECT_FALSE(s.resume_rect) << "no state";
    // The console game and 9 cards in three rows.
    ASSERT_EQ(s.row_regions.size(), 10u);
    // The console game takes grid position 0, so region k sits in row k/4 and column k%4. Rows
    // step by 154 px from y 135, giving 289 for region 5 (row 1, column 1) and 443 for region 9
    // (row 2, column 1).
    EXPECT_EQ(s.row_regions[0].path, lib.entries[0].path);
    EXPECT_EQ(s.row_regions[0].rect, (LibraryRect{72, 135, 156, 108}));
    EXPECT_NEAR(s.row_regions[5].rect.x, 72 + 156 + 32.0f / 3, 1e-3);
    EXPECT_EQ(s.row_regions[5].rect.y, 289);
    EXPECT_EQ(s.row_regions[9].rect.y, 443);
    EXPECT_EQ(s.row_regions[9].path, lib.entries[9].path);
    // Paper around, the panel body, a label of the palette.
    EXPECT_EQ(c.rgba_at(5, 400), (std::array<uint8_t, 4>{0xF4, 0xEF, 0xE3, 255}));
    EXPECT_EQ(c.rgba_at(45, 300), (std::array<uint8_t, 4>{0x26, 0x24, 0x20, 255}));
}

// Forty entries at 1280×800 show four rows of four, which covers entries 0 to 15. Pictures exist
// for 0, 3 and 5 and for every entry from 6, so 3 + 10 = 13 covers are scaled on the first draw.
// Redrawing unchanged input must not add any.
TEST(LibraryDraw, CachesAreRebuiltOnlyWhenTheirInputsChange) {
    Library lib = populated();
    for (int i = 0; i < 30; ++i)
        lib.entries.push_back(library_entry(fmt::format("more{:02}.z64", i), "More", "NMRE"));
    for (size_t i = 6; i < lib.entries.size(); ++i)
        lib.pictures[lib.entries[i].path.native()] = title_picture(64, 48, uint8_t(i), 100 + i);
    LibraryScreen s = screen_for(lib);
    Canvas c = make_canvas(1280, 800);
    s.draw(c, lib);
    EXPECT_EQ(s.counters.backdrops, 1u);
    EXPECT_EQ(s.counters.covers, 13u) << "the pictures of the four visible rows only";
    for (int i = 0; i < 10; ++i) s.draw(c, lib);
    EXPECT_EQ(s.counters.backdrops, 1u);
    EXPECT_EQ(s.counters.covers, 13u);

    // Scrolling to the end scales each newly seen picture once.
    s.scroll = s.scroll_target = s.scroll_max;
    s.draw(c, lib);
    s.draw(c, lib);
    const uint64_t seen = s.counters.covers;
    EXPECT_GT(seen, 13u);
    s.scroll = s.scroll_target = 0;
    s.draw(c, lib);
    EXPECT_EQ(s.counters.covers, seen) << "strips stay cached";

    // A new picture of a shown game replaces its strip; a new size rebuilds the backdrop.
    lib.pictures[lib.entries[0].path.native()] = title_picture(256, 192, 9, 999);
    s.draw(c, lib);
    EXPECT_EQ(s.counters.covers, seen + 1);
    ASSERT_TRUE(c.resize(1100, 700).ok());
    s.draw(c, lib);
    EXPECT_EQ(s.counters.backdrops, 2u);
}

// In scroll coordinates, row r's cards start at 53 + 154·r, so row 9 starts at 1439, row 3 at 515
// and row 7 at 1131. The panel is 648 px high.
TEST(LibraryDraw, SelectingScrollsTheCardIntoView) {
    Library lib = populated();
    for (int i = 0; i < 30; ++i)
        lib.entries.push_back(library_entry(fmt::format("more{:02}.z64", i), "More", "NMRE"));
    LibraryScreen s = screen_for(lib);
    Canvas c = make_canvas(1280, 800);
    s.draw(c, lib);
    s.select_path(lib.entries.back().path, Instant{}); // card 39, row 9: top 1439
    s.draw(c, lib);
    // A card below the view is brought up until its top sits 136 px above the panel's bottom edge:
    // 1439 + 136 − 648 = 927.
    EXPECT_EQ(s.scroll_target, 1439.0f + 136 - 648);
    s.select_path(lib.entries[12].path, Instant{}); // card 13, row 3: top 515
    s.draw(c, lib);
    // A card above the view is brought down until its top sits 22 px below the panel's top: 515 −
    // 22 = 493.
    EXPECT_EQ(s.scroll_target, 493.0f) << "22 px below the panel's top edge";
    // Resetting the target first places row 7 below the view again, so it aligns to the bottom
    // edge: 1131 + 136 − 648 = 619.
    s.scroll_target = 0;
    s.select_path(lib.entries[30].path, Instant{}); // card 30, row 7: top 1131
    s.draw(c, lib);
    EXPECT_EQ(s.scroll_target, 1131.0f + 136 - 648) << "136 px above its bottom edge";
}

// The empty library shows the pixel mark twice: on the cartridge label in the mark's own colours
// (ink, cream, red, grey) and at three times its size in the television, only its ink (in cream)
// and its red. A role given the wrong palette entry changes too few pixels for the goldens.
TEST(LibraryDraw, EmptyLibraryPixelMarkColours) {
    Library lib;
    LibraryScreen s = screen_for(lib);
    Canvas c = make_canvas(1280, 800);
    s.draw(c, lib);
    // The empty-library layout gives the television position that the screen itself drew with.
    const LibraryLayout L = library_layout(1280, 800, true, 0);
    const std::array<uint8_t, 256>& grid = pixel_mark_grid_table();
    auto rgb = [&](int32_t x, int32_t y) {
        const auto p = c.rgba_at(uint32_t(x), uint32_t(y));
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };

    const std::array<int, 5> on_tv = {-1, 0, -1, 3, -1}; // by role; -1: the area's #181818
    // The television mark starts 128 px right of right_x and 116 px below tv_top. Each grid cell
    // is drawn as a 3×3 block, and the +1 samples the centre pixel of each block; for example cell
    // 17 is read at (tx+4, ty+4).
    const int32_t tx = int32_t(L.right_x + 24) + 104, ty = int32_t(L.tv_top + 72) + 44;
    for (size_t i = 0; i < 256; ++i) {
        const int entry = on_tv[grid[i]];
        const uint32_t want = PIXEL_MARK_PALETTE[entry < 0 ? 2 : size_t(entry)];
        const int32_t x = tx + int32_t(i % 16) * 3 + 1, y = ty + int32_t(i / 16) * 3 + 1;
        EXPECT_EQ(rgb(x, y), want) << "television mark, role " << int(grid[i]) << " at " << i;
    }

    // The label mark's left edge follows the measured word beside it: look along its row.
    const std::array<uint32_t, 5> on_label = {0, 0x181818, 0xF0E8D8, 0xD03828, 0xB8B0A0};
    const int32_t ly = int32_t(L.tv_top + 20);
    bool found = false;
    // The label mark is drawn at 1× scale, so each of the 256 cells is one pixel. The search
    // slides along the row and stops at the first x where every non-zero cell matches.
    for (int32_t lx = int32_t(L.right_x) + 92; lx < int32_t(L.right_x) + 221 && !found; ++lx) {
        found = true;
        for (size_t i = 0; i < 256 && found; ++i) {
            if (grid[i] == 0) continue;
            found = rgb(lx + int32_t(i % 16), ly + int32_t(i / 16)) == on_label[grid[i]];
        }
    }
    EXPECT_TRUE(found) << "no mark in its own colours on the cartridge label";
}

void golden(const char* name, Canvas& c) {
    // 0.005 is the tolerance handed to expect_golden for each comparison.
    testing::expect_golden(c, GOLDENS / name, 0.005);
}

// Four scenes are drawn. The first is the populated library with a found state saved 20 minutes
// before NOW and a fully hovered card. The second is an empty library. The third has two entries
// with problems, one selected with a long message. The fourth is a focused search for "co" during
// a scan in a smaller 1000×680 window.
TEST(LibraryDraw, Goldens) {
    {
        Library lib = populated();
        LibraryScreen s = screen_for(lib);
        s.select_path(lib.entries[3].path, Instant{});
        s.newest_state.tag = NewestState::Found;
        s.newest_state.path = lib.entries[3].path;
        s.newest_state.fields_run = 1234567;
        s.newest_state.play_seconds = 3725;
        s.newest_state.saved = NOW - minutes(20);
        s.hover[lib.entries[2].path.native()] = 1.0f;
        Canvas c = make_canvas(1280, 800);
        s.draw(c, lib);
        golden("library_populated.png", c);
    }
    {
        Library lib;
        LibraryScreen s = screen_for(lib);
        Canvas c = make_canvas(1280, 800);
        s.draw(c, lib);
        golden("library_empty.png", c);
    }
    {
        Library lib = populated();
        lib.entries[4].problem = "loading /games/dune.z64: not a cartridge image (the first word "
                                 "is 0x12345678)";
        lib.entries[7].problem = "unreadable";
        LibraryScreen s = screen_for(lib);
        s.select_path(lib.entries[4].path, Instant{});
        Canvas c = make_canvas(1280, 800);
        s.draw(c, lib);
        golden("library_unreadable.png", c);
    }
    {
        Library lib = populated();
        lib.scanning = true;
        LibraryScreen s = screen_for(lib);
        s.query = "co";
        s.find_focused = true;
        s.select_path(lib.entries[3].path, Instant{});
        Canvas c = make_canvas(1000, 680);
        s.draw(c, lib);
        golden("library_find.png", c);
    }
}

} // namespace
} // namespace orv
