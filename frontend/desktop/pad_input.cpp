/*
 * Turns this iteration's pad readings into per-port input. port_input first has PadPresses forget
 * pads no longer present, then runs each pad's reading through PadPresses::pressed. It then merges
 * that pad's new presses, held bits and stick axes into its assigned port. PadPresses holds each
 * pad's last held state and pending-event flags between calls, keyed by pad index.
 * pad_pressed_list then flattens the four ports' presses into one list.
 */
#include "frontend/desktop/pad_input.h"

#include "frontend/desktop/input.h"

#include <algorithm>
#include <cstdlib>

namespace orv {

std::vector<uint16_t> PadPresses::pressed(const PadReading& pad) {
    // operator[] makes an empty Seen for a pad not seen before, so every button already held in
    // its first reading counts as pressed.
    Seen& seen = previous_[pad.index];
    std::vector<uint16_t> out;
    // Codes 1 to 19; code 0 is never checked.
    for (uint16_t code = 1; code < 20; ++code) {
        const bool went_down = pad.held[code] && !seen.held[code];
        unsigned downs = pad.downs[code];
        // The event of a press already counted comes with the next reading or not at all.
        if (seen.event_due[code] && downs > 0) --downs;
        // The flag is set only when a press came from the held state with no event, and it lasts
        // one reading. Example: held with 0 downs counts and sets the flag; held with 1 down next
        // has that down removed and counts nothing.
        seen.event_due[code] = went_down && pad.downs[code] == 0;
        if (went_down || downs > 0) out.push_back(code);
    }
    seen.held = pad.held;
    return out;
}

void PadPresses::keep_only(std::span<const PadReading> pads) {
    std::erase_if(previous_, [&](const auto& entry) {
        return std::none_of(pads.begin(), pads.end(),
                            [&](const PadReading& p) { return p.index == entry.first; });
    });
}

PortInput port_input(std::span<const PadReading> pads,
                     std::span<const std::optional<uint8_t>> ports, const PadBindings& bindings,
                     PadPresses& presses) {
    PortInput in;
    presses.keep_only(pads);
    for (size_t i = 0; i < pads.size(); ++i) {
        const PadReading& pad = pads[i];
        // Called before the port check so the state of a pad with no port still moves on.
        const std::vector<uint16_t> down = presses.pressed(pad);
        // Pads past the ports list, with no port, or with port 4 or above add nothing.
        if (i >= ports.size() || !ports[i] || *ports[i] >= 4) continue;
        const uint8_t port = *ports[i];
        for (uint16_t code : down) {
            auto& list = in.pressed[port];
            if (std::find(list.begin(), list.end(), code) == list.end()) list.push_back(code);
        }
        uint16_t bits = 0;
        // Only the layout buttons present in both lists are mapped.
        const size_t n = std::min(bindings.buttons.size(), bindings.layout.bits.size());
        for (size_t b = 0; b < n; ++b) {
            const PadButton code = bindings.buttons[b];
            // Code 0 means unbound; codes past PAD_BUTTON_COUNT are skipped so held[] is not read
            // out of range.
            if (code == 0 || code >= PAD_BUTTON_COUNT) continue;
            if (pad.held[code]) bits |= bindings.layout.bits[b];
            if (std::find(down.begin(), down.end(), code) != down.end()) {
                in.pressed_bits[port] |= bindings.layout.bits[b];
            }
        }
        in.held[port] |= bits | stick_bits(pad.left_x, pad.left_y);
        // Each axis takes the pad value of largest magnitude; the first pad wins a tie.
        for (size_t a = 0; a < 4; ++a) {
            int16_t& best = in.sticks[port][a];
            // The comparison is strict, so a tie keeps the earlier pad; converting to int keeps
            // the magnitude of -32768 from overflowing.
            if (std::abs(int(pad.sticks[a])) > std::abs(int(best))) best = pad.sticks[a];
        }
    }
    return in;
}

std::vector<uint16_t> pad_pressed_list(const PortInput& in) {
    // Port 0's list is already free of duplicates, so it is copied as it is.
    std::vector<uint16_t> out = in.pressed[0];
    for (size_t p = 1; p < 4; ++p) {
        for (uint16_t code : in.pressed[p]) {
            if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
        }
    }
    return out;
}

} // namespace orv
