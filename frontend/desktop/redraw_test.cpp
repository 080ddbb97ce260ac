/*
 * Checks that keeping unchanged library frames never leaves the window different from drawing
 * every frame. Two Side programs get the same input each iteration; one invalidates its FrameWatch
 * every time and so always draws. Their canvases are compared pixel by pixel after each iteration,
 * and the kept side must draw nothing while idle.
 */
#include "frontend/desktop/redraw.h"

#include "frontend/desktop/app.h"
#include "frontend/screens/library_test_entry.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace orv {
namespace {

using namespace std::chrono;
using Path = std::filesystem::path;

// A fixed wall time so save times and "today" come out the same on both sides.
constexpr sys_seconds WALL{seconds{1797257100}};

std::vector<LibraryEntry> entries() {
    std::vector<LibraryEntry> out;
    for (int i = 0; i < 14; ++i) {
        out.push_back(test::library_entry(fmt::format("game{:02}.z64", i),
                                          fmt::format("Game Number {}", i), "NGME"));
    }
    return out;
}

// A 64 x 48 picture with fixed, non-uniform pixels so its arrival visibly changes the frame.
TitlePicture picture(uint64_t serial) {
    TitlePicture p;
    p.width = 64;
    p.height = 48;
    p.serial = serial;
    p.pixels.resize(64 * 48 * 3);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i * 7);
    return p;
}

// One program: its application state, the canvas its window shows and how often it drew.
struct Side {
    App app;
    Canvas canvas = testing::make_canvas(1280, 800);
    Sender<ArtResult> art;
    int draws = 0;

    Side() {
        app.library.entries = entries();
        auto [tx, rx] = make_channel<ArtResult>();
        art = std::move(tx);
        app.library.capture_results = std::move(rx);
        LibraryScreen& s = app.library_screen;
        s.clock_now = WALL;
        // gmtime_r is used so the dates drawn do not depend on the machine's time zone.
        s.local_time = [](int64_t t, std::tm& out) {
            const std::time_t v = std::time_t(t);
            return gmtime_r(&v, &out) != nullptr;
        };
        // Slot 1 was saved 90 s before WALL, so the newest-state lookup finds a state and its time
        // is shown relative to the clock.
        s.slot_lister = [](const Path&) {
            std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT> slots;
            app::SlotInfo info;
            info.fields_run = 4321;
            info.play_seconds = 75;
            info.saved = WALL - seconds{90};
            slots[1] = info;
            return slots;
        };
    }
};

// The same iterations on two programs, one drawing every frame and one keeping frames that
// would come out the same: after every iteration both windows show the same picture.
TEST(LibraryRedraw, KeptFrameEqualsFullRedraw) {
    Side full, kept;
    Instant now{seconds{5000}};
    int step = 0;
    auto iterate = [&](const std::string& what, const InputSnapshot& in) {
        now += milliseconds{16};
        ++step;
        for (Side* side : {&full, &kept}) {
            // Invalidating every iteration forces the full side to draw each time.
            if (side == &full) side->app.frame_watch.invalidate();
            side->app.frame_watch.note_input(in);
            library_update(side->app.library_screen, side->app.library, in, now);
            if (draw_library_frame(side->app, side->canvas, now, WALL)) side->draws++;
        }
        ASSERT_EQ(full.canvas.width(), kept.canvas.width());
        const size_t bytes = size_t(full.canvas.width()) * full.canvas.height() * 4;
        // Compares the full RGBA buffers at 4 bytes per pixel.
        EXPECT_EQ(std::memcmp(full.canvas.pixels(), kept.canvas.pixels(), bytes), 0)
            << what << ", iteration " << step;
    };
    // Iterations without input, the mouse resting where it is.
    auto idle = [&](const std::string& what, int n, float x = 0, float y = 0) {
        InputSnapshot rest;
        rest.mouse[0] = x, rest.mouse[1] = y;
        for (int i = 0; i < n; ++i) iterate(what, rest);
    };
    auto each = [&](const std::function<void(Side&)>& change) {
        change(full);
        change(kept);
    };

    // Start-up: the first selection, its save-state lookup after the delay, the list scrolling
    // to the selection.
    idle("start", 60);
    EXPECT_EQ(kept.app.library_screen.newest_state.tag, NewestState::Found);

    const int before_idle = kept.draws;
    idle("idle", 30);
    EXPECT_EQ(kept.draws, before_idle) << "an unchanged library is drawn again";

    struct Case {
        const char* what;
        std::function<void()> change;
        InputSnapshot input;
        int settle; // idle iterations after the change
    };
    InputSnapshot hover;
    ASSERT_GE(kept.app.library_screen.row_regions.size(), 2u);
    const CardRegion card = kept.app.library_screen.row_regions[1];
    hover.mouse[0] = card.rect.x + card.rect.w / 2;
    hover.mouse[1] = card.rect.y + card.rect.h / 2;
    InputSnapshot wheel = hover;
    wheel.wheel = -1;
    InputSnapshot key = hover;
    // The key and its menu action are both present so the selection moves to the right.
    key.keys_pressed = key.keys_repeated = {KeyCode::Right};
    key.menu_actions = {MenuAction::MenuRight};
    const Case cases[] = {
        {"hover fades in", [] {}, hover, 15},
        {"wheel scrolls", [] {}, wheel, 20},
        {"arrow selects", [] {}, key, 15},
        {"title picture arrives",
         [&] {
             each([](Side& s) {
                 // A picture for entry 1 arrives through the results channel that library.update
                 // takes in.
                 s.art.send(ArtResult{s.app.library.entries[1].path, picture(7), true});
             });
         },
         hover, 3},
        {"notice shows", [&] { each([&](Side& s) {
                                   s.app.notice = {{"Save kept", now}};
                               }); },
         hover, 3},
        {"notice expires", [&] { now += seconds{6}; }, hover, 3},
        {"a day passes (today becomes yesterday)",
         [&] { each([](Side& s) { s.app.library_screen.clock_now = WALL + hours{24}; }); }, hover,
         3},
        {"window resized",
         [&] { each([](Side& s) { ASSERT_TRUE(s.canvas.resize(1100, 760).ok()); }); }, hover, 3},
    };
    for (const Case& c : cases) {
        const int drawn = full.draws;
        c.change();
        iterate(c.what, c.input);
        idle(c.what, c.settle, c.input.mouse[0], c.input.mouse[1]);
        // Each case makes the full side draw at least once more.
        EXPECT_GT(full.draws, drawn) << c.what;
    }
    idle("settling", 30, hover.mouse[0], hover.mouse[1]);
    const int settled = kept.draws;
    idle("idle again", 30, hover.mouse[0], hover.mouse[1]);
    // After settling, further idle iterations with the mouse resting make the kept side draw
    // nothing.
    EXPECT_EQ(kept.draws, settled);
}

} // namespace
} // namespace orv
