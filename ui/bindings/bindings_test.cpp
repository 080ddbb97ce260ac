/*
 * Checks the N64 layout, the default keys and pad buttons, the stop on bits outside the layout or
 * the entries, re-binding with swap, held-key bits, and the order of menu actions from
 * HeldActions.
 */
#include "ui/bindings/bindings.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

using namespace n64;
using testing::expect_panic;

TEST(Bindings, N64Layout) {
    const ButtonLayout& l = N64_BUTTON_BITS;
    ASSERT_EQ(l.names.size(), 14u);
    ASSERT_EQ(l.bits.size(), 14u);
    EXPECT_EQ(l.names[3], "START");
    EXPECT_EQ(l.bits[3], 0x1000);
    EXPECT_EQ(l.names[13], "C_RIGHT");
    EXPECT_EQ(l.bits[13], 0x0001);
    // Actions 0 to 8 in order: UP, DOWN, LEFT, RIGHT, A, B, L, R, START.
    const std::array<uint16_t, 9> menu = {0x0800, 0x0400, 0x0200, 0x0100, 0x8000,
                                          0x4000, 0x0020, 0x0010, 0x1000};
    EXPECT_EQ(l.menu_bits, menu);
}

TEST(Bindings, Defaults) {
    KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    PadBindings pads = default_pad_bindings(N64_BUTTON_BITS);
    struct Case {
        uint16_t bit;
        KeyCode key;
        PadButton pad;
    };
    const Case cases[] = {
        {A, KeyCode::X, 1},          {B, KeyCode::Z, 5},          {Z, KeyCode::A, 9},
        {START, KeyCode::Enter, 12}, {UP, KeyCode::Up, 16},       {DOWN, KeyCode::Down, 17},
        {LEFT, KeyCode::Left, 18},   {RIGHT, KeyCode::Right, 19}, {L, KeyCode::Q, 7},
        {R, KeyCode::W, 8},          {C_UP, KeyCode::I, 4},       {C_DOWN, KeyCode::K, 10},
        {C_LEFT, KeyCode::J, 11},    {C_RIGHT, KeyCode::L, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys.key_for(c.bit), c.key) << std::hex << c.bit;
        EXPECT_EQ(pads.button_for(c.bit), c.pad) << std::hex << c.bit;
    }
    // These are the KeyCode values of the defaults in layout order; for example X is 33 and Enter
    // is 69. A change to the enum's order shows up here.
    const std::vector<int> codes = {33, 35, 10, 69, 54, 51, 52, 53, 26, 32, 18, 20, 19, 21};
    ASSERT_EQ(keys.keys.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(static_cast<int>(keys.keys[i]), codes[i]);
}

TEST(Bindings, MissingBitStopsTheProgram) {
    // Without START and C_UP, the first missing in default order is START.
    ButtonLayout l = N64_BUTTON_BITS;
    // Index 10 (C_UP) is erased before index 3 (START) so that the first erase does not shift the
    // second.
    l.bits.erase(l.bits.begin() + 10);
    l.names.erase(l.names.begin() + 10);
    l.bits.erase(l.bits.begin() + 3);
    l.names.erase(l.names.begin() + 3);
    expect_panic([&] { (void)default_key_bindings(l); }, "button bit 0x1000 is not in the set");
    expect_panic([&] { (void)default_pad_bindings(l); }, "button bit 0x1000 is not in the set");
    // An empty layout fails at A, the first entry of the defaults.
    expect_panic([] { (void)default_key_bindings(ButtonLayout{}); },
                 "button bit 0x8000 is not in the set");

    KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    expect_panic([&] { (void)keys.key_for(0x0080); }, "button bit 0x80 is not in the set");
    // Zero is in no layout, and {:#x} prints it as 0x0.
    expect_panic([&] { (void)keys.assign(0, KeyCode::A); }, "button bit 0x0 is not in the set");
    // Entries shorter than the layout: a bounds failure, not a stray read.
    keys.keys.resize(5);
    // C_RIGHT is layout index 13, past the five entries that remain.
    expect_panic([&] { (void)keys.key_for(C_RIGHT); }, "button bit 0x1 is not in the set");
}

TEST(Bindings, AssignSwaps) {
    KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    // Z holds KeyCode::A by default, so A and Z trade keys and Z's bit is returned.
    EXPECT_EQ(keys.assign(A, KeyCode::A), std::optional<uint16_t>(Z));
    EXPECT_EQ(keys.key_for(A), KeyCode::A);
    EXPECT_EQ(keys.key_for(Z), KeyCode::X);
    EXPECT_EQ(keys.assign(A, KeyCode::A), std::nullopt);
    EXPECT_EQ(keys.key_for(A), KeyCode::A);
    // A key nobody holds just moves in.
    EXPECT_EQ(keys.assign(L, KeyCode::F5), std::nullopt);
    EXPECT_EQ(keys.key_for(L), KeyCode::F5);

    PadBindings pads = default_pad_bindings(N64_BUTTON_BITS);
    // C_RIGHT's default is 2 and A holds 1, so they swap and A's bit is returned.
    EXPECT_EQ(pads.assign(C_RIGHT, 1), std::optional<uint16_t>(A));
    EXPECT_EQ(pads.button_for(A), 2);
    EXPECT_EQ(pads.button_for(C_RIGHT), 1);
    EXPECT_EQ(pads.assign(B, 13), std::nullopt);
    EXPECT_EQ(pads.button_for(B), 13);
}

TEST(Bindings, HeldBits) {
    KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    const KeyCode held[] = {KeyCode::X, KeyCode::Up, KeyCode::F1};
    EXPECT_EQ(keys.held_bits(held), A | UP);
    EXPECT_EQ(keys.held_bits({}), 0);
    // Two buttons on one key (a hand-edited file) both report.
    keys.keys[8] = KeyCode::X;
    const KeyCode x[] = {KeyCode::X};
    EXPECT_EQ(keys.held_bits(x), A | L);
    // Only up to the shorter of entries and layout.
    keys.keys.resize(1);
    // With one entry, only index 0, which is A, is checked.
    EXPECT_EQ(keys.held_bits(x), A);
}

struct MenuCase {
    const char* name;
    std::vector<KeyCode> repeated;
    std::vector<KeyCode> pressed;
    uint16_t pad_repeated;
    uint16_t pad_pressed;
    std::vector<uint8_t> actions;
};

TEST(HeldActions, MenuActions) {
    const KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    const auto menu = menu_bindings(N64_BUTTON_BITS);
    // The first context is the repeating one, the second holds fresh presses. A key or pad bit
    // counts only in the context its binding reads, so X held only as a repeat gives no A. In
    // "many in order", Right repeats (3), pressed Q is L (6), pad UP repeats (0) and pad START is
    // pressed (8); they come out in binding order.
    const MenuCase cases[] = {
        {"nothing", {}, {}, 0, 0, {}},
        {"enter is start", {KeyCode::Enter}, {KeyCode::Enter}, 0, 0, {8}},
        {"x is a", {KeyCode::X}, {KeyCode::X}, 0, 0, {4}},
        {"window repeat of up", {KeyCode::Up}, {}, 0, 0, {0}},
        {"unbound key", {KeyCode::F9}, {KeyCode::F9}, 0, 0, {}},
        {"repeat of a is not a", {KeyCode::X}, {}, 0, 0, {}},
        {"pad down repeats", {}, {}, DOWN, 0, {1}},
        {"pad a pressed", {}, {}, A, A, {4}},
        {"pad a repeated only", {}, {}, A, 0, {}},
        {"many in order", {KeyCode::Right, KeyCode::Q}, {KeyCode::Q}, UP, START, {0, 3, 6, 8}},
        {"key and pad give one action", {KeyCode::Left}, {}, LEFT, 0, {2}},
    };
    for (const MenuCase& c : cases) {
        HeldActions it(menu, ActionInput{c.repeated, &keys, c.pad_repeated},
                       ActionInput{c.pressed, &keys, c.pad_pressed});
        std::vector<uint8_t> got;
        for (uint8_t a = it.next(); a != NO_ACTION; a = it.next()) got.push_back(a);
        EXPECT_EQ(got, c.actions) << c.name;
        // Once exhausted, next keeps returning NO_ACTION.
        EXPECT_EQ(it.next(), NO_ACTION) << c.name;
    }
}

TEST(HeldActions, ZeroBitIsSkipped) {
    const KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    const Binding list[] = {{0, 0, 7}, {B, 0, 5}};
    const KeyCode z[] = {KeyCode::Z};
    // The plain pad has every bit set, yet the zero-bit binding yields nothing, and pressed Z
    // gives B's action 5.
    HeldActions it(list, ActionInput{{}, &keys, 0}, ActionInput{z, &keys, 0xffff});
    EXPECT_EQ(it.next(), 5);
    EXPECT_EQ(it.next(), NO_ACTION);
}

} // namespace
} // namespace orv
