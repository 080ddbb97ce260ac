#pragma once
// Input scripts: TOML files that say which buttons are held and where the stick points, per
// emulated field and controller port.

#include "base/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// One port's controller state for a field: buttons in bits 0-15, stick x (signed) in bits 16-23,
// stick y (signed) in bits 24-31.
using ControllerWord = uint32_t;

struct ButtonBit {
    std::string_view name;
    uint16_t bit;
};

// The N64 buttons by name, in lookup order. Bits 0x0080 and 0x0040 have no name.
inline constexpr std::array<ButtonBit, 14> SCRIPT_BUTTON_NAMES{{
    {"A", 0x8000},
    {"B", 0x4000},
    {"Z", 0x2000},
    {"START", 0x1000},
    {"UP", 0x0800},
    {"DOWN", 0x0400},
    {"LEFT", 0x0200},
    {"RIGHT", 0x0100},
    {"L", 0x0020},
    {"R", 0x0010},
    {"C_UP", 0x0008},
    {"C_DOWN", 0x0004},
    {"C_LEFT", 0x0002},
    {"C_RIGHT", 0x0001},
}};

// The bit of a button name: ASCII letters in either case, "-" read as "_".
std::optional<uint16_t> button_bit(std::string_view name);

// One timed press.
struct Step {
    uint32_t at = 0;                            // first field of the press
    std::vector<std::string> buttons;           // held while active, resolved when evaluated
    std::optional<std::array<int8_t, 2>> stick; // x, y
    uint32_t frames = 1;                        // length of the press (of each period)
    std::optional<uint32_t> every;              // repeat period
    std::optional<uint32_t> until;              // first field a repeating step is off
    uint8_t port = 1;                           // 1 to 4; others never match

    bool active(uint32_t field, uint8_t port) const;
};

// The pak names a script may give: none, a Controller Pak, a Rumble Pak.
inline constexpr std::array<std::string_view, 3> SCRIPT_PAK_NAMES{"none", "controller", "rumble"};

struct InputScript {
    uint8_t players = 0;
    std::optional<std::string> pak;
    std::vector<Step> step;
    // "unknown pak NAME" for a pak not in SCRIPT_PAK_NAMES, with its place and context as the
    // other errors have them. Only a run that plugs the pak in fails with it.
    std::optional<Error> pak_error;

    // Errors have the context "reading input script PATH" and, below it, the place as parse
    // gives it (invalid UTF-8: its line and column).
    static Result<InputScript> load(const std::filesystem::path& path);
    // Parses script text; errors render with the line and column of the offending value, the
    // line of `text` and a marker under the value.
    static Result<InputScript> parse(std::string_view text);

    // The word of `port` at `field`: the buttons of every active step OR'd together, the stick of
    // the last active step that has one.
    Result<ControllerWord> input_for(uint32_t field, uint8_t port) const;
};

} // namespace orv
