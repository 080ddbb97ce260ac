/*
 * Checks stick_to_controller_word against a table of cases, each giving the keyboard bits, the
 * gamepad bits, the four stick axes and the `half` flag, with the expected buttons and stick
 * bytes. The cases cover key and pad button pass-through, arrow keys driving the stick, halving,
 * the dead zone, stick overrides, D-pad clearing, right-stick C buttons and unused bits.
 */
#include "app/controller_word.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

using namespace orv::app;

// One row: `what` names the case in failure output; `buttons`, `x` and `y` are the expected low
// half, stick x byte and stick y byte of the word.
struct Case {
    const char* what;
    uint16_t keys;
    uint16_t pad;
    std::array<int16_t, 4> sticks;
    bool half;
    uint16_t buttons;
    int8_t x;
    int8_t y;
};

TEST(ControllerWord, Table) {
    // 3277 is about 10% of 32767, under STICK_DEAD_ZONE, so the left key still drives x to -80;
    // full deflection (32767) gives STICK_RANGE, 80.
    const Case cases[] = {
        {"nothing", 0, 0, {0, 0, 0, 0}, false, 0, 0, 0},
        {"A key and START pad", 0x8000, 0x1000, {}, false, 0x9000, 0, 0},
        {"right arrow moves the stick, no D-pad", BUTTON_RIGHT, 0, {}, false, 0, 80, 0},
        {"left and right cancel", BUTTON_RIGHT | BUTTON_LEFT, 0, {}, false, 0, 0, 0},
        {"shift halves up", BUTTON_UP, 0, {}, true, 0, 0, 40},
        {"down arrow", BUTTON_DOWN, 0, {}, false, 0, 0, -80},
        {"stick at 10% is centred, keys drive", BUTTON_LEFT, 0, {3277, 0, 0, 0}, false, 0, -80, 0},
        {"full right", 0, 0, {32767, 0, 0, 0}, false, 0, 80, 0},
        {"full up (pad y negative)", 0, 0, {0, -32767, 0, 0}, false, 0, 0, 80},
        {"stick overrides keys", BUTTON_LEFT, 0, {32767, 0, 0, 0}, false, 0, 80, 0},
        {"half deflection", 0, 0, {16384, 0, 0, 0}, false, 0, 35, 0},
        {"stick hides the pad D-pad of its own way",
         0,
         BUTTON_RIGHT | BUTTON_UP,
         {32767, 0, 0, 0},
         false,
         BUTTON_UP,
         80,
         0},
        {"pad left and right both cleared", 0, BUTTON_LEFT | BUTTON_RIGHT, {}, false, 0, 0, 0},
        {"pad up and down both cleared",
         0,
         BUTTON_UP | BUTTON_DOWN | 0x8000,
         {},
         false,
         0x8000,
         0,
         0},
        {"right stick gives C buttons",
         0,
         0,
         {0, 0, 32767, 32767},
         false,
         BUTTON_C_RIGHT | BUTTON_C_DOWN,
         0,
         0},
        {"right stick up-left",
         0,
         0,
         {0, 0, -32767, -32767},
         false,
         BUTTON_C_LEFT | BUTTON_C_UP,
         0,
         0},
        {"unused bits cleared", 0x00C0, 0x00C0, {}, false, 0, 0, 0},
        {"diagonal", 0, 0, {32767, 32767, 0, 0}, false, 0, 57, -57},
    };
    // Each case splits the word as the header lays it out; the int8_t casts read the stick bytes
    // back as signed, so -80 compares correctly.
    for (const Case& c : cases) {
        const uint32_t w = stick_to_controller_word(c.keys, c.pad, c.sticks, c.half);
        EXPECT_EQ(uint16_t(w), c.buttons) << c.what;
        EXPECT_EQ(int8_t(w >> 16), c.x) << c.what;
        EXPECT_EQ(int8_t(w >> 24), c.y) << c.what;
    }
}

} // namespace
} // namespace orv::test
