/*
 * Connects a native window to the emulator front end: it shows frames and gathers input. pump()
 * drains platform events into counters and lists (keys down, typed characters, wheel, left
 * presses, pad buttons) that pile up across calls. read_input() and take_pad_downs() hand those
 * over and empty them. Every present and update() pumps, so input keeps arriving while frames are
 * drawn. toggle_full_screen() replaces the native window and passes the keys still held into
 * held_across_switch_.
 */
#include "frontend/desktop/window.h"

#include "app/window_icon.h"

#include <algorithm>
#include <cmath>

namespace orv {

Window::Window(NativeWindow native, std::string title, PixelSize windowed, bool full_screen)
    : native_(std::move(native)), title_(std::move(title)), windowed_(windowed),
      full_screen_(full_screen) {}

PixelSize Window::client_size() const {
    PixelSize s = native_.client_size();
    // A zero width or height is reported as 1, so callers never get an empty client size.
    return PixelSize{std::max<uint32_t>(s.width, 1), std::max<uint32_t>(s.height, 1)};
}

// Alpha is dropped and R, G, B go to bits 23-16, 15-8 and 7-0; bytes FF 7F 3F 80 become
// 0x00FF7F3F. Trailing bytes that do not make a whole pixel are ignored.
void rgba_to_0rgb(std::span<const uint8_t> rgba, std::vector<uint32_t>& out) {
    const size_t n = rgba.size() / 4;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = rgba.data() + i * 4;
        out[i] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
}

Result<void> Window::present(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    rgba_to_0rgb(rgba, conversion_);
    return present_0rgb(conversion_, width, height);
}

Result<void> Window::present_words(const void* words, size_t count, uint32_t width,
                                   uint32_t height) {
    const PixelSize client = client_size();
    Result<void> shown;
    // The frame is drawn only when it exactly fills the client area; any other size is skipped
    // without being scaled.
    if (count != 0 && width == client.width && height == client.height &&
        count == size_t(width) * height) {
        shown = native_.present(words, width, height);
    }
    // Pumping happens whether or not the frame was drawn, so closing and input still work while
    // sizes disagree.
    pump();
    if (!shown) return std::move(shown).context("presenting canvas");
    return {};
}

Result<void> Window::present_0rgb(std::span<const uint32_t> pixels, uint32_t width,
                                  uint32_t height) {
    return present_words(pixels.data(), pixels.size(), width, height);
}

Result<void> Window::present_canvas(const Canvas& canvas) {
    const size_t count = size_t(canvas.width()) * canvas.height();
    return present_words(canvas.pixels(), count, canvas.width(), canvas.height());
}

void Window::update() {
    pump();
}

void Window::set_title(const std::string& title) {
    // An unchanged title does not reach the native window, so this can be called every frame.
    if (title == title_) return;
    title_ = title;
    native_.set_title(title_);
}

void Window::on_typed_char(uint32_t c) {
    if (accept_typed_char(c)) typed_.push_back(c);
}

// events_ is cleared on each pump, while the members below only grow until read_input or
// take_pad_downs empties them.
void Window::pump() {
    events_.clear();
    platform::pump_window_events(events_);
    if (events_.close_requested) open_ = false;
    if (events_.exposed) exposed_ = true;
    for (uint8_t k : events_.keys_down) keys_down_.push_back(static_cast<KeyCode>(k));
    for (uint32_t c : events_.typed) on_typed_char(c);
    wheel_ += events_.wheel;
    left_presses_ += events_.left_presses;
    pad_downs_.insert(pad_downs_.end(), events_.pad_buttons_down.begin(),
                      events_.pad_buttons_down.end());
}

std::vector<platform::WindowEvents::PadButton> Window::take_pad_downs() {
    std::vector<platform::WindowEvents::PadButton> out;
    out.swap(pad_downs_);
    return out;
}

void Window::install_icon() {
    app::install_window_icon(native_, icon_folder);
}

Result<void> Window::toggle_full_screen() {
    Result<NativeWindow> created = Error("no window");
    PixelSize remembered = windowed_;
    if (!full_screen_) {
        // Only the switch into full screen records the current size; on the way back windowed_ is
        // reused.
        remembered = client_size();
        PixelSize size = remembered;
        // If the display size is unknown, the full-screen window keeps the current client size.
        if (auto screen = native_.display_size()) size = *screen;
        created = NativeWindow::create(title_, size.width, size.height, true);
        if (created) created->move_to(0, 0);
    } else {
        created = NativeWindow::create(title_, windowed_.width, windowed_.height, false);
        if (created) created->move_to(WINDOWED_X, WINDOWED_Y);
    }
    if (!created) return std::move(created).error();
    // Read before the old window goes: losing the focus lets every key up.
    std::array<bool, KEY_CODE_COUNT> held{};
    native_.held_keys(held);
    held_across_switch_.start(held);
    native_ = std::move(*created);
    windowed_ = remembered;
    full_screen_ = !full_screen_;
    // A button still held from before the switch must not click.
    previous_mouse_down_ = true;
    install_icon();
    return {};
}

void Window::read_input(InputSnapshot& snap, Instant now) {
    std::array<bool, KEY_CODE_COUNT> held{};
    native_.held_keys(held);

    // The same key pressed several times between readings is reported once.
    std::sort(keys_down_.begin(), keys_down_.end());
    keys_down_.erase(std::unique(keys_down_.begin(), keys_down_.end()), keys_down_.end());
    std::array<bool, KEY_CODE_COUNT> system_held{};
    // The server is asked for held keys only while the filter is still waiting after a switch.
    const bool asked = held_across_switch_.waiting() && native_.server_held_keys(system_held);
    held_across_switch_.filter(keys_down_, held, asked ? &system_held : nullptr, now);
    snap.keys_pressed = keys_down_;
    keys_down_.clear();
    snap.keys_repeated = key_repeat_.update(held, snap.keys_pressed, now);
    snap.keys_held.clear();
    // Codes from KEY_UNKNOWN up are never listed as held.
    for (int k = 0; k < KEY_UNKNOWN; ++k) {
        if (held[size_t(k)]) snap.keys_held.push_back(static_cast<KeyCode>(k));
    }

    snap.typed = take_typed(typed_);

    bool down = false;
    native_.mouse(snap.mouse[0], snap.mouse[1], down);
    snap.mouse_down = down;
    // A press counts even when it was released before this reading (a quick tap).
    snap.mouse_clicked = (down && !previous_mouse_down_) || left_presses_ > 0;
    previous_mouse_down_ = down;
    left_presses_ = 0;
    // A non-finite wheel total is reported as 0.
    snap.wheel = std::isfinite(wheel_) ? wheel_ : 0.0f;
    wheel_ = 0;
}

} // namespace orv
