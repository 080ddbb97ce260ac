// Save-states screen benchmark: one frame with six filled slots (one that cannot load), the
// mouse over the chosen frame so the loupe follows it, at 1280x800 and 1000x700, drawn
// repeatedly on one thread after the strips are cached: still, while scrolling by whole pixels
// (the wheel's steps), and while every frame lands on a new fraction of a pixel. Prints the
// median, p90 and best frame times.
//
//   states_screen_bench [frames]

#include "frontend/screens/frame_timer.h"
#include "frontend/screens/states.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    using namespace orv;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::vector<std::optional<app::SlotInfo>> slots(8);
    for (int s = 0; s < 6; ++s) {
        app::SlotInfo info;
        for (size_t i = 0; i < info.thumbnail.size(); ++i) info.thumbnail[i] = uint16_t(i * 7 + s);
        if (s == 3) info.problem = "corrupt state: bad magic";
        info.path = fmt::format("/games/Cartridge Adventure.s{}.state", s + 1);
        info.fields_run = 12345u * uint64_t(s + 1);
        info.play_seconds = 95u * uint64_t(s + 1);
        info.file_len = 8'500'000;
        info.saved =
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        slots[size_t(s)] = std::move(info);
    }
    StatesView view;
    view.slots = slots;
    view.name = "Cartridge Adventure";
    view.game_running = true;
    view.now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const TextContext text = load_fonts();
    for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{1000u, 700u}}) {
        auto canvas = Canvas::create(w, h, TextContext(text.shared_fonts()));
        if (!canvas) {
            fmt::print(stderr, "states_screen_bench: {}\n", canvas.error());
            return 2;
        }
        StatesScreen screen(2);
        screen.draw(*canvas, view); // strips, shadow and glyphs cached
        const RectF f = screen.layout.frames[1];
        screen.pointer[0] = f.x + f.w / 3;
        screen.pointer[1] = f.y + f.h / 3;
        // Still frames, then frames while the strips scroll.
        const char* const modes[] = {"", " scrolling", " scrolling by fractions"};
        for (int m = 0; m < 3; ++m) {
            FrameTimer timer;
            for (int i = 0; i < frames; ++i) {
                if (m > 0) {
                    screen.scroll_to_slot = false;
                    screen.scroll = m == 1 ? float(i % 2) * 30 : float(i % 97) * 1.37f;
                }
                timer.time([&] { screen.draw(*canvas, view); });
            }
            const FrameTimes t = timer.times();
            fmt::print("save-states screen {}x{}{}: median {:.2f} ms, p90 {:.2f} ms, best "
                       "{:.2f} ms ({} frames, {} strip renders, {} placings)\n",
                       w, h, modes[m], t.median, t.p90, t.best, frames, screen.strip_renders(),
                       screen.area_renders());
        }
    }
    return 0;
}
