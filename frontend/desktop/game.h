#pragma once
// The running game in the desktop program: opening and closing it, the Game screen's share of
// the update (hotkeys, pause sources, the action list, controller words and the field hand-off)
// and its picture.

#include "app/settings/hotkeys.h"
#include "frontend/desktop/game_input.h"
#include "frontend/desktop/input.h"
#include "frontend/desktop/session.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

struct App;

// Z+START held for a second pauses, once per hold.
struct PauseChord {
    std::optional<Instant> since;
    bool fired = false;
};

inline constexpr uint16_t PAD_MODE_BUTTON = 13;

// The hotkey actions whose keys went down this update, in binding order, each once.
std::vector<HotkeyAction> collect_hotkeys(const Hotkeys& hotkeys, const InputSnapshot& input);
// The gamepad's Mode button and the Z+START chord add `pause`.
void add_pause_sources(std::vector<HotkeyAction>& actions, const InputSnapshot& input,
                       PauseChord& chord, Instant now);
// The screen action, then the hotkeys' entries and fast forward (none while the resume prompt
// shows). A frame step with the pause menu open sets `frame_step`.
std::vector<GameAction> game_action_list(GameAction screen_action,
                                         const std::vector<HotkeyAction>& hotkeys,
                                         bool fast_forward_pressed, Overlay overlay,
                                         bool& frame_step);

// What the App keeps of the running game.
struct GameState {
    std::unique_ptr<Session> session;
    GameScreen screen; // its overlay and focus, and the regions of the last draw
    PauseChord chord;
    SessionOptions options;
    platform::AudioHost* audio_host = nullptr;
    std::string notice_label; // "2×", "4×" or "max"
};

// Opens a cartridge on the Game screen; the only error is the image's. With `use_resume` the
// resume point is offered as the Resume setting says. A running game is replaced without being
// closed (callers close first).
Result<void> open_game(App& app, const std::filesystem::path& rom, bool use_resume = true);
// The game named on the command line: opened (the resume point as the Resume setting says, unless
// a slot was asked for or `no_resume`), made the library's selection for when the player goes
// there, and with a slot, that slot loaded. The only error is the image's.
Result<void> open_command_line_game(App& app, const std::filesystem::path& rom,
                                    std::optional<uint8_t> slot, bool no_resume);
// Closes a game taken out of the App: its resume point and saves are written (queued fields'
// included) and its play time goes into the library's index. A save, Controller Pak or resume
// point that could not be written or kept becomes the App's notice and is kept in `unkept`.
void close_session(App& app, Session& session);
// What the games closed in this run could not write or keep, as the error the run ends with;
// none when everything was kept.
std::optional<Error> unkept_at_exit(const App& app);
// Takes the running game, if any, out of the App, closes it and drops it.
void close_session(App& app);
// The Game screen's update with a running game (steps after the hotkeys are collected).
void game_update(App& app, const InputSnapshot& input);
// What opening a game reads from the settings (the folders and the machine's diagnostic
// options stay as they are).
void apply_settings(SessionOptions& options, const Settings& settings);
// The pause menu's view of the App: the slot, the settings its toggles show, the frame queue.
MenuContext menu_context(const App& app);

} // namespace orv
