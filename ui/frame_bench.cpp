// Frame benchmark: a 1280x800 frame of 200 text runs, 50 rounded rectangles and the controller
// drawing, drawn repeatedly on one thread. Prints the median, p90 and best frame times.
//
//   ui_frame_bench [frames]

#include "ui/canvas/canvas.h"
#include "ui/drawings/drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Draws one frame in the same order each time: a cleared background, then rectangles, then text,
// then the drawing. Every frame therefore costs the same.
void draw_frame(orv::Canvas& c, const orv::Drawing& controller,
                const std::vector<std::string>& texts) {
    using orv::rgb_hex;
    c.clear(rgb_hex(0xF4EFE3));
    for (int i = 0; i < 50; ++i) {
        // Lays out 10 columns and 5 rows. For example, i = 23 gives x = 40 + 3 * 120 = 400 and y =
        // 80 + 2 * 130 = 340.
        float x = 40.0f + float(i % 10) * 120.0f, y = 80.0f + float(i / 10) * 130.0f;
        c.fill_rounded_rect(x, y, 104.0f, 112.0f, {6, 6, 6, 6},
                            rgb_hex(i % 2 ? 0xE7E0CF : 0xD6CDB9));
    }
    for (int i = 0; i < 200; ++i) {
        // Sizes cycle through 12..15. Every fifth run also changes the second and last style
        // fields, so several style variants reach the glyph cache.
        orv::TextStyle s{12.0f + float(i % 4), i % 5 == 0 ? 1.8f : 0.0f, rgb_hex(0x1A1A1A),
                         uint8_t(i % 7), i % 5 == 0};
        // Four columns 300 apart and 50 rows 15 apart. The last row sits at y = 30 + 49 * 15 =
        // 765, inside the 800-pixel height.
        c.draw_text(40.0f + float(i % 4) * 300.0f, 30.0f + float(i / 4) * 15.0f,
                    texts[size_t(i) % texts.size()], s);
    }
    c.draw_drawing(controller.shapes, 700.0f, 400.0f);
}

} // namespace

int main(int argc, char** argv) {
    // A missing or non-numeric argument gives `atoi` 0, which `max` raises to 1, so `ms` is never
    // empty when it is indexed below.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    auto canvas = orv::Canvas::create(1280, 800, orv::load_fonts());
    if (!canvas) {
        fmt::print(stderr, "ui_frame_bench: {}\n", canvas.error());
        // Exits with 2 when no canvas can be made, before anything is timed.
        return 2;
    }
    const orv::Drawing controller = orv::Drawing::parse(orv::CONTROLLER_DRAWING);
    const std::vector<std::string> texts = {"The Legend of a Cartridge",
                                            "SAVE STATES",
                                            "FR 001 234",
                                            "yesterday 23:59",
                                            "~/games/n64/Some Long File Name (Europe).z64",
                                            "Press Enter to start",
                                            "Choose",
                                            "Volume",
                                            "Fast-forward limit",
                                            "Resume where you left off"};
    // This untimed first frame keeps the cost of rasterising glyphs out of the measured times.
    draw_frame(*canvas, controller, texts); // fills the glyph cache
    std::vector<double> ms;
    ms.reserve(size_t(frames));
    for (int i = 0; i < frames; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        draw_frame(*canvas, controller, texts);
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Sorting turns the percentiles into plain indices. With 300 frames the median is `ms[150]`
    // and p90 is `ms[270]`. With an even count the median is the upper of the two middle values.
    std::sort(ms.begin(), ms.end());
    fmt::print("ui_frame_bench: {} frames of 1280x800: median {:.3f} ms, p90 {:.3f} ms, best "
               "{:.3f} ms\n",
               frames, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front());
    return 0;
}
