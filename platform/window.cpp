/*
 * Wraps SDL2's video part for the desktop program, mapping SDL scancodes to the toolkit's key
 * codes through a table built at compile time. VideoSystem brings the video subsystem up and shuts
 * SDL down when it goes, so it must outlive every NativeWindow. pump_window_events drains SDL's
 * one queue into a WindowEvents that the caller clears between pumps. NativeWindow owns one
 * SDL_Window and copies 32-bit 0RGB frames into its software surface.
 */
#include "platform/window.h"

#include "base/utf8.h"
#include "platform/audio_device.h"
#include "platform/process.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

namespace orv::platform {

namespace {

// Key codes of the scancodes in order: digits, letters, function keys, arrows, punctuation,
// editing keys, modifiers, the number pad.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> build_key_table() {
    // Every scancode starts as KEY_UNKNOWN, so only the keys set below get a code.
    std::array<uint8_t, SDL_NUM_SCANCODES> t{};
    for (auto& k : t) k = KEY_UNKNOWN;
    // SDL orders the digit scancodes 1 to 9 and then 0, so 0 is set apart to keep digit key codes
    // equal to their digit.
    t[SDL_SCANCODE_0] = 0;
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = uint8_t(1 + i);
    // Letters take codes 10 to 35, so A is 10 and Z is 35, and function keys F1 to F12 follow at
    // 36 to 47.
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = uint8_t(10 + i);
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = uint8_t(36 + i);
    t[SDL_SCANCODE_F13] = 48;
    t[SDL_SCANCODE_F14] = 49;
    t[SDL_SCANCODE_F15] = 50;
    t[SDL_SCANCODE_DOWN] = 51;
    t[SDL_SCANCODE_LEFT] = 52;
    t[SDL_SCANCODE_RIGHT] = 53;
    t[SDL_SCANCODE_UP] = 54;
    t[SDL_SCANCODE_APOSTROPHE] = 55;
    t[SDL_SCANCODE_GRAVE] = 56;
    t[SDL_SCANCODE_BACKSLASH] = 57;
    t[SDL_SCANCODE_COMMA] = 58;
    t[SDL_SCANCODE_EQUALS] = 59;
    t[SDL_SCANCODE_LEFTBRACKET] = 60;
    t[SDL_SCANCODE_MINUS] = 61;
    t[SDL_SCANCODE_PERIOD] = 62;
    t[SDL_SCANCODE_RIGHTBRACKET] = 63;
    t[SDL_SCANCODE_SEMICOLON] = 64;
    t[SDL_SCANCODE_SLASH] = 65;
    t[SDL_SCANCODE_BACKSPACE] = 66;
    t[SDL_SCANCODE_DELETE] = 67;
    t[SDL_SCANCODE_END] = 68;
    t[SDL_SCANCODE_RETURN] = 69;
    t[SDL_SCANCODE_ESCAPE] = 70;
    t[SDL_SCANCODE_HOME] = 71;
    t[SDL_SCANCODE_INSERT] = 72;
    t[SDL_SCANCODE_APPLICATION] = 73;
    // Application and Menu share code 73, the one code two scancodes reach.
    t[SDL_SCANCODE_MENU] = 73;
    t[SDL_SCANCODE_PAGEDOWN] = 74;
    t[SDL_SCANCODE_PAGEUP] = 75;
    t[SDL_SCANCODE_PAUSE] = 76;
    t[SDL_SCANCODE_SPACE] = 77;
    t[SDL_SCANCODE_TAB] = 78;
    t[SDL_SCANCODE_NUMLOCKCLEAR] = 79;
    t[SDL_SCANCODE_CAPSLOCK] = 80;
    t[SDL_SCANCODE_SCROLLLOCK] = 81;
    t[SDL_SCANCODE_LSHIFT] = 82;
    t[SDL_SCANCODE_RSHIFT] = 83;
    t[SDL_SCANCODE_LCTRL] = 84;
    t[SDL_SCANCODE_RCTRL] = 85;
    t[SDL_SCANCODE_KP_0] = 86;
    // Number pad 1 to 9 take 87 to 95 after pad 0 at 86, and the last named code is 105, just
    // below KEY_UNKNOWN.
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = uint8_t(87 + i);
    t[SDL_SCANCODE_KP_PERIOD] = 96;
    t[SDL_SCANCODE_KP_DIVIDE] = 97;
    t[SDL_SCANCODE_KP_MULTIPLY] = 98;
    t[SDL_SCANCODE_KP_MINUS] = 99;
    t[SDL_SCANCODE_KP_PLUS] = 100;
    t[SDL_SCANCODE_KP_ENTER] = 101;
    t[SDL_SCANCODE_LALT] = 102;
    t[SDL_SCANCODE_RALT] = 103;
    t[SDL_SCANCODE_LGUI] = 104;
    t[SDL_SCANCODE_RGUI] = 105;
    return t;
}

// Being constexpr, the table is filled at compile time and lookups are a single index.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> KEY_TABLE = build_key_table();

Error sdl_error(const char* what) {
    return Error(SDL_GetError()).context(what);
}

// Rejects zero or negative sizes, which a missing or unready display can report, before they are
// turned into unsigned values.
std::optional<PixelSize> positive(int w, int h) {
    if (w <= 0 || h <= 0) return std::nullopt;
    return PixelSize{uint32_t(w), uint32_t(h)};
}

// Appends the code points of UTF-8 text; invalid bytes become U+FFFD.
void decode_text(const char* text, std::vector<uint32_t>& out) {
    std::string clean;
    // SDL hands text events as NUL-terminated UTF-8. The lossy pass replaces invalid bytes so the
    // loop below only meets whole sequences.
    append_utf8_lossy(clean, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    const auto* p = reinterpret_cast<const uint8_t*>(clean.data());
    size_t n = clean.size();
    while (n > 0) {
        size_t bad = 0;
        size_t len = utf8_sequence(p, n, bad);
        if (len == 0) { // cannot happen after the lossy pass; skip one byte to make progress
            ++p;
            --n;
            continue;
        }
        // The lead byte's length picks the mask and each continuation byte adds 6 bits. For
        // example, bytes C3 A9 give len 2, (0x03 << 6) | 0x29 = 0xE9.
        uint32_t c = len == 1   ? p[0]
                     : len == 2 ? (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F)
                     : len == 3 ? (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) |
                                      (p[2] & 0x3F)
                                : (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
                                      (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        out.push_back(c);
        p += len;
        n -= len;
    }
}

} // namespace

uint8_t key_code_from_scancode(int scancode) {
    // Negative or too-large scancodes would index outside the table, so they map to KEY_UNKNOWN.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return KEY_UNKNOWN;
    return KEY_TABLE[size_t(scancode)];
}

Result<VideoSystem> VideoSystem::start() {
    // The window surface goes straight to the window system's shared-memory image. SDL would
    // otherwise put a GL renderer behind it, which is software GL (about 17 ms a 1280 x 800
    // frame) on a server without a GPU such as Xvfb.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return sdl_error("starting the window system");
    // Text input must be on for SDL_TEXTINPUT events, which fill WindowEvents::typed, to arrive.
    SDL_StartTextInput();
    // The new object has live_ set. Moving it clears live_ in the source, so only one destructor
    // shuts SDL down.
    return VideoSystem();
}

VideoSystem::~VideoSystem() {
    // A moved-from VideoSystem shuts nothing down.
    if (!live_) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last SDL user of the process: also ends SDL's own helpers (its D-Bus connection).
    SDL_Quit();
}

std::optional<PixelSize> VideoSystem::screen_size() const {
    SDL_DisplayMode mode;
    // Display 0 is asked. A failed query gives none rather than a zero size.
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return std::nullopt;
    return positive(mode.w, mode.h);
}

std::optional<PixelSize> VideoSystem::usable_size() const {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) return std::nullopt;
    return positive(r.w, r.h);
}

void WindowEvents::clear() {
    // Pumping only appends and adds to these fields, so without a clear between pumps they would
    // keep counting events already handled.
    keys_down.clear();
    typed.clear();
    wheel = 0;
    left_presses = 0;
    close_requested = false;
    exposed = false;
    pad_buttons_down.clear();
}

void pump_window_events(WindowEvents& out) {
    // SDL turns SIGTERM and SIGINT into a quit event; a hang-up is told the same way.
    if (hangup_requested()) out.close_requested = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: out.close_requested = true; break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: out.close_requested = true; break;
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED: out.exposed = true; break;
            default: break;
            }
            break;
        case SDL_KEYDOWN:
            // Keys SDL repeats while held are left out, so keys_down holds one entry per press.
            if (!e.key.repeat) {
                uint8_t k = key_code_from_scancode(e.key.keysym.scancode);
                if (k != KEY_UNKNOWN) out.keys_down.push_back(k);
            }
            break;
        case SDL_TEXTINPUT: decode_text(e.text.text, out.typed); break;
        case SDL_MOUSEWHEEL: {
            float y = e.wheel.preciseY;
            // A flipped wheel is negated so that positive always means away from the user.
            // Non-finite values are dropped so the running sum never becomes NaN.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
            if (std::isfinite(y)) out.wheel += y;
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) ++out.left_presses;
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            out.pad_buttons_down.push_back({e.cbutton.which, e.cbutton.button});
            break;
        case SDL_AUDIODEVICEREMOVED:
            // Only output devices are reported, and capture devices going away are ignored.
            if (!e.adevice.iscapture) report_audio_device_removed(e.adevice.which);
            break;
        default: break;
        }
    }
}

void queue_quick_click() {
    // Both events are queued before the next pump reads them, so left_presses counts 1 while SDL's
    // button state after the pump already reads up.
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        SDL_PushEvent(&e);
    }
}

Result<NativeWindow> NativeWindow::create(const std::string& title, uint32_t width, uint32_t height,
                                          bool borderless) {
    // The outer frame is the window manager's; SDL's size is the client area.
    Uint32 flags = SDL_WINDOW_SHOWN;
    flags |= borderless ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
    // Sizes are clamped to 1 to 16384 before the narrowing to int. For example, 0 becomes 1 and
    // 20000 becomes 16384.
    const int w = int(std::min<uint32_t>(std::max<uint32_t>(width, 1), 16384));
    const int h = int(std::min<uint32_t>(std::max<uint32_t>(height, 1), 16384));
    SDL_Window* win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, w, h, flags);
    if (!win) return Error::format("creating window: {}", SDL_GetError());
    return NativeWindow(win);
}

NativeWindow& NativeWindow::operator=(NativeWindow&& other) noexcept {
    if (this != &other) {
        // The window already owned is destroyed before the other's is taken, and the source is
        // left empty so its destructor destroys nothing.
        if (window_) SDL_DestroyWindow(window_);
        window_ = other.window_;
        other.window_ = nullptr;
    }
    return *this;
}

NativeWindow::~NativeWindow() {
    if (window_) SDL_DestroyWindow(window_);
}

PixelSize NativeWindow::client_size() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    // Negative sizes from SDL are clamped to 0 before the unsigned conversion.
    return PixelSize{uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))};
}

Result<void> NativeWindow::present(const void* pixels, uint32_t width, uint32_t height) {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return Error(SDL_GetError());
    // The frame must match the surface exactly, since both copy paths below read width x height
    // words from `pixels`.
    if (uint32_t(s->w) != width || uint32_t(s->h) != height) {
        return Error::format("surface is {}x{}, picture {}x{}", s->w, s->h, width, height);
    }
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return Error(SDL_GetError());
    int rc = 0;
    // SDL's RGB888 is 32-bit 0RGB like the input, so rows are copied as they are. The surface
    // pitch may exceed width x 4, so each row is placed at y x pitch.
    if (s->format->format == SDL_PIXELFORMAT_RGB888) {
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(static_cast<uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch),
                        static_cast<const uint8_t*>(pixels) + size_t(y) * width * 4,
                        size_t(width) * 4);
        }
    } else {
        // Any other surface format is converted from packed rows of width x 4 bytes into the
        // surface's own pitch.
        rc = SDL_ConvertPixels(int(width), int(height), SDL_PIXELFORMAT_RGB888, pixels,
                               int(width * 4), s->format->format, s->pixels, s->pitch);
    }
    // The unlock comes before the error check, so a failed conversion never leaves the surface
    // locked.
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (rc != 0 || SDL_UpdateWindowSurface(window_) != 0) return Error(SDL_GetError());
    return {};
}

void NativeWindow::set_title(const std::string& title) {
    SDL_SetWindowTitle(window_, title.c_str());
}

std::string NativeWindow::title() const {
    return SDL_GetWindowTitle(window_);
}

void NativeWindow::move_to(int x, int y) {
    SDL_SetWindowPosition(window_, x, y);
    // Showing after the move makes the new position take effect on a window that is hidden.
    SDL_ShowWindow(window_);
}

std::optional<PixelSize> NativeWindow::display_size() const {
    int index = SDL_GetWindowDisplayIndex(window_);
    SDL_DisplayMode mode;
    // The window's own display is used rather than display 0. An unknown index or failed query
    // gives none.
    if (index < 0 || SDL_GetDesktopDisplayMode(index, &mode) != 0) return std::nullopt;
    return positive(mode.w, mode.h);
}

void NativeWindow::held_keys(std::array<bool, KEY_COUNT>& out) const {
    out.fill(false);
    int n = 0;
    const Uint8* state = SDL_GetKeyboardState(&n);
    // SDL's state array is indexed by scancode and may be shorter than the table, so both bounds
    // are checked. KEY_UNKNOWN is never set, so out[106] stays false.
    for (int sc = 0; sc < n && sc < SDL_NUM_SCANCODES; ++sc) {
        if (state[sc]) {
            uint8_t k = KEY_TABLE[size_t(sc)];
            if (k != KEY_UNKNOWN) out[k] = true;
        }
    }
}

void NativeWindow::mouse(float& x, float& y, bool& left_down) const {
    int mx = 0, my = 0;
    Uint32 buttons = SDL_GetMouseState(&mx, &my);
    x = float(mx);
    y = float(my);
    left_down = (buttons & SDL_BUTTON_LMASK) != 0;
}

bool NativeWindow::focused() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

uint32_t NativeWindow::id() const {
    return SDL_GetWindowID(window_);
}

void NativeWindow::set_icon(const uint8_t* rgba, uint32_t width, uint32_t height) {
    // The surface only wraps the caller's RGBA bytes, which are byte-ordered R, G, B, A, and it is
    // freed once the icon is set. If the surface cannot be made, the icon stays as it was.
    SDL_Surface* s =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), int(width), int(height), 32,
                                           int(width * 4), SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    SDL_SetWindowIcon(window_, s);
    SDL_FreeSurface(s);
}

} // namespace orv::platform
