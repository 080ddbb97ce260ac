#include "frontend/desktop/settings_app.h"

#include "frontend/desktop/app.h"
#include "frontend/desktop/run_loop.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::TempFolder;

InputSnapshot keys(std::vector<KeyCode> pressed) {
    InputSnapshot in;
    in.keys_pressed = in.keys_repeated = std::move(pressed);
    in.mouse[0] = in.mouse[1] = -1;
    return in;
}

InputSnapshot menu(MenuAction a) {
    InputSnapshot in;
    in.menu_actions = {a};
    in.mouse[0] = in.mouse[1] = -1;
    return in;
}

TEST(SettingsApp, ARebindAppliesAtOnceAndIsSaved) {
    TempFolder dir;
    App app;
    app.settings_path = dir / "orvintale" / "settings.toml";
    open_settings_screen(app, Screen::Library);
    ASSERT_EQ(app.screen, Screen::Settings);

    // Confirm on the first row (L's key) starts a capture; the next key pressed is taken.
    ASSERT_TRUE(app_update(app, menu(MenuAction::MenuConfirm)).ok());
    ASSERT_TRUE(app.settings_screen.capture.active());
    EXPECT_FALSE(app.settings_changed);
    ASSERT_TRUE(app_update(app, keys({KeyCode::P})).ok());
    EXPECT_TRUE(app.settings_changed);
    EXPECT_EQ(app.settings.keymap.at("L"), "P");

    // What the run loop does with the request: the bindings rebuilt from the record, which is
    // saved. The new key drives the controller's L button at once.
    app.settings_changed = false;
    LoopParts parts;
    apply_changed_settings(app, parts);
    EXPECT_EQ(app.key_bindings.key_for(n64::L), KeyCode::P);
    const std::vector<KeyCode> held = {KeyCode::P};
    EXPECT_EQ(app.key_bindings.held_bits(held), n64::L);

    // An emulator key too, and a choice chip by keyboard.
    app.settings_screen.selected[0] = 29; // pause
    ASSERT_TRUE(app_update(app, menu(MenuAction::MenuConfirm)).ok());
    ASSERT_TRUE(app_update(app, keys({KeyCode::Key9})).ok());
    ASSERT_TRUE(app.settings_changed);
    app.settings_screen.selected[0] = 41; // screen
    ASSERT_TRUE(app_update(app, menu(MenuAction::MenuRight)).ok());
    apply_changed_settings(app, parts);
    EXPECT_EQ(app.hotkeys.pairs[1], (HotkeyPair{KeyCode::Key9, HotkeyAction::Pause}));

    // Escape leaves for the library (no game runs); the file holds every change.
    ASSERT_TRUE(app_update(app, keys({KeyCode::Escape})).ok());
    EXPECT_EQ(app.screen, Screen::Library);
    const Settings saved = Settings::load(*app.settings_path).settings;
    EXPECT_EQ(saved.keymap.at("L"), "P");
    EXPECT_EQ(saved.hotkeys.keys.at("pause"), "9");
    EXPECT_EQ(saved.screen, ScreenFit::Fill);
    EXPECT_EQ(saved.hotkeys.resolve(), app.hotkeys);
}

TEST(SettingsApp, OpeningResetsTheTransientState) {
    App app;
    app.settings_screen.capture = {0, 0, n64::A};
    app.settings_screen.typed_path = "/x";
    app.settings_screen.changes.push_back({});
    app.settings_screen.page = 2;
    open_settings_screen(app, Screen::Game);
    EXPECT_FALSE(app.settings_screen.capture.active());
    EXPECT_FALSE(app.settings_screen.typed_path);
    EXPECT_TRUE(app.settings_screen.changes.empty());
    EXPECT_EQ(app.settings_screen.game_folder, std::nullopt);
    EXPECT_EQ(app.settings_screen.page, 2u) << "the page survives reopening";
    EXPECT_EQ(app.return_screen, Screen::Game);
    // Without a running game, back goes to the library even when it was opened from the game.
    ASSERT_TRUE(app_update(app, menu(MenuAction::MenuBack)).ok());
    EXPECT_EQ(app.screen, Screen::Library);
}

} // namespace
} // namespace orv
