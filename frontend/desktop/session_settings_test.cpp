/*
 * Checks that settings changed while a game is open in an App reach the session. Each test opens a
 * game through OpenGame with a fake sound host, edits app.settings and calls
 * apply_changed_settings as the run loop would. It then checks the console, the sound output or
 * the session's counters. Most tests then run more fields to show the game still goes on.
 */
#include "frontend/desktop/session_settings.h"

#include "core/machine.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/run_loop.h"
#include "frontend/desktop/session.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two named output devices and a default; counts the streams built and alive.
struct FakeAudio : platform::AudioHost {
    // Ids 0 and 1 name these entries; device_name indexes this list by the device id.
    std::vector<std::optional<std::string>> names{std::string("Speakers"),
                                                  std::string("Headphones")};
    bool fail = false;
    // built counts successful build_stream calls, while alive counts streams not yet destroyed,
    // which shows whether a replaced stream was closed.
    int built = 0;
    int alive = 0;

    struct Stream : platform::AudioStream {
        FakeAudio& host;
        explicit Stream(FakeAudio& h) : host(h) { host.alive++; }
        ~Stream() override { host.alive--; }
        Result<void> play() override { return {}; }
    };

    std::optional<std::vector<std::optional<std::string>>> output_devices() override {
        return names;
    }
    std::optional<platform::AudioDeviceId> default_output() override {
        return platform::DEFAULT_DEVICE;
    }
    Result<platform::AudioConfig> default_config(platform::AudioDeviceId) override {
        return platform::AudioConfig{48000, 2, platform::SampleFormat::F32};
    }
    Result<std::unique_ptr<platform::AudioStream>> build_stream(platform::AudioDeviceId,
                                                                const platform::AudioConfig&,
                                                                platform::AudioDataFn, void*,
                                                                platform::AudioErrorFn) override {
        // With fail set no stream is built and built stays as it was, so a test can make a reopen
        // fail.
        if (fail) return Error("device busy");
        built++;
        return std::unique_ptr<platform::AudioStream>(new Stream(*this));
    }
    std::optional<std::string> device_name(platform::AudioDeviceId device) override {
        // The default id is answered before any indexing, so it never reaches the names list.
        if (device == platform::DEFAULT_DEVICE) return std::string("Default");
        return names[size_t(device)];
    }
};

// A game open in an App on the Game screen, its settings as the settings screen leaves them.
struct OpenGame {
    TempFolder dir;
    fs::path rom = dir / "Shaker (USA).z64";
    FakeAudio audio;
    App app;

    // Resume is off so opening never prompts and fields run at once; every output the game opens
    // comes from the fake host.
    explicit OpenGame(bool frame_queue = true) {
        EXPECT_TRUE(CartBuilder(1u << 20).write(rom));
        app.saves_folder = dir / "saves";
        app.settings.frame_queue = frame_queue;
        app.settings.resume = ResumeMode::Off;
        app.game.audio_host = &audio;
        EXPECT_TRUE(open_game(app, rom, false));
    }
    // Closing in the destructor ends each case's session even when an assertion returned early.
    ~OpenGame() { close_session(app); }

    Session& s() { return *app.game.session; }

    // Runs updates of the Game screen until `n` more fields were taken.
    void run(uint64_t n) {
        // Counts from the current fields_run, with a 20 second limit, so a stalled game fails the
        // assertion instead of hanging the test.
        const uint64_t until = s().fields_run + n;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (s().fields_run < until && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(app_update(app, InputSnapshot{}));
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GE(s().fields_run, until) << "the game stopped taking fields";
    }

    // What the run loop does once the settings screen reports a change.
    void settings_changed() {
        LoopParts parts;
        apply_changed_settings(app, parts);
    }
};

TEST(ChangedSettingsWithAGame, FrameQueueFollowsAndTheGameKeepsRunning) {
    // Each starting mode is switched to the other and back, and fields are run after every switch.
    for (bool start_on : {true, false}) {
        SCOPED_TRACE(start_on ? "from on" : "from off");
        OpenGame g(start_on);
        ASSERT_EQ(g.s().emu.threaded(), start_on);
        g.run(2);
        for (bool on : {!start_on, start_on}) {
            g.app.settings.frame_queue = on;
            g.settings_changed();
            EXPECT_EQ(g.s().emu.threaded(), on);
            EXPECT_TRUE(menu_context(g.app).frame_queue == on) << "the pause menu shows it";
            g.run(3); // a thread started here runs: its running flag is set
        }
        // Switched on while paused, the new thread waits for the game to go on.
        g.s().set_paused(true);
        g.app.settings.frame_queue = !start_on;
        g.settings_changed();
        // The pause gives a wrongly running thread time to produce a field that the check below
        // would then find.
        std::this_thread::sleep_for(50ms);
        // The thread exists only when this switch turned the queue on, that is when starting from
        // off.
        if (g.s().emu.threaded()) {
            EXPECT_FALSE(g.s().emu.next_field(std::chrono::steady_clock::now()));
        }
        g.s().set_paused(false);
        g.run(2);
    }
}

// One case per row kind whose change reaches the console or the session itself.
TEST(ChangedSettingsWithAGame, RowsReachTheRunningGame) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::function<void(OpenGame&)> check;
    };
    // Reads one port's pak through with_console, which works the same in both frame queue modes.
    auto console_pak = [](OpenGame& g, size_t port) {
        return g.s().emu.with_console(
            [&](Console& c) { return c.machine->controllers()[port].pak; });
    };
    const Case cases[] = {
        {"autosave period", [](Settings& s) { s.autosave_frames = 60; },
         [](OpenGame& g) { EXPECT_EQ(g.s().autosave_every, 60u); }},
        {"picture source", [](Settings& s) { s.tv_picture = !s.tv_picture; },
         [](OpenGame& g) {
             const bool tv = g.app.settings.tv_picture;
             g.s().emu.with_console([&](Console& c) {
                 EXPECT_EQ(c.picture_source, tv ? PictureSource::Tv : PictureSource::Framebuffer);
             });
         }},
        {"controller pak", [](Settings& s) { s.pak = PakSetting::Controller; },
         [&](OpenGame& g) { EXPECT_EQ(console_pak(g, 0), PakKind::ControllerPak); }},
        {"no pak", [](Settings& s) { s.pak = PakSetting::None; },
         [&](OpenGame& g) { EXPECT_EQ(console_pak(g, 0), PakKind::None); }},
    };
    // Every case runs with and without the frame queue, since the settings reach the console
    // inline or on its thread.
    for (bool frame_queue : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, frame queue {}", c.name, frame_queue));
            OpenGame g(frame_queue);
            g.run(2);
            c.change(g.app.settings);
            g.settings_changed();
            c.check(g);
            g.run(2); // and the game runs on
        }
    }
}

TEST(ChangedSettingsWithAGame, PakChangeReachesEveryPluggedPortAndKeepsTheData) {
    OpenGame g(true);
    // Rumble is the starting setting, so switching to Controller is a real change.
    ASSERT_EQ(g.app.settings.pak, PakSetting::Rumble);
    // Bits 0 and 1 plug ports 1 and 2; port 3 stays empty.
    g.app.ports_present = 0b0011;
    g.run(3);
    g.app.settings.pak = PakSetting::Controller;
    g.settings_changed();
    g.s().emu.with_console([](Console& c) {
        const auto& ports = c.machine->controllers();
        EXPECT_EQ(ports[0].pak, PakKind::ControllerPak);
        EXPECT_EQ(ports[1].pak, PakKind::ControllerPak);
        EXPECT_EQ(ports[2].pak, PakKind::None) << "nothing plugged into port 3";
        ASSERT_EQ(ports[1].pak_memory.size(), app::PAK_FILE_SIZE);
        // A marker byte in port 2's Controller Pak memory; it must survive a swap to a Rumble Pak
        // and back.
        c.machine->controllers()[1].pak_memory[100] = 0xA5;
    });
    // Through a Rumble Pak and back: the Controller Pak's notes are still there.
    g.app.settings.pak = PakSetting::Rumble;
    g.settings_changed();
    g.run(2);
    g.app.settings.pak = PakSetting::Controller;
    g.settings_changed();
    g.s().emu.with_console(
        [](Console& c) { EXPECT_EQ(c.machine->controllers()[1].pak_memory[100], 0xA5); });
}

TEST(ChangedSettingsWithAGame, SoundOutputIsKeptReopenedOrDropped) {
    struct Case {
        const char* name;
        std::function<void(Settings&, FakeAudio&)> change;
        bool reopened;       // a new stream replaced the old one (flushed, pacing restarted)
        bool has_output;     // the game has a sound output afterwards
        bool muted = false;  // its muted flag
        float volume = 1.0f; // its gain
    };
    // Only "volume only" changes the gain: (5 / 10) squared is 0.25. The other cases keep volume
    // 10, a gain of 1.
    const Case cases[] = {
        {"volume only", [](Settings& s, FakeAudio&) { s.volume = 5; }, false, true, false, 0.25f},
        {"loudest", [](Settings& s, FakeAudio&) { s.volume = 10; }, false, true},
        {"muted", [](Settings& s, FakeAudio&) { s.audio = AudioMode::Muted; }, false, true, true},
        {"off", [](Settings& s, FakeAudio&) { s.audio = AudioMode::Off; }, false, false},
        {"another device", [](Settings& s, FakeAudio&) { s.audio_device = "Headphones"; }, true,
         true},
        {"another device that fails to open",
         [](Settings& s, FakeAudio& a) {
             // Counts as reopened: the attempt still flushes and restarts pacing, but the old
             // stream stays and built stays 1.
             s.audio_device = "Headphones";
             a.fail = true;
         },
         true, true},
        {"the default device again", [](Settings& s, FakeAudio&) { s.audio_device.reset(); }, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenGame g(false);
        ASSERT_TRUE(g.s().audio);
        EXPECT_EQ(g.audio.built, 1);
        // The queued frames show whether the output was flushed, and rate_fields 7 shows whether
        // pacing was restarted, which resets it to 0.
        g.s().audio->push_frames(std::vector<uint32_t>(4410, 0x00010001));
        const uint64_t queued = g.s().audio->queued_frames();
        ASSERT_GT(queued, 0u);
        g.s().rate_fields = 7;

        c.change(g.app.settings, g.audio);
        g.settings_changed();

        ASSERT_EQ(bool(g.s().audio), c.has_output);
        // With a reopen, alive still being 1 means the replaced stream was destroyed.
        EXPECT_EQ(g.audio.alive, c.has_output ? 1 : 0) << "the old stream is closed";
        if (!c.has_output) continue;
        // When fail blocked the build, a reopened case still has only the first stream.
        const bool new_stream = g.audio.built == 2;
        EXPECT_EQ(new_stream, c.reopened && !g.audio.fail);
        if (c.reopened) {
            EXPECT_EQ(g.s().audio->queued_frames(), 0u) << "flushed after the attempt";
            EXPECT_EQ(g.s().rate_fields, 0u) << "pacing starts over";
        } else {
            EXPECT_EQ(g.s().audio->queued_frames(), queued);
            EXPECT_EQ(g.s().rate_fields, 7u);
        }
        if (new_stream) {
            EXPECT_EQ(g.s().audio->device_name(), "Headphones");
        }
        EXPECT_EQ(g.s().audio->muted(), c.muted);
        EXPECT_FLOAT_EQ(g.s().audio->volume(), c.volume);
    }
}

TEST(ChangedSettingsWithAGame, SoundTurnedOnAgainOpensAnOutput) {
    OpenGame g(false);
    g.app.settings.audio = AudioMode::Off;
    g.settings_changed();
    ASSERT_FALSE(g.s().audio);
    g.app.settings.audio = AudioMode::Muted;
    g.app.settings.volume = 3;
    g.settings_changed();
    ASSERT_TRUE(g.s().audio);
    EXPECT_TRUE(g.s().audio->muted());
    // Volume 3 gives (3 / 10) squared, 0.09.
    EXPECT_FLOAT_EQ(g.s().audio->volume(), 0.09f);
    EXPECT_EQ(g.audio.built, 2);

    // Without a sound system the game runs on silently after one warning.
    g.app.settings.audio = AudioMode::Off;
    g.settings_changed();
    // Without a host the open fails with "no sound system"; this is printed once as a warning and
    // the session stays without audio.
    g.app.game.audio_host = nullptr;
    g.app.settings.audio = AudioMode::On;
    testing::internal::CaptureStderr();
    g.settings_changed();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(g.s().audio);
    EXPECT_EQ(err, "warning: audio unavailable (no sound system)\n");
    g.run(2);
}

TEST(ChangedSettingsWithAGame, FastForwardNoticeFollowsTheLimit) {
    OpenGame g(false);
    g.app.settings.ff_limit = FastForwardLimit::Unlimited;
    g.settings_changed();
    // The notice label follows the fast forward limit: "max" when unlimited, "4×" for X4.
    EXPECT_EQ(g.app.game.notice_label, "max");
    g.app.settings.ff_limit = FastForwardLimit::X4;
    g.settings_changed();
    EXPECT_EQ(g.app.game.notice_label, "4\u00d7");
}

} // namespace
} // namespace orv::test
