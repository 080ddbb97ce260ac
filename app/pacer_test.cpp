#include "app/pacer.h"

#include <gtest/gtest.h>

#include <random>

namespace orv::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Time moves only when the pacer sleeps (by the request plus `oversleep`) or spins (1 µs a step).
struct FakeClock : platform::Clock {
    platform::TimePoint t{std::chrono::seconds(1000)};
    nanoseconds oversleep{0};
    int sleeps = 0;
    platform::TimePoint now() override { return t; }
    void sleep_for(nanoseconds d) override {
        sleeps++;
        t += d + oversleep;
    }
    void pause() override { t += 1us; }
};

TEST(FramePacer, FirstPaceIsLateAndSchedulesFromTheStart) {
    FakeClock clock;
    FramePacer pacer(clock);
    const platform::TimePoint start = clock.t;
    EXPECT_EQ(pacer.slack(), 1500us);
    clock.t += 3ms;
    pacer.pace(16ms);
    EXPECT_EQ(pacer.late_frames(), 1u);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(pacer.deadline(), start + 16ms);
    // On time from here: sleeps to slack before the deadline, then spins to it exactly.
    pacer.pace(16ms);
    EXPECT_GE(clock.t, start + 16ms);
    EXPECT_LT(clock.t, start + 16ms + 1us); // the spin's resolution
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_EQ(pacer.late_frames(), 1u);

    clock.t += 40ms;
    pacer.restart();
    EXPECT_EQ(pacer.deadline(), clock.t);
    EXPECT_EQ(pacer.late_frames(), 1u);
}

TEST(FramePacer, LatenessOfFourPeriodsKeepsTheSchedule) {
    for (nanoseconds extra : {0ns, 1ns}) {
        FakeClock clock;
        FramePacer pacer(clock);
        const platform::TimePoint start = clock.t;
        clock.t += 4 * 10ms + extra;
        const platform::TimePoint arrival = clock.t;
        pacer.pace(10ms);
        EXPECT_EQ(pacer.deadline(), (extra == 0ns ? start : arrival) + 10ms) << extra.count();
        EXPECT_EQ(clock.t, arrival); // no wait at all
    }
}

TEST(FramePacer, SlackDecaysAndAdaptsWithinItsBounds) {
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.pace(1ms); // deadline passed: no sleep, decay only
    EXPECT_EQ(pacer.slack(), 1'492'500ns);
    // Deadline 1 ms ahead, slack 1.49 ms: no sleep, spin to it.
    const platform::TimePoint due = pacer.deadline();
    pacer.pace(20ms);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(clock.t, due);
    EXPECT_EQ(pacer.slack(), nanoseconds(std::llround(1'492'500 * 0.995)));

    clock.oversleep = 3ms;
    pacer.pace(20ms);
    EXPECT_EQ(pacer.slack(), 3200us);
    clock.oversleep = 20ms;
    pacer.pace(20ms);
    EXPECT_EQ(pacer.slack(), 16ms);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int64_t> wake(-2'000'000, 30'000'000);
    for (int i = 0; i < 500; i++) {
        clock.oversleep = nanoseconds(wake(rng));
        const platform::TimePoint due_now = pacer.deadline();
        pacer.pace(20ms);
        ASSERT_GE(clock.t, due_now); // never early, also when a sleep wakes early
        ASSERT_GE(pacer.slack(), 800us);
        ASSERT_LE(pacer.slack(), 16ms);
    }
    clock.oversleep = 0ns;
    for (int i = 0; i < 2000; i++) pacer.pace(20ms);
    EXPECT_EQ(pacer.slack(), 800us);
}

TEST(FramePacer, NewPeriodMovesOnlyLaterDeadlines) {
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.pace(16'683'333ns);
    const platform::TimePoint scheduled = pacer.deadline();
    pacer.pace(8'341'666ns); // fast forward at 2×: the deadline already set stays
    EXPECT_GE(clock.t, scheduled);
    EXPECT_LT(clock.t, scheduled + 1us);
    EXPECT_EQ(pacer.deadline(), scheduled + 8'341'666ns);
}

TEST(FramePacer, AudioClockedPeriod) {
    struct Case {
        uint64_t queued, target;
        int64_t ns;
    } cases[] = {
        {2400, 2400, 16'683'333}, {4800, 2400, 17'017'000}, {12000, 2400, 17'017'000},
        {0, 2400, 16'349'666},    {1200, 2400, 16'516'500}, {5, 0, 16'683'333},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio_clocked_period(FIELD_PERIOD_60HZ, c.queued, c.target).count(), c.ns)
            << c.queued;
    }
}

TEST(FramePacer, RealClockKeepsTheSchedule) {
    platform::SystemClock& clock = platform::system_clock();
    FramePacer pacer(clock);
    pacer.pace(2ms);
    // Deadlines only move later (a stall longer than four periods starts the schedule again), so
    // the twentieth return is at least nineteen periods after the first deadline, however the
    // machine is loaded.
    const platform::TimePoint first = pacer.deadline();
    for (int i = 0; i < 20; i++) {
        const platform::TimePoint due = pacer.deadline();
        pacer.pace(2ms);
        ASSERT_GE(clock.now(), due);
        ASSERT_GE(pacer.deadline(), due + 2ms);
    }
    EXPECT_GE(clock.now(), first + 19 * 2ms);
}

} // namespace
} // namespace orv::app
