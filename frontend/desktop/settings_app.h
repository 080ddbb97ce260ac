#pragma once
// The settings screen inside the application: opening it, its share of the update (applying
// changed settings and bindings, going back, opening a folder) and what its draw reads.

#include "frontend/desktop/input.h"
#include "frontend/screens/settings.h"

namespace orv {

struct App;
enum class Screen : uint8_t;

// Pauses a running game and shows the settings screen, which goes back to `return_to`.
void open_settings_screen(App& app, Screen return_to);
// The Settings case of the update.
void settings_update(App& app, const InputSnapshot& input, Instant now);
// Copies the live bindings into the settings record and asks the run loop to apply and save it.
void settings_changed(App& app);
SettingsView settings_view(const App& app);

} // namespace orv
