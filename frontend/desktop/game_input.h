#pragma once
// The Game screen's own input: one action from a click on the regions of the last draw, the
// pause menu's focus moves and the resume prompt's answers.

#include "app/slots.h"
#include "frontend/desktop/input.h"
#include "frontend/screens/game.h"

#include <cstdint>
#include <optional>
#include <span>

namespace orv {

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

// What the pause menu's items act on.
struct MenuContext {
    uint8_t slot = 1;
    std::span<const std::optional<app::SlotInfo>> slots; // slots 1..8
    uint8_t fit = 0;                                     // the Screen setting: 0 Integer, 1 Fill
    bool tv_picture = true;
    bool frame_queue = false; // the emulation thread runs the fields now
};

// The action of the screen's pointer and keys for its overlay; the pause menu's focus moves in
// `screen`. Without an overlay only clicks act (keys work through the hotkeys).
GameAction screen_action(GameScreen& screen, const InputSnapshot& input, const MenuContext& menu);

} // namespace orv
