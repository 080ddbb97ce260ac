/*
 * Connects the App to the save-states screen. `open_states_screen` either pauses the running
 * session or builds a `StatesGame` from the slot listing at a library path, then creates the
 * `StatesScreen` and records where to go back to. Each `states_update` takes the screen out of the
 * App and hands it a fresh view and an `AppStatesHost`. The screen is put back only when the
 * outcome is Stay, so Leave, Loaded and any error leave `states_screen` empty. The host carries
 * load, save and delete requests to the session or to the library game, and `states_draw` draws
 * from the same kind of view.
 */
#include "frontend/desktop/save_states.h"

#include "frontend/desktop/app.h"
#include "frontend/desktop/window.h"

#include <algorithm>

namespace orv {

namespace {

// The slots shown: the running game's, else the library game's.
app::SlotTable* shown_slots(App& app) {
    // A running session wins over any library game; nullptr when neither is set, and then the view
    // gets no slots.
    if (app.game.session) return &app.game.session->slots;
    return app.states_game ? &app.states_game->slots : nullptr;
}

// Rebuilt for each update and draw, so it reflects any change the host has just made to the slot
// tables; `now` is cut to whole seconds.
StatesView make_view(App& app) {
    StatesView v;
    v.game_running = app.game.session != nullptr;
    if (app::SlotTable* t = shown_slots(app)) v.slots = t->slots;
    if (app.game.session) {
        v.name = app.game.session->title;
    } else if (app.states_game) {
        v.name = app.states_game->name;
    }
    v.now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return v;
}

class AppStatesHost final : public StatesHost {
  public:
    explicit AppStatesHost(App& app) : app_(app) {}

    // A library game must start before its state can load. Its `states_game` is moved out and
    // reset before `open_game`, so the library entry is gone even when the open fails, and that
    // failure becomes the error that ends the update. A slot that fails to load returns its text
    // with false and changes no screen; a good load unpauses, clears the overlay and switches to
    // the game.
    Result<SlotLoad> load_slot(uint8_t slot) override {
        app_.slot = slot;
        if (!app_.game.session) {
            // Neither a session nor a library game: an empty `SlotLoad`.
            if (!app_.states_game) return SlotLoad{};
            const std::filesystem::path path = std::move(app_.states_game->path);
            app_.states_game.reset();
            if (Result<void> r = open_game(app_, path, false); !r) return std::move(r).error();
        }
        Session& s = *app_.game.session;
        if (std::optional<app::SlotError> e = s.load_slot(slot)) return SlotLoad{false, e->text()};
        s.set_paused(false);
        app_.game.screen.overlay = Overlay::None;
        app_.screen = Screen::Game;
        return SlotLoad{true, std::nullopt};
    }

    // Without a running session nothing is saved. The session only encodes and queues the write,
    // and `SaveWords::Line` makes the finished write print "state saved to slot N".
    Result<void> save_slot(uint8_t slot) override {
        app_.slot = slot;
        if (!app_.game.session) return {};
        return app_.game.session->save_slot(slot, SaveWords::Line);
    }

    // Returns false without touching any file when neither a session nor a library game is shown.
    // The session passes its own cartridge header; a library game passes none.
    Result<bool> delete_slot(uint8_t slot) override {
        std::filesystem::path path;
        std::optional<app::CartridgeHeader> header;
        if (app_.game.session) {
            // A save of the slot still being written would bring the file back.
            app_.game.session->wait_state_writes();
            path = app_.game.session->rom_path;
            // The running cartridge's, whatever the file holds now.
            header = app_.game.session->cart_header;
        } else if (app_.states_game) {
            path = app_.states_game->path;
        } else {
            return false;
        }
        Result<bool> deleted = delete_slot_files(path, slot, header);
        if (!deleted) return std::move(deleted).error();
        // Only this cartridge's states went: another's under the slot's name stays listed.
        if (app_.game.session) {
            Session& s = *app_.game.session;
            s.slots.clear(slot);
            if (std::optional<app::SlotInfo> left = app::listed_slot(path, slot, s.cart_header))
                s.slots.set(std::move(*left));
        }
        if (app_.states_game) {
            app_.states_game->slots.clear(slot);
            if (std::optional<app::SlotInfo> left = app::listed_slot(path, slot))
                app_.states_game->slots.set(std::move(*left));
        }
        return *deleted;
    }

  private:
    App& app_;
};

// The slot is clamped into 1..SLOT_COUNT, so 0 becomes 1. The App goes back to the game only when
// it did not come from the library and a session still exists.
void leave(App& app, uint8_t slot) {
    app.slot = std::clamp<uint8_t>(slot, 1, uint8_t(app::SLOT_COUNT));
    if (app.return_screen != Screen::Library && app.game.session) {
        return_to_game(app);
    } else {
        app.screen = Screen::Library;
    }
}

} // namespace

void open_states_screen(App& app, Screen return_to,
                        const std::optional<std::filesystem::path>& path) {
    if (app.game.session) {
        app.game.session->set_paused(true);
        // The running game's states are shown, so any library game left from before is dropped and
        // `path` is ignored.
        app.states_game.reset();
    } else {
        if (!path) return;
        app.states_game =
            StatesGame{*path, game_display_name(*path), app::SlotTable{app::list_slots(*path)}};
    }
    // The screen opens on the App's slot; the tests expect an App slot of 0 to open on slot 1.
    app.states_screen.emplace(app.slot);
    app.screen = Screen::States;
    app.return_screen = return_to;
}

Result<void> states_update(App& app, const InputSnapshot& input) {
    // Taken out so that the App holds no screen unless the outcome puts it back; an error return
    // leaves it empty.
    std::optional<StatesScreen> screen = std::move(app.states_screen);
    app.states_screen.reset();
    // With no screen open this does the same as `leave`, but without clamping the slot.
    if (!screen) {
        if (app.return_screen != Screen::Library && app.game.session) {
            return_to_game(app);
        } else {
            app.screen = Screen::Library;
        }
        return {};
    }
    // States that vanished, such as a reset `states_game`, send the App to the library.
    if (!app.game.session && !app.states_game) {
        app.screen = Screen::Library;
        return {};
    }
    AppStatesHost host(app);
    Result<StatesOutcome> r = screen->update(make_view(app), input, host);
    // Copied before the error check, so the choice survives a failed load too.
    app.slot = screen->chosen();
    if (!r) return std::move(r).error();
    switch (*r) {
    case StatesOutcome::Stay: app.states_screen = std::move(screen); break;
    case StatesOutcome::Leave: leave(app, screen->chosen()); break;
    // A load has already switched to the game, so the screen is simply dropped.
    case StatesOutcome::Loaded: break;
    }
    return {};
}

Result<void> states_draw(App& app, Window& window) {
    if (!app.game.session && !app.states_game) return {};
    Canvas& c = *app.canvas;
    // The canvas is presented even when no screen is open to draw on it.
    if (app.states_screen) app.states_screen->draw(c, make_view(app));
    return window.present_canvas(c);
}

} // namespace orv
