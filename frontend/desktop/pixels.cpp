/*
 * Supplies the screens' fixed colour tables. The 15-bit colour table is built on first use and
 * kept for the process. The pixel-mark grid is passed through from the drawing module.
 */
#include "frontend/desktop/pixels.h"

#include "ui/drawings/drawing.h"

#include <memory>

namespace orv {

std::span<const uint32_t, 32768> rgb555_colours() {
    // A function-local static: built once, and a second caller during the build waits.
    static const std::unique_ptr<const std::array<uint32_t, 32768>> table = [] {
        auto t = std::make_unique<std::array<uint32_t, 32768>>();
        // Widens 5 bits to 8 by repeating the top bits below: 31 gives 255, 16 gives 128 | 4 = 132
        // (0x84), 1 gives 8.
        auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
        for (uint32_t v = 0; v < 32768; ++v) {
            const uint32_t r = widen(v & 31), g = widen((v >> 5) & 31), b = widen((v >> 10) & 31);
            (*t)[v] = (r << 16) | (g << 8) | b;
        }
        return t;
    }();
    // The span views the static array, so every call returns the same data pointer.
    return std::span<const uint32_t, 32768>(*table);
}

// Returns the reference pixel_mark_grid gives, so its storage and lifetime are that function's.
const std::array<uint8_t, 256>& pixel_mark_grid_table() {
    return pixel_mark_grid();
}

} // namespace orv
