#pragma once
// The colours of the light screens.

#include "ui/canvas/rgb.h"

namespace orv {

struct Theme {
    Rgb paper = rgb_hex(0xF4EFE3);  // backgrounds, keycap faces, primary button labels
    Rgb paper2 = rgb_hex(0xE7E0CF); // second background
    Rgb ink = rgb_hex(0x1A1A1A);    // text, rules, buttons, keycap rims
    Rgb muted = rgb_hex(0x5A5448);  // captions, placeholders, status, unselected tabs
    Rgb rule = rgb_hex(0xD6CDB9);   // footer rule, unfocused field underline
    Rgb red = rgb_hex(0xC8322A);    // header number, accent keycaps, caret, selected tab
};

inline constexpr Theme THEME{};

} // namespace orv
