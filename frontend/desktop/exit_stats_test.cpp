/*
 * Checks that duration_text picks each unit at its boundary and trims fractions, and that
 * exit_stats_line formats a run with and without audio.
 */
#include "frontend/desktop/exit_stats.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono_literals;

TEST(ExitStats, DurationText) {
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {1250us, "1.25ms"},
        {800us, "800\u00b5s"},
        {1500ms, "1.5s"},
        {999ns, "999ns"},
        {0ns, "0ns"},
        {2s, "2s"},
        {1001ns, "1.001\u00b5s"},
        {1'000'000'001ns, "1.000000001s"},
    };
    // 1001ns reaches microseconds with rest 1, padded to "001"; 1,000,000,001ns keeps all nine
    // fraction digits.
    for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text);
}

TEST(ExitStats, Line) {
    ExitStats e;
    e.fields = 600;
    e.seconds = 10.004;
    e.frame_queue = true;
    e.late_refreshes = 3;
    e.late_frames = 1;
    e.sleep_margin = 1500us;
    // 600 / 10.004 is about 59.976, so it prints 59.98, while 10.004 prints as 10.00.
    EXPECT_EQ(exit_stats_line(e),
              "exit after 600 fields in 10.00s (avg 59.98 fps); frame queue 2 "
              "(late refreshes 3); late frames 1; sleep margin 1.5ms; no audio\n");
    // All zero except audio: the 1e-9 floor makes the rate 0.00, and a zero margin prints "0ns".
    e = {};
    e.has_audio = true;
    e.underruns = 4;
    e.dropped_frames = 12;
    EXPECT_EQ(exit_stats_line(e),
              "exit after 0 fields in 0.00s (avg 0.00 fps); frame queue 0 (late refreshes 0); "
              "late frames 0; sleep margin 0ns; audio underruns 4, dropped frames 12\n");
}

} // namespace
} // namespace orv
