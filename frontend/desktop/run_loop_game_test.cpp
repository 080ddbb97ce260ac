// The run loop's rumble with a game running: from the Rumble Pak motors of the game's fields to
// the gamepads of each port.
#include "frontend/desktop/run_loop.h"

#include "core/machine.h"
#include "platform/gamepads.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pads 0 to 3 with force feedback; remembers the gain each pad's motors run at.
struct RecordingPads : platform::GamepadHost {
    // One force-feedback effect as created through the host: its kind, the pads it plays on, its
    // last gain and whether it is playing.
    struct Effect {
        platform::RumbleKind kind;
        std::vector<uint32_t> pads;
        float gain = 0;
        bool playing = false;
    };
    // Keyed by handle; handles start at 1 and count up, and destroy removes the entry.
    std::map<platform::EffectHandle, Effect> effects;
    platform::EffectHandle next = 1;

    std::vector<platform::PadInfo> pads() override {
        std::vector<platform::PadInfo> out;
        // Four pads, each index i on pad index i and reporting force feedback, so every port has a
        // pad that can rumble.
        for (uint8_t i = 0; i < 4; ++i) out.push_back({platform::PadId{i, 0x5A}, i, true});
        return out;
    }
    float axis(uint32_t, platform::PadAxis) override { return 0; }
    bool button(uint32_t, int) override { return false; }
    Result<platform::EffectHandle> create_effect(platform::RumbleKind kind,
                                                 const std::vector<uint32_t>& pads) override {
        // The gain starts at 0 and the effect stopped until set_gain and start are called.
        effects[next] = {kind, pads};
        return next++;
    }
    bool set_gain(platform::EffectHandle e, float gain) override {
        // at() throws for a handle that was never created or already destroyed, which makes the
        // test fail instead of recording a stray gain.
        effects.at(e).gain = gain;
        return true;
    }
    // Returns true because the assignment's value is true.
    bool start(platform::EffectHandle e) override { return effects.at(e).playing = true; }
    bool stop(platform::EffectHandle e) override {
        effects.at(e).playing = false;
        return true;
    }
    void destroy(platform::EffectHandle e) override { effects.erase(e); }

    // The strong and weak motor gains of a pad: those of its playing effects.
    std::array<float, 2> motors(uint32_t pad) const {
        std::array<float, 2> m{};
        for (const auto& [handle, e] : effects) {
            const bool on_pad = std::find(e.pads.begin(), e.pads.end(), pad) != e.pads.end();
            // When two playing effects of one kind cover a pad, the one with the higher handle
            // wins, as the map is walked in handle order.
            if (on_pad && e.playing) m[e.kind == platform::RumbleKind::Strong ? 0 : 1] = e.gain;
        }
        return m;
    }
    // Only the strong motors, one per pad index, for comparing with rumble_strengths.
    std::array<float, 4> strong_by_pad() const {
        return {motors(0)[0], motors(1)[0], motors(2)[0], motors(3)[0]};
    }
};

// A game with Rumble Paks in ports 1 and 3, on the Game screen.
struct RumbleGame {
    // Holds the cartridge file and the saves folder for the life of the fixture.
    TempFolder dir;
    fs::path rom = dir / "Shaker (USA).z64";
    App app;

    explicit RumbleGame(bool frame_queue) {
        // A 1 MiB test cartridge written into the temporary folder.
        EXPECT_TRUE(CartBuilder(1u << 20).write(rom));
        app.saves_folder = dir / "saves";
        app.settings.frame_queue = frame_queue;
        app.settings.pak = PakSetting::Rumble;
        // Audio and resume off so the game opens without an audio device and without a resume
        // prompt overlay that would block rumble.
        app.settings.audio = AudioMode::Off;
        app.settings.resume = ResumeMode::Off;
        // Bits 0 and 2 set: port indexes 0 and 2 have a Rumble Pak, indexes 1 and 3 do not.
        app.ports_present = 0b0101;
        EXPECT_TRUE(open_game(app, rom, false));
    }
    ~RumbleGame() { close_session(app); }

    Session& s() { return *app.game.session; }

    // What the game's Rumble Pak commands leave in the machine: port index p's motor.
    void motor(size_t p, bool on) {
        // Sets the motor state on the emulated controller itself, as a game's Rumble Pak command
        // would.
        s().emu.with_console([&](Console& c) { c.machine->controllers()[p].rumble_on = on; });
    }

    // Updates of the Game screen until the fields queued before now have all been taken.
    void run_fields(uint64_t n = app::FIELD_QUEUE_DEPTH + 1) {
        // The default count is one more than the field queue's depth, so every field queued before
        // the motor change has been consumed and last_field reflects the new state.
        const uint64_t until = s().fields_run + n;
        // A 20-second bound on the wait; the ASSERT_GE below fails the test if the fields did not
        // run by then.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (s().fields_run < until && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(app_update(app, InputSnapshot{}));
            // Gives the emulation thread time to produce fields between updates.
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GE(s().fields_run, until);
    }
};

// Short name for the strength expected on a rumbling port.
constexpr float R = RUMBLE_STRENGTH;

TEST(RunLoopRumble, GameMotorsReachThePadsOfTheirPorts) {
    // Run with and without the frame queue, since last_field is reached by a different path in
    // each mode.
    for (bool frame_queue : {true, false}) {
        SCOPED_TRACE(frame_queue ? "frame queue on" : "frame queue off");
        RumbleGame g(frame_queue);
        RecordingPads host;
        DesktopPads pads;
        pads.host = &host;
        pads.pads = app::Pads(&host);
        // An empty port map, so port index p goes to pad index p and expectations can be written
        // per index.
        pads.pads.set_port_map(app::PortMap{});
        LoopParts parts;
        parts.pads = &pads;

        g.run_fields();
        set_rumble(g.app, parts);
        // No motor is on yet, so every pad's strong motor is still at 0.
        EXPECT_EQ(host.strong_by_pad(), (std::array<float, 4>{}));

        g.motor(2, true);
        g.run_fields();
        // Index 2 has a Rumble Pak (bit 2 of ports_present), so its motor comes through as R.
        EXPECT_EQ(rumble_strengths(g.app), (std::array<float, 4>{0, 0, R, 0}));
        set_rumble(g.app, parts);
        EXPECT_EQ(host.strong_by_pad(), (std::array<float, 4>{0, 0, R, 0}));
        // set_rumble passes the same strength to the weak motor too.
        EXPECT_EQ(host.motors(2)[1], R) << "both motors";

        // A motor without a Rumble Pak under it (port 2 is not plugged in) shakes nothing.
        g.motor(1, true);
        g.motor(0, true);
        // Index 1 stays 0 because bit 1 of ports_present is clear; index 0 now shakes alongside
        // index 2.
        g.run_fields();
        set_rumble(g.app, parts);
        EXPECT_EQ(host.strong_by_pad(), (std::array<float, 4>{R, 0, R, 0}));

        g.motor(2, false);
        g.run_fields();
        set_rumble(g.app, parts);
        // Turning off index 2 sets its gain to 0 while index 0 keeps R.
        EXPECT_EQ(host.strong_by_pad(), (std::array<float, 4>{R, 0, 0, 0}));
    }
}

// Each case starts from a rumbling port 0 and changes one of the conditions rumble_strengths
// checks; every port must then read 0.
TEST(RunLoopRumble, StillWhileTheGameIsNotInPlay) {
    struct Case {
        const char* name;
        std::function<void(App&)> leave;
    };
    const Case cases[] = {
        {"pause menu",
         [](App& a) {
             a.game.screen.overlay = Overlay::PauseMenu;
             a.game.session->set_paused(true);
         }},
        {"resume prompt",
         [](App& a) {
             a.game.screen.overlay = Overlay::ResumePrompt;
             a.game.session->set_paused(true);
         }},
        {"settings screen", [](App& a) { a.screen = Screen::Settings; }},
        {"states screen", [](App& a) { a.screen = Screen::States; }},
        {"game closed", [](App& a) { close_session(a); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RumbleGame g(true);
        g.motor(0, true);
        g.run_fields();
        ASSERT_EQ(rumble_strengths(g.app)[0], R);
        c.leave(g.app);
        EXPECT_EQ(rumble_strengths(g.app), (std::array<float, 4>{}));
    }
}

// Through SDL to a virtual game controller on port 1.
TEST(RunLoopRumble, ReachesAnSdlGamepad) {
    // Lets SDL deliver the virtual controller's events even though no focused window exists.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    // A virtual controller attached before the SDL pad service starts, so the service finds it at
    // start.
    auto pad = platform::VirtualGamepad::attach(0x1234, 0x0001);
    ASSERT_TRUE(pad) << pad.error().to_string();
    auto sdl = platform::SdlGamepads::start();
    ASSERT_TRUE(sdl) << sdl.error().to_string();
    {
        DesktopPads pads;
        pads.host = sdl->get();
        pads.pads = app::Pads(sdl->get());
        pads.pads.set_port_map(app::PortMap{});
        LoopParts parts;
        parts.pads = &pads;

        RumbleGame g(true);
        g.motor(0, true);
        g.run_fields();
        set_rumble(g.app, parts);
        // The float gain R is scaled to SDL's 16-bit motor range with rounding, e.g. a gain of 0.5
        // gives 32768.
        EXPECT_EQ(pad->strong(), uint16_t(R * 65535.0f + 0.5f));
        EXPECT_EQ(pad->weak(), pad->strong());

        g.motor(0, false);
        g.run_fields();
        set_rumble(g.app, parts);
        EXPECT_EQ(pad->strong(), 0);
        EXPECT_EQ(pad->weak(), 0);
        // Drops the Pads' reference to the SDL host before sdl->reset() stops the service.
        pads.pads = app::Pads(nullptr);
    }
    sdl->reset();
}

} // namespace
} // namespace orv::test
