/*
 * Runs the desktop app's per-frame update and draw, choosing the work by app.screen. Update
 * records the input with the frame watch, takes a running session's pending state writes, turns
 * the full-screen hotkey into a request on the Library and States screens, and then hands the
 * input to that screen's update. Draw hands the Game screen its own drawing; every other screen is
 * drawn onto a canvas resized to the window's client size and then presented. A notice is printed
 * to stdout and drawn over the canvas until APP_NOTICE_LIFETIME passes.
 */
#include "frontend/desktop/app.h"

#include "frontend/desktop/file_warnings.h"
#include "frontend/desktop/game_draw.h"
#include "frontend/desktop/library_case.h"
#include "frontend/desktop/window.h"

#include "ui/bindings/name_map.h"
#include "ui/widgets/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace orv {

// User name maps are laid over the default bindings built from N64_BUTTON_BITS, so a button the
// settings don't name keeps its default.
void rebuild_bindings(App& app) {
    app.key_bindings = apply_name_map(app.settings.keymap, default_key_bindings(N64_BUTTON_BITS));
    app.pad_bindings = apply_name_map(app.settings.gamepad, default_pad_bindings(N64_BUTTON_BITS));
    app.hotkeys = app.settings.hotkeys.resolve();
}

Result<void> app_update(App& app, const InputSnapshot& input) {
    app.frame_watch.note_input(input);
    app.frame_step = false;
    if (app.game.session) app.game.session->take_state_writes();
    // The Game screen takes the full-screen key with its other hotkeys; Settings takes none.
    if (app.screen == Screen::Library || app.screen == Screen::States) {
        for (HotkeyAction a : collect_hotkeys(app.hotkeys, input)) {
            if (a == HotkeyAction::FullScreen) app.toggle_full_screen = true;
        }
    }
    tell_index_warning(app);
    if (app.screen == Screen::Game) {
        game_update(app, input);
    } else if (app.screen == Screen::Library) {
        library_case(app, input);
    } else if (app.screen == Screen::States) {
        // Only the States screen's result is passed up; the other screens' updates always end in
        // success.
        return states_update(app, input);
    } else if (app.screen == Screen::Settings) {
        settings_update(app, input, std::chrono::steady_clock::now());
    }
    return {};
}

void return_to_game(App& app) {
    Session* s = app.game.session.get();
    if (!s) return;
    // The game resumes paused while an overlay is open.
    s->set_paused(app.game.screen.overlay != Overlay::None);
    app.screen = Screen::Game;
}

void show_app_notice(App& app, std::string notice) {
    fmt::print("{}\n", notice);
    std::fflush(stdout);
    app.notice.emplace(std::move(notice), std::chrono::steady_clock::now());
}

void draw_app_notice(Canvas& canvas, App& app, Instant now) {
    if (!app.notice) return;
    // The notice expires only when a draw notices its age; until then it stays in app.notice.
    if (now - app.notice->second >= APP_NOTICE_LIFETIME) {
        app.notice.reset();
        return;
    }
    const TextStyle s{14.0f, 0.0f, THEME.paper, 4, false};
    const float W = float(canvas.width());
    const float H = float(canvas.height());
    // A long notice keeps its end too: what failed, and why.
    const std::string shown = canvas.text().ellipsize_middle(s, app.notice->first, W - 64.0f);
    const float tw = canvas.text().measure(s, shown);
    const float bw = tw + 32.0f, bh = 36.0f;
    // The box is centred across and sits 56 px above the bottom; e.g. W = 800, tw = 200 gives bw =
    // 232 and x = 284.
    const float x = std::round((W - bw) / 2.0f), y = std::round(H - bh - 56.0f);
    canvas.fill_rect(x, y, bw, bh, THEME.ink);
    const float baseline = std::round(
        y +
        (bh + canvas.text().ascent(s.font, s.size) + canvas.text().descent(s.font, s.size)) / 2.0f);
    canvas.draw_text(x + 16.0f, baseline, shown, s);
}

void draw_placeholder(Canvas& canvas) {
    canvas.clear(THEME.paper);
    draw_header(canvas, "01", "Library", std::nullopt, std::nullopt, THEME);
}

Result<void> app_draw(App& app, Window& window) {
    if (!app.canvas) return Error("no canvas to draw on");
    if (app.screen == Screen::Game) {
        return draw_game_screen(app, window, std::chrono::steady_clock::now());
    }
    const PixelSize size = window.client_size();
    if (auto r = app.canvas->resize(size.width, size.height); !r) return r;
    if (app.screen == Screen::States) return states_draw(app, window);
    // The frame watch is invalidated on every screen but Library (States has already returned); on
    // Library only a window exposure invalidates it.
    if (app.screen != Screen::Library) app.frame_watch.invalidate();
    if (app.screen == Screen::Library) {
        if (window.take_exposed()) app.frame_watch.invalidate();
        const auto wall =
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        // A false result means nothing new was drawn, so nothing is presented and the title is not
        // touched.
        if (!draw_library_frame(app, *app.canvas, std::chrono::steady_clock::now(), wall)) {
            window.update(); // the window keeps the last frame
            return {};
        }
        if (auto r = window.present_canvas(*app.canvas); !r) return r;
        // The title is set once, after the first Library frame is presented.
        if (!app.library_title_set) {
            window.set_title("Orvintale");
            app.library_title_set = true;
        }
        return {};
    }
    if (app.screen == Screen::Settings) {
        app.settings_screen.draw(*app.canvas, settings_view(app), std::chrono::steady_clock::now());
        draw_app_notice(*app.canvas, app, std::chrono::steady_clock::now());
        return window.present_canvas(*app.canvas);
    }
    // Any other screen value gets a blank page with the Library header.
    draw_placeholder(*app.canvas);
    return window.present_canvas(*app.canvas);
}

} // namespace orv
