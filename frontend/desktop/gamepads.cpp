/*
 * Turns the connected gamepads into one iteration's per-port input. DesktopPads::read walks the
 * pads in index order and builds one reading per pad: held buttons, trigger presses, counted
 * button-down events and sticks. It also remembers which pad indices it has already announced.
 * update_pads stops expired rumble, then reads the pads, prints any arrival lines and maps pad ids
 * to ports through the pad service's port map. It stores the result in the App and finally sets
 * one presence bit per port from the second port map.
 */
#include "frontend/desktop/gamepads.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv {

std::vector<PadReading>
DesktopPads::read(std::span<const platform::WindowEvents::PadButton> downs) {
    std::vector<PadReading> out;
    // Without a host nothing is read, so known, triggers and arrived keep their old contents.
    if (!host) return out;
    app::ConnectedPads connected(pads);
    while (auto p = connected.next()) {
        // insert succeeds only for an index not yet in known, so each connection's name is queued
        // exactly once.
        if (known.insert(p->index).second) arrived.push_back(host->name(p->index));
        PadReading r;
        r.id = p->id;
        r.index = p->index;
        r.sticks = {p->left_x, p->left_y, p->right_x, p->right_y};
        for (int code = 1; code < PAD_BUTTON_COUNT; ++code) {
            r.held[size_t(code)] = host->button(p->index, code);
        }
        // operator[] creates a released pair the first time an index appears; the previous pair is
        // passed back into trigger_pressed.
        auto& t = triggers[p->index];
        t[0] = app::trigger_pressed(t[0], host->axis(p->index, platform::PadAxis::LeftTrigger));
        t[1] = app::trigger_pressed(t[1], host->axis(p->index, platform::PadAxis::RightTrigger));
        // Codes 9 and 10 come from the triggers and overwrite whatever the button loop stored
        // there.
        r.held[9] = t[0];
        r.held[10] = t[1];
        for (const auto& d : downs) {
            const int code = platform::pad_code_from_sdl_button(d.button);
            // Events from other pads and buttons with no code (0) are skipped, and the count
            // saturates at 255.
            if (uint32_t(d.instance) == p->index && code != 0 && r.downs[size_t(code)] < 255) {
                ++r.downs[size_t(code)];
            }
        }
        // The pad library's y grows downwards; the stick threshold reads y up.
        r.left_x = host->axis(p->index, platform::PadAxis::LeftX);
        r.left_y = -host->axis(p->index, platform::PadAxis::LeftY);
        out.push_back(r);
    }
    auto gone = [&](uint32_t index) {
        return std::none_of(out.begin(), out.end(),
                            [&](const PadReading& r) { return r.index == index; });
    };
    // Pads missing from this reading lose their trigger state and their announcement, so a pad
    // plugged in again is announced again.
    std::erase_if(triggers, [&](const auto& entry) { return gone(entry.first); });
    std::erase_if(known, gone);
    return out;
}

std::string DesktopPads::take_arrival_lines() {
    std::string lines;
    for (const std::string& name : arrived) lines += fmt::format("gamepad: {}\n", name);
    arrived.clear();
    return lines;
}

std::vector<uint16_t> update_pads(App& app, DesktopPads& pads,
                                  std::span<const platform::WindowEvents::PadButton> downs) {
    pads.pads.stop_expired_rumble();
    const std::vector<PadReading> readings = pads.read(downs);
    if (!pads.arrived.empty()) {
        fmt::print("{}", pads.take_arrival_lines());
        std::fflush(stdout);
    }
    std::vector<app::PadId> ids;
    for (const PadReading& r : readings) ids.push_back(r.id);
    const auto ports = app::assign_ports(pads.pads.port_map(), ids);
    const PortInput in = port_input(readings, ports, app.pad_bindings, pads.presses);
    app.pad_sticks = in.sticks;
    app.pad_buttons = in.held;
    app.pad_pressed_bits = in.pressed_bits;

    // Port 1 counts as present even with no host or no pad.
    app.ports_present = 1;
    if (pads.host) {
        for (const auto& port : app::assign_ports(pads.presence_map, ids)) {
            // Only ports 0 to 3 fit the four presence bits.
            if (port && *port < 4) app.ports_present |= uint8_t(1u << *port);
        }
    }
    return pad_pressed_list(in);
}

} // namespace orv
