// Game screen benchmark: one frame of a 640x474 picture with the pause menu open and four state
// thumbnails, at 1280x800 and 2560x1440, drawn repeatedly on one thread. Prints the median,
// p90 and best frame times.
//
//   game_screen_bench [frames]

#include "frontend/screens/frame_timer.h"
#include "frontend/screens/game.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    using namespace orv;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::vector<uint32_t> picture(640 * 474);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    std::vector<std::optional<app::SlotInfo>> slots(8);
    for (int s = 0; s < 4; ++s) {
        app::SlotInfo info;
        for (size_t i = 0; i < info.thumbnail.size(); ++i) info.thumbnail[i] = uint16_t(i * 7 + s);
        if (s == 3) info.problem = "bad magic";
        slots[size_t(s)] = std::move(info);
    }
    GameView view;
    view.pixels = picture;
    view.width = 640;
    view.height = 474;
    view.title = "Cartridge Adventure";
    view.slots = slots;
    view.ff_label = "2×";
    view.fps = 59.9;
    view.slot = 2;
    view.now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    view.saved_at = view.now;
    const TextContext text = load_fonts();
    for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{2560u, 1440u}}) {
        auto canvas = Canvas::create(w, h, TextContext(text.shared_fonts()));
        if (!canvas) {
            fmt::print(stderr, "game_screen_bench: {}\n", canvas.error());
            return 2;
        }
        GameScreen screen;
        screen.overlay = Overlay::PauseMenu;
        screen.draw(*canvas, view); // warm the glyph cache
        FrameTimer timer;
        for (int i = 0; i < frames; ++i) timer.time([&] { screen.draw(*canvas, view); });
        const FrameTimes t = timer.times();
        fmt::print("game screen with pause menu {}x{}: median {:.2f} ms, p90 {:.2f} ms, best "
                   "{:.2f} ms ({} frames)\n",
                   w, h, t.median, t.p90, t.best, frames);
    }
    return 0;
}
