#pragma once
// The App's side of the save-states screen: opening it for the running game or a library game,
// its update and drawing, and the slot services it asks for (load, save, delete).

#include "app/slots.h"
#include "base/error.h"
#include "frontend/desktop/input.h"
#include "frontend/screens/states.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orv {

struct App;
class Window;
enum class Screen : uint8_t;

// The library game whose states the screen shows while no game runs.
struct StatesGame {
    std::filesystem::path path;
    std::string name;
    app::SlotTable slots;
};

// Opens the save-states screen on the App's slot. A running game is paused and its states are
// shown; without one, the library game at `path` (nothing happens without a path).
void open_states_screen(App& app, Screen return_to,
                        const std::optional<std::filesystem::path>& path);
// The States case of the update. The one error is that of a library game that had to start for
// a load; it ends the run loop.
Result<void> states_update(App& app, const InputSnapshot& input);
// Draws and presents the screen; nothing when there are no states to show.
Result<void> states_draw(App& app, Window& window);

} // namespace orv
