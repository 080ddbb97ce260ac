/*
 * Packs key bits, pad buttons and four stick axes into one word: buttons in the low 16 bits, a
 * signed X byte in bits 16-23 and a signed Y byte in bits 24-31. Pushing the left stick past half
 * clears the pad's D-pad bit for that direction. The right stick past half presses C buttons. The
 * analog bytes come from the left stick outside a radial dead zone and fall back to key directions
 * at a fixed amount when both bytes are zero.
 */
#include "app/controller_word.h"

#include <algorithm>
#include <cmath>

namespace orv::app {

namespace {

constexpr uint16_t KEY_BUTTONS = 0xF03F; // everything but the D-pad and the two unused bits
constexpr uint16_t UNUSED_BITS = 0x00C0;

int stick_byte(float v) {
    // Values are rounded and then clamped to the signed byte range, so 130.4 becomes 127.
    return int(std::clamp(std::roundf(v), -128.0f, 127.0f));
}

int key_axis(uint16_t keys, uint16_t plus, uint16_t minus, int amount) {
    const bool p = keys & plus;
    const bool m = keys & minus;
    // Both directions held, or neither, cancel out to 0.
    if (p == m) return 0;
    return p ? amount : -amount;
}

} // namespace

uint32_t stick_to_controller_word(uint16_t keys, uint16_t pad, const std::array<int16_t, 4>& sticks,
                                  bool half) {
    const float x = float(sticks[0]) / 32767.0f;
    // The divisor is negative so that pushing the stick up gives a positive y.
    const float y = float(sticks[1]) / -32767.0f;
    uint16_t d = 0;
    if (x >= 0.5f) d |= BUTTON_RIGHT;
    if (x <= -0.5f) d |= BUTTON_LEFT;
    if (y >= 0.5f) d |= BUTTON_UP;
    if (y <= -0.5f) d |= BUTTON_DOWN;
    const uint16_t pad_buttons = pad & ~d;

    const float rx = float(sticks[2]) / 32767.0f;
    const float ry = float(sticks[3]) / -32767.0f;
    uint16_t c = 0;
    if (rx >= 0.5f) c |= BUTTON_C_RIGHT;
    if (rx <= -0.5f) c |= BUTTON_C_LEFT;
    if (ry >= 0.5f) c |= BUTTON_C_UP;
    if (ry <= -0.5f) c |= BUTTON_C_DOWN;

    int sx = 0;
    int sy = 0;
    const float m = std::sqrt(x * x + y * y);
    if (m > STICK_DEAD_ZONE) {
        // t maps the distance past the dead zone onto 0..STICK_RANGE and divides by m, so x*t and
        // y*t keep the stick's direction.
        const float t =
            std::min((m - STICK_DEAD_ZONE) / (1.0f - STICK_DEAD_ZONE), 1.0f) / m * STICK_RANGE;
        sx = stick_byte(x * t);
        sy = stick_byte(y * t);
    }
    // Keys drive the stick only when the stick's output rounds to zero on both axes.
    if (sx == 0 && sy == 0) {
        const int a = half ? KEY_STICK_HALF : KEY_STICK;
        sx = key_axis(keys, BUTTON_RIGHT, BUTTON_LEFT, a);
        sy = key_axis(keys, BUTTON_UP, BUTTON_DOWN, a);
    }

    uint16_t buttons = pad_buttons | (keys & KEY_BUTTONS) | c;
    buttons &= ~UNUSED_BITS;
    // When the pad holds both opposite directions, both bits are cleared. Key D-pad bits never
    // reach `buttons`, because KEY_BUTTONS masks them out.
    if ((pad_buttons & (BUTTON_LEFT | BUTTON_RIGHT)) == (BUTTON_LEFT | BUTTON_RIGHT))
        buttons &= ~(BUTTON_LEFT | BUTTON_RIGHT);
    if ((pad_buttons & (BUTTON_UP | BUTTON_DOWN)) == (BUTTON_UP | BUTTON_DOWN))
        buttons &= ~(BUTTON_UP | BUTTON_DOWN);
    // Casting through int8_t to uint8_t keeps two's complement, so -1 becomes 0xFF.
    return uint32_t(buttons) | (uint32_t(uint8_t(int8_t(sx))) << 16) |
           (uint32_t(uint8_t(int8_t(sy))) << 24);
}

} // namespace orv::app
