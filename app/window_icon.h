#pragma once
// The window icon: an ICO file of six PNG images (16 to 256 pixels) scaled from the 16×16 pixel
// mark, kept as "orvintale.ico" in the local data folder and put on the window from that file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace orv::platform {
class NativeWindow;
}

namespace orv::app {

inline constexpr std::array<uint32_t, 6> ICON_SIZES = {16, 32, 48, 64, 128, 256};
// The image the window gets; desktops scale it for their panels.
inline constexpr uint32_t WINDOW_ICON_SIZE = 64;

// A pixel-mark grid (byte 16 × row + column, a colour role each) and the RGBA colour of each
// role; role 0 is transparent.
using MarkGrid = std::array<uint8_t, 256>;
using RoleColours = std::array<std::array<uint8_t, 4>, 5>;

// The ICO bytes: header, six 16-byte entries, then the PNGs back to back, nearest-neighbour
// scaled from the grid.
std::vector<uint8_t> build_window_icon(const MarkGrid& grid, const RoleColours& colours);

// The program's icon file (WINDOW_ICON): the pixel mark in its own colours, built once.
const std::vector<uint8_t>& window_icon();

// An image of an ICO file by its width: RGBA rows; none when the file has no such PNG image.
struct IconImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
std::optional<IconImage> icon_image(std::span<const uint8_t> ico, uint32_t width);

// What the window offers for its icon.
class IconWindow {
  public:
    virtual ~IconWindow() = default;
    virtual void set_icon(const IconImage& image) = 0;
};

// Writes `icon` to folder/"orvintale.ico" unless the file already holds exactly those bytes
// (creating the folder), then sets the icon from the file. Without a folder it does nothing.
// A failed write prints "warning: window icon not written: {}" and sets no icon.
void install_window_icon(IconWindow& window, const std::optional<std::filesystem::path>& folder,
                         std::span<const uint8_t> icon);
// The same with the program's icon on the desktop window.
void install_window_icon(platform::NativeWindow& window,
                         const std::optional<std::filesystem::path>& folder);

} // namespace orv::app
