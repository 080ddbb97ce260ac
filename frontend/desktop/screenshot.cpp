/*
 * Saves screenshots of the console picture. The folder is the first that resolves: Pictures, then
 * the data folder, then a relative "screenshots". The file name is the ROM stem plus the field
 * count. The 0x00RRGGBB pixels are repacked as 8-bit RGB, encoded as PNG and written atomically.
 */
#include "frontend/desktop/screenshot.h"

#include "base/utf8.h"
#include "formats/png.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <system_error>

namespace orv {

namespace fs = std::filesystem;

fs::path screenshot_folder(const platform::EnvLookup& env) {
    if (auto pictures = platform::pictures_folder(env)) return fs::path(*pictures) / "Orvintale";
    if (auto data = platform::data_folder(env))
        return fs::path(*data) / "orvintale" / "screenshots";
    // A relative folder, resolved against the working directory.
    return "screenshots";
}

std::string screenshot_name(const fs::path& rom, uint64_t fields_run) {
    std::string stem = "n64";
    if (rom.has_filename()) {
        const std::string raw = rom.stem().native();
        stem.clear();
        append_utf8_lossy(stem, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    }
    return fmt::format("{}-{}.png", stem, fields_run);
}

Result<fs::path> save_screenshot(const fs::path& folder, const Console& console) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Any failure to create the folder is reported under "creating <folder>".
    if (ec) return Error(ec.message()).context(fmt::format("creating {}", folder.string()));
    const fs::path path = folder / screenshot_name(console.rom_path, console.machine->fields_run);

    const ConsolePicture& picture = console.picture;
    // Widened to `size_t` before multiplying; only the first n pixels are read, even if the buffer
    // holds more.
    const size_t n = size_t(picture.width) * picture.height;
    if (picture.pixels.size() < n) return Error("the picture is smaller than its size");
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; i++) {
        // The top byte is dropped: 0x00102030 gives the bytes 0x10, 0x20, 0x30.
        const uint32_t p = picture.pixels[i];
        rgb[3 * i] = uint8_t(p >> 16);
        rgb[3 * i + 1] = uint8_t(p >> 8);
        rgb[3 * i + 2] = uint8_t(p);
    }
    Result<std::vector<uint8_t>> png =
        encode_png(rgb, picture.width, picture.height, PngColour::Rgb);
    if (!png) return std::move(png).error().context(fmt::format("encoding {}", path.string()));
    // Through a temporary file, so a failed write never leaves half a picture under the name.
    if (Result<void> w = platform::write_atomic(path, *png); !w) return std::move(w).error();
    return path;
}

} // namespace orv
