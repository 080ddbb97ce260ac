#include "ui/bindings/repeat.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

using namespace std::chrono;
using Tp = ButtonRepeat::Clock::time_point;

TEST(ButtonRepeat, HeldOneSecondAtFieldRate) {
    ButtonRepeat rep(N64_BUTTON_BITS);
    const Tp t0 = Tp{} + hours(1);
    const nanoseconds step(16'700'000);
    std::vector<int> fired_at; // iteration numbers
    int pressed_count = 0;
    for (int i = 0; i * step < seconds(1); ++i) {
        Tp now = t0 + i * step;
        auto w = rep.update(n64::UP, now);
        if (w.pressed) {
            EXPECT_EQ(w.pressed, n64::UP);
            EXPECT_EQ(i, 0);
            ++pressed_count;
        }
        EXPECT_EQ(w.pressed & ~w.pressed_or_repeated, 0);
        if (w.pressed_or_repeated) fired_at.push_back(i);
    }
    EXPECT_EQ(pressed_count, 1);
    // The press, then the first iteration past 350 ms (21: 350.7 ms), then the first past each
    // 60 ms mark after the last firing: every fourth iteration (66.8 ms).
    const std::vector<int> want = {0, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57};
    EXPECT_EQ(fired_at, want);
}

TEST(ButtonRepeat, ReleaseForgetsAndClockStepsBack) {
    ButtonRepeat rep(N64_BUTTON_BITS);
    const Tp t0 = Tp{} + hours(1);
    EXPECT_EQ(rep.update(n64::A | n64::B, t0).pressed, n64::A | n64::B);
    EXPECT_EQ(rep.update(n64::A, t0 + milliseconds(100)).pressed_or_repeated, 0);
    // B was released: pressing it again fires at once and its delay starts anew.
    auto w = rep.update(n64::A | n64::B, t0 + milliseconds(360));
    EXPECT_EQ(w.pressed, n64::B);
    EXPECT_EQ(w.pressed_or_repeated, n64::A | n64::B);
    // A clock that steps back counts as no elapsed time.
    EXPECT_EQ(rep.update(n64::A | n64::B, t0).pressed_or_repeated, 0);
    EXPECT_EQ(rep.update(n64::A | n64::B, t0 + milliseconds(420)).pressed_or_repeated, n64::A);
    EXPECT_EQ(rep.update(n64::A | n64::B, t0 + milliseconds(710)).pressed_or_repeated,
              n64::A | n64::B);
    // Bits outside the watched set are reported when pressed but never repeat.
    EXPECT_EQ(rep.update(0x0080, t0 + seconds(2)).pressed_or_repeated, 0x0080);
    EXPECT_EQ(rep.update(0x0080, t0 + seconds(3)).pressed_or_repeated, 0);
}

TEST(ButtonRepeat, TapReleasedBeforeTheUpdateIsAFreshPress) {
    ButtonRepeat rep(N64_BUTTON_BITS);
    const Tp t0 = Tp{} + hours(1);
    auto w = rep.update(0, t0, n64::A);
    EXPECT_EQ(w.pressed, n64::A);
    EXPECT_EQ(w.pressed_or_repeated, n64::A);
    EXPECT_EQ(rep.update(0, t0 + milliseconds(10)).pressed_or_repeated, 0);
    // Held DOWN released and pressed again between two updates: its delay starts anew.
    EXPECT_EQ(rep.update(n64::DOWN, t0 + milliseconds(20)).pressed, n64::DOWN);
    EXPECT_EQ(rep.update(n64::DOWN, t0 + milliseconds(300), n64::DOWN).pressed, n64::DOWN);
    EXPECT_EQ(rep.update(n64::DOWN, t0 + milliseconds(400)).pressed_or_repeated, 0);
    EXPECT_EQ(rep.update(n64::DOWN, t0 + milliseconds(650)).pressed_or_repeated, n64::DOWN);
}

} // namespace
} // namespace orv
