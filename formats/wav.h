#pragma once
// WAV files of 16-bit stereo PCM at 44,100 frames a second.

#include <cstdint>
#include <span>
#include <vector>

namespace orv {

constexpr uint32_t AUDIO_RATE = 44100;
constexpr size_t WAV_HEADER_SIZE = 44;

// The most frames whose file sizes still fit the header's 32-bit fields (4 * n + 36).
constexpr uint64_t WAV_MAX_FRAMES = (0xFFFFFFFFull - 36) / 4;

// The whole file: header, then each frame's left and right sample (frames hold left in bits
// 0-15, right in bits 16-31). `frames.size()` must not exceed WAV_MAX_FRAMES.
std::vector<uint8_t> wav_file(std::span<const uint32_t> frames);

} // namespace orv
