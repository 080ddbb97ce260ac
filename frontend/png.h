#pragma once
// PNG files of 8-bit RGBA pictures.

#include "base/error.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace orv {

// Creates (or replaces) `path` and writes the picture to it: `rgba` holds width * height pixels,
// four bytes each, rows top first. A file that cannot be created fails with "creating {path}"
// over the system's error; an encoding or write failure with the encoder's error text.
Result<void> write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba,
                       uint32_t width, uint32_t height);

} // namespace orv
