#pragma once
// Which key and which pad button drive each button of a controller layout: the defaults, the
// lookups, re-binding with swap, and the menu actions that pressed keys and pad bits produce.

#include "ui/bindings/keys.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv {

inline constexpr int MENU_ACTION_COUNT = 9;

// One controller: its button names and controller-word bits in layout order, and the buttons
// that produce menu actions 0 to 8 (0 to 3 are the directions, which auto-repeat).
struct ButtonLayout {
    std::vector<std::string> names;
    std::vector<uint16_t> bits;
    std::array<uint16_t, MENU_ACTION_COUNT> menu_bits{};
};

// The N64 controller's bits.
namespace n64 {
inline constexpr uint16_t A = 0x8000, B = 0x4000, Z = 0x2000, START = 0x1000;
inline constexpr uint16_t UP = 0x0800, DOWN = 0x0400, LEFT = 0x0200, RIGHT = 0x0100;
inline constexpr uint16_t L = 0x0020, R = 0x0010;
inline constexpr uint16_t C_UP = 0x0008, C_DOWN = 0x0004, C_LEFT = 0x0002, C_RIGHT = 0x0001;
} // namespace n64

// The N64 controller: A, B, Z, START, UP, DOWN, LEFT, RIGHT, L, R, C_UP, C_DOWN, C_LEFT, C_RIGHT.
extern const ButtonLayout N64_BUTTON_BITS;

// The layout index of a bit; a bit outside the layout stops the program.
size_t button_index(const ButtonLayout& layout, uint16_t bit);

struct KeyBindings {
    ButtonLayout layout;
    std::vector<KeyCode> keys; // one per layout button

    KeyCode key_for(uint16_t bit) const;
    // Binds `key` to the button; a button that held the key gets this button's old key, and its
    // bit is returned.
    std::optional<uint16_t> assign(uint16_t bit, KeyCode key);
    // The layout bits of every button whose key is held.
    uint16_t held_bits(std::span<const KeyCode> held) const;
};

struct PadBindings {
    ButtonLayout layout;
    std::vector<PadButton> buttons; // one per layout button

    PadButton button_for(uint16_t bit) const;
    std::optional<uint16_t> assign(uint16_t bit, PadButton button);
};

KeyBindings default_key_bindings(const ButtonLayout& layout);
PadBindings default_pad_bindings(const ButtonLayout& layout);

// One menu-action binding: a layout bit (0 is skipped), whether it reads the repeating input
// context, and the action it yields.
struct Binding {
    uint16_t bit = 0;
    uint8_t repeats = 0;
    uint8_t action = 0;
};
static_assert(sizeof(Binding) == 4);

// The nine menu-action bindings of a layout: action i on menu_bits[i], the four directions
// repeating.
std::array<Binding, MENU_ACTION_COUNT> menu_bindings(const ButtonLayout& layout);

// One input context: the keys pressed this iteration, the bindings to look them up in, and the
// layout bits pressed on the gamepads.
struct ActionInput {
    std::span<const KeyCode> pressed;
    const KeyBindings* keys = nullptr;
    uint16_t pad = 0;
};

inline constexpr uint8_t NO_ACTION = 255;

// Yields, in binding order, the action of each binding whose context has its key pressed or its
// bit set; then NO_ACTION for ever.
class HeldActions {
  public:
    HeldActions(std::span<const Binding> bindings, ActionInput repeating, ActionInput plain)
        : bindings_(bindings), repeating_(repeating), plain_(plain) {}

    uint8_t next();

  private:
    std::span<const Binding> bindings_;
    ActionInput repeating_;
    ActionInput plain_;
    size_t pos_ = 0;
};

} // namespace orv
