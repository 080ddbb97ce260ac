#pragma once
// The monotonic clock, sleeping and the processor's pause hint, behind a small interface so that
// timing logic can be tested with a clock of its own.

#include <chrono>

namespace orv::platform {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // Sleeps until the clock reads `target` (no sleep when it already has).
    virtual void sleep_until(TimePoint target) {
        const TimePoint at = now();
        if (target > at) sleep_for(target - at);
    }
    // One step of a busy wait.
    virtual void pause() = 0;
};

class SystemClock : public Clock {
  public:
    TimePoint now() override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    // An absolute deadline, so time spent before the call is not slept again. The first call
    // on a thread shortens that thread's timer slack and time slice, so it wakes on time.
    void sleep_until(TimePoint target) override;
    void pause() override;
};

// The one system clock; it holds no state.
SystemClock& system_clock();

} // namespace orv::platform
