#pragma once
// Fixed colour tables the screens draw with, each built once for the process.

#include <array>
#include <cstdint>
#include <span>

namespace orv {

// 0x00RRGGBB of each 15-bit thumbnail pixel (red in bits 0-4, green 5-9, blue 10-14); index
// with the pixel's low 15 bits.
std::span<const uint32_t, 32768> rgb555_colours();

// The six colours of the pixel mark, 0x00RRGGBB.
inline constexpr std::array<uint32_t, 6> PIXEL_MARK_PALETTE = {0xF0E8D8, 0xB8B0A0, 0x181818,
                                                               0xD03828, 0x686058, 0xD8D0C0};

// The 16 x 16 pixel mark as colour roles (0 empty, 1 ink, 2 cream, 3 red, 4 grey), row by row.
const std::array<uint8_t, 256>& pixel_mark_grid_table();

// The colour of a thumbnail pixel; bit 15 is ignored.
inline uint32_t rgb555_colour(uint16_t pixel) {
    return rgb555_colours()[pixel & 0x7FFF];
}

} // namespace orv
