/*
 * Tests the run loop and its parts on SDL's dummy video driver, so a real window, canvas and fonts
 * exist without a display. A fake clock stands in for time: sleeps advance it instantly and are
 * totalled, which lets tests check exact pacing waits and repeat timings. Most tests build an App
 * without a game and drive single iterations, gather_input or the Window directly; the last ones
 * check pixel conversion and presenting.
 */
#include "frontend/desktop/run_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orv {
namespace {

using namespace std::chrono_literals;

class FakeClock : public platform::Clock {
  public:
    platform::TimePoint now() override { return t; }
    // Sleeping moves the fake time forward by exactly the requested amount and adds it to slept,
    // so a test can read how long the loop waited.
    void sleep_for(std::chrono::nanoseconds d) override {
        t += d;
        slept += d;
    }
    // Advances 1 µs so a caller that waits for time to move sees progress.
    void pause() override { t += 1us; }
    platform::TimePoint t{};
    std::chrono::nanoseconds slept{0};
};

// The loop on SDL's dummy video driver: no display needed.
class RunLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must be set before the video system starts for SDL to pick the dummy driver.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        auto v = VideoSystem::start();
        ASSERT_TRUE(v) << v.error().to_string();
        video.emplace(std::move(*v));
        auto native = NativeWindow::create("Orvintale", 640, 480, false);
        ASSERT_TRUE(native) << native.error().to_string();
        window.emplace(std::move(*native), "Orvintale", PixelSize{640, 480}, false);
        // The canvas starts at 1280×800; the first iteration redraws it at the window's client
        // size, as the first test checks.
        auto canvas = Canvas::create(1280, 800, load_fonts());
        ASSERT_TRUE(canvas) << canvas.error().to_string();
        app.canvas.emplace(std::move(*canvas));
        parts.clock = &clock;
    }
    void TearDown() override {
        // The reverse of SetUp: the window goes before the video system it was created under.
        window.reset();
        video.reset();
    }

    std::optional<VideoSystem> video;
    std::optional<Window> window;
    App app;
    FakeClock clock;
    LoopParts parts;
};

TEST_F(RunLoop, IterationDrawsAtTheClientSizeAndSleepsWithoutAGame) {
    Result<bool> more = loop_iteration(app, *window, parts);
    ASSERT_TRUE(more) << more.error().to_string();
    EXPECT_TRUE(*more);
    ASSERT_EQ(app.canvas->width(), 640u);
    ASSERT_EQ(app.canvas->height(), 480u);
    // The library screen: paper, and the list panel's body at the left.
    EXPECT_EQ(app.canvas->rgba_at(20, 300), (std::array<uint8_t, 4>{0xF4, 0xEF, 0xE3, 0xFF}));
    EXPECT_EQ(app.canvas->rgba_at(45, 200), (std::array<uint8_t, 4>{0x26, 0x24, 0x20, 0xFF}));
    // No game is open, so pacing takes an idle sleep; with the fake clock the total is exactly
    // IDLE_SLEEP_NS.
    EXPECT_EQ(clock.slept, std::chrono::nanoseconds(IDLE_SLEEP_NS));

    app.quit = true;
    // With quit already set, the iteration returns false right after the update, and run_loop's
    // while condition fails before its first iteration.
    more = loop_iteration(app, *window, parts);
    ASSERT_TRUE(more);
    EXPECT_FALSE(*more);
    EXPECT_TRUE(run_loop(app, *window, parts)); // returns at once
}

TEST_F(RunLoop, FullScreenSwitchRemembersTheWindowedSize) {
    app.toggle_full_screen = true;
    ASSERT_TRUE(loop_iteration(app, *window, parts));
    EXPECT_FALSE(app.toggle_full_screen);
    EXPECT_TRUE(window->full_screen());
    // The size before the switch is kept as the windowed size, and the canvas follows the
    // full-screen client size.
    EXPECT_EQ(window->windowed_size(), (PixelSize{640, 480}));
    const PixelSize full = window->client_size();
    EXPECT_EQ(app.canvas->width(), full.width);
    EXPECT_EQ(app.canvas->height(), full.height);

    app.toggle_full_screen = true;
    ASSERT_TRUE(loop_iteration(app, *window, parts));
    EXPECT_FALSE(window->full_screen());
    // Switching back restores the remembered 640×480 and leaves the title untouched.
    EXPECT_EQ(window->client_size(), (PixelSize{640, 480}));
    EXPECT_EQ(window->title(), "Orvintale");
}

TEST_F(RunLoop, ChangedSettingsSetScaleAndFastForward) {
    app.settings.ff_limit = FastForwardLimit::Unlimited;
    app.settings.picture = PictureSize::scaled(3);
    app.settings.keymap["A"] = "Space";
    app.settings_changed = true;
    ASSERT_TRUE(loop_iteration(app, *window, parts));
    EXPECT_FALSE(app.settings_changed);
    EXPECT_EQ(app.picture_scale, 3u);
    // Unlimited fast forward gives divisor 0 and no limit.
    EXPECT_EQ(app.ff_divisor, 0u);
    EXPECT_FALSE(app.ff_limited);
    EXPECT_EQ(app.key_bindings.key_for(n64::A), KeyCode::Space);
}

TEST_F(RunLoop, TypedCharactersAreFilteredAndTakenOnce) {
    for (uint32_t c : {uint32_t('a'), uint32_t('\t'), 0xE9u, 0x20ACu, 0xD800u, 127u, 160u}) {
        // A tab, a surrogate and DEL are dropped; letters, accented and other printable characters
        // and the no-break space at 160 are kept.
        window->on_typed_char(c);
    }
    InputSnapshot snap = gather_input(app, *window, clock.now());
    EXPECT_EQ(snap.typed, (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 160}));
    snap = gather_input(app, *window, clock.now());
    // Typed characters are taken by the first snapshot, so the second one has none.
    EXPECT_TRUE(snap.typed.empty());
}

TEST_F(RunLoop, QuickClickBetweenIterationsClicksOnce) {
    window->update();
    EXPECT_FALSE(gather_input(app, *window, clock.now()).mouse_clicked);
    // A press and release queued between two updates still count as one click, with the button up
    // afterwards.
    platform::queue_quick_click();
    window->update();
    InputSnapshot snap = gather_input(app, *window, clock.now());
    EXPECT_TRUE(snap.mouse_clicked);
    EXPECT_FALSE(snap.mouse_down);
    window->update();
    EXPECT_FALSE(gather_input(app, *window, clock.now()).mouse_clicked);
}

TEST_F(RunLoop, PadTapOnPortOneFiresItsMenuActionOnce) {
    // Pressed bits alone fire actions even though the buttons are no longer held; the actions come
    // out down first, then confirm.
    app.pad_pressed_bits[0] = n64::A | n64::DOWN; // both already released
    EXPECT_EQ(gather_input(app, *window, clock.now()).menu_actions,
              (std::vector<MenuAction>{MenuAction::MenuDown, MenuAction::MenuConfirm}));
    app.pad_pressed_bits[0] = 0;
    EXPECT_TRUE(gather_input(app, *window, clock.now() + 1s).menu_actions.empty());
}

TEST_F(RunLoop, PadDirectionOnPortOneDrivesMenuAndKeyboardWord) {
    app.pad_buttons[0] = n64::RIGHT;
    std::vector<int> fired;
    for (int ms = 0; ms <= 500; ms += 10) {
        InputSnapshot snap = gather_input(app, *window, platform::TimePoint{} + ms * 1ms);
        EXPECT_EQ(snap.keyboard_word, n64::RIGHT);
        if (snap.menu_actions == std::vector<MenuAction>{MenuAction::MenuRight}) {
            fired.push_back(ms);
        }
    }
    // Holding right fires at once at 0 ms, then after a 350 ms delay, then every 60 ms: 350, 410,
    // 470.
    EXPECT_EQ(fired, (std::vector<int>{0, 350, 410, 470}));
}

TEST_F(RunLoop, TitleIsSetOnlyWhenItChanges) {
    // A title changed behind the Window's back shows whether the Window sets it again.
    window->native().set_title("elsewhere");
    window->set_title("Orvintale");
    EXPECT_EQ(window->native().title(), "elsewhere");
    window->set_title("Game · paused");
    EXPECT_EQ(window->native().title(), "Game · paused");
    EXPECT_EQ(window->title(), "Game · paused");
}

TEST(PaceInput, FollowsThePacingSetting) {
    App app;
    // A default App paces by the audio clock.
    EXPECT_TRUE(pace_input(app).audio_clocked);
    app.settings.pacing = Pacing::WallClock;
    EXPECT_FALSE(pace_input(app).audio_clocked) << "wall-clock pacing never reads the ring";
}

TEST(Present, AlphaNeverChangesTheColour) {
    const std::vector<uint8_t> rgba = {0x12, 0x34, 0x56, 0x00, 0x12, 0x34, 0x56,
                                       0xFF, 0xF4, 0xEF, 0xE3, 0x80, 0x01, 0x02};
    std::vector<uint32_t> out;
    rgba_to_0rgb(rgba, out);
    // Each 4 bytes become one 0x00RRGGBB word with alpha ignored; the last 2 bytes, short of a
    // whole pixel, are dropped.
    EXPECT_EQ(out, (std::vector<uint32_t>{0x123456, 0x123456, 0xF4EFE3}));
}

TEST_F(RunLoop, PresentNeedsTheClientSize) {
    std::vector<uint8_t> rgba(640 * 480 * 4, 0x80);
    EXPECT_TRUE(window->present(rgba, 640, 480));
    // A canvas one row short is not shown, and that is no error.
    rgba.resize(640 * 479 * 4);
    // A buffer that does not match the client size, and an empty one, are skipped without an
    // error.
    EXPECT_TRUE(window->present(rgba, 640, 479));
    EXPECT_TRUE(window->present({}, 0, 0));
}

} // namespace
} // namespace orv
