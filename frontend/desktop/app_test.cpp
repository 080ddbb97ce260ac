#include "frontend/desktop/app.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The full-screen key asks the run loop for the switch on the screens that take hotkeys without
// a game of their own; the settings screen may be capturing that key for a binding.
TEST(AppUpdate, FullScreenKeyOnTheLibraryScreen) {
    struct Case {
        Screen screen;
        KeyCode key;
        bool toggles;
    };
    const Case cases[] = {
        {Screen::Library, KeyCode::F11, true},
        {Screen::Library, KeyCode::F10, false},
        {Screen::Settings, KeyCode::F11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.screen));
        App app;
        app.screen = c.screen;
        InputSnapshot in;
        in.keys_pressed = in.keys_repeated = in.keys_held = {c.key};
        ASSERT_TRUE(app_update(app, in));
        EXPECT_EQ(app.toggle_full_screen, c.toggles);
    }
}

} // namespace
} // namespace orv
