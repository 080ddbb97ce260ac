#pragma once
// One iteration of the desktop run loop and its parts: gathering the input, acting on the
// update's requests, drawing and pacing.

#include "app/pacer.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/gamepads.h"
#include "frontend/desktop/library_folders.h"
#include "frontend/desktop/pacing.h"
#include "frontend/desktop/window.h"
#include "platform/clock.h"

namespace orv {

// What the loop uses besides the App and the Window.
struct LoopParts {
    platform::Clock* clock = &platform::system_clock();
    // The running game's pacer; none without a game.
    app::FramePacer* pacer = nullptr;
    // The gamepads; none when the pad library could not start.
    DesktopPads* pads = nullptr;
    // Opens the library again when its folders change; none leaves the library as it is.
    const LibraryOpener* library_opener = nullptr;
};

// Applies changed settings: picture scale, fast forward and its notice label, the running game's
// share (see apply_session_settings), bindings and hotkeys, the library's folders; then saves
// them and rebuilds the gamepads' port maps.
void apply_changed_settings(App& app, LoopParts& parts);

// Rumble strength of every port: RUMBLE_STRENGTH where the newest field of a running, unpaused
// game on the game screen without an overlay has the port's Rumble Pak motor on, else 0.
std::array<float, 4> rumble_strengths(const App& app);
// Sets both motors of every port to its rumble strength.
void set_rumble(const App& app, LoopParts& parts);

// The window's keys, characters and mouse, the menu actions and the keyboard word.
InputSnapshot gather_input(App& app, Window& window, Instant now);

// What pacing knows of the App (no game until the running game joins it).
PaceInput pace_input(const App& app);

// Waits as the step says: an idle sleep (restarting the game's schedule first when asked), no
// wait, or one period of the pacer.
void pace(const PaceStep& step, LoopParts& parts);

// One iteration; returns false when the loop ends (the window closed or the app quits).
Result<bool> loop_iteration(App& app, Window& window, LoopParts& parts);

// Iterations until the window closes or the app quits, or an update or draw fails.
Result<void> run_loop(App& app, Window& window, LoopParts& parts);

} // namespace orv
