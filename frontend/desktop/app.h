#pragma once
// The application state of the desktop program, one per process, and its per-iteration update
// and drawing.

#include "base/error.h"
#include "frontend/desktop/game.h"
#include "frontend/desktop/input.h"
#include "platform/window.h"
#include "ui/bindings/bindings.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv {

using platform::PixelSize;

class Window;

enum class Screen : uint8_t { Library, Game, States, Settings };

// The settings the shell reads until the settings record joins it.
struct ShellSettings {
    std::optional<PixelSize> window;
    uint8_t ff_limit = 0;
    std::optional<uint32_t> picture; // a whole size, none for "largest"
};

struct App {
    std::optional<uint64_t> exit_after;
    std::optional<uint32_t> picture_scale;
    bool fullspeed = false;
    bool scale_from_cli = false;
    bool fullscreen_from_cli = false;
    bool exit_on_quit = false;
    ShellSettings settings;
    KeyBindings key_bindings = default_key_bindings(N64_BUTTON_BITS);
    PadBindings pad_bindings = default_pad_bindings(N64_BUTTON_BITS);
    std::vector<std::string> audio_devices; // output device names, listed once at start-up
    std::vector<uint32_t> picture;          // 0RGB frame drawn and presented
    std::filesystem::path saves_folder;
    std::optional<std::filesystem::path> settings_path;
    bool ff_limited = true;
    uint32_t ff_divisor = 2;
    std::array<std::array<int16_t, 4>, 4> pad_sticks{};
    std::array<uint16_t, 4> pad_buttons{};
    Screen screen = Screen::Library;
    Screen return_screen = Screen::Library;
    bool quit = false;
    bool library_title_set = false;
    bool settings_changed = false;
    bool frame_step = false;
    bool toggle_full_screen = false;
    uint8_t ports_present = 1;
    uint8_t slot = 1;
    GameState game; // the running game, when there is one
};

// The update of one iteration: hotkeys and the screen's input.
Result<void> app_update(App& app, const InputSnapshot& input);

// Draws the current screen at the window's client size and presents it.
Result<void> app_draw(App& app, Window& window);

// The plain screen the shell shows until the screens are drawn: paper with a ruled header band.
void draw_placeholder(std::vector<uint32_t>& frame, uint32_t width, uint32_t height);

inline constexpr uint32_t PAPER_0RGB = 0xF4EFE3;
inline constexpr uint32_t INK_0RGB = 0x1A1A1A;
inline constexpr uint32_t RED_0RGB = 0xC8322A;

} // namespace orv
