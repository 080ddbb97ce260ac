#pragma once
// The gamepads' part of each run-loop iteration: readings of the connected pads, their ports,
// the App's per-port sticks and buttons, the ports present and the rumble.

#include "app/pads.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/pad_input.h"
#include "platform/window.h"

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orv {

// The rumble strength of a port whose Rumble Pak motor runs.
inline constexpr float RUMBLE_STRENGTH = 0.75f;

// The desktop's gamepads: the pad service with its port map, and a second port map over the same
// pads that only tells which ports have a pad (the game's controllers present).
struct DesktopPads {
    platform::GamepadHost* host = nullptr; // none: gamepads unavailable
    app::Pads pads{nullptr};
    std::optional<app::PortMap> presence_map;
    PadPresses presses;
    std::map<uint32_t, std::array<bool, 2>> triggers; // LT, RT pressed, per pad index
    std::set<uint32_t> known;                         // pad indices already announced
    std::vector<std::string> arrived; // names of the pads first seen by read(), in index order

    // The connected pads in index order as readings, triggers read as presses; `downs` are the
    // button-down events taken since the previous reading.
    std::vector<PadReading> read(std::span<const platform::WindowEvents::PadButton> downs = {});
    // "gamepad: {}" lines of the pads that arrived since the last call; empties `arrived`.
    std::string take_arrival_lines();
};

// Steps of one iteration before the update: rumble expiry, pad presses and held bits, sticks,
// ports present; a "gamepad: {}" line on standard output for each pad connected since. `downs` are
// the pads' button-down events that the window took since the previous iteration. Returns the
// pad presses of the snapshot (port 1 first).
std::vector<uint16_t> update_pads(App& app, DesktopPads& pads,
                                  std::span<const platform::WindowEvents::PadButton> downs = {});

} // namespace orv
