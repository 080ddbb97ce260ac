/*
 * Carries out what the library screen asks for on the App. library_case first lets the library
 * merge its updates, then has library_update turn the input into one LibraryAction, and passes
 * that action to apply_library_action. That function starts a game, resumes its newest state,
 * opens a folder, the save states screen or the settings, or sets the quit flag. Play and
 * ResumeState both open the game through start_game, which reports a failure on standard error and
 * as the App's notice. When a game ends, library_game_closed records its play time and
 * library_back_from_game selects it again on the screen.
 */
#include "frontend/desktop/library_case.h"

#include "app/library/paths.h"
#include "app/slots.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/open_folder.h"
#include "frontend/desktop/save_states.h"
#include "frontend/desktop/settings_app.h"

#include <fmt/format.h>

#include <cstdio>

namespace orv {

namespace {

// A game that cannot start (its file gone since the scan, say) is told on standard error and on
// the library screen, there by its file name with the failed step and its cause.
bool start_game(App& app, const std::filesystem::path& path, bool use_resume) {
    // open_game's error has two texts: its full text goes to standard error, and brief() goes into
    // the notice, which names only the file.
    if (auto opened = open_game(app, path, use_resume); !opened) {
        fmt::print(stderr, "cannot start {}: {}\n", path_text(path), opened.error());
        std::fflush(stderr);
        show_app_notice(app, fmt::format("Cannot start {}: {}", path_text(path.filename()),
                                         opened.error().brief()));
        return false;
    }
    return true;
}

} // namespace

void apply_library_action(App& app, const LibraryAction& a) {
    using K = LibraryActionKind;
    switch (a.kind) {
    case K::None: break;
    case K::Play: start_game(app, a.path, true); break;
    case K::ResumeState: {
        // Unlike Play, the start is told not to resume, so the only state loaded is the one picked
        // below. A failed start, or one that leaves no session, stops here and the library screen
        // stays.
        if (!start_game(app, a.path, false) || !app.game.session) break;
        const auto slot = app::newest_usable_slot(app.game.session->slots.slots);
        // With no usable slot the game runs from its fresh boot and app.slot keeps the value the
        // start gave it.
        if (!slot) break;
        app.slot = *slot;
        // load_slot returns an error only when the load fails. The session stays open either way,
        // so after a failure the game runs on from its boot.
        if (auto failed = app.game.session->load_slot(*slot)) {
            fmt::print(stderr, "state load failed: {}\n", failed->text());
            std::fflush(stderr);
        } else {
            fmt::print("resumed slot {}\n", *slot);
            std::fflush(stdout);
        }
        break;
    }
    case K::OpenFolder: open_in_file_manager(a.path); break;
    case K::States: open_states_screen(app, Screen::Library, a.path); break;
    case K::Settings:
        // From the library the folders and the system matter most: the second page.
        open_settings_screen(app, Screen::Library);
        app.settings_screen.set_page(1);
        break;
    case K::Quit: app.quit = true; break;
    }
}

void library_game_closed(App& app, const std::filesystem::path& rom, uint64_t fields, bool pal) {
    Library& lib = app.library;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Fields are turned into play time at 50 a second for PAL, else at 60000/1001 (about 59.94).
    // The test records 600 fields at 59.94 (10.01 s) and 250 at 50 (5 s), giving 15 seconds.
    record_play(lib.index, rom, fields, pal ? 50.0 : 60000.0 / 1001.0, now);
    lib.save_index();
    std::fflush(stderr);
    lib.refresh_most_recent();
    lib.capture_jobs.send(ArtJob{ArtJob::Thumbnail{rom}});
}

void library_back_from_game(App& app, const std::filesystem::path& rom) {
    LibraryScreen& s = app.library_screen;
    const Instant now = std::chrono::steady_clock::now();
    // Marking the first selection as done keeps the screen from replacing the game selected here
    // with its own first choice.
    s.initial_selection_done = true;
    s.select_path(rom, now);
    s.newest_state = NewestState{};
    // Setting selected_at back by lookup_delay makes the delay look already spent, so the states
    // are looked up at the next update instead of after the wait.
    s.selected_at = now - s.lookup_delay;
}

void library_case(App& app, const InputSnapshot& input) {
    // The library update runs before the screen reads the library, so the screen sees this frame's
    // results.
    app.library.update();
    const LibraryAction a =
        library_update(app.library_screen, app.library, input, std::chrono::steady_clock::now());
    apply_library_action(app, a);
}

} // namespace orv
