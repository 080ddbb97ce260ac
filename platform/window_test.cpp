/*
 * Checks the scancode key table and the input-code table against each other, and runs a window on
 * SDL's dummy driver. The table tests look up explicit scancode and key-code pairs, scan ranges
 * that also cover out-of-range codes, and count how often each key code is reached. The window
 * test needs no display server.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace orv::platform {
namespace {

// SDL scancodes are the USB keyboard usage numbers.
TEST(KeyTable, NamedKeysTakeTheirCodes) {
    // Each case pairs a USB usage number with the key code expected for it.
    struct Case {
        int scancode;
        uint8_t code;
    };
    const Case cases[] = {
        {39, 0},    {30, 1},   {38, 9},   {4, 10},   {29, 35},  {58, 36},   {69, 47},   {104, 48},
        {106, 50},  {81, 51},  {80, 52},  {79, 53},  {82, 54},  {52, 55},   {53, 56},   {49, 57},
        {54, 58},   {46, 59},  {47, 60},  {45, 61},  {55, 62},  {48, 63},   {51, 64},   {56, 65},
        {42, 66},   {76, 67},  {77, 68},  {40, 69},  {41, 70},  {74, 71},   {73, 72},   {101, 73},
        {78, 74},   {75, 75},  {72, 76},  {44, 77},  {43, 78},  {83, 79},   {57, 80},   {71, 81},
        {225, 82},  {229, 83}, {224, 84}, {228, 85}, {98, 86},  {89, 87},   {97, 95},   {99, 96},
        {84, 97},   {85, 98},  {86, 99},  {87, 100}, {88, 101}, {226, 102}, {230, 103}, {227, 104},
        {231, 105},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_code_from_scancode(c.scancode), c.code) << "scancode " << c.scancode;
    }
}

TEST(KeyTable, EveryCodeBelowUnknownIsReachableOnce) {
    std::multiset<uint8_t> seen;
    // The scan starts at -1 and runs past SDL's scancode count, so the bounds checks are exercised
    // on both ends.
    for (int sc = -1; sc < 600; ++sc) {
        uint8_t k = key_code_from_scancode(sc);
        // No scancode may yield a code above KEY_UNKNOWN, since held_keys indexes an array of
        // KEY_COUNT with it.
        ASSERT_LE(k, KEY_UNKNOWN);
        if (k != KEY_UNKNOWN) seen.insert(k);
    }
    for (uint8_t k = 0; k < KEY_UNKNOWN; ++k) {
        // Menu has two scancodes (Application and Menu); every other key one.
        EXPECT_EQ(seen.count(k), k == 73 ? 2u : 1u) << "code " << int(k);
    }
    EXPECT_EQ(key_code_from_scancode(0), KEY_UNKNOWN);
    EXPECT_EQ(key_code_from_scancode(70), KEY_UNKNOWN); // Print Screen has no code
}

// The X server's key state comes by Linux input codes: each names the same key as its USB usage.
TEST(KeyTable, InputCodesNameTheSameKeys) {
    struct Case {
        int input, usb;
    };
    const Case cases[] = {
        {1, 41},    {11, 39},   {2, 30},   {30, 4},   {44, 29},  {59, 58},  {87, 68},   {88, 69},
        {183, 104}, {185, 106}, {108, 81}, {105, 80}, {106, 79}, {103, 82}, {40, 52},   {41, 53},
        {43, 49},   {51, 54},   {13, 46},  {26, 47},  {12, 45},  {52, 55},  {27, 48},   {39, 51},
        {53, 56},   {14, 42},   {111, 76}, {107, 77}, {28, 40},  {102, 74}, {110, 73},  {127, 101},
        {109, 78},  {104, 75},  {119, 72}, {57, 44},  {15, 43},  {69, 83},  {58, 57},   {70, 71},
        {42, 225},  {54, 229},  {29, 224}, {97, 228}, {82, 98},  {79, 89},  {73, 97},   {83, 99},
        {98, 84},   {55, 85},   {74, 86},  {78, 87},  {96, 88},  {56, 226}, {100, 230}, {125, 227},
        {126, 231},
    };
    for (const Case& c : cases) {
        // Input codes are checked through key_code_from_scancode of the same key's USB usage, so
        // the two tables must agree rather than match fixed codes.
        EXPECT_EQ(key_code_from_input_code(c.input), key_code_from_scancode(c.usb))
            << "input " << c.input;
    }
    std::multiset<uint8_t> seen;
    for (int code = -1; code < 300; ++code) {
        const uint8_t k = key_code_from_input_code(code);
        if (k != KEY_UNKNOWN) seen.insert(k);
    }
    // Unlike scancodes, every key code, Menu included, is reached by exactly one input code.
    for (uint8_t k = 0; k < KEY_UNKNOWN; ++k) EXPECT_EQ(seen.count(k), 1u) << "code " << int(k);
    EXPECT_EQ(key_code_from_input_code(99), KEY_UNKNOWN); // Print Screen has no code
}

// The dummy video driver needs no display: a window, its size and a present.
TEST(NativeWindow, PresentsOnTheDummyDriver) {
    // The driver must be chosen before the video system starts, which is why the variable is set
    // first.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto video = VideoSystem::start();
    ASSERT_TRUE(video) << video.error().to_string();
    auto win = NativeWindow::create("Orvintale", 320, 200, false);
    ASSERT_TRUE(win) << win.error().to_string();
    EXPECT_EQ(win->client_size(), (PixelSize{320, 200}));
    std::vector<uint32_t> frame(320 * 200, 0x00F4EFE3);
    auto shown = win->present(frame.data(), 320, 200);
    EXPECT_TRUE(shown) << shown.error().to_string();
    // A height one row short of the surface must be refused instead of copied.
    EXPECT_FALSE(win->present(frame.data(), 320, 199));
    WindowEvents events;
    pump_window_events(events);
    EXPECT_FALSE(events.close_requested);
    // No X server to ask.
    std::array<bool, KEY_COUNT> held{};
    EXPECT_FALSE(win->server_held_keys(held));
}

} // namespace
} // namespace orv::platform
