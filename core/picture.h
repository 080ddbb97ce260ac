#pragma once
// Pictures of the video output: RGBA pixels with their size, and their frame hash.

#include <cstdint>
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

} // namespace orv
