// The keys the X server holds down, for NativeWindow::server_held_keys. Apart from window.cpp
// because the X headers define many short macros.
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <linux/input-event-codes.h>
// The input codes' own name for an unknown key; ours is KEY_UNKNOWN of window.h.
#undef KEY_UNKNOWN

#include <array>

namespace orv::platform {

namespace {

// Key codes of the Linux input codes, in the order of build_key_table. The X server's key codes
// are these plus 8.
constexpr std::array<uint8_t, 256> build_input_table() {
    // Every entry starts as KEY_UNKNOWN, so input codes without a key of ours map to it.
    std::array<uint8_t, 256> t{};
    for (auto& k : t) k = KEY_UNKNOWN;
    constexpr int digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    // Our key codes are given in blocks: digits 0-9, letters from 10, function keys from 36 (10 +
    // 26), and the rest from 51 (36 + 15) in list order. For example, KEY_C becomes 12.
    for (int i = 0; i < 10; ++i) t[digits[i]] = uint8_t(i);
    constexpr int letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                               KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                               KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    for (int i = 0; i < 26; ++i) t[letters[i]] = uint8_t(10 + i);
    constexpr int functions[] = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,
                                 KEY_F6,  KEY_F7,  KEY_F8,  KEY_F9,  KEY_F10,
                                 KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15};
    for (int i = 0; i < 15; ++i) t[functions[i]] = uint8_t(36 + i);
    constexpr int rest[] = {
        KEY_DOWN,       KEY_LEFT,      KEY_RIGHT,      KEY_UP,        KEY_APOSTROPHE,
        KEY_GRAVE,      KEY_BACKSLASH, KEY_COMMA,      KEY_EQUAL,     KEY_LEFTBRACE,
        KEY_MINUS,      KEY_DOT,       KEY_RIGHTBRACE, KEY_SEMICOLON, KEY_SLASH,
        KEY_BACKSPACE,  KEY_DELETE,    KEY_END,        KEY_ENTER,     KEY_ESC,
        KEY_HOME,       KEY_INSERT,    KEY_COMPOSE,    KEY_PAGEDOWN,  KEY_PAGEUP,
        KEY_PAUSE,      KEY_SPACE,     KEY_TAB,        KEY_NUMLOCK,   KEY_CAPSLOCK,
        KEY_SCROLLLOCK, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL,  KEY_RIGHTCTRL,
        KEY_KP0,        KEY_KP1,       KEY_KP2,        KEY_KP3,       KEY_KP4,
        KEY_KP5,        KEY_KP6,       KEY_KP7,        KEY_KP8,       KEY_KP9,
        KEY_KPDOT,      KEY_KPSLASH,   KEY_KPASTERISK, KEY_KPMINUS,   KEY_KPPLUS,
        KEY_KPENTER,    KEY_LEFTALT,   KEY_RIGHTALT,   KEY_LEFTMETA,  KEY_RIGHTMETA,
    };
    // The rest list has 55 entries, which get codes 51 to 105.
    for (int i = 0; i < int(std::size(rest)); ++i) t[rest[i]] = uint8_t(51 + i);
    return t;
}

// Built at compile time, so a lookup is one bounds check and one index.
constexpr std::array<uint8_t, 256> INPUT_TABLE = build_input_table();

} // namespace

uint8_t key_code_from_input_code(int code) {
    // Codes outside 0..255 fall outside the table and read as unknown.
    if (code < 0 || code >= int(INPUT_TABLE.size())) return KEY_UNKNOWN;
    return INPUT_TABLE[size_t(code)];
}

bool NativeWindow::server_held_keys(std::array<bool, KEY_COUNT>& out) const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Works only on X11; under any other video backend, out is left untouched and false is
    // returned.
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    char bits[32] = {};
    // XQueryKeymap fills 32 bytes with one bit per X key code 0..255, bit x % 8 of byte x / 8.
    XQueryKeymap(info.info.x11.display, bits);
    out.fill(false);
    // X codes below 8 have no input code, since X codes are input codes plus 8; e.g. X code 38 is
    // input code 30.
    for (int x = 8; x < 256; ++x) {
        if ((uint8_t(bits[x / 8]) >> (x % 8)) & 1) {
            const uint8_t k = key_code_from_input_code(x - 8);
            // Held keys without a code of ours are left out.
            if (k != KEY_UNKNOWN) out[k] = true;
        }
    }
    return true;
}

} // namespace orv::platform
