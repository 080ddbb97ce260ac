#pragma once
// The Library case of the application update: the library merges what its threads found, the
// library screen reads the input, and its action (play, resume a state, open the save states,
// the settings or a folder, quit) is carried out on the App.

#include "frontend/desktop/input.h"
#include "frontend/screens/library.h"

namespace orv {

struct App;

void library_case(App& app, const InputSnapshot& input);

// Carries out one action of the library screen. A game that cannot start is reported on
// standard error and as the App's notice, and the library screen stays; a state that cannot be
// loaded is reported and the game runs from its fresh boot.
void apply_library_action(App& app, const LibraryAction& action);

// A game closed: its play time goes into the library index (written at once), the most recently
// played game is found again and the library asks for the game's newest state picture.
void library_game_closed(App& app, const std::filesystem::path& rom, uint64_t fields, bool pal);

// Back on the library screen from a game: the game is selected and its save states are looked
// up at the next update.
void library_back_from_game(App& app, const std::filesystem::path& rom);

} // namespace orv
