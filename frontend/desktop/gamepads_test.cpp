#include "frontend/desktop/gamepads.h"

#include "platform/gamepads.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orv {
namespace {

// Virtual SDL game controllers: ports, sticks with y up, triggers as presses.
class DesktopGamepads : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        auto pad = platform::VirtualGamepad::attach(0x1234, 0x0001);
        ASSERT_TRUE(pad) << pad.error().to_string();
        first.emplace(std::move(*pad));
        auto host = platform::SdlGamepads::start();
        ASSERT_TRUE(host) << host.error().to_string();
        sdl = std::move(*host);
        pads.host = sdl.get();
        pads.pads = app::Pads(sdl.get());
        pads.pads.set_port_map(app::PortMap{});
        pads.presence_map = app::PortMap{};
    }
    void TearDown() override {
        pads.pads = app::Pads(nullptr);
        sdl.reset();
        first.reset();
    }

    std::optional<platform::VirtualGamepad> first;
    std::unique_ptr<platform::SdlGamepads> sdl;
    DesktopPads pads;
    App app;
};

TEST_F(DesktopGamepads, StickRightAndButtonsOnPortOne) {
    first->set_axis(platform::PadAxis::LeftX, 32767);
    first->set_axis(platform::PadAxis::LeftY, -32768); // pushed up: SDL's y grows downwards
    first->set_button(0, true);                        // A: South
    platform::VirtualGamepad::update();
    std::vector<uint16_t> pressed = update_pads(app, pads);
    EXPECT_EQ(pressed, std::vector<uint16_t>{1});
    EXPECT_EQ(app.pad_buttons[0], n64::A | n64::RIGHT | n64::UP);
    EXPECT_EQ(app.pad_sticks[0][0], 32767);
    EXPECT_EQ(app.pad_sticks[0][1], 32767);
    EXPECT_EQ(app.ports_present, 1);
    // Held, not pressed again.
    platform::VirtualGamepad::update();
    EXPECT_TRUE(update_pads(app, pads).empty());
}

TEST_F(DesktopGamepads, TriggerIsAPressAndSecondPadTakesPortTwo) {
    auto second = platform::VirtualGamepad::attach(0x1234, 0x0002);
    ASSERT_TRUE(second) << second.error().to_string();
    update_pads(app, pads);                                  // the new pad is opened
    second->set_axis(platform::PadAxis::LeftTrigger, 32767); // LT: Z
    platform::VirtualGamepad::update();
    std::vector<uint16_t> pressed = update_pads(app, pads);
    EXPECT_EQ(pressed, std::vector<uint16_t>{9});
    EXPECT_EQ(app.pad_buttons[1], n64::Z);
    EXPECT_EQ(app.pad_buttons[0], 0);
    EXPECT_EQ(app.ports_present, 0b11);
}

// The pad's button-down events as the window's event pump takes them.
std::vector<platform::WindowEvents::PadButton> pump_pad_downs() {
    platform::WindowEvents events;
    platform::pump_window_events(events);
    return events.pad_buttons_down;
}

TEST_F(DesktopGamepads, ATapBetweenIterationsIsOnePress) {
    update_pads(app, pads, pump_pad_downs());
    // Start goes down and up before the next iteration reads the pad.
    first->set_button(6, true);
    platform::VirtualGamepad::update();
    first->set_button(6, false);
    platform::VirtualGamepad::update();
    EXPECT_EQ(update_pads(app, pads, pump_pad_downs()), std::vector<uint16_t>{12});
    EXPECT_EQ(app.pad_buttons[0], 0);
    EXPECT_TRUE(update_pads(app, pads, pump_pad_downs()).empty());

    // East (code 2, C_RIGHT) seen held by the iteration before its event is taken: one press.
    first->set_button(1, true);
    platform::VirtualGamepad::update();
    EXPECT_EQ(update_pads(app, pads, {}), std::vector<uint16_t>{2});
    EXPECT_TRUE(update_pads(app, pads, pump_pad_downs()).empty());
    EXPECT_EQ(app.pad_buttons[0], n64::C_RIGHT);
}

TEST_F(DesktopGamepads, EachConnectionAnnouncedOnce) {
    pads.read();
    EXPECT_EQ(pads.take_arrival_lines(), "gamepad: Orvintale test pad\n");
    pads.read();
    EXPECT_EQ(pads.take_arrival_lines(), "");
    {
        auto second = platform::VirtualGamepad::attach(0x1234, 0x0002);
        ASSERT_TRUE(second) << second.error().to_string();
        update_pads(app, pads); // prints the line and empties the list
        EXPECT_TRUE(pads.arrived.empty());
        EXPECT_EQ(pads.known.size(), 2u);
    }
    pads.read();
    EXPECT_EQ(pads.known.size(), 1u); // the unplugged pad is forgotten
    // Plugged in again it is a new connection.
    auto again = platform::VirtualGamepad::attach(0x1234, 0x0002);
    ASSERT_TRUE(again) << again.error().to_string();
    pads.read();
    EXPECT_EQ(pads.take_arrival_lines(), "gamepad: Orvintale test pad\n");
}

TEST(DesktopGamepadsAbsent, NoHostMeansNoInput) {
    DesktopPads pads;
    App app;
    app.ports_present = 0xF;
    EXPECT_TRUE(update_pads(app, pads).empty());
    EXPECT_EQ(app.ports_present, 1);
    EXPECT_EQ(app.pad_buttons, (std::array<uint16_t, 4>{}));
}

} // namespace
} // namespace orv
