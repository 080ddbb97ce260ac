/*
 * Runs the desktop main loop, one iteration at a time, until the window closes, the app quits or
 * an update or draw fails. Each iteration takes the window's pad presses, updates the gamepads,
 * builds an input snapshot and passes it to app_update, then acts on the flags the update left
 * (full-screen switch, changed settings), draws, points the loop at the running game's pacer,
 * drives rumble and waits as the pacing step says. The parts in LoopParts are optional except the
 * clock; a missing pad service, pacer or library opener turns the steps that need them into
 * no-ops.
 */
#include "frontend/desktop/run_loop.h"

#include "frontend/desktop/file_warnings.h"
#include "frontend/desktop/session_settings.h"
#include "frontend/desktop/startup.h"

#include <fmt/format.h>

namespace orv {

InputSnapshot gather_input(App& app, Window& window, Instant now) {
    InputSnapshot snap;
    window.read_input(snap, now);

    // Port one's held buttons do two jobs: they drive menu navigation through the window's repeat
    // timer and they are merged into the keyboard word, so a pad can steer menus as the keyboard
    // does.
    const uint16_t h = app.pad_buttons[0];
    const ButtonRepeat::Words pad = window.menu_repeat.update(h, now, app.pad_pressed_bits[0]);
    snap.menu_actions = menu_actions(app.key_bindings, snap.keys_repeated, snap.keys_pressed,
                                     pad.pressed_or_repeated, pad.pressed);
    snap.keyboard_word = keyboard_word(app.key_bindings.held_bits(snap.keys_held), h);
    return snap;
}

// Without a session the game fields keep their defaults; audio fields are filled only when the
// running game has an audio output.
PaceInput pace_input(const App& app) {
    PaceInput in;
    in.game_screen = app.screen == Screen::Game;
    in.fullspeed = app.fullspeed;
    in.ff_divisor = app.ff_divisor;
    in.ff_limited = app.ff_limited;
    in.audio_clocked = app.settings.pacing == Pacing::AudioClocked;
    if (const Session* s = app.game.session.get()) {
        in.game_open = true;
        in.paused = s->paused;
        in.pal = s->pal;
        in.fast_forward = s->fast_forward_active;
        if (s->audio) {
            in.has_audio = true;
            in.audio_target = s->audio->target_frames();
            in.ring_capacity = s->audio->capacity();
            in.ring_written = s->audio->queued_frames();
            in.ring_read = 0;
        }
    }
    return in;
}

// Without a pacer, as when no game is open, a Pace step waits nothing and RestartAndSleep only
// sleeps.
void pace(const PaceStep& step, LoopParts& parts) {
    switch (step.kind) {
    case PaceKind::RestartAndSleep:
        if (parts.pacer) parts.pacer->restart();
        [[fallthrough]];
    case PaceKind::IdleSleep:
        parts.clock->sleep_for(std::chrono::nanoseconds(IDLE_SLEEP_NS));
        break;
    case PaceKind::NoWait: break;
    case PaceKind::Pace:
        if (parts.pacer) parts.pacer->pace(std::chrono::nanoseconds(step.period_ns));
        break;
    }
}

// Derives the values run_desktop derives at start-up from the new settings, so a change made in
// the settings screen takes effect without a restart; the settings are saved only after every
// derived value is rebuilt.
void apply_changed_settings(App& app, LoopParts& parts) {
    app.picture_scale = app.settings.picture.scale;
    const FastForward ff = fast_forward_for(uint8_t(app.settings.ff_limit));
    app.ff_divisor = ff.divisor;
    app.ff_limited = ff.limited;
    app.game.notice_label = fast_forward_label(ff);
    if (Session* s = app.game.session.get()) {
        apply_session_settings(*s, app.settings, app.game.audio_host);
    }
    rebuild_bindings(app);
    // A reopened library gets a fresh library screen stamped with the loop clock's time; without
    // an opener the library stays as it is.
    if (parts.library_opener && reopen_library_if_changed(app, *parts.library_opener)) {
        app.library_screen = LibraryScreen(parts.clock->now());
    }
    save_app_settings(app);
    if (parts.pads) {
        // Both maps come from the same texts: one for the pads' routing, one for deciding which
        // ports count as present.
        parts.pads->pads.set_port_map(app::port_map_from_texts(app.settings.gamepad_ports));
        parts.pads->presence_map = app::port_map_from_texts(app.settings.gamepad_ports);
    }
}

std::array<float, 4> rumble_strengths(const App& app) {
    std::array<float, 4> out{};
    const Session* s = app.game.session.get();
    if (!s || s->paused || app.screen != Screen::Game || app.game.screen.overlay != Overlay::None)
        return out;
    for (size_t p = 0; p < 4; ++p) {
        // Only bit 0 of each port's rumble value in the newest field is read; any other bits do
        // not turn a motor on.
        if (s->last_field.rumble[p] & 1) out[p] = RUMBLE_STRENGTH;
    }
    return out;
}

void set_rumble(const App& app, LoopParts& parts) {
    if (!parts.pads) return;
    const std::array<float, 4> strength = rumble_strengths(app);
    for (size_t p = 0; p < 4; ++p) parts.pads->pads.set_rumble(p, strength[p], strength[p]);
}

// Returns false without drawing as soon as the update asks to quit; an error from update or draw
// ends the loop with that error.
Result<bool> loop_iteration(App& app, Window& window, LoopParts& parts) {
    std::vector<uint16_t> pad_pressed;
    const auto pad_downs = window.take_pad_downs();
    if (parts.pads) pad_pressed = update_pads(app, *parts.pads, pad_downs);
    InputSnapshot input = gather_input(app, window, parts.clock->now());
    // Set after gather_input, which builds its snapshot from scratch.
    input.pad_pressed = std::move(pad_pressed);
    if (auto r = app_update(app, input); !r) return std::move(r).error();
    if (app.quit) return false;

    if (app.toggle_full_screen) {
        app.toggle_full_screen = false;
        // The flag is cleared before the switch, so a failed switch is reported once on stderr and
        // not retried every iteration.
        if (auto r = window.toggle_full_screen(); !r) {
            fmt::print(stderr, "full screen: {}\n", r.error());
            std::fflush(stderr);
        }
    }
    if (app.settings_changed) {
        app.settings_changed = false;
        apply_changed_settings(app, parts);
    }
    if (auto r = app_draw(app, window); !r) return std::move(r).error();
    // Refreshed each iteration because app_update may have opened or closed a game; pace() then
    // uses the current game's pacer or none.
    parts.pacer = app.game.session ? &app.game.session->pacer : nullptr;
    set_rumble(app, parts);
    pace(pace_step(pace_input(app)), parts);
    return window.open() && !app.quit;
}

Result<void> run_loop(App& app, Window& window, LoopParts& parts) {
    // The first iteration reads the events that arrived while the window opened.
    window.update();
    while (window.open() && !app.quit) {
        Result<bool> more = loop_iteration(app, window, parts);
        if (!more) return std::move(more).error();
        if (!*more) break;
    }
    return {};
}

} // namespace orv
