/*
 * Decides for one drawing step whether to paint, drop the notice and refresh the title, by
 * measuring the current instant against the last paint, notice and title instants, and names each
 * fast forward limit.
 */
#include "frontend/desktop/frame.h"

namespace orv {

GameFramePlan plan_game_frame(bool fast_forward_active, FrameInstant redrawn_at,
                              std::optional<FrameInstant> notice_at, FrameInstant title_set_at,
                              FrameInstant now) {
    GameFramePlan plan;
    plan.paint = !fast_forward_active || (now >= redrawn_at && now - redrawn_at >= REDRAW_INTERVAL);
    plan.drop_notice = notice_at && now >= *notice_at && now - *notice_at >= NOTICE_LIFE;
    plan.set_title = now >= title_set_at && now - title_set_at >= TITLE_INTERVAL;
    return plan;
}

std::string_view ff_limit_label(FastForwardLimit limit) {
    switch (limit) {
    case FastForwardLimit::X2: return "2×";
    case FastForwardLimit::X4: return "4×";
    case FastForwardLimit::Unlimited: return "max";
    }
    // Reached for any value the switch does not name, which gets the 2× label.
    return "2×";
}

} // namespace orv
