#pragma once
// One run-loop iteration's input, and the rules that build it from the window and the gamepads:
// key repeat made from held keys, menu repeat of held pad directions, the typed-character
// filter, the stick threshold and the N64 word of the keyboard.

#include "ui/bindings/bindings.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv {

using Instant = std::chrono::steady_clock::time_point;

enum class MenuAction : uint8_t {
    MenuUp = 0,
    MenuDown = 1,
    MenuLeft = 2,
    MenuRight = 3,
    MenuConfirm = 4,
    MenuBack = 5,
    MenuPageUp = 6,
    MenuPageDown = 7,
    MenuStart = 8,
};

struct InputSnapshot {
    std::vector<KeyCode> keys_pressed;  // went down since the last iteration, ascending
    std::vector<KeyCode> keys_repeated; // keys_pressed plus key repeats, ascending
    std::vector<KeyCode> keys_held;     // down now, ascending
    std::vector<uint32_t> typed;        // code points in typing order
    std::vector<MenuAction> menu_actions;
    std::vector<uint16_t> pad_pressed; // gamepad button codes 1 to 19, no duplicates
    float mouse[2] = {0, 0};
    float wheel = 0;
    uint16_t keyboard_word = 0;
    bool mouse_down = false;
    bool mouse_clicked = false;
};

// Auto-repeat of held inputs: an input fires when it goes down, again once `delay` has passed
// and then every `interval`, at the first update that reaches each mark.
struct RepeatTimes {
    std::optional<Instant> first;
    std::optional<Instant> last;
    // Down this update: fire on a fresh press, or when a repeat mark is reached.
    bool held(bool fresh, Instant now, std::chrono::nanoseconds delay,
              std::chrono::nanoseconds interval);
    void release() { first.reset(), last.reset(); }
};

// Key repeat of the window (0.25 s, then every 0.05 s), made from the held keys because the
// window system's own repeat follows the desktop's timing.
class KeyRepeat {
  public:
    static constexpr std::chrono::milliseconds DELAY{250};
    static constexpr std::chrono::milliseconds INTERVAL{50};
    // Returns the pressed keys plus the keys that repeat now, ascending.
    std::vector<KeyCode> update(const std::array<bool, KEY_CODE_COUNT>& held,
                                std::span<const KeyCode> pressed, Instant now);

  private:
    std::array<RepeatTimes, KEY_CODE_COUNT> times_{};
};

// Keys held when the window was replaced (full screen on or off). The window library forgets
// them when the old window goes, and the new window later reports a key still down (its next
// repeat, or the focus) as pressed again although it never went up: such a key counts again only
// after its release. Where the window system's own key state can be read, a key is free as soon
// as it reads up there, so a quick second tap counts. Without it, a key is free once it was seen
// held and released, or after a second without being seen held.
class HeldAcrossSwitch {
  public:
    // At the switch, with the keys the old window held.
    void start(const std::array<bool, KEY_CODE_COUNT>& held);
    // Whether a key held at the switch still waits.
    bool waiting() const;
    // Takes the reports of keys held across the switch out of `pressed`, given the keys held now
    // as the window library says and as the window system says (none when it cannot be asked).
    void filter(std::vector<KeyCode>& pressed, const std::array<bool, KEY_CODE_COUNT>& held,
                const std::array<bool, KEY_CODE_COUNT>* system_held, Instant now);

  private:
    std::array<uint8_t, KEY_CODE_COUNT> state_{}; // 1 held at the switch, 2 seen held since
    std::optional<Instant> since_;                // the first filter after the switch
};

// Whether a typed code point reaches the screens: Unicode scalar values from 32 up, without
// DEL and the C1 controls.
bool accept_typed_char(uint32_t c);

// The D-pad bits of a left stick (values -1 to 1, y up): beyond +-0.5 counts as a direction.
uint16_t stick_bits(float x, float y);

// The N64 word of the keyboard's bits and port 1's pad bits: opposite directions cancel, and
// the two reserved bits are never set.
uint16_t keyboard_word(uint16_t key_bits, uint16_t pad_bits);

// The menu actions that fire, ascending: the four directions from the repeating context (keys
// with repeat, pad bits pressed or repeated), the rest from the fresh one.
std::vector<MenuAction> menu_actions(const KeyBindings& keys,
                                     std::span<const KeyCode> keys_repeated,
                                     std::span<const KeyCode> keys_pressed, uint16_t pad_repeat,
                                     uint16_t pad_fresh);

} // namespace orv
