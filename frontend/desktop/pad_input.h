#pragma once
// The gamepads' part of one iteration's input: per console port the buttons pressed, the N64
// bits held and the stick axes, from the pads' readings and their assigned ports.

#include "ui/bindings/bindings.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace orv {

// One connected pad as read this iteration.
struct PadReading {
    std::array<uint8_t, 16> id{};    // the pad's identifier
    uint32_t index = 0;              // the pad library's index (increasing order)
    std::array<bool, 20> held{};     // by gamepad button code 1 to 19 (triggers as presses)
    std::array<uint8_t, 20> downs{}; // button-down events by code since the previous reading
    std::array<int16_t, 4> sticks{}; // left x, left y, right x, right y; y grows upwards
    float left_x = 0, left_y = 0;    // the left stick, -1 to 1, y up
};

struct PortInput {
    std::array<std::vector<uint16_t>, 4> pressed{}; // button codes newly down, no duplicates
    std::array<uint16_t, 4> pressed_bits{};         // N64 bits of the buttons in `pressed`
    std::array<uint16_t, 4> held{};                 // N64 bits
    std::array<std::array<int16_t, 4>, 4> sticks{}; // per port, the largest of its pads' axes
};

// A press is a button-down event or a button seen going down between two readings, so a tap
// that is released before the next reading still counts. The pad library may show a button held
// one reading before its event arrives; that event is then the same press and counts no more.
class PadPresses {
  public:
    // The codes of `pad` that went down since its previous reading, each once.
    std::vector<uint16_t> pressed(const PadReading& pad);
    // Forgets pads that are no longer connected.
    void keep_only(std::span<const PadReading> pads);

  private:
    struct Seen {
        std::array<bool, 20> held{};
        std::array<bool, 20> event_due{}; // counted from the held state, its event not yet in
    };
    std::map<uint32_t, Seen> previous_;
};

// `ports[i]` is the port of `pads[i]` (none: the pad drives nothing); `bindings` give the pad
// button of each layout button (0: unbound).
PortInput port_input(std::span<const PadReading> pads,
                     std::span<const std::optional<uint8_t>> ports, const PadBindings& bindings,
                     PadPresses& presses);

// Port 1's presses, then each press of ports 2 to 4 not yet in the list.
std::vector<uint16_t> pad_pressed_list(const PortInput& in);

} // namespace orv
