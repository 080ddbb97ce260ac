#pragma once
// The desktop program's one window as the run loop sees it: presenting the canvas, the title,
// typed characters, the input of one iteration and the switch to and from full screen.

#include "frontend/desktop/input.h"
#include "platform/window.h"
#include "ui/bindings/repeat.h"
#include "ui/canvas/canvas.h"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orv {

using platform::KEY_UNKNOWN;
using platform::NativeWindow;
using platform::PixelSize;
using platform::VideoSystem;

// Where the window goes when full screen ends.
inline constexpr int WINDOWED_X = 80;
inline constexpr int WINDOWED_Y = 60;

class Window {
  public:
    Window(NativeWindow native, std::string title, PixelSize windowed, bool full_screen);

    // Shows RGBA canvas bytes (4 a pixel, rows from the top; alpha ignored), then takes the
    // window's pending events. A canvas whose size does not match the client area is not shown.
    Result<void> present(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
    // The same for 0x00RRGGBB pixels.
    Result<void> present_0rgb(std::span<const uint32_t> pixels, uint32_t width, uint32_t height);
    // The same for the canvas's own pixels: 32-bit words 0xAARRGGBB (the alpha byte ignored).
    Result<void> present_canvas(const Canvas& canvas);
    // Takes the window's pending events without showing anything new.
    void update();
    // Sets the window title when it differs from the one set last.
    void set_title(const std::string& title);
    const std::string& title() const { return title_; }

    // False once the user closed the window.
    bool open() const { return open_; }
    // True once after the window system asked for the picture again (exposed, restored,
    // resized).
    bool take_exposed() { return std::exchange(exposed_, false); }
    // The client area, each dimension 0 counting as 1.
    PixelSize client_size() const;
    bool full_screen() const { return full_screen_; }
    PixelSize windowed_size() const { return windowed_; }
    std::optional<std::filesystem::path> icon_folder;
    // Writes the program's icon file into the icon folder when it differs and puts it on the
    // window; nothing without a folder.
    void install_icon();

    // Switches between windowed and full screen by creating a new window; on failure nothing
    // changes and the error is returned.
    Result<void> toggle_full_screen();

    // Keys, typed characters, mouse and wheel of the window since the previous call, written
    // into the snapshot. `now` drives the key repeat.
    void read_input(InputSnapshot& snap, Instant now);

    // The gamepads' button-down events since the previous call, oldest first.
    std::vector<platform::WindowEvents::PadButton> take_pad_downs();

    // Port 1's menu repeat state (kept here as it lives as long as the window).
    ButtonRepeat menu_repeat{N64_BUTTON_BITS};

    // The typed-character callback of the window system: queues c when it passes the filter.
    void on_typed_char(uint32_t c);

    NativeWindow& native() { return native_; }

  private:
    void pump();
    Result<void> present_words(const void* words, size_t count, uint32_t width, uint32_t height);

    NativeWindow native_;
    std::string title_;
    PixelSize windowed_;
    bool full_screen_ = false;
    bool open_ = true;
    bool exposed_ = false;
    bool previous_mouse_down_ = false;
    HeldAcrossSwitch held_across_switch_;
    std::vector<uint32_t> conversion_;
    std::vector<uint32_t> typed_;
    platform::WindowEvents events_;
    std::vector<KeyCode> keys_down_;
    std::vector<platform::WindowEvents::PadButton> pad_downs_;
    uint32_t left_presses_ = 0;
    float wheel_ = 0;
    KeyRepeat key_repeat_;
};

// Canvas bytes R, G, B, A as 0x00RRGGBB words; a trailing partial pixel is left out.
void rgba_to_0rgb(std::span<const uint8_t> rgba, std::vector<uint32_t>& out);

// The whole list of typed code points in typing order.
inline std::vector<uint32_t> take_typed(std::vector<uint32_t>& queue) {
    std::vector<uint32_t> out;
    out.swap(queue);
    return out;
}

} // namespace orv
