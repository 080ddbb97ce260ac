#pragma once
// A controller port and what is plugged into it.

#include "core/saved.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

enum class PakKind : uint32_t { None = 0, ControllerPak = 1, RumblePak = 2 };

constexpr size_t CONTROLLER_PAK_SIZE = 32768;

struct Controller {
    bool connected = false;
    uint16_t buttons = 0;
    int8_t stick_x = 0;
    int8_t stick_y = 0;
    PakKind pak = PakKind::None;
    bool pak_changed = false;
    bool rumble_armed = false;
    bool rumble_on = false;
    // Not saved.
    std::vector<uint8_t> pak_memory; // 32 KB for a Controller Pak, else empty
    bool pak_dirty = false;
};

// Save-state index range of the enumeration.
constexpr uint32_t variant_count(PakKind) {
    return 3;
}

// Save-state field list (core/saved.h).
template <class V, StateRecord<Controller> C> void visit(V& v, C& c) {
    v(c.connected);
    v(c.buttons);
    v(c.stick_x);
    v(c.stick_y);
    v(c.pak);
    v(c.pak_changed);
    v(c.rumble_armed);
    v(c.rumble_on);
}

} // namespace orv
