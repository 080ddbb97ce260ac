/*
 * Skips library frames that would match the one on the window. library_look gathers every value a
 * frame depends on; FrameWatch compares that look with the last one drawn and remembers whether
 * input has come since. draw_library_frame takes the library's news first, so the revision in the
 * look is current, and draws only when FrameWatch reports the frame stale.
 */
#include "frontend/desktop/redraw.h"

#include "frontend/desktop/app.h"

namespace orv {

LibraryLook library_look(const App& app, uint32_t width, uint32_t height, Instant now,
                         std::chrono::sys_seconds wall) {
    const LibraryScreen& s = app.library_screen;
    LibraryLook look;
    look.width = width;
    look.height = height;
    look.library_revision = app.library.revision;
    // Only a found save state's time is told relative to now.
    if (s.newest_state.tag == NewestState::Found)
        look.wall_second = (s.clock_now ? *s.clock_now : wall).time_since_epoch().count();
    look.notice = app.notice;
    // The flag flips once the notice's age reaches APP_NOTICE_LIFETIME, so that moment changes the
    // look and triggers a draw.
    look.notice_expired = app.notice && now - app.notice->second >= APP_NOTICE_LIFETIME;
    look.selected = s.selected;
    look.console_seen = s.console_seen;
    look.ejected = s.ejected;
    look.query = s.query;
    look.find_focused = s.find_focused;
    look.dirty = s.dirty;
    look.initial_selection_done = s.initial_selection_done;
    look.scroll = s.scroll;
    look.scroll_target = s.scroll_target;
    // Copied entry by entry because the look's map type uses std::less<>.
    for (const auto& [path, h] : s.hover) look.hover.emplace(path, h);
    look.newest_tag = s.newest_state.tag;
    look.newest_fields = s.newest_state.fields_run;
    look.newest_seconds = s.newest_state.play_seconds;
    look.newest_saved = s.newest_state.saved.time_since_epoch().count();
    look.newest_path = s.newest_state.path;
    return look;
}

void FrameWatch::note_input(const InputSnapshot& in) {
    // The mouse starts at (-1, -1), so the first note counts as a move unless the mouse is there.
    const bool moved = in.mouse[0] != mouse_[0] || in.mouse[1] != mouse_[1];
    mouse_[0] = in.mouse[0];
    mouse_[1] = in.mouse[1];
    if (moved || !in.keys_pressed.empty() || !in.keys_repeated.empty() || !in.keys_held.empty() ||
        !in.typed.empty() || !in.menu_actions.empty() || !in.pad_pressed.empty() || in.wheel != 0 ||
        in.keyboard_word != 0 || in.mouse_down || in.mouse_clicked) {
        // The flag stays set until the next library_stale call, however many notes come in
        // between.
        input_ = true;
    }
}

bool FrameWatch::library_stale(LibraryLook look) {
    // input_ starts true and drawn_ empty, so the first call is always stale; invalidate() empties
    // drawn_ again.
    const bool stale = input_ || !drawn_ || *drawn_ != look;
    input_ = false;
    // The look is stored only when stale; otherwise it already equals drawn_.
    if (stale) drawn_ = std::move(look);
    return stale;
}

bool draw_library_frame(App& app, Canvas& canvas, Instant now, std::chrono::sys_seconds wall) {
    // update runs before the look is built, so news it takes in raises the revision and is drawn
    // this iteration.
    app.library.update();
    if (!app.frame_watch.library_stale(
            library_look(app, canvas.width(), canvas.height(), now, wall))) {
        return false;
    }
    app.library_screen.draw(canvas, app.library);
    draw_app_notice(canvas, app, now);
    return true;
}

} // namespace orv
