/*
 * Turns key and pad codes into the strings kept in settings and drawn on keycaps. KEY_NAMES
 * follows the enum's order, so a code indexes it directly. key_index sends every code at or past
 * KEY_CODE_COUNT to Unknown, which keeps both lookups inside the table. key_label replaces the
 * digit, arrow and a few long names with short keycap text and otherwise falls back to the name.
 */
#include "ui/bindings/keys.h"

namespace orv {
namespace {

// clang-format off
constexpr std::array<std::string_view, KEY_CODE_COUNT> KEY_NAMES = {
    "Key0", "Key1", "Key2", "Key3", "Key4", "Key5", "Key6", "Key7", "Key8", "Key9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15",
    "Down", "Left", "Right", "Up",
    "Apostrophe", "Backquote", "Backslash", "Comma", "Equal", "LeftBracket", "Minus", "Period",
    "RightBracket", "Semicolon", "Slash",
    "Backspace", "Delete", "End", "Enter", "Escape", "Home", "Insert", "Menu", "PageDown",
    "PageUp", "Pause", "Space", "Tab", "NumLock", "CapsLock", "ScrollLock",
    "LeftShift", "RightShift", "LeftCtrl", "RightCtrl",
    "NumPad0", "NumPad1", "NumPad2", "NumPad3", "NumPad4", "NumPad5", "NumPad6", "NumPad7",
    "NumPad8", "NumPad9", "NumPadDot", "NumPadSlash", "NumPadAsterisk", "NumPadMinus",
    "NumPadPlus", "NumPadEnter",
    "LeftAlt", "RightAlt", "LeftSuper", "RightSuper",
    "Unknown",
};
// clang-format on

int key_index(KeyCode key) {
    int i = static_cast<int>(key);
    // Example: code 200 gives 106, Unknown, whose name is "Unknown" and whose label is "?".
    return i < KEY_CODE_COUNT ? i : static_cast<int>(KeyCode::Unknown);
}

} // namespace

std::string_view key_name(KeyCode key) {
    return KEY_NAMES[key_index(key)];
}

std::string_view key_label(KeyCode key) {
    static constexpr std::string_view DIGITS[10] = {"0", "1", "2", "3", "4",
                                                    "5", "6", "7", "8", "9"};
    int i = key_index(key);
    // Key0 to Key9 are codes 0 to 9, so the code indexes DIGITS; i is never negative because it
    // comes from a uint8_t.
    if (i <= static_cast<int>(KeyCode::Key9)) return DIGITS[i];
    switch (static_cast<KeyCode>(i)) {
    case KeyCode::Down: return "↓";
    case KeyCode::Left: return "←";
    case KeyCode::Right: return "→";
    case KeyCode::Up: return "↑";
    case KeyCode::Backspace: return "Bksp";
    case KeyCode::Delete: return "Del";
    case KeyCode::Escape: return "Esc";
    case KeyCode::LeftShift: return "L Shift";
    case KeyCode::RightShift: return "R Shift";
    case KeyCode::LeftCtrl: return "L Ctrl";
    case KeyCode::RightCtrl: return "R Ctrl";
    case KeyCode::LeftAlt: return "L Alt";
    case KeyCode::RightAlt: return "R Alt";
    case KeyCode::Unknown: return "?";
    // Every key not listed above uses its name as its label.
    default: return KEY_NAMES[i];
    }
}

std::string_view pad_button_name(PadButton button) {
    // PadButton is unsigned, so every code from 20 up falls back to entry 0, "?".
    return button < PAD_BUTTON_COUNT ? PAD_BUTTON_NAMES[button] : PAD_BUTTON_NAMES[0];
}

} // namespace orv
