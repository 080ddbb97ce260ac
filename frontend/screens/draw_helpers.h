#pragma once
// Drawing helpers several screens share: the blocky 5x5 pixel font and a translucent wash.

#include "ui/canvas/canvas.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace orv {

// Five rows of five bits, top row first; bit 4 of a row is its leftmost column.
using PixelGlyph = std::array<uint8_t, 5>;

// The glyph of a character; a to z read as capitals, a character without one gives the hollow
// box.
PixelGlyph pixel_glyph(char32_t c);

// Each set bit a filled square of `scale` pixels; the pen moves 6 x scale a character. The
// top-left corner is (x, y) rounded to whole pixels.
void draw_pixel_text(Canvas& canvas, float x, float y, std::string_view text, Rgb colour,
                     float scale);

// A thumbnail pixel (15 bits, red in bits 0-4) turned grey: the three channels widened to 8
// bits, weighed 299/587/114 and narrowed back to 5 bits in all three.
uint16_t grey555(uint16_t pixel);

// The colour at alpha / 255 over what is drawn, outside the clip too.
void fill_translucent_rect(Canvas& canvas, float x, float y, float w, float h, Rgb colour,
                           uint8_t alpha);

} // namespace orv
