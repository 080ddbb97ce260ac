#include "frontend/desktop/input.h"

#include <algorithm>

namespace orv {

namespace {

// Elapsed time since `t`; a time after now counts as none.
std::chrono::nanoseconds since(Instant t, Instant now) {
    return now > t ? now - t : std::chrono::nanoseconds(0);
}

bool contains(std::span<const uint8_t> keys, uint8_t k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

// Menu action, its button and whether it repeats.
struct MenuBinding {
    MenuAction action;
    uint16_t bit;
    bool repeats;
};

constexpr MenuBinding MENU_BINDINGS[] = {
    {MenuAction::MenuUp, 0x0800, true},       {MenuAction::MenuDown, 0x0400, true},
    {MenuAction::MenuLeft, 0x0200, true},     {MenuAction::MenuRight, 0x0100, true},
    {MenuAction::MenuConfirm, 0x8000, false}, {MenuAction::MenuBack, 0x4000, false},
    {MenuAction::MenuPageUp, 0x0020, false},  {MenuAction::MenuPageDown, 0x0010, false},
    {MenuAction::MenuStart, 0x1000, false},
};

} // namespace

bool RepeatTimes::held(bool fresh, Instant now, std::chrono::nanoseconds delay,
                       std::chrono::nanoseconds interval) {
    if (fresh || !first || !last) {
        first = last = now;
        return fresh;
    }
    if (since(*first, now) >= delay && since(*last, now) >= interval) {
        last = now;
        return true;
    }
    return false;
}

std::vector<uint8_t> KeyRepeat::update(const std::array<bool, 107>& held,
                                       std::span<const uint8_t> pressed, Instant now) {
    std::vector<uint8_t> out;
    for (uint8_t k = 0; k < 107; ++k) {
        const bool fresh = contains(pressed, k);
        bool fires = fresh;
        if (held[k]) {
            fires = times_[k].held(fresh, now, DELAY, INTERVAL);
        } else {
            times_[k].release();
        }
        if (fires) out.push_back(k);
    }
    return out;
}

MenuRepeat::Words MenuRepeat::update(uint16_t held, Instant now) {
    Words w;
    w.pressed = held & uint16_t(~previous_);
    w.pressed_or_repeated = w.pressed;
    for (size_t i = 0; i < N64_LAYOUT_BITS.size(); ++i) {
        const uint16_t b = N64_LAYOUT_BITS[i];
        if (!(held & b)) {
            times_[i].release();
        } else if (times_[i].held((w.pressed & b) != 0, now, DELAY, INTERVAL)) {
            w.pressed_or_repeated |= b;
        }
    }
    previous_ = held;
    return w;
}

bool accept_typed_char(uint32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c > 0x10FFFF) return false;
    if (c < 32) return false;
    return c < 127 || c > 159;
}

uint16_t stick_bits(float x, float y) {
    uint16_t bits = 0;
    if (x >= 0.5f)
        bits |= BIT_RIGHT;
    else if (x <= -0.5f)
        bits |= BIT_LEFT;
    if (y >= 0.5f)
        bits |= BIT_UP;
    else if (y <= -0.5f)
        bits |= BIT_DOWN;
    return bits;
}

uint16_t keyboard_word(uint16_t key_bits, uint16_t pad_bits) {
    uint16_t w = key_bits | pad_bits;
    if ((w & BIT_LEFT) && (w & BIT_RIGHT)) w &= uint16_t(~(BIT_LEFT | BIT_RIGHT));
    if ((w & BIT_UP) && (w & BIT_DOWN)) w &= uint16_t(~(BIT_UP | BIT_DOWN));
    return w & uint16_t(~0x00C0);
}

std::vector<MenuAction> menu_actions(const std::array<uint8_t, 14>& keys,
                                     std::span<const uint8_t> keys_repeated,
                                     std::span<const uint8_t> keys_pressed, uint16_t pad_repeat,
                                     uint16_t pad_fresh) {
    std::vector<MenuAction> out;
    for (const MenuBinding& m : MENU_BINDINGS) {
        const auto index = std::find(N64_LAYOUT_BITS.begin(), N64_LAYOUT_BITS.end(), m.bit) -
                           N64_LAYOUT_BITS.begin();
        const uint8_t key = keys[size_t(index)];
        std::span<const uint8_t> list = m.repeats ? keys_repeated : keys_pressed;
        const uint16_t pad = m.repeats ? pad_repeat : pad_fresh;
        if (contains(list, key) || (pad & m.bit)) out.push_back(m.action);
    }
    return out;
}

} // namespace orv
