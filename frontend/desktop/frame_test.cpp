#include "frontend/desktop/frame.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono_literals;

TEST(GameFrame, RedrawLimitNoticeExpiryAndTitleTiming) {
    const FrameInstant t0{std::chrono::seconds{1000}};
    struct Case {
        bool ff;
        std::chrono::milliseconds since_redraw, since_notice, since_title;
        GameFramePlan want;
    };
    const Case cases[] = {
        // Fast forward off: every iteration paints.
        {false, 0ms, 0ms, 0ms, {true, false, false}},
        // Fast forward on: 10 ms after the last paint nothing is painted; 16 ms later it is.
        {true, 10ms, 0ms, 0ms, {false, false, false}},
        {true, 16ms, 0ms, 0ms, {true, false, false}},
        // A last paint in the future holds painting back.
        {true, -5ms, 0ms, 0ms, {false, false, false}},
        // A notice lives 1.5 s; one set in the future stays.
        {false, 0ms, 1400ms, 0ms, {true, false, false}},
        {false, 0ms, 1500ms, 0ms, {true, true, false}},
        {false, 0ms, 9000ms, 0ms, {true, true, false}},
        {false, 0ms, -3000ms, 0ms, {true, false, false}},
        // The title is refreshed every 500 ms, not when its instant lies ahead.
        {false, 0ms, 0ms, 499ms, {true, false, false}},
        {false, 0ms, 0ms, 500ms, {true, false, true}},
        {false, 0ms, 0ms, -600ms, {true, false, false}},
    };
    for (const Case& c : cases) {
        const FrameInstant now = t0 + 10s;
        const GameFramePlan p = plan_game_frame(c.ff, now - c.since_redraw, now - c.since_notice,
                                                now - c.since_title, now);
        EXPECT_EQ(p.paint, c.want.paint) << c.since_redraw.count();
        EXPECT_EQ(p.drop_notice, c.want.drop_notice) << c.since_notice.count();
        EXPECT_EQ(p.set_title, c.want.set_title) << c.since_title.count();
    }
    EXPECT_FALSE(plan_game_frame(false, t0, std::nullopt, t0, t0).drop_notice);
}

TEST(GameFrame, FastForwardLabels) {
    EXPECT_EQ(ff_limit_label(FastForwardLimit::X2), "2×");
    EXPECT_EQ(ff_limit_label(FastForwardLimit::X4), "4×");
    EXPECT_EQ(ff_limit_label(FastForwardLimit::Unlimited), "max");
}

} // namespace
} // namespace orv
