// Library screen benchmark: a library of 2,000 games, a third of them with title pictures,
// drawn at 1280x800 while the list scrolls from top to bottom and back. Prints the median, p90
// and worst frame times and how often the caches were rebuilt.
//
//   library_screen_bench [frames]

#include "frontend/screens/frame_timer.h"
#include "frontend/screens/library.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    using namespace orv;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    Library lib;
    lib.folders = {"/games"};
    for (int i = 0; i < 2000; ++i) {
        LibraryEntry e;
        e.path = fmt::format("/games/game{:04}.z64", i);
        e.title = fmt::format("Cartridge Adventure {}", i);
        e.subtitle = i % 3 ? "" : "Special Edition";
        e.code = fmt::format("N{:03X}", i % 4096);
        e.rom_len = 8 << 20;
        if (i % 3 == 0) {
            TitlePicture p;
            p.width = 256;
            p.height = 192;
            p.serial = uint64_t(i) + 1;
            p.pixels.assign(256 * 192 * 3, uint8_t(i));
            lib.pictures.emplace(e.path.native(), std::move(p));
        }
        lib.entries.push_back(std::move(e));
    }
    lib.most_recent = lib.entries[0].path;
    const TextContext text = load_fonts();
    auto canvas = Canvas::create(1280, 800, TextContext(text.shared_fonts()));
    if (!canvas) {
        fmt::print(stderr, "library_screen_bench: {}\n", canvas.error());
        return 2;
    }
    // Without a search, and with one that keeps every game ("adventure").
    for (const char* query : {"", "adventure"}) {
        LibraryScreen screen;
        screen.initial_selection_done = true;
        screen.selected = lib.entries[7].path;
        screen.query = query;
        screen.draw(*canvas, lib); // layout and glyph cache
        FrameTimer timer;
        float direction = 1;
        for (int i = 0; i < frames; ++i) {
            // About 40 px a frame, turning at either end.
            float next = screen.scroll + 40 * direction;
            if (next > screen.scroll_max || next < 0) direction = -direction;
            screen.scroll = screen.scroll_target = std::clamp(next, 0.0f, screen.scroll_max);
            timer.time([&] { screen.draw(*canvas, lib); });
        }
        const FrameTimes t = timer.times();
        fmt::print("library screen 1280x800, 2000 games, find \"{}\", scrolling: median {:.2f} "
                   "ms, p90 {:.2f} ms, worst {:.2f} ms ({} frames; backdrops {}, cover strips "
                   "{})\n",
                   query, t.median, t.p90, t.worst, frames, screen.counters.backdrops,
                   screen.counters.covers);
    }
    return 0;
}
