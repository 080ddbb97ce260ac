#pragma once
// PNG files of 8-bit pictures: encoding RGB or RGBA rows, and decoding without conversion.

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace orv {

// The colour types of the PNG header that this module reads or writes.
enum class PngColour : uint8_t {
    Grey = 0,
    Rgb = 2,
    Indexed = 3,
    Rgba = 6,
};

// Bytes per pixel of an 8-bit image of the colour type.
constexpr size_t png_channels(PngColour c) {
    switch (c) {
    case PngColour::Grey:
    case PngColour::Indexed: return 1;
    case PngColour::Rgb: return 3;
    case PngColour::Rgba: return 4;
    }
    return 0;
}

// The largest width or height the decoder accepts.
constexpr uint32_t PNG_MAX_SIDE = 8192;

// An 8-bit image as stored in the file: rows top first, `png_channels(colour)` bytes a pixel,
// no padding. An indexed image's bytes are palette indices; `palette` holds its RGB entries.
struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    PngColour colour = PngColour::Rgba;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
};

// Encodes rows of RGB or RGBA pixels (`colour` says which). `pixels` must hold exactly
// width * height pixels; anything else, or another colour type, fails.
Result<std::vector<uint8_t>> encode_png(std::span<const uint8_t> pixels, uint32_t width,
                                        uint32_t height, PngColour colour);

// Decodes a whole PNG file held in memory. Accepts bit depth 8 with colour types grey, RGB,
// indexed and RGBA, width and height from 1 to PNG_MAX_SIDE; interlaced images come out whole.
// Anything else fails with a short text of what was wrong.
Result<PngImage> decode_png(std::span<const uint8_t> file);

// Creates (or replaces) `path` and writes the picture to it: `rgba` holds width * height pixels,
// four bytes each, rows top first. A file that cannot be created fails with "creating {path}"
// over the system's error; an encoding or write failure with "writing {path}" over the
// encoder's or the system's error text.
Result<void> write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba,
                       uint32_t width, uint32_t height);

} // namespace orv
