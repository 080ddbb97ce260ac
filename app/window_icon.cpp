/*
 * Builds an icon file in ICO form from a 16×16 grid of colour roles, one PNG per size in
 * ICON_SIZES, and reads such a file back into the RGBA image of one width. build_window_icon and
 * icon_image share the little-endian header and 16-byte directory layout through the put/get
 * helpers. install_window_icon writes the icon to the data folder only when the file there
 * differs, then rereads the file and sets the window's icon from that. The NativeWindow overload
 * wraps the window in an adapter and passes the program icon, which is built once.
 */
#include "app/window_icon.h"

#include "base/panic.h"
#include "formats/png.h"
#include "platform/files.h"
#include "platform/window.h"
#include "ui/drawings/drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orv::app {

namespace {

// An ICO header is 6 bytes (reserved, type, image count), followed by one 16-byte directory entry
// per image.
constexpr size_t ICO_HEADER = 6;
constexpr size_t ICO_ENTRY = 16;

// ICO fields are little-endian, so the low byte is written and read first.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

std::vector<uint8_t> build_window_icon(const MarkGrid& grid, const RoleColours& colours) {
    std::vector<std::vector<uint8_t>> pngs;
    for (uint32_t size : ICON_SIZES) {
        std::vector<uint8_t> rgba(size_t(size) * size * 4);
        for (uint32_t y = 0; y < size; y++) {
            for (uint32_t x = 0; x < size; x++) {
                // Nearest-neighbour scaling: at size 64, x = 28 gives column 28 * 16 / 64 = 7, and
                // y = 28 gives row 7, so the grid byte is 7 * 16 + 7 = 119.
                const uint8_t role = grid[(y * 16 / size) * 16 + x * 16 / size];
                // Roles past the last colour are clamped to it, so a stray grid byte cannot index
                // past the five colours.
                const auto& c = colours[std::min<size_t>(role, colours.size() - 1)];
                std::memcpy(&rgba[(size_t(y) * size + x) * 4], c.data(), 4);
            }
        }
        Result<std::vector<uint8_t>> png = encode_png(rgba, size, size, PngColour::Rgba);
        // An encoding failure stops the program, so the returned bytes always hold every size.
        if (!png) panic("window icon: " + png.error().to_string());
        pngs.push_back(std::move(*png));
    }
    std::vector<uint8_t> ico;
    // The header holds reserved 0, type 1 for an icon, and the image count.
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, static_cast<uint16_t>(pngs.size()));
    // The first PNG starts right after the header and all entries: 6 + 16 * 6 = 102.
    uint32_t offset = static_cast<uint32_t>(ICO_HEADER + ICO_ENTRY * pngs.size());
    for (size_t i = 0; i < pngs.size(); i++) {
        // The width and height bytes cannot hold 256, so ICO stores 0 for it; icon_image reads 0
        // back as 256.
        const auto side = static_cast<uint8_t>(ICON_SIZES[i] >= 256 ? 0 : ICON_SIZES[i]);
        ico.push_back(side);
        ico.push_back(side);
        ico.push_back(0); // colour count
        ico.push_back(0); // reserved
        put16(ico, 0);    // planes
        put16(ico, 32);   // bit count
        put32(ico, static_cast<uint32_t>(pngs[i].size()));
        put32(ico, offset);
        // The offsets add up so the PNGs lie back to back in entry order; the second starts at 102
        // plus the first PNG's length.
        offset += static_cast<uint32_t>(pngs[i].size());
    }
    for (const auto& png : pngs) ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

const std::vector<uint8_t>& window_icon() {
    // The mark's own colours: ink #181818, cream #F0E8D8, red #D03828, grey #B8B0A0.
    static constexpr RoleColours MARK_COLOURS = {{{0, 0, 0, 0},
                                                  {0x18, 0x18, 0x18, 255},
                                                  {0xF0, 0xE8, 0xD8, 255},
                                                  {0xD0, 0x38, 0x28, 255},
                                                  {0xB8, 0xB0, 0xA0, 255}}};
    // A function-local static is built on the first call, and every later call returns the same
    // vector.
    static const std::vector<uint8_t> icon = build_window_icon(pixel_mark_grid(), MARK_COLOURS);
    return icon;
}

std::optional<IconImage> icon_image(std::span<const uint8_t> ico, uint32_t width) {
    // Files shorter than the header, or whose type field is not 1, are rejected.
    if (ico.size() < ICO_HEADER || get16(&ico[2]) != 1) return std::nullopt;
    const size_t count = get16(&ico[4]);
    // The whole directory must fit in the bytes before any entry is read.
    if (ico.size() < ICO_HEADER + ICO_ENTRY * count) return std::nullopt;
    for (size_t i = 0; i < count; i++) {
        const uint8_t* e = &ico[ICO_HEADER + ICO_ENTRY * i];
        const uint32_t w = e[0] == 0 ? 256 : e[0];
        // The first entry of the requested width is the one used, and any later entry of that
        // width is never looked at.
        if (w != width) continue;
        // Offset and length are widened to 64 bits, so their sum cannot wrap before the bounds
        // check.
        const uint64_t bytes = get32(e + 8), offset = get32(e + 12);
        if (offset + bytes > ico.size()) return std::nullopt;
        Result<PngImage> png = decode_png(ico.subspan(offset, bytes));
        // Only RGBA PNGs are accepted, and a bad matching entry ends the search with none rather
        // than trying further entries.
        if (!png || png->colour != PngColour::Rgba) return std::nullopt;
        return IconImage{png->width, png->height, std::move(png->pixels)};
    }
    return std::nullopt;
}

void install_window_icon(IconWindow& window, const std::optional<std::filesystem::path>& folder,
                         std::span<const uint8_t> icon) {
    if (!folder) return;
    const std::filesystem::path path = *folder / "orvintale.ico";
    Result<platform::FileHead> held = platform::read_file_head(path, icon.size() + 1);
    // std::equal with four iterators also requires equal lengths, so the size check and the byte
    // comparison together decide whether the file already holds exactly the icon.
    const bool same = held && held->size == icon.size() &&
                      std::equal(icon.begin(), icon.end(), held->bytes.begin(), held->bytes.end());
    if (!same) {
        std::error_code ec;
        // Parent folders are created as well, and a failure is printed and ends the call with no
        // icon set.
        std::filesystem::create_directories(*folder, ec);
        if (ec) {
            fmt::print(stderr, "warning: window icon not written: {}\n", ec.message());
            return;
        }
        // Atomically: a full disk never leaves a cut icon, and a link there is replaced, not
        // written through.
        if (Result<void> w = platform::write_atomic(path, icon); !w) {
            fmt::print(stderr, "warning: window icon not written: {}\n", w.error().root());
            return;
        }
    }
    // The icon comes from the file, as the window system would load it.
    Result<platform::FileHead> file = platform::read_file_head(path, icon.size());
    // A failed reread sets no icon and prints nothing.
    if (!file) return;
    // WINDOW_ICON_SIZE picks the 64-pixel entry; if that entry is missing or bad, no icon is set.
    if (auto image = icon_image(file->bytes, WINDOW_ICON_SIZE)) window.set_icon(*image);
}

void install_window_icon(platform::NativeWindow& window,
                         const std::optional<std::filesystem::path>& folder) {
    // The adapter passes the image's RGBA data and size on to the native window, and it lives only
    // for the one call.
    struct Adapter : IconWindow {
        platform::NativeWindow& w;
        explicit Adapter(platform::NativeWindow& n) : w(n) {}
        void set_icon(const IconImage& image) override {
            w.set_icon(image.rgba.data(), image.width, image.height);
        }
    } adapter(window);
    install_window_icon(adapter, folder, window_icon());
}

} // namespace orv::app
