/*
 * Builds the per-frame view of the running game from the session and settings, and carries out
 * `plan_game_frame`'s decision: it drops an expired notice, either paints and presents the canvas
 * or only lets the window process its messages, and refreshes the title on its own timing.
 */
#include "frontend/desktop/game_draw.h"

#include "frontend/desktop/app.h"
#include "frontend/desktop/window.h"

#include <algorithm>

namespace orv {

GameView game_view(const App& app, bool full_screen) {
    const Session& s = *app.game.session;
    GameView v;
    v.picture_size = PictureSize{app.picture_scale};
    // The resume picture replaces the last field only when its pixel count matches the thumbnail
    // size.
    if (s.resume_picture && s.resume_picture->size() == app::THUMB_PIXELS) {
        v.pixels = *s.resume_picture;
        v.width = app::THUMB_WIDTH;
        v.height = app::THUMB_HEIGHT;
    } else {
        v.pixels = s.last_field.pixels;
        v.width = s.last_field.width;
        v.height = s.last_field.height;
    }
    v.title = s.title;
    v.ff_label = ff_limit_label(app.settings.ff_limit);
    v.fps = s.fields_per_second;
    if (s.notice) v.notice = s.notice->first;
    // Floored to whole seconds, like `v.now`, so both are compared at the same resolution.
    if (s.files.saved_at) v.saved_at = std::chrono::floor<std::chrono::seconds>(*s.files.saved_at);
    v.save_failed = s.files.save.failure.has_value();
    // A write into a folder no later run reads is no kept save.
    v.save_not_kept = s.files.any_not_kept() || (s.files.folder_not_kept && s.files.saved_at);
    v.frame_queue = s.emu.threaded();
    v.tv_picture = app.settings.tv_picture;
    v.fast_forward = s.fast_forward_active;
    v.fit = uint8_t(app.settings.screen);
    v.full_screen = full_screen;
    v.slot = app.slot;
    v.slots = s.slots.slots;
    v.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return v;
}

Result<void> draw_game_screen(App& app, Window& window, FrameInstant now) {
    Session* s = app.game.session.get();
    // Without a session nothing is drawn and the step succeeds.
    if (!s) return {};
    std::optional<FrameInstant> notice_at;
    if (s->notice) notice_at = s->notice->second;
    // --fullspeed runs many fields per displayed frame; painting each would cost as much as a
    // field, so it shares fast forward's limit.
    const GameFramePlan plan = plan_game_frame(s->fast_forward_active || app.fullspeed,
                                               s->redrawn_at, notice_at, s->title_set_at, now);
    // The expired notice is dropped before painting, so it is already absent from this frame.
    if (plan.drop_notice) s->notice.reset();
    if (!plan.paint) {
        window.update();
    } else {
        const PixelSize size = window.client_size();
        Canvas& canvas = *app.canvas;
        // Keeps the canvas at least 1×1, even when the client area is zero in size.
        if (auto r = canvas.resize(std::max<uint32_t>(size.width, 1),
                                   std::max<uint32_t>(size.height, 1));
            !r)
            return r;
        app.game.screen.draw(canvas, game_view(app, window.full_screen()));
        if (auto r = window.present_canvas(canvas); !r) return r;
        // Set only after a successful present; a failed resize or present returns early and leaves
        // the old instant.
        s->redrawn_at = now;
    }
    // The title is refreshed whether or not this iteration painted.
    if (plan.set_title) {
        window.set_title(s->window_title());
        s->title_set_at = now;
    }
    return {};
}

} // namespace orv
