/*
 * Paces the run loop against absolute deadlines and computes an audio-clocked field period. pace
 * sleeps until slack before the deadline, spins the rest, then adjusts slack from how late the
 * sleep woke before moving the deadline one period on.
 */
#include "app/pacer.h"

#include <algorithm>
#include <cmath>

namespace orv::app {

using std::chrono::nanoseconds;

FramePacer::FramePacer(platform::Clock& clock) : clock_(&clock), deadline_(clock.now()) {}

void FramePacer::restart() {
    deadline_ = clock_->now();
}

void FramePacer::pace(nanoseconds period) {
    platform::TimePoint now = clock_->now();
    if (now > deadline_) {
        late_frames_++;
        // After more than four periods of lateness the schedule restarts from now, instead of
        // running frames back to back to catch up.
        if (now - deadline_ > 4 * period) deadline_ = now;
    }

    now = clock_->now();
    nanoseconds overshoot{0};
    if (deadline_ > now + slack_) {
        platform::TimePoint target = deadline_ - slack_;
        clock_->sleep_until(target);
        platform::TimePoint woke = clock_->now();
        if (woke > target) overshoot = woke - target;
    }

    while (clock_->now() < deadline_) clock_->pause();

    // Slack rises at once to the last overshoot plus margin, but falls by only half a percent per
    // frame, kept within MIN_SLACK and MAX_SLACK.
    nanoseconds candidate = overshoot + WAKE_MARGIN;
    if (candidate > slack_) {
        slack_ = candidate;
    } else {
        double seconds = static_cast<double>(slack_.count()) * 1e-9 * 0.995;
        slack_ = nanoseconds{std::llround(seconds * 1e9)};
    }
    slack_ = std::clamp(slack_, MIN_SLACK, MAX_SLACK);

    deadline_ += period;
}

nanoseconds audio_clocked_period(nanoseconds field_period, uint64_t queued, uint64_t target) {
    // Example: a queue 25% above target lengthens the period by 0.02 × 0.25, half a percent.
    if (target == 0) return field_period;
    double error =
        (static_cast<double>(queued) - static_cast<double>(target)) / static_cast<double>(target);
    double seconds = static_cast<double>(field_period.count()) * 1e-9 *
                     (1.0 + 0.02 * std::clamp(error, -1.0, 1.0));
    return nanoseconds{std::llround(seconds * 1e9)};
}

} // namespace orv::app
