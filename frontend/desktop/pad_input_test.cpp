/*
 * Tests port_input and pad_pressed_list: how buttons, sticks and ports merge, that a pad with no
 * port changes nothing, that a reconnected pad presses again, and that each press counts once over
 * successive readings. Each test keeps its own PadPresses across calls, because press detection
 * depends on the previous reading.
 */
#include "frontend/desktop/pad_input.h"

#include "frontend/desktop/input.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// Bindings from default_pad_bindings for the N64 button bits, shared by every test.
PadBindings pad_codes() {
    return default_pad_bindings(N64_BUTTON_BITS);
}

// An idle reading for the pad with the given library index.
PadReading pad(uint32_t index) {
    PadReading p;
    p.index = index;
    return p;
}

// Port 0 holds A (0x8000) plus RIGHT from the fully right left stick; both port 1 pads hold Start
// (0x1000).
TEST(PadInput, ButtonsSticksAndPorts) {
    PadPresses presses;
    std::vector<PadReading> pads = {pad(3), pad(5), pad(8)};
    pads[0].held[1] = true; // South: A
    pads[0].left_x = 1.0f;  // fully right
    pads[0].sticks = {32767, 0, 0, 0};
    pads[1].sticks = {1000, 0, 0, 0};
    pads[2].sticks = {-2000, 0, 0, 0};
    pads[2].held[12] = true; // Start on port 2
    pads[1].held[12] = true;
    // Pad 3 drives port 0, and pads 5 and 8 both drive port 1.
    const std::vector<std::optional<uint8_t>> ports = {0, 1, 1};
    PortInput in = port_input(pads, ports, pad_codes(), presses);
    EXPECT_EQ(in.held[0], 0x8000 | n64::RIGHT);
    EXPECT_EQ(in.sticks[0][0], 32767);
    // -2000 has the larger magnitude than 1000, so it wins axis 0.
    EXPECT_EQ(in.sticks[1][0], -2000); // the larger magnitude of port 2's pads
    EXPECT_EQ(in.held[1], 0x1000);
    EXPECT_EQ(in.pressed[0], std::vector<uint16_t>{1});
    EXPECT_EQ(in.pressed[1], std::vector<uint16_t>{12}); // both pads, listed once
    EXPECT_EQ(pad_pressed_list(in), (std::vector<uint16_t>{1, 12}));

    // Still held: no new presses.
    in = port_input(pads, ports, pad_codes(), presses);
    // The second call repeats the same readings: the held bits stay, but nothing is newly pressed.
    EXPECT_TRUE(pad_pressed_list(in).empty());
    EXPECT_EQ(in.held[0], 0x8000 | n64::RIGHT);
}

TEST(PadInput, PadWithoutPortChangesNothing) {
    PadPresses presses;
    std::vector<PadReading> pads = {pad(1), pad(2), pad(3), pad(4), pad(5)};
    pads[4].held[1] = true;
    pads[4].sticks = {-32767, 32767, 0, 0};
    // The fifth pad has no port, so its held A and full stick reach no port.
    const std::vector<std::optional<uint8_t>> ports = {0, 1, 2, 3, std::nullopt};
    PortInput in = port_input(pads, ports, pad_codes(), presses);
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(in.held[p], 0);
        EXPECT_TRUE(in.pressed[p].empty());
        EXPECT_EQ(in.sticks[p], (std::array<int16_t, 4>{}));
    }
}

TEST(PadInput, ReconnectedPadPressesAgain) {
    PadPresses presses;
    std::vector<PadReading> pads = {pad(1)};
    pads[0].held[2] = true;
    const std::vector<std::optional<uint8_t>> ports = {0};
    EXPECT_EQ(port_input(pads, ports, pad_codes(), presses).pressed[0].size(), 1u);
    // An empty reading list forgets pad 1, so the following reading with code 2 held counts as a
    // new press.
    port_input({}, {}, pad_codes(), presses); // gone
    EXPECT_EQ(port_input(pads, ports, pad_codes(), presses).pressed[0].size(), 1u);
}

// One button (Start, code 12) over successive readings: whether it is held, how many button-down
// events came with the reading, and whether a press is counted.
TEST(PadInput, EveryPressCountsOnce) {
    struct Step {
        bool held;
        uint8_t downs;
        bool counted;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Cases such as "held state first, its event one reading later" show the pending event being
    // swallowed once. Cases such as "its event and a second tap" (2 downs, one swallowed, one
    // left) and "an event that never came" (the flag lasts one reading) show later presses still
    // counting.
    const Case cases[] = {
        {"a tap released before the reading", {{false, 1, true}, {false, 0, false}}},
        {"held state and event together", {{true, 1, true}, {true, 0, false}, {false, 0, false}}},
        {"held state first, its event one reading later",
         {{true, 0, true}, {true, 1, false}, {true, 0, false}}},
        {"seen held first, then released with its event", {{true, 0, true}, {false, 1, false}}},
        {"seen held first, its event and a second tap", {{true, 0, true}, {true, 2, true}}},
        {"a press without events (triggers)",
         {{true, 0, true}, {true, 0, false}, {false, 0, false}}},
        {"an event that never came swallows no later press",
         {{true, 0, true}, {true, 0, false}, {true, 1, true}}},
        {"two taps between readings count once", {{false, 2, true}, {false, 0, false}}},
        {"released and pressed again between readings", {{true, 1, true}, {true, 1, true}}},
    };
    const std::vector<std::optional<uint8_t>> ports = {0};
    for (const Case& c : cases) {
        // A fresh PadPresses per case so no case inherits another's pending events.
        PadPresses presses;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // The same pad index in every reading, so its state carries from one reading to the
            // next.
            std::vector<PadReading> pads = {pad(4)};
            pads[0].held[12] = c.steps[i].held;
            pads[0].downs[12] = c.steps[i].downs;
            const PortInput in = port_input(pads, ports, pad_codes(), presses);
            const std::vector<uint16_t> want =
                c.steps[i].counted ? std::vector<uint16_t>{12} : std::vector<uint16_t>{};
            EXPECT_EQ(pad_pressed_list(in), want) << c.what << ", reading " << i;
            // pressed_bits holds START exactly in the readings where the press counts, and held
            // follows the held state alone.
            EXPECT_EQ(in.pressed_bits[0], c.steps[i].counted ? n64::START : 0)
                << c.what << ", reading " << i;
            EXPECT_EQ(in.held[0], c.steps[i].held ? n64::START : 0) << c.what << ", reading " << i;
        }
    }
}

} // namespace
} // namespace orv
