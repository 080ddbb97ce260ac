#pragma once
// The window system behind the desktop program (SDL2): one native window with a 0RGB software
// framebuffer, the key codes 0 to 106, typed text, the mouse, the wheel and the display size.

#include "base/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;

namespace orv::platform {

// The window's key codes (KeyCode of the toolkit): 107 values, 106 meaning no key.
constexpr uint8_t KEY_COUNT = 107;
constexpr uint8_t KEY_UNKNOWN = 106;

// The key code of an SDL scancode (the USB usage number of a key's physical US position);
// KEY_UNKNOWN for every key outside the 106 named ones.
uint8_t key_code_from_scancode(int scancode);
// The key code of a Linux input key code (the X server's key code minus 8); KEY_UNKNOWN for every
// other key.
uint8_t key_code_from_input_code(int code);

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The video part of the window system, started once for the process. SDL is shut down with it,
// so it is made before (and dropped after) every other SDL user.
class VideoSystem {
  public:
    static Result<VideoSystem> start();
    VideoSystem(VideoSystem&& other) noexcept : live_(other.live_) { other.live_ = false; }
    VideoSystem& operator=(VideoSystem&&) = delete;
    ~VideoSystem();

    // The full size of the first display, none when the system does not report one.
    std::optional<PixelSize> screen_size() const;
    // The part of the first display that windows may cover (without panels and docks).
    std::optional<PixelSize> usable_size() const;

  private:
    VideoSystem() = default;
    bool live_ = true;
};

// What one event pump gathered.
struct WindowEvents {
    std::vector<uint8_t> keys_down; // key codes that went down, window repeats left out
    std::vector<uint32_t> typed;    // code points of typed text, in typing order, unfiltered
    float wheel = 0;                // vertical wheel, positive away from the user
    uint32_t left_presses = 0;      // left mouse button presses, whatever their release
    bool close_requested = false;   // the user closed the window (or the session ends)
    bool exposed = false;           // the window's picture must be presented again
    struct PadButton {
        int32_t instance = 0; // the gamepad's instance id
        uint8_t button = 0;   // the gamepad library's button number
    };
    std::vector<PadButton> pad_buttons_down; // left for the gamepad service
    void clear();
};

// Takes every pending event of the process's one event queue.
void pump_window_events(WindowEvents& out);

// For tests: queues the events of a left click that is already over (pressed and released
// before the next pump, so the button reads up there), as a quick tap gives.
void queue_quick_click();

// One native window. Moving it moves the ownership; dropping it destroys the window.
class NativeWindow {
  public:
    // A framed, resizable window or a borderless one whose client area is exactly width x
    // height, at the system's default position, shown. Errors read "creating window: {}".
    static Result<NativeWindow> create(const std::string& title, uint32_t width, uint32_t height,
                                       bool borderless);
    NativeWindow(NativeWindow&& other) noexcept : window_(other.window_) {
        other.window_ = nullptr;
    }
    NativeWindow& operator=(NativeWindow&& other) noexcept;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;
    ~NativeWindow();

    // The client area in pixels (0 when minimised to nothing).
    PixelSize client_size() const;
    // Shows width x height 32-bit 0x??RRGGBB words (top byte ignored), rows packed; they must
    // match the client size.
    Result<void> present(const void* pixels, uint32_t width, uint32_t height);
    void set_title(const std::string& title);
    std::string title() const;
    void move_to(int x, int y);
    // The size of the display the window is on, none when unknown.
    std::optional<PixelSize> display_size() const;
    // Held keys by key code (KEY_UNKNOWN is never held).
    void held_keys(std::array<bool, KEY_COUNT>& out) const;
    // The keys the window system itself holds down now, asked of the X server. SDL's own state
    // (held_keys) forgets every key when a window that had the focus goes, and learns of a key
    // still down only from its next repeat. False where the server cannot be asked.
    bool server_held_keys(std::array<bool, KEY_COUNT>& out) const;
    // Mouse position in client pixels and the left button.
    void mouse(float& x, float& y, bool& left_down) const;
    // Whether the window has the keyboard focus.
    bool focused() const;
    // The window library's id of the window (for tests).
    uint32_t id() const;
    // The icon from width x height RGBA bytes.
    void set_icon(const uint8_t* rgba, uint32_t width, uint32_t height);

  private:
    explicit NativeWindow(SDL_Window* w) : window_(w) {}
    SDL_Window* window_ = nullptr;
};

} // namespace orv::platform
