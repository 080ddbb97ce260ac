#pragma once
// Holds the run loop to the field rate on an absolute schedule of deadlines: sleep until `slack`
// before the deadline, spin the rest, and learn from each sleep how late the system wakes.

#include "platform/clock.h"

#include <chrono>
#include <cstdint>

namespace orv::app {

class FramePacer {
  public:
    static constexpr std::chrono::nanoseconds START_SLACK{1'500'000};
    static constexpr std::chrono::nanoseconds MIN_SLACK{800'000};
    static constexpr std::chrono::nanoseconds MAX_SLACK{16'000'000};
    static constexpr std::chrono::nanoseconds WAKE_MARGIN{200'000};

    explicit FramePacer(platform::Clock& clock = platform::system_clock());

    // Returns at the current deadline (never before) and schedules the next one a period later.
    void pace(std::chrono::nanoseconds period);
    // The schedule starts again from now; lateness and slack stay.
    void restart();

    uint64_t late_frames() const { return late_frames_; }
    std::chrono::nanoseconds slack() const { return slack_; }
    platform::TimePoint deadline() const { return deadline_; }

  private:
    platform::Clock* clock_;
    uint64_t late_frames_ = 0;
    platform::TimePoint deadline_;
    std::chrono::nanoseconds slack_ = START_SLACK;
};

// The 60 Hz and 50 Hz field periods, and the audio-clocked period: the field period scaled by
// 1 + 0.02 × clamp((queued − target) / target, −1, 1), rounded to the nearest nanosecond.
inline constexpr std::chrono::nanoseconds FIELD_PERIOD_60HZ{16'683'333};
inline constexpr std::chrono::nanoseconds FIELD_PERIOD_50HZ{20'000'000};
std::chrono::nanoseconds audio_clocked_period(std::chrono::nanoseconds field_period,
                                              uint64_t queued, uint64_t target);

} // namespace orv::app
