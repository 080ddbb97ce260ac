/*
 * Checks that the default bindings produce the settings tables in byte order. It also checks that
 * applying a map changes only the buttons whose values name a key or pad button exactly, that
 * values survive a round trip, and that apply stops on short entries.
 */
#include "ui/bindings/name_map.h"

#include "base/panic.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// std::map orders keys by bytes, so C_DOWN comes before C_UP and L before LEFT; the direction
// values are the arrow keycap labels, not the key names.
const NameMap DEFAULT_KEYMAP = {
    {"A", "X"},     {"B", "Z"},         {"C_DOWN", "K"}, {"C_LEFT", "J"}, {"C_RIGHT", "L"},
    {"C_UP", "I"},  {"DOWN", "↓"},      {"L", "Q"},      {"LEFT", "←"},   {"R", "W"},
    {"RIGHT", "→"}, {"START", "Enter"}, {"UP", "↑"},     {"Z", "A"},
};
const NameMap DEFAULT_GAMEPAD = {
    {"A", "South"},      {"B", "West"},     {"C_DOWN", "RT"}, {"C_LEFT", "Select"},
    {"C_RIGHT", "East"}, {"C_UP", "North"}, {"DOWN", "D↓"},   {"L", "LB"},
    {"LEFT", "D←"},      {"R", "RB"},       {"RIGHT", "D→"},  {"START", "Start"},
    {"UP", "D↑"},        {"Z", "LT"},
};

TEST(NameMap, DefaultsInByteOrder) {
    const NameMap keys = to_name_map(default_key_bindings(N64_BUTTON_BITS));
    EXPECT_EQ(keys, DEFAULT_KEYMAP);
    EXPECT_EQ(to_name_map(default_pad_bindings(N64_BUTTON_BITS)), DEFAULT_GAMEPAD);
    std::vector<std::string> order;
    for (const auto& [k, v] : keys) order.push_back(k);
    EXPECT_EQ(order,
              (std::vector<std::string>{"A", "B", "C_DOWN", "C_LEFT", "C_RIGHT", "C_UP", "DOWN",
                                        "L", "LEFT", "R", "RIGHT", "START", "UP", "Z"}));
}

// Each case applies a one- or two-entry map over the defaults and checks one button. "SELECT" and
// lower-case "a" are not layout names, so A keeps X.
TEST(NameMap, ApplyingKeys) {
    struct Case {
        NameMap map;
        uint16_t bit;
        KeyCode key;
    } cases[] = {
        {{{"A", "x"}}, n64::A, KeyCode::X},    // case matters: keeps the default
        {{{"A", "Key7"}}, n64::A, KeyCode::X}, // the name is no label
        {{{"A", "7"}}, n64::A, KeyCode::Key7},
        {{{"B", "?"}}, n64::B, KeyCode::Z}, // Unknown keeps the default
        {{{"C_UP", "NumPad8"}}, n64::C_UP, KeyCode::NumPad8},
        {{{"START", "Esc"}}, n64::START, KeyCode::Escape},
        {{{"L", "L Shift"}}, n64::L, KeyCode::LeftShift},
        {{{"SELECT", "Q"}, {"a", "Q"}}, n64::A, KeyCode::X},
    };
    const KeyBindings defaults = default_key_bindings(N64_BUTTON_BITS);
    for (const Case& c : cases) {
        KeyBindings b = apply_name_map(c.map, defaults);
        EXPECT_EQ(b.key_for(c.bit), c.key)
            << c.map.begin()->first << " = " << c.map.begin()->second;
    }
    // Two buttons on one key: both kept, also after normalising.
    KeyBindings both = apply_name_map({{"A", "Q"}, {"L", "Q"}}, defaults);
    EXPECT_EQ(both.key_for(n64::A), KeyCode::Q);
    EXPECT_EQ(both.key_for(n64::L), KeyCode::Q);
    NameMap normal = to_name_map(both);
    EXPECT_EQ(normal.at("A"), "Q");
    EXPECT_EQ(normal.at("L"), "Q");
    // Unknown keys of the map are gone after normalising.
    EXPECT_EQ(to_name_map(apply_name_map({{"SELECT", "Q"}}, defaults)), DEFAULT_KEYMAP);
}

TEST(NameMap, ApplyingPadButtons) {
    const PadBindings defaults = default_pad_bindings(N64_BUTTON_BITS);
    // "LT2" and "lt" match no name exactly, so Z keeps 9; "C" is code 3, and "?" leaves B at 5.
    struct Case {
        NameMap map;
        uint16_t bit;
        PadButton button;
    } cases[] = {
        {{{"Z", "Mode"}}, n64::Z, 13}, {{{"Z", "LT2"}}, n64::Z, 9}, {{{"Z", "lt"}}, n64::Z, 9},
        {{{"B", "?"}}, n64::B, 5},     {{{"A", "C"}}, n64::A, 3},   {{{"A", "D→"}}, n64::A, 19},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_name_map(c.map, defaults).button_for(c.bit), c.button)
            << c.map.begin()->second;
    }
}

TEST(NameMap, RoundTripWithoutUnknowns) {
    KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    // Codes 3, 10, and so on up to 94 stay below Unknown (106), so every label comes back as the
    // same key.
    for (size_t i = 0; i < keys.keys.size(); ++i) keys.keys[i] = static_cast<KeyCode>(i * 7 + 3);
    const KeyBindings back =
        apply_name_map(to_name_map(keys), default_key_bindings(N64_BUTTON_BITS));
    EXPECT_EQ(back.keys, keys.keys);
    PadBindings pads = default_pad_bindings(N64_BUTTON_BITS);
    for (size_t i = 0; i < pads.buttons.size(); ++i)
        pads.buttons[i] = static_cast<PadButton>(i + 3);
    EXPECT_EQ(apply_name_map(to_name_map(pads), default_pad_bindings(N64_BUTTON_BITS)).buttons,
              pads.buttons);

    KeyBindings broken = default_key_bindings(N64_BUTTON_BITS);
    // Thirteen entries against fourteen names: C_RIGHT is in the map but has no entry, so apply
    // stops.
    broken.keys.pop_back();
    EXPECT_THROW((void)apply_name_map({{"C_RIGHT", "Q"}}, broken), Panic);
}

} // namespace
} // namespace orv
