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
    // One step of a busy wait.
    virtual void pause() = 0;
};

class SystemClock : public Clock {
  public:
    TimePoint now() override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    void pause() override;
};

// The one system clock; it holds no state.
SystemClock& system_clock();

} // namespace orv::platform
