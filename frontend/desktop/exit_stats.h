#pragma once
// The statistics line printed when the desktop program ends with a game open.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orv {

struct Session;

struct ExitStats {
    uint64_t fields = 0;
    double seconds = 0;
    bool frame_queue = false;
    uint64_t late_refreshes = 0;
    uint64_t late_frames = 0;
    std::chrono::nanoseconds sleep_margin{0};
    bool has_audio = false;
    uint64_t underruns = 0;
    uint64_t dropped_frames = 0;
};

ExitStats exit_stats(const Session& session, std::chrono::steady_clock::time_point now);

// A duration with its unit: "s" from one second, "ms" from one millisecond, "µs" from one
// microsecond, else "ns"; the fraction without trailing zeros (1.25ms, 800µs).
std::string duration_text(std::chrono::nanoseconds d);

// "exit after {} fields in {:.2}s (avg {:.2} fps); frame queue {} (late refreshes {}); late
// frames {}; sleep margin {}; {}" and a newline.
std::string exit_stats_line(const ExitStats& stats);

} // namespace orv
