/*
 * Connects the settings screen to the application. Opening it pauses any running game and records
 * which screen back leads to. Each update hands the screen the live settings, bindings and audio
 * devices, then acts on the outcome it returns. The view gathers the same state for drawing. A
 * change only copies bindings into the record and raises `settings_changed`, which the run loop
 * then applies and saves.
 */
#include "frontend/desktop/settings_app.h"

#include "frontend/desktop/app.h"
#include "frontend/desktop/open_folder.h"
#include "ui/bindings/name_map.h"

namespace orv {

void open_settings_screen(App& app, Screen return_to) {
    std::optional<std::filesystem::path> folder;
    if (Session* s = app.game.session.get()) {
        s->set_paused(true);
        // The screen learns the cartridge's folder only when a game runs and its path has a
        // parent; otherwise the folder stays nullopt.
        if (s->rom_path.has_parent_path()) folder = s->rom_path.parent_path();
    }
    app.settings_screen.open(std::move(folder));
    app.screen = Screen::Settings;
    app.return_screen = return_to;
}

void settings_changed(App& app) {
    app.settings.keymap = to_name_map(app.key_bindings);
    app.settings.gamepad = to_name_map(app.pad_bindings);
    app.settings.hotkeys = app.hotkeys.to_bindings();
    app.settings_changed = true;
}

void settings_update(App& app, const InputSnapshot& input, Instant now) {
    const SettingsEdit edit{app.settings, app.key_bindings, app.pad_bindings, app.hotkeys,
                            app.audio_devices};
    const SettingsOutcome out = app.settings_screen.update(input, edit, now);
    if (out.changed) settings_changed(app);
    if (out.open_folder) open_in_file_manager(*out.open_folder);
    if (out.back) {
        // Opened from the game, back still goes to the library when no session is left.
        if (app.return_screen != Screen::Library && app.game.session) {
            return_to_game(app);
        } else {
            app.screen = Screen::Library;
        }
    }
}

SettingsView settings_view(const App& app) {
    std::optional<std::filesystem::path> saves;
    // The saves folder is offered only when there is a settings path and the saves folder is set.
    if (app.settings_path && !app.saves_folder.empty()) saves = app.saves_folder;
    return SettingsView{app.settings, app.key_bindings,  app.pad_bindings,
                        app.hotkeys,  app.audio_devices, saves};
}

} // namespace orv
