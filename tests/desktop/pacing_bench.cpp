// Pacing benchmark of the desktop run loop in a real window: iterations per second over a run,
// wake-ups before the deadline, how late the paced iterations return (median, 99th percentile,
// worst) and the loop's own CPU time per iteration. Run it in an X
// session (or under xvfb-run) with SDL_AUDIODRIVER=dummy:
//   pacing_bench [idle|game] [seconds]
// "idle" is the game-less loop (idle sleeps); "game" paces a stub console at the NTSC field rate.
#include "frontend/desktop/run_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

using namespace orv;

int main(int argc, char** argv) {
    const bool game = argc > 1 && std::strcmp(argv[1], "game") == 0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;

    auto video = VideoSystem::start();
    if (!video) {
        fmt::print(stderr, "pacing_bench: {}\n", video.error());
        return 1;
    }
    auto native = NativeWindow::create("Orvintale", 1280, 800, false);
    if (!native) {
        fmt::print(stderr, "pacing_bench: {}\n", native.error());
        return 1;
    }
    Window window(std::move(*native), "Orvintale", PixelSize{1280, 800}, false);
    App app;
    auto canvas = Canvas::create(1280, 800, load_fonts());
    if (!canvas) {
        fmt::print(stderr, "pacing_bench: {}\n", canvas.error());
        return 1;
    }
    app.canvas.emplace(std::move(*canvas));
    app.picture.resize(640 * 474);
    app.screen = game ? Screen::Game : Screen::Library;
    app::FramePacer pacer;
    LoopParts parts;
    parts.pacer = &pacer;

    // The stub console: one 640 x 474 picture a field, copied as the game screen would.
    std::vector<uint32_t> field(640 * 474, 0x204060);
    uint64_t iterations = 0, early = 0;
    std::vector<double> late_us; // return time past the deadline of each paced iteration
    double busy_cpu = 0;
    window.update();
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    pacer.restart();
    while (window.open()) {
        const std::clock_t work_start = std::clock();
        InputSnapshot input = gather_input(app, window, parts.clock->now());
        (void)app_update(app, input);
        if (auto r = app_draw(app, window); !r) {
            fmt::print(stderr, "pacing_bench: {}\n", r.error());
            return 1;
        }
        if (game) std::copy(field.begin(), field.end(), app.picture.begin());
        busy_cpu += double(std::clock() - work_start) / CLOCKS_PER_SEC;

        PaceInput in = pace_input(app);
        in.game_open = game;
        const PaceStep step = pace_step(in);
        const auto deadline = pacer.deadline();
        pace(step, parts);
        if (step.kind == PaceKind::Pace) {
            const auto back = parts.clock->now();
            if (back < deadline) ++early;
            late_us.push_back(std::chrono::duration<double, std::micro>(back - deadline).count());
        }
        ++iterations;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds) {
            const double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
            std::sort(late_us.begin(), late_us.end());
            const auto at = [&](double q) {
                return late_us.empty() ? 0.0 : late_us[size_t(q * double(late_us.size() - 1))];
            };
            fmt::print("{}: {} iterations in {:.3f} s = {:.3f} per second; early wake-ups {}; "
                       "late frames {}; returns past the deadline median {:.0f} µs, p99 {:.0f} "
                       "µs, worst {:.0f} µs; CPU {:.3f} ms per iteration ({:.3f} ms outside the "
                       "wait)\n",
                       game ? "game" : "idle", iterations, elapsed, iterations / elapsed, early,
                       pacer.late_frames(), at(0.5), at(0.99), at(1.0), cpu * 1000 / iterations,
                       busy_cpu * 1000 / iterations);
            return 0;
        }
    }
    return 0;
}
