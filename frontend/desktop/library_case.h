#pragma once
// The Library case of the application update: the library merges what its threads found, the
// library screen reads the input, and its action (play, resume a state, open the save states,
// the settings or a folder, quit) is carried out on the App.

#include "frontend/desktop/input.h"
#include "frontend/screens/library.h"

#include <optional>

namespace orv {

struct App;

void library_case(App& app, const InputSnapshot& input);

// Carries out one action of the library screen. A game that cannot start is reported on
// standard error and the library screen stays; a state that cannot be loaded is reported and the
// game runs from its fresh boot.
void apply_library_action(App& app, const LibraryAction& action);

// The newest readable slot among slots 1 to 8 (the later slot on equal times).
std::optional<uint8_t>
newest_readable_slot(const std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT>& slots);

} // namespace orv
