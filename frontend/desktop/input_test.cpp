#include "frontend/desktop/input.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono_literals;

constexpr std::array<uint8_t, 14> DEFAULT_KEYS = {33, 35, 10, 69, 54, 51, 52,
                                                  53, 26, 32, 18, 20, 19, 21};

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
        {1.0f, 0, BIT_RIGHT},
        {0.5f, 0, BIT_RIGHT},
        {0.49f, 0, 0},
        {-0.5f, 0, BIT_LEFT},
        {0, 0.5f, BIT_UP},
        {0, -1.0f, BIT_DOWN},
        {0.7f, -0.7f, BIT_RIGHT | BIT_DOWN},
        {-0.49f, 0.49f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(stick_bits(c.x, c.y), c.bits) << c.x << "," << c.y;
}

// A held pad direction fires on the press, at 350 ms and then every 60 ms, at the first
// iteration that reaches each mark.
TEST(MenuRepeat, HeldDirectionRepeatsOnTheFakeClock) {
    MenuRepeat repeat;
    const Instant t0{};
    std::vector<int> fired_at;
    int pressed_count = 0;
    for (int ms = 0; ms <= 520; ms += 10) {
        auto w = repeat.update(BIT_RIGHT, t0 + std::chrono::milliseconds(ms));
        if (w.pressed_or_repeated & BIT_RIGHT) fired_at.push_back(ms);
        if (w.pressed & BIT_RIGHT) ++pressed_count;
    }
    EXPECT_EQ(fired_at, (std::vector<int>{0, 350, 410, 470}));
    EXPECT_EQ(pressed_count, 1);
    // Released: the next press fires at once and the times start again.
    EXPECT_EQ(repeat.update(0, t0 + 530ms).pressed_or_repeated, 0);
    auto again = repeat.update(BIT_RIGHT, t0 + 540ms);
    EXPECT_EQ(again.pressed, BIT_RIGHT);
    EXPECT_EQ(repeat.update(BIT_RIGHT, t0 + 800ms).pressed_or_repeated, 0);
}

TEST(KeyRepeat, HeldKeyRepeatsAfterQuarterSecond) {
    KeyRepeat repeat;
    std::array<bool, 107> held{};
    const Instant t0{};
    const uint8_t up = 54;
    held[up] = true;
    std::vector<int> fired_at;
    for (int ms = 0; ms <= 400; ms += 10) {
        std::vector<uint8_t> pressed;
        if (ms == 0) pressed.push_back(up);
        auto r = repeat.update(held, pressed, t0 + std::chrono::milliseconds(ms));
        if (!r.empty()) {
            ASSERT_EQ(r, std::vector<uint8_t>{up});
            fired_at.push_back(ms);
        }
    }
    EXPECT_EQ(fired_at, (std::vector<int>{0, 250, 300, 350, 400}));
    // A tap within one iteration is pressed but never held, and fires once.
    held[up] = false;
    std::vector<uint8_t> tap{up};
    EXPECT_EQ(repeat.update(held, tap, t0 + 500ms), tap);
    EXPECT_TRUE(repeat.update(held, {}, t0 + 900ms).empty());
}

TEST(MenuActions, ContextsAndOrder) {
    struct Case {
        std::vector<uint8_t> repeated, pressed;
        uint16_t pad_repeat, pad_fresh;
        std::vector<MenuAction> actions;
    };
    using enum MenuAction;
    const Case cases[] = {
        {{69}, {69}, 0, 0, {MenuStart}},     // Enter drives START
        {{33}, {33}, 0, 0, {MenuConfirm}},   // X drives A
        {{54}, {}, 0, 0, {MenuUp}},          // a window repeat of Up
        {{33}, {}, 0, 0, {}},                // A does not repeat
        {{77}, {77}, 0, 0, {}},              // Space drives nothing
        {{}, {}, BIT_RIGHT, 0, {MenuRight}}, // pad repeat of RIGHT
        {{}, {}, 0x8000, 0x0000, {}},        // A only from fresh pad bits
        {{}, {}, 0x8020, 0x8020, {MenuConfirm, MenuPageUp}},
        {{51, 26}, {51, 26}, 0, 0x4000, {MenuDown, MenuBack, MenuPageUp}},
        {{}, {}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(menu_actions(DEFAULT_KEYS, c.repeated, c.pressed, c.pad_repeat, c.pad_fresh),
                  c.actions);
    }
}

} // namespace
} // namespace orv
