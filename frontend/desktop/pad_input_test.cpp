#include "frontend/desktop/pad_input.h"

#include "frontend/desktop/input.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

PadBindings pad_codes() {
    return default_pad_bindings(N64_BUTTON_BITS);
}

PadReading pad(uint32_t index) {
    PadReading p;
    p.index = index;
    return p;
}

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
    const std::vector<std::optional<uint8_t>> ports = {0, 1, 1};
    PortInput in = port_input(pads, ports, pad_codes(), presses);
    EXPECT_EQ(in.held[0], 0x8000 | n64::RIGHT);
    EXPECT_EQ(in.sticks[0][0], 32767);
    EXPECT_EQ(in.sticks[1][0], -2000); // the larger magnitude of port 2's pads
    EXPECT_EQ(in.held[1], 0x1000);
    EXPECT_EQ(in.pressed[0], std::vector<uint16_t>{1});
    EXPECT_EQ(in.pressed[1], std::vector<uint16_t>{12}); // both pads, listed once
    EXPECT_EQ(pad_pressed_list(in), (std::vector<uint16_t>{1, 12}));

    // Still held: no new presses.
    in = port_input(pads, ports, pad_codes(), presses);
    EXPECT_TRUE(pad_pressed_list(in).empty());
    EXPECT_EQ(in.held[0], 0x8000 | n64::RIGHT);
}

TEST(PadInput, PadWithoutPortChangesNothing) {
    PadPresses presses;
    std::vector<PadReading> pads = {pad(1), pad(2), pad(3), pad(4), pad(5)};
    pads[4].held[1] = true;
    pads[4].sticks = {-32767, 32767, 0, 0};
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
    port_input({}, {}, pad_codes(), presses); // gone
    EXPECT_EQ(port_input(pads, ports, pad_codes(), presses).pressed[0].size(), 1u);
}

} // namespace
} // namespace orv
