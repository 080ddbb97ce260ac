// Settings screen benchmark: each of the three pages at 1280x800 and 2560x1440, drawn repeatedly
// on one thread with a few library folders and a recent binding change (halo). Prints the
// median, p90 and best frame times.
//
//   settings_screen_bench [frames]

#include "frontend/screens/frame_timer.h"
#include "frontend/screens/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    using namespace orv;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    Settings settings = Settings::defaults();
    settings.library_folders = {"/home/player/Games", "/media/usb/n64", "/srv/roms/collection"};
    const KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    const PadBindings pads = default_pad_bindings(N64_BUTTON_BITS);
    const Hotkeys hotkeys = HotkeyBindings::defaults().resolve();
    const std::vector<std::string> devices = {"Built-in Audio Analog Stereo", "USB Headset"};
    const SettingsView view{
        settings, keys,    pads,
        hotkeys,  devices, std::filesystem::path("/home/player/.local/share/orvintale/saves")};
    const TextContext text = load_fonts();
    for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{2560u, 1440u}}) {
        auto canvas = Canvas::create(w, h, TextContext(text.shared_fonts()));
        if (!canvas) {
            fmt::print(stderr, "settings_screen_bench: {}\n", canvas.error());
            return 2;
        }
        for (uint64_t page = 0; page < 3; ++page) {
            SettingsScreen screen;
            screen.page = page;
            const Instant start = std::chrono::steady_clock::now();
            screen.changes.push_back({0, 0, n64::A, start + std::chrono::hours(1)});
            screen.draw(*canvas, view, start); // warm the glyph cache
            FrameTimer timer;
            for (int i = 0; i < frames; ++i) {
                timer.time([&] { screen.draw(*canvas, view, std::chrono::steady_clock::now()); });
            }
            const FrameTimes t = timer.times();
            fmt::print("settings page {} {}x{}: median {:.2f} ms, p90 {:.2f} ms, best {:.2f} ms "
                       "({} frames)\n",
                       page, w, h, t.median, t.p90, t.best, frames);
        }
    }
    return 0;
}
