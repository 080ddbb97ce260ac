#include "frontend/desktop/file_warnings.h"

#include "frontend/desktop/app.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace orv {

void warn_player(App& app, FileWarning kind, std::string notice) {
    const uint8_t bit = uint8_t(1u << uint8_t(kind));
    if (app.warned & bit) return;
    app.warned |= bit;
    if (app.screen == Screen::Game && app.game.session) {
        app.game.session->notify_str(std::move(notice));
        return;
    }
    fmt::print("{}\n", notice);
    std::fflush(stdout);
    app.notice.emplace(std::move(notice), std::chrono::steady_clock::now());
}

void save_app_settings(App& app) {
    std::string why;
    if (app.settings_path) {
        Result<void> r = write_settings(app.settings, *app.settings_path);
        if (r) return;
        fmt::print(stderr, "warning: settings not saved: {}\n", r.error());
        why = r.error().root();
    } else if (app.settings_unreadable) {
        fmt::print(stderr,
                   "warning: settings not saved: {} could not be read; it is left as it is\n",
                   app.settings_unreadable->string());
        why = app.settings_unreadable->filename().string() + " could not be read";
    } else {
        return;
    }
    std::fflush(stderr);
    warn_player(app, FileWarning::Settings, fmt::format("Settings not saved: {}", why));
}

void tell_index_warning(App& app) {
    if (std::optional<std::string> why = app.library.take_index_warning())
        warn_player(app, FileWarning::Index, fmt::format("Library index not saved: {}", *why));
}

} // namespace orv
