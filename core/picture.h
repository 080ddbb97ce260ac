#pragma once
// Pictures of the video output: RGBA pixels with their size, and their frame hash.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orv {

struct Picture {
    std::vector<uint8_t> pixels; // width * height * 4 bytes, rows top down, R G B A with A = 255
    uint32_t width = 0;
    uint32_t height = 0;

    // A picture of opaque black pixels.
    static Picture black(uint32_t width, uint32_t height);

    // XXH3-64 (seed 0) of width and height as little-endian u32s followed by the pixel bytes.
    uint64_t frame_hash() const;
};

struct Vi;

// The VI's pictures from its registers over RDRAM (see Machine::tv_picture and
// Machine::framebuffer_picture, which first wait for the drawing they read).
Picture tv_picture_of(const Vi& vi, std::span<const uint8_t> rdram);
Picture framebuffer_picture_of(const Vi& vi, std::span<const uint8_t> rdram);
// RDRAM [first, second) holding every byte the picture reads; empty when it reads none.
std::pair<uint64_t, uint64_t> tv_picture_reads(const Vi& vi);
std::pair<uint64_t, uint64_t> framebuffer_picture_reads(const Vi& vi);

} // namespace orv
