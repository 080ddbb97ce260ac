#pragma once
// The keyboard and gamepad vocabulary: key codes with their keycap labels, pad button codes with
// their names. The labels and names are what settings.toml stores and keycaps show.

#include <array>
#include <cstdint>
#include <string_view>

namespace orv {

// A key of the window's keyboard; Unknown means no key.
// clang-format off
enum class KeyCode : uint8_t {
    Key0, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15,
    Down, Left, Right, Up,
    Apostrophe, Backquote, Backslash, Comma, Equal, LeftBracket, Minus, Period, RightBracket,
    Semicolon, Slash,
    Backspace, Delete, End, Enter, Escape, Home, Insert, Menu, PageDown, PageUp, Pause, Space,
    Tab, NumLock, CapsLock, ScrollLock,
    LeftShift, RightShift, LeftCtrl, RightCtrl,
    NumPad0, NumPad1, NumPad2, NumPad3, NumPad4, NumPad5, NumPad6, NumPad7, NumPad8, NumPad9,
    NumPadDot, NumPadSlash, NumPadAsterisk, NumPadMinus, NumPadPlus, NumPadEnter,
    LeftAlt, RightAlt, LeftSuper, RightSuper,
    Unknown,
};
// clang-format on

inline constexpr int KEY_CODE_COUNT = 107;
static_assert(static_cast<int>(KeyCode::Unknown) == KEY_CODE_COUNT - 1);

// The key's name ("Key7", "LeftShift"); a code out of range names Unknown.
std::string_view key_name(KeyCode key);
// The keycap text ("7", "L Shift", "↑", "?"); also the key's name in settings.toml.
std::string_view key_label(KeyCode key);

// A gamepad button, 0 (none) to 19.
using PadButton = uint16_t;
inline constexpr int PAD_BUTTON_COUNT = 20;
inline constexpr std::array<std::string_view, PAD_BUTTON_COUNT> PAD_BUTTON_NAMES = {
    "?",  "South",  "East",  "C",    "North",   "West",    "Z",  "LB", "RB", "LT",
    "RT", "Select", "Start", "Mode", "L Stick", "R Stick", "D↑", "D↓", "D←", "D→",
};

// The name of a pad button; "?" for a code out of range.
std::string_view pad_button_name(PadButton button);

} // namespace orv
