/*
 * Turns raw key state into one iteration's input. KeyRepeat keeps one RepeatTimes per key code and
 * fires a key when it goes down and again at each repeat mark. HeldAcrossSwitch, started at a
 * window switch, removes later reports of keys held at that moment until each key is free. The
 * free functions filter typed characters, threshold the stick, build the keyboard's N64 word and
 * turn repeated and fresh input into menu actions.
 */
#include "frontend/desktop/input.h"

#include <algorithm>

namespace orv {

namespace {

// Elapsed time since `t`; a time after now counts as none.
std::chrono::nanoseconds since(Instant t, Instant now) {
    return now > t ? now - t : std::chrono::nanoseconds(0);
}

bool contains(std::span<const KeyCode> keys, KeyCode k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

} // namespace

bool RepeatTimes::held(bool fresh, Instant now, std::chrono::nanoseconds delay,
                       std::chrono::nanoseconds interval) {
    // A fresh press, or a call with no marks yet, resets both marks to now; only the fresh press
    // fires.
    if (fresh || !first || !last) {
        first = last = now;
        return fresh;
    }
    // Example with delay 250 ms and interval 50 ms: pressed at 0, an update at 260 ms fires and
    // sets last, so the next fire needs 310 ms.
    if (since(*first, now) >= delay && since(*last, now) >= interval) {
        last = now;
        return true;
    }
    return false;
}

std::vector<KeyCode> KeyRepeat::update(const std::array<bool, KEY_CODE_COUNT>& held,
                                       std::span<const KeyCode> pressed, Instant now) {
    std::vector<KeyCode> out;
    for (int k = 0; k < KEY_CODE_COUNT; ++k) {
        const KeyCode key = static_cast<KeyCode>(k);
        const bool fresh = contains(pressed, key);
        bool fires = fresh;
        if (held[size_t(k)]) {
            // Only held keys run the repeat clock. A key pressed and released within one iteration
            // still fires through fresh, and its marks are cleared.
            fires = times_[size_t(k)].held(fresh, now, DELAY, INTERVAL);
        } else {
            times_[size_t(k)].release();
        }
        if (fires) out.push_back(key);
    }
    return out;
}

void HeldAcrossSwitch::start(const std::array<bool, KEY_CODE_COUNT>& held) {
    for (size_t k = 0; k < held.size(); ++k) state_[k] = held[k] ? 1 : 0;
    since_.reset();
}

bool HeldAcrossSwitch::waiting() const {
    return std::any_of(state_.begin(), state_.end(), [](uint8_t s) { return s != 0; });
}

void HeldAcrossSwitch::filter(std::vector<KeyCode>& pressed,
                              const std::array<bool, KEY_CODE_COUNT>& held,
                              const std::array<bool, KEY_CODE_COUNT>* system_held, Instant now) {
    // Waiting keys are removed from pressed before their state advances, so even the report that
    // frees a key is dropped.
    std::erase_if(pressed, [&](KeyCode k) { return state_[size_t(k)] != 0; });
    // The one-second limit counts from the first filter after start, not from start itself.
    if (!since_) since_ = now;
    for (size_t k = 0; k < state_.size(); ++k) {
        uint8_t& s = state_[k];
        if (s == 0) continue;
        if (system_held) {
            if (!(*system_held)[k]) s = 0;
        } else if (held[k]) {
            s = 2;
        } else if (s == 2 || now - *since_ >= std::chrono::seconds(1)) {
            s = 0;
        }
    }
}

bool accept_typed_char(uint32_t c) {
    // Surrogate halves and values past U+10FFFF are not Unicode scalar values.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c > 0x10FFFF) return false;
    if (c < 32) return false;
    // Rejects 127 to 159, which are DEL and the C1 controls.
    return c < 127 || c > 159;
}

uint16_t stick_bits(float x, float y) {
    uint16_t bits = 0;
    // Example: x 0.7 and y -0.2 give RIGHT only; exactly 0.5 already counts.
    if (x >= 0.5f)
        bits |= n64::RIGHT;
    else if (x <= -0.5f)
        bits |= n64::LEFT;
    if (y >= 0.5f)
        bits |= n64::UP;
    else if (y <= -0.5f)
        bits |= n64::DOWN;
    return bits;
}

uint16_t keyboard_word(uint16_t key_bits, uint16_t pad_bits) {
    uint16_t w = key_bits | pad_bits;
    // Example: LEFT from the keys and RIGHT from the pad cancel to neither.
    if ((w & n64::LEFT) && (w & n64::RIGHT)) w &= uint16_t(~(n64::LEFT | n64::RIGHT));
    if ((w & n64::UP) && (w & n64::DOWN)) w &= uint16_t(~(n64::UP | n64::DOWN));
    // 0x00C0 clears the two reserved bits.
    return w & uint16_t(~0x00C0);
}

std::vector<MenuAction> menu_actions(const KeyBindings& keys,
                                     std::span<const KeyCode> keys_repeated,
                                     std::span<const KeyCode> keys_pressed, uint16_t pad_repeat,
                                     uint16_t pad_fresh) {
    // The bindings are built on the first call and reused after that.
    static const std::array<Binding, MENU_ACTION_COUNT> bindings = menu_bindings(N64_BUTTON_BITS);
    HeldActions actions(bindings, ActionInput{keys_repeated, &keys, pad_repeat},
                        ActionInput{keys_pressed, &keys, pad_fresh});
    std::vector<MenuAction> out;
    for (uint8_t a = actions.next(); a != NO_ACTION; a = actions.next()) {
        out.push_back(static_cast<MenuAction>(a));
    }
    return out;
}

} // namespace orv
