#pragma once
// The emulator's own keys: ten actions and fast forward. The stored form names keys by their
// keycap labels (settings.toml); the resolved form holds key codes. Escape always pauses.

#include "ui/bindings/keys.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

enum class HotkeyAction : uint8_t {
    Pause,
    FrameStep,
    DumpIo,
    Screenshot,
    SaveNow,
    SaveState,
    LoadState,
    SaveStates,
    Reset,
    FullScreen,
};
inline constexpr int HOTKEY_ACTION_COUNT = 10;

// The action's key in the `keys` table: "pause", "frame_step", ...
std::string_view hotkey_action_name(HotkeyAction action);

struct HotkeyPair {
    KeyCode key;
    HotkeyAction action;
    bool operator==(const HotkeyPair&) const = default;
};

// The default pairs; their order is the order of every resolved form. The first pair, Escape on
// pause, is fixed.
inline constexpr std::array<HotkeyPair, 11> DEFAULT_HOTKEYS = {{
    {KeyCode::Escape, HotkeyAction::Pause},
    {KeyCode::Pause, HotkeyAction::Pause},
    {KeyCode::N, HotkeyAction::FrameStep},
    {KeyCode::F10, HotkeyAction::DumpIo},
    {KeyCode::F12, HotkeyAction::Screenshot},
    {KeyCode::F6, HotkeyAction::SaveNow},
    {KeyCode::F5, HotkeyAction::SaveState},
    {KeyCode::F7, HotkeyAction::LoadState},
    {KeyCode::F2, HotkeyAction::SaveStates},
    {KeyCode::F4, HotkeyAction::Reset},
    {KeyCode::F11, HotkeyAction::FullScreen},
}};

// The first key code whose keycap label is exactly `label`.
std::optional<KeyCode> key_by_label(std::string_view label);

struct HotkeyBindings;

struct Hotkeys {
    std::vector<HotkeyPair> pairs;
    KeyCode fast_forward = KeyCode::Tab;

    // The stored form: per action the first pair not on Escape; the fixed Escape pair never
    // reaches it.
    HotkeyBindings to_bindings() const;
    bool operator==(const Hotkeys&) const = default;
};

struct HotkeyBindings {
    std::map<std::string, std::string> keys; // action name to key label
    std::string fast_forward;

    static HotkeyBindings defaults();
    // Exactly eleven pairs in DEFAULT_HOTKEYS order; what is missing or unusable keeps its
    // default.
    Hotkeys resolve() const;
    bool operator==(const HotkeyBindings&) const = default;
};

} // namespace orv
