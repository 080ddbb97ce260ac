/*
 * Maps each button of a controller layout to a key and a pad button, and turns held keys and pad
 * bits into layout bits and menu actions. Every lookup goes from a bit to its layout index through
 * button_index. That same index picks the entry in the parallel keys or buttons vector, so those
 * vectors must be at least as long as the layout. A bit outside the layout, or an index past the
 * entries, stops the program. Re-binding swaps values so that a key stays on one button, and
 * HeldActions resumes its walk of the menu bindings on each call.
 */
#include "ui/bindings/bindings.h"

#include "base/panic.h"

#include <algorithm>
#include <fmt/format.h>

namespace orv {
namespace {

// The fourteen N64 bits in the order the defaults are given, with their default key and button.
struct DefaultBinding {
    uint16_t bit;
    KeyCode key;
    PadButton pad;
};

// Pad codes index PAD_BUTTON_NAMES, so A gets 1 ("South") and START gets 12 ("Start").
constexpr DefaultBinding N64_DEFAULTS[] = {
    {n64::A, KeyCode::X, 1},        {n64::B, KeyCode::Z, 5},
    {n64::Z, KeyCode::A, 9},        {n64::START, KeyCode::Enter, 12},
    {n64::UP, KeyCode::Up, 16},     {n64::DOWN, KeyCode::Down, 17},
    {n64::LEFT, KeyCode::Left, 18}, {n64::RIGHT, KeyCode::Right, 19},
    {n64::L, KeyCode::Q, 7},        {n64::R, KeyCode::W, 8},
    {n64::C_UP, KeyCode::I, 4},     {n64::C_DOWN, KeyCode::K, 10},
    {n64::C_LEFT, KeyCode::J, 11},  {n64::C_RIGHT, KeyCode::L, 2},
};

[[noreturn]] void bit_not_in_set(uint16_t bit) {
    panic(fmt::format("button bit {:#x} is not in the set", bit));
}

// The entry of a bit, checked against both the layout and the entries.
template <typename Entries>
auto& entry_for(const ButtonLayout& layout, Entries& entries, uint16_t bit) {
    size_t i = button_index(layout, bit);
    // If the entries are shorter than the layout, this reports the same missing-bit message
    // instead of reading past the vector.
    if (i >= entries.size()) bit_not_in_set(bit);
    return entries[i];
}

// Re-binds one button with swap; returns the bit of the button that gave up `value`.
template <typename T>
std::optional<uint16_t> assign_with_swap(const ButtonLayout& layout, std::vector<T>& entries,
                                         uint16_t bit, T value) {
    T& mine = entry_for(layout, entries, bit);
    T old = mine;
    // Re-binding a button to the value it already has changes nothing and reports no swap.
    if (value == old) return std::nullopt;
    for (size_t j = 0; j < entries.size(); ++j) {
        // Example with the defaults: assign(A, KeyCode::A) finds KeyCode::A on Z (index 2), so Z
        // takes A's old X, A takes KeyCode::A, and Z's bit 0x2000 is returned.
        if (entries[j] != value) continue;
        if (j >= layout.bits.size()) panic(fmt::format("binding index {} is beyond the layout", j));
        entries[j] = old;
        mine = value;
        return layout.bits[j];
    }
    mine = value;
    return std::nullopt;
}

} // namespace

const ButtonLayout N64_BUTTON_BITS = {
    {"A", "B", "Z", "START", "UP", "DOWN", "LEFT", "RIGHT", "L", "R", "C_UP", "C_DOWN", "C_LEFT",
     "C_RIGHT"},
    {n64::A, n64::B, n64::Z, n64::START, n64::UP, n64::DOWN, n64::LEFT, n64::RIGHT, n64::L, n64::R,
     n64::C_UP, n64::C_DOWN, n64::C_LEFT, n64::C_RIGHT},
    {n64::UP, n64::DOWN, n64::LEFT, n64::RIGHT, n64::A, n64::B, n64::L, n64::R, n64::START},
};

size_t button_index(const ButtonLayout& layout, uint16_t bit) {
    auto it = std::find(layout.bits.begin(), layout.bits.end(), bit);
    if (it == layout.bits.end()) bit_not_in_set(bit);
    return static_cast<size_t>(it - layout.bits.begin());
}

KeyCode KeyBindings::key_for(uint16_t bit) const {
    return entry_for(layout, keys, bit);
}

std::optional<uint16_t> KeyBindings::assign(uint16_t bit, KeyCode key) {
    return assign_with_swap(layout, keys, bit, key);
}

uint16_t KeyBindings::held_bits(std::span<const KeyCode> held) const {
    uint16_t bits = 0;
    // Only entries that have both a key and a layout bit count; two buttons on one held key both
    // set their bits.
    size_t n = std::min(keys.size(), layout.bits.size());
    for (size_t i = 0; i < n; ++i) {
        if (std::find(held.begin(), held.end(), keys[i]) != held.end()) bits |= layout.bits[i];
    }
    return bits;
}

PadButton PadBindings::button_for(uint16_t bit) const {
    return entry_for(layout, buttons, bit);
}

std::optional<uint16_t> PadBindings::assign(uint16_t bit, PadButton button) {
    return assign_with_swap(layout, buttons, bit, button);
}

KeyBindings default_key_bindings(const ButtonLayout& layout) {
    KeyBindings b{layout, std::vector<KeyCode>(layout.bits.size(), KeyCode::Unknown)};
    for (const DefaultBinding& d : N64_DEFAULTS) entry_for(b.layout, b.keys, d.bit) = d.key;
    return b;
}

PadBindings default_pad_bindings(const ButtonLayout& layout) {
    PadBindings b{layout, std::vector<PadButton>(layout.bits.size(), 0)};
    for (const DefaultBinding& d : N64_DEFAULTS) entry_for(b.layout, b.buttons, d.bit) = d.pad;
    return b;
}

std::array<Binding, MENU_ACTION_COUNT> menu_bindings(const ButtonLayout& layout) {
    std::array<Binding, MENU_ACTION_COUNT> out{};
    for (int i = 0; i < MENU_ACTION_COUNT; ++i) {
        // Action i rides on menu_bits[i]; actions 0 to 3 are the four directions and read the
        // repeating context, the rest read the plain one.
        out[i] = Binding{layout.menu_bits[i], static_cast<uint8_t>(i < 4 ? 1 : 0),
                         static_cast<uint8_t>(i)};
    }
    return out;
}

uint8_t HeldActions::next() {
    while (pos_ < bindings_.size()) {
        const Binding& b = bindings_[pos_++];
        // The zero bit is skipped before the key lookup, because key_for(0) would stop the
        // program: 0 is in no layout.
        if (b.bit == 0) continue;
        const ActionInput& in = b.repeats == 1 ? repeating_ : plain_;
        if (in.keys) {
            KeyCode key = in.keys->key_for(b.bit);
            if (std::find(in.pressed.begin(), in.pressed.end(), key) != in.pressed.end())
                return b.action;
        }
        // pos_ has already moved past this binding, so a key and a pad bit on the same binding
        // still yield its action only once.
        if (b.bit & in.pad) return b.action;
    }
    // pos_ stays at the end, so every later call also returns NO_ACTION.
    return NO_ACTION;
}

} // namespace orv
