#pragma once
// The Game screen's drawing step: the redraw limit, the notice's expiry, the view the game
// screen paints from, the present and the window title.

#include "base/error.h"
#include "frontend/desktop/frame.h"
#include "frontend/screens/game.h"

namespace orv {

struct App;
class Window;

// The view of the running game for one frame; `pixels` and `slots` point into the session.
GameView game_view(const App& app, bool full_screen);

// Paints and presents the game screen unless the redraw limit skips this iteration (fast
// forward, or --fullspeed, paints at most every 16 ms); refreshes the title every 500 ms.
Result<void> draw_game_screen(App& app, Window& window, FrameInstant now);

} // namespace orv
