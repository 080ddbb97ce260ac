#pragma once
// How the run loop waits at the end of an iteration.

#include <cstdint>

namespace orv {

inline constexpr int64_t IDLE_SLEEP_NS = 8'000'000;
inline constexpr int64_t NTSC_FIELD_NS = 16683333;
inline constexpr int64_t PAL_FIELD_NS = 20'000'000;

// What the loop knows about the running game when it paces.
struct PaceInput {
    bool game_open = false;
    bool game_screen = false; // the game screen is shown
    bool paused = false;
    bool fullspeed = false;
    bool pal = false;          // a 50 Hz picture
    bool fast_forward = false; // fast forward is active
    uint32_t ff_divisor = 2;
    bool ff_limited = true;
    bool has_audio = false;    // the game has a sound output
    bool audio_clocked = true; // the `pacing` setting is "audio_clocked"
    uint64_t audio_target = 0; // the output's start level in frames
    uint64_t ring_capacity = 0;
    uint64_t ring_written = 0; // the ring's write counter
    uint64_t ring_read = 0;    // the ring's read counter
};

enum class PaceKind : uint8_t {
    IdleSleep,       // sleep IDLE_SLEEP_NS
    RestartAndSleep, // the pacer's deadline becomes now, then sleep IDLE_SLEEP_NS
    NoWait,          // go straight on
    Pace,            // the pacer waits one period
};

struct PaceStep {
    PaceKind kind = PaceKind::IdleSleep;
    int64_t period_ns = 0; // for Pace
    bool operator==(const PaceStep&) const = default;
};

PaceStep pace_step(const PaceInput& in);

} // namespace orv
