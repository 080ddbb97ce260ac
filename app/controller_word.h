#pragma once
// The controller word of one port from the keyboard's button bits, the gamepad's button bits and
// its two sticks.

#include <array>
#include <cstdint>

namespace orv::app {

// N64 button bits as the controller word carries them.
inline constexpr uint16_t BUTTON_C_RIGHT = 0x0001;
inline constexpr uint16_t BUTTON_C_LEFT = 0x0002;
inline constexpr uint16_t BUTTON_C_DOWN = 0x0004;
inline constexpr uint16_t BUTTON_C_UP = 0x0008;
inline constexpr uint16_t BUTTON_RIGHT = 0x0100;
inline constexpr uint16_t BUTTON_LEFT = 0x0200;
inline constexpr uint16_t BUTTON_DOWN = 0x0400;
inline constexpr uint16_t BUTTON_UP = 0x0800;

inline constexpr float STICK_DEAD_ZONE = 0.12f;
inline constexpr float STICK_RANGE = 80.0f;
inline constexpr int KEY_STICK = 80;
inline constexpr int KEY_STICK_HALF = 40;

// `sticks`: left x, left y, right x, right y as the gamepad reports them (y positive downwards).
// Buttons in bits 0-15, stick x in bits 16-23, stick y in bits 24-31 (signed bytes). The
// keyboard's direction keys move the stick and never press the D-pad; `half` halves them.
uint32_t stick_to_controller_word(uint16_t keys, uint16_t pad, const std::array<int16_t, 4>& sticks,
                                  bool half);

} // namespace orv::app
