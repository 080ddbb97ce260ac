#pragma once
// The game screen's part of the drawing step: when a frame is painted, when a notice expires and
// when the window title is refreshed.

#include "app/settings/settings.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace orv {

using FrameInstant = std::chrono::steady_clock::time_point;

// While fast forward runs the game screen is painted at most this often.
inline constexpr std::chrono::milliseconds REDRAW_INTERVAL{16};
inline constexpr std::chrono::milliseconds NOTICE_LIFE{1500};
inline constexpr std::chrono::milliseconds TITLE_INTERVAL{500};

struct GameFramePlan {
    bool paint = true;        // else the window only processes its messages
    bool drop_notice = false; // the notice is older than its life
    bool set_title = false;
};

// An instant in the future counts as just now for the redraw limit and the notice, and as not
// yet due for the title.
GameFramePlan plan_game_frame(bool fast_forward_active, FrameInstant redrawn_at,
                              std::optional<FrameInstant> notice_at, FrameInstant title_set_at,
                              FrameInstant now);

// "2×", "4×" or "max".
std::string_view ff_limit_label(FastForwardLimit limit);

} // namespace orv
