#pragma once
// The application state of the desktop program, one per process, and its per-iteration update
// and drawing.

#include "app/library/library.h"
#include "app/settings/settings.h"
#include "base/error.h"
#include "frontend/desktop/game.h"
#include "frontend/desktop/input.h"
#include "frontend/desktop/redraw.h"
#include "frontend/desktop/save_states.h"
#include "frontend/desktop/settings_app.h"
#include "frontend/screens/library.h"
#include "platform/window.h"
#include "ui/bindings/bindings.h"
#include "ui/canvas/canvas.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

using platform::PixelSize;

class Window;

enum class Screen : uint8_t { Library, Game, States, Settings };

struct App {
    std::optional<uint64_t> exit_after;
    std::optional<uint32_t> picture_scale;
    bool fullspeed = false;
    bool scale_from_cli = false;
    bool fullscreen_from_cli = false;
    bool exit_on_quit = false;
    // Declared before the screens and the running game, so it is dropped after them.
    Library library;
    Settings settings = Settings::defaults();
    KeyBindings key_bindings = default_key_bindings(N64_BUTTON_BITS);
    PadBindings pad_bindings = default_pad_bindings(N64_BUTTON_BITS);
    Hotkeys hotkeys = HotkeyBindings::defaults().resolve();
    std::optional<Canvas> canvas;           // made at start-up, resized to the window by draw
    std::vector<std::string> audio_devices; // output device names, listed once at start-up
    std::vector<uint32_t> picture;          // 0RGB frame drawn and presented
    std::filesystem::path saves_folder;
    bool saves_kept = true; // false: saves_folder is this run's own temporary folder
    std::optional<std::filesystem::path> settings_path;
    // A settings file left as it is at start-up (it could not be read, or is damaged and could
    // not be kept aside): it is not written this run.
    std::optional<std::filesystem::path> settings_unreadable;
    // Why it is left as it is.
    LeftAsItIs settings_left_as_it_is;
    // Where a damaged settings file was kept aside at start-up (this run has the defaults).
    std::optional<std::filesystem::path> settings_kept_as;
    uint8_t warned = 0; // the FileWarning kinds already shown on screen this run
    bool ff_limited = true;
    uint32_t ff_divisor = 2;
    std::array<std::array<int16_t, 4>, 4> pad_sticks{};
    std::array<uint16_t, 4> pad_buttons{};
    std::array<uint16_t, 4> pad_pressed_bits{}; // bits of the pad buttons pressed this iteration
    Screen screen = Screen::Library;
    Screen return_screen = Screen::Library;
    bool quit = false;
    bool library_title_set = false;
    bool settings_changed = false;
    bool frame_step = false;
    bool toggle_full_screen = false;
    uint8_t ports_present = 1;
    uint8_t slot = 1;
    std::optional<StatesScreen> states_screen;
    std::optional<StatesGame> states_game; // the states shown, listed when the screen opens
    SettingsScreen settings_screen;
    LibraryScreen library_screen;
    // Shown on the library and settings screens: what closing the last game could not keep, a
    // game that could not start, a player's file that cannot be kept.
    std::optional<std::pair<std::string, Instant>> notice;
    // What closing each game of this run could not write or keep, in order; the run ends with it.
    std::vector<std::string> unkept;
    FrameWatch frame_watch; // what the window shows of the library
    GameState game;         // the running game, when there is one; declared last, so dropped first
};

// The key and pad bindings and the hotkeys from the defaults and the settings' name maps.
void rebuild_bindings(App& app);

// The update of one iteration: hotkeys and the screen's input.
Result<void> app_update(App& app, const InputSnapshot& input);

// Back from the States or Settings screen to the running game: paused exactly while the game
// screen shows an overlay.
void return_to_game(App& app);

// Draws the current screen at the window's client size and presents it.
Result<void> app_draw(App& app, Window& window);

// How long the App's own notice (what closing a game could not keep) stays on the library screen.
inline constexpr std::chrono::seconds APP_NOTICE_LIFETIME{6};

// Shows `notice` as the App's notice from now, in place of any other, and echoes it on standard
// output.
void show_app_notice(App& app, std::string notice);

// The App's notice in a dark box near the bottom of the canvas while it lasts; an expired one is
// dropped.
void draw_app_notice(Canvas& canvas, App& app, Instant now);

// The plain screen the shell shows until the screens are drawn: the library's header on paper.
void draw_placeholder(Canvas& canvas);

} // namespace orv
