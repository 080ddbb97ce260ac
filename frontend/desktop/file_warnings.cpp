/*
 * Reports the player's files that cannot be kept. Each failure is printed, but warn_player shows a
 * kind on screen only the first time in a run, using one bit per FileWarning in App::warned. The
 * notice goes to the running game's session on the game screen, else to the App's own notice.
 * save_app_settings, tell_unread_settings and tell_index_warning turn the App's start-up settings
 * state and the library's pending index warnings into these calls.
 */
#include "frontend/desktop/file_warnings.h"

#include "app/files.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/frame.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace orv {

namespace {

// Why the settings file, called `name`, is left as it is.
std::string unread_settings_text(const App& app, const std::filesystem::path& name) {
    // Callers pass the full path for standard error and only the file name for the on-screen
    // notice.
    return app.settings_left_as_it_is.text(name.string());
}

} // namespace

void warn_player(App& app, FileWarning kind, std::string notice) {
    // One bit per kind: Settings is bit 0, Index bit 1, and so on; the four kinds fit the uint8_t.
    const uint8_t bit = uint8_t(1u << uint8_t(kind));
    if (app.warned & bit) return;
    app.warned |= bit;
    fmt::print("{}\n", notice);
    std::fflush(stdout);
    // Only a game screen with an open session takes the notice, for NOTICE_LIFE. Otherwise it is
    // the App's notice, for APP_NOTICE_LIFETIME.
    const bool in_game = app.screen == Screen::Game && app.game.session;
    auto& shown = in_game ? app.game.session->notice : app.notice;
    const auto life = in_game ? std::chrono::duration_cast<std::chrono::nanoseconds>(NOTICE_LIFE)
                              : std::chrono::nanoseconds(APP_NOTICE_LIFETIME);
    const Instant now = std::chrono::steady_clock::now();
    // A notice still showing (what the game that just opened cannot keep) is not hidden.
    if (shown && now - shown->second < life) notice = joined_notice({shown->first, notice});
    // The timestamp is reset to now, so a joined notice gets a full lifetime from this moment.
    shown.emplace(std::move(notice), now);
}

void save_app_settings(App& app) {
    std::string why;
    if (app.settings_path) {
        // A known path is tried first; a successful write says nothing at all.
        Result<void> r = write_settings(app.settings, *app.settings_path);
        if (r) return;
        fmt::print(stderr, "warning: settings not saved: {}\n", r.error());
        // Standard error gets the full error, the screen only its brief form.
        why = r.error().brief();
    } else if (app.settings_unreadable) {
        fmt::print(stderr, "warning: settings not saved: {}; it is left as it is\n",
                   unread_settings_text(app, *app.settings_unreadable));
        // The screen names only the file name; standard error above named the full path.
        why = unread_settings_text(app, app.settings_unreadable->filename());
    } else {
        // No path and no unreadable file: there is nothing to write and nothing to tell.
        return;
    }
    std::fflush(stderr);
    warn_player(app, FileWarning::Settings, fmt::format("Settings not saved: {}", why));
}

void tell_unread_settings(App& app) {
    // The copy sits beside the file, in the folder the README names.
    if (app.settings_kept_as) {
        warn_player(app, FileWarning::SettingsDamaged,
                    fmt::format("Settings damaged: kept as {}; the defaults are used",
                                app.settings_kept_as->filename().string()));
    }
    // The kept-aside notice and this one are separate kinds, so either or both can appear.
    if (!app.settings_unreadable) return;
    // Standard error said it as the file was read.
    warn_player(app, FileWarning::Settings,
                fmt::format("Settings not loaded: {}; this run uses the defaults and saves no "
                            "settings",
                            unread_settings_text(app, app.settings_unreadable->filename())));
}

void tell_index_warning(App& app) {
    // Each warning is taken from the library, and each kind reaches the screen at most once a run
    // through warn_player.
    if (std::optional<std::filesystem::path> kept = app.library.take_index_kept_as()) {
        warn_player(app, FileWarning::IndexDamaged,
                    fmt::format("Library index damaged: kept as {}; play times start anew",
                                kept->filename().string()));
    }
    if (std::optional<std::string> why = app.library.take_index_warning())
        warn_player(app, FileWarning::Index, fmt::format("Library index not saved: {}", *why));
}

} // namespace orv
