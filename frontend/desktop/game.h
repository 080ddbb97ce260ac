#pragma once
// The running game in the desktop program: opening and closing it, the Game screen's share of
// the update (hotkeys, pause sources, the action list, controller words and the field hand-off)
// and its picture.

#include "app/settings/hotkeys.h"
#include "frontend/desktop/input.h"
#include "frontend/desktop/session.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

struct App;

enum class GameActionKind : uint8_t {
    Nothing = 0,
    PauseGame = 1,
    ResumeGame = 2,
    SaveCurrentSlot = 3,
    OpenStates = 4,
    LoadSlot = 5,
    SelectSlot = 6,
    ToggleFastForward = 7,
    OpenControls = 8,
    SetScreenFit = 9,
    SetFrameQueue = 10,
    SetPicture = 11,
    QuitToLibrary = 12,
    ToggleFullScreen = 13,
    AnswerResume = 14,
};

struct GameAction {
    GameActionKind kind = GameActionKind::Nothing;
    uint8_t arg = 0;
    bool operator==(const GameAction&) const = default;
};

enum class Overlay : uint8_t { None, PauseMenu, ResumePrompt };

// Z+START held for a second pauses, once per hold.
struct PauseChord {
    std::optional<Instant> since;
    bool fired = false;
};

inline constexpr uint16_t PAD_MODE_BUTTON = 13;
inline constexpr std::chrono::milliseconds NOTICE_LIFETIME{1500};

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
// The Game screen's own keys for its overlay (the drawn regions come with the game screen).
GameAction screen_action(Overlay overlay, const InputSnapshot& input);

// What the App keeps of the running game.
struct GameState {
    std::unique_ptr<Session> session;
    Overlay overlay = Overlay::None;
    PauseChord chord;
    SessionOptions options;
    platform::AudioHost* audio_host = nullptr;
    std::string notice_label; // "2×", "4×" or "max"
};

// Opens a cartridge on the Game screen; the only error is the image's. With `use_resume` the
// resume point is offered as the Resume setting says. A running game is replaced without being
// closed (callers close first).
Result<void> open_game(App& app, const std::filesystem::path& rom, bool use_resume = true);
// Closes the running game, if any: its resume point and its saves are written, queued fields'
// included. A resume point that could not be written becomes the App's notice.
void close_session(App& app);
// The Game screen's update with a running game (steps after the hotkeys are collected).
void game_update(App& app, const InputSnapshot& input);
// The picture of the running game scaled by whole steps and centred on black.
void draw_game(const App& app, std::vector<uint32_t>& frame, uint32_t width, uint32_t height);

} // namespace orv
