#include "frontend/desktop/pacing.h"

#include "app/pacer.h"

#include <algorithm>

namespace orv {

PaceStep pace_step(const PaceInput& in) {
    if (!in.game_open) return {PaceKind::IdleSleep, 0};
    if (!in.game_screen || in.paused) return {PaceKind::RestartAndSleep, 0};
    if (in.fullspeed) return {PaceKind::NoWait, 0};
    const int64_t period = in.pal ? PAL_FIELD_NS : NTSC_FIELD_NS;
    if (in.fast_forward) {
        if (in.ff_divisor >= 2 && in.ff_limited) return {PaceKind::Pace, period / in.ff_divisor};
        return {PaceKind::NoWait, 0};
    }
    if (in.has_audio && in.audio_clocked && in.audio_target != 0) {
        // Audio-clocked: run a little slower while the ring is above its start level and a
        // little faster while it is below, so the ring neither drains nor overflows.
        const uint64_t queued =
            std::min(in.ring_capacity, in.ring_written - std::min(in.ring_read, in.ring_written));
        const auto t =
            app::audio_clocked_period(std::chrono::nanoseconds(period), queued, in.audio_target);
        return {PaceKind::Pace, t.count()};
    }
    return {PaceKind::Pace, period};
}

} // namespace orv
