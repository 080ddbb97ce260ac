/*
 * Checks pace_step against a table of inputs, one named case each, from a closed game through fast
 * forward to audio-clocked pacing. Each case edits a copy of a running game's input, and the last
 * loop compares every result with its expected step.
 */
#include "frontend/desktop/pacing.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The starting point of most cases: a game open with its screen shown and every other field at its
// default, which paces at the NTSC period.
PaceInput running() {
    PaceInput in;
    in.game_open = true;
    in.game_screen = true;
    return in;
}

TEST(Pacing, Table) {
    struct Case {
        const char* what;
        PaceInput in;
        PaceStep step;
    };
    std::vector<Case> cases;
    cases.push_back({"no game", PaceInput{}, {PaceKind::IdleSleep, 0}});
    {
        PaceInput in = running();
        in.paused = true;
        cases.push_back({"paused", in, {PaceKind::RestartAndSleep, 0}});
        in = running();
        in.game_screen = false;
        cases.push_back({"library screen", in, {PaceKind::RestartAndSleep, 0}});
        in = running();
        in.fullspeed = true;
        cases.push_back({"fullspeed", in, {PaceKind::NoWait, 0}});
        cases.push_back({"ntsc", running(), {PaceKind::Pace, 16'683'333}});
        in = running();
        in.pal = true;
        cases.push_back({"pal", in, {PaceKind::Pace, 20'000'000}});
        in.fast_forward = true;
        in.ff_divisor = 4;
        // pal is still set, so the 20,000,000 ns field is divided by 4 to give 5,000,000.
        cases.push_back({"pal x4", in, {PaceKind::Pace, 5'000'000}});
        in.pal = false;
        in.ff_divisor = 2;
        // 16,683,333 / 2 truncates to 8,341,666 in integer division.
        cases.push_back({"ntsc x2", in, {PaceKind::Pace, 8'341'666}});
        // A divisor below 2 with no limit gives NoWait, so the period is never divided by this
        // zero.
        in.ff_divisor = 0;
        in.ff_limited = false;
        cases.push_back({"unlimited", in, {PaceKind::NoWait, 0}});
    }
    {
        PaceInput in = running();
        in.has_audio = true;
        in.audio_target = 2400;
        in.ring_capacity = 12000;
        in.ring_read = 1000;
        // 2400 frames queued, exactly the target, so the NTSC period comes back unchanged.
        in.ring_written = 1000 + 2400;
        cases.push_back({"audio at target", in, {PaceKind::Pace, 16'683'333}});
        in.ring_written = 1000 + 4800;
        cases.push_back({"audio full", in, {PaceKind::Pace, 17'017'000}});
        in.ring_written = 1000 + 100000;
        // The queued count is cut to ring_capacity (12000), and the expected period is the same as
        // in the full case.
        cases.push_back({"audio clamped", in, {PaceKind::Pace, 17'017'000}});
        in.ring_written = 1000;
        cases.push_back({"audio empty", in, {PaceKind::Pace, 16'349'666}});
        in.ring_written = 1000 + 1200;
        cases.push_back({"audio half", in, {PaceKind::Pace, 16'516'500}});
        in.audio_clocked = false;
        cases.push_back({"wall clock", in, {PaceKind::Pace, 16'683'333}});
        in.audio_clocked = true;
        in.audio_target = 0;
        cases.push_back({"no target", in, {PaceKind::Pace, 16'683'333}});
        in.audio_target = 2400;
        // ring_read 5000 is past ring_written 2200, so min(read, written) equals written and the
        // queue counts as 0, the same as empty.
        in.ring_read = 5000; // never ahead of the writer; treated as empty, not as huge
        cases.push_back({"read ahead", in, {PaceKind::Pace, 16'349'666}});
    }
    for (const Case& c : cases) EXPECT_EQ(pace_step(c.in), c.step) << c.what;
}

} // namespace
} // namespace orv
