#include "frontend/desktop/input.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono_literals;

std::vector<KeyCode> keys(std::initializer_list<int> codes) {
    std::vector<KeyCode> out;
    for (int c : codes) out.push_back(static_cast<KeyCode>(c));
    return out;
}

TEST(TypedChars, Filter) {
    struct Case {
        uint32_t c;
        bool passes;
    };
    const Case cases[] = {
        {'a', true},     {'\t', false},   {0xE9, true},    {0x20AC, true},   {'\r', false},
        {27, false},     {8, false},      {127, false},    {159, false},     {160, true},
        {0xD800, false}, {0xDFFF, false}, {0x1F600, true}, {0x10FFFF, true}, {0x110000, false},
        {32, true},      {31, false},
    };
    for (const Case& c : cases) EXPECT_EQ(accept_typed_char(c.c), c.passes) << c.c;
}

// Input reads after a window switch with F11 held: what each read counts as pressed. The window
// library reads every key up after the switch until the new window reports a key still down.
TEST(HeldAcrossSwitch, OnlyKeysStillHeldWaitForTheirRelease) {
    constexpr int UNKNOWN = -1; // the window system's own key state cannot be read
    struct Read {
        int ms;      // since the first read after the switch
        int system;  // F11 held as the window system says: 0, 1 or UNKNOWN
        bool held;   // F11 held as the window library says
        bool down;   // a key-down event of F11 came
        bool counts; // the read counts F11 as pressed
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    const Case cases[] = {
        {"held through: the reports are no press, the press after the release is",
         {{0, 1, false, false, false},
          {650, 1, true, true, false},
          {700, 1, true, false, false},
          {750, 0, false, false, false},
          {800, 1, true, true, true}}},
        {"released before any report: a quick second tap counts",
         {{0, 1, false, false, false}, {30, 0, false, false, false}, {60, 1, true, true, true}}},
        {"unknown state: a release after the key read held frees it",
         {{0, UNKNOWN, false, false, false},
          {500, UNKNOWN, true, true, false},
          {600, UNKNOWN, false, false, false},
          {700, UNKNOWN, true, true, true}}},
        {"unknown state, never read held: free after a second",
         {{0, UNKNOWN, false, false, false},
          {999, UNKNOWN, false, true, false},
          {1000, UNKNOWN, false, false, false},
          {1030, UNKNOWN, false, true, true}}},
    };
    const Instant t0{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldAcrossSwitch holds;
        std::array<bool, KEY_CODE_COUNT> held{};
        held[size_t(KeyCode::F11)] = true;
        holds.start(held);
        EXPECT_TRUE(holds.waiting());
        for (const Read& r : c.reads) {
            SCOPED_TRACE(r.ms);
            held.fill(false);
            held[size_t(KeyCode::F11)] = r.held;
            std::array<bool, KEY_CODE_COUNT> system{};
            system[size_t(KeyCode::F11)] = r.system == 1;
            // A key that was not held at the switch always counts.
            std::vector<KeyCode> pressed = {KeyCode::Space};
            if (r.down) pressed.insert(pressed.begin(), KeyCode::F11);
            holds.filter(pressed, held, r.system == UNKNOWN ? nullptr : &system,
                         t0 + std::chrono::milliseconds(r.ms));
            std::vector<KeyCode> expected = {KeyCode::Space};
            if (r.counts) expected.insert(expected.begin(), KeyCode::F11);
            EXPECT_EQ(pressed, expected);
        }
        EXPECT_FALSE(holds.waiting());
    }
}

TEST(KeyboardWord, OppositeDirectionsCancelAndReservedBitsClear) {
    struct Case {
        uint16_t keys, pad, word;
    };
    const Case cases[] = {
        {0x0300, 0, 0},           // LEFT + RIGHT
        {0x0200, 0x0100, 0},      // LEFT by key, RIGHT by pad
        {0x8C00, 0, 0x8000},      // UP + DOWN + A
        {0x00C0, 0, 0},           // reserved bits
        {0x1000, 0x0021, 0x1021}, // START, L, C_RIGHT
        {0x0F00, 0, 0},           // all four directions
        {0x0A00, 0, 0x0A00},      // UP + LEFT stay
    };
    for (const Case& c : cases) EXPECT_EQ(keyboard_word(c.keys, c.pad), c.word);
}

TEST(Sticks, HalfwayCountsAsDirection) {
    struct Case {
        float x, y;
        uint16_t bits;
    };
    const Case cases[] = {
        {1.0f, 0, n64::RIGHT},
        {0.5f, 0, n64::RIGHT},
        {0.49f, 0, 0},
        {-0.5f, 0, n64::LEFT},
        {0, 0.5f, n64::UP},
        {0, -1.0f, n64::DOWN},
        {0.7f, -0.7f, n64::RIGHT | n64::DOWN},
        {-0.49f, 0.49f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(stick_bits(c.x, c.y), c.bits) << c.x << "," << c.y;
}

TEST(KeyRepeat, HeldKeyRepeatsAfterQuarterSecond) {
    KeyRepeat repeat;
    std::array<bool, KEY_CODE_COUNT> held{};
    const Instant t0{};
    const KeyCode up = KeyCode::Up;
    held[size_t(up)] = true;
    std::vector<int> fired_at;
    for (int ms = 0; ms <= 400; ms += 10) {
        std::vector<KeyCode> pressed;
        if (ms == 0) pressed.push_back(up);
        auto r = repeat.update(held, pressed, t0 + std::chrono::milliseconds(ms));
        if (!r.empty()) {
            ASSERT_EQ(r, std::vector<KeyCode>{up});
            fired_at.push_back(ms);
        }
    }
    EXPECT_EQ(fired_at, (std::vector<int>{0, 250, 300, 350, 400}));
    // A tap within one iteration is pressed but never held, and fires once.
    held[size_t(up)] = false;
    std::vector<KeyCode> tap{up};
    EXPECT_EQ(repeat.update(held, tap, t0 + 500ms), tap);
    EXPECT_TRUE(repeat.update(held, {}, t0 + 900ms).empty());
}

TEST(MenuActions, ContextsAndOrder) {
    struct Case {
        std::vector<KeyCode> repeated, pressed;
        uint16_t pad_repeat, pad_fresh;
        std::vector<MenuAction> actions;
    };
    using enum MenuAction;
    const Case cases[] = {
        {keys({69}), keys({69}), 0, 0, {MenuStart}},      // Enter drives START
        {keys({33}), keys({33}), 0, 0, {MenuConfirm}},    // X drives A
        {keys({54}), keys({}), 0, 0, {MenuUp}},           // a window repeat of Up
        {keys({33}), keys({}), 0, 0, {}},                 // A does not repeat
        {keys({77}), keys({77}), 0, 0, {}},               // Space drives nothing
        {keys({}), keys({}), n64::RIGHT, 0, {MenuRight}}, // pad repeat of RIGHT
        {keys({}), keys({}), 0x8000, 0x0000, {}},         // A only from fresh pad bits
        {keys({}), keys({}), 0x8020, 0x8020, {MenuConfirm, MenuPageUp}},
        {keys({51, 26}), keys({51, 26}), 0, 0x4000, {MenuDown, MenuBack, MenuPageUp}},
        {keys({}), keys({}), 0, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(menu_actions(default_key_bindings(N64_BUTTON_BITS), c.repeated, c.pressed,
                               c.pad_repeat, c.pad_fresh),
                  c.actions);
    }
}

} // namespace
} // namespace orv
