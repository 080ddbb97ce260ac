#pragma once
// The player's files that cannot be kept (settings.toml, the library's index.toml): standard
// error gets every failure, the screen the first of each kind in a run, so that settings changes
// and play time are not dropped without a word.

#include <cstdint>
#include <string>

namespace orv {

struct App;

enum class FileWarning : uint8_t { Settings, Index, SettingsDamaged, IndexDamaged };

// Shows `notice` the first time `kind` comes up in this run: on the game screen while a game is
// shown there, else as the App's notice (library and settings screens), after a notice still
// showing there. Later ones only print.
void warn_player(App& app, FileWarning kind, std::string notice);

// Writes the App's settings to its settings path. A failed write, or a settings file that could
// not be read at start-up and is therefore not written this run, prints
// "warning: settings not saved: {}" and is told on screen.
void save_app_settings(App& app);

// A settings file that could not be read at start-up, told on the first screen: left as it is
// (the run plays on the defaults and saves no settings), or damaged and kept aside (the defaults
// take over).
void tell_unread_settings(App& app);

// Tells a failed library index write, or a damaged index kept aside as the library opened (both
// taken from the library), on screen.
void tell_index_warning(App& app);

} // namespace orv
