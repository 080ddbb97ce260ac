/*
 * Tests the save-states screen end to end through `app_update`, using synthetic key and menu
 * input. `LibraryStates` writes slot files 2 and 5 beside a ROM path whose image is never created.
 * `RunningStates` builds a real cartridge with a slot-3 file and runs it with audio off and no
 * frame queue. F5 saves, F7 loads, Delete opens a confirmation dialog, and Escape or MenuBack
 * leaves.
 */
#include "frontend/desktop/save_states.h"

#include "frontend/desktop/app.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

namespace orv {
namespace {

using test::CartBuilder;
using test::TempFolder;

// A snapshot with only these keys pressed and no menu actions.
InputSnapshot pressing(std::initializer_list<KeyCode> keys) {
    InputSnapshot in;
    in.keys_pressed = keys;
    return in;
}

// A snapshot with only these menu actions and no keys.
InputSnapshot acting(std::initializer_list<MenuAction> actions) {
    InputSnapshot in;
    in.menu_actions = actions;
    return in;
}

// A slot file that lists as readable (the machine bytes are not looked at by the listing).
void write_slot_file(const std::filesystem::path& rom, uint8_t slot) {
    // A flat single-colour thumbnail and 64 filler bytes; the filler makes the listing succeed but
    // a load fail.
    std::vector<uint32_t> thumb(app::THUMB_PIXELS, 0x336699);
    const std::vector<uint8_t> body(64, 0xAB);
    app::SlotContents c;
    c.fields_run = 600;
    c.saved = std::chrono::system_clock::now();
    c.play_seconds = 10;
    c.thumbnail = thumb;
    c.machine_state = body;
    const std::vector<uint8_t> bytes = app::encode_slot_file(c);
    test::write_bytes(app::slot_path(rom, slot),
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The picture file holds only the bytes "png"; the tests check that it exists or is gone, not
    // its content.
    test::write_bytes(app::slot_picture_path(rom, slot), "png");
}

struct LibraryStates : ::testing::Test {
    TempFolder dir;
    App app;
    std::filesystem::path rom;

    void SetUp() override {
        // Only the slot files are written, so the image itself does not exist for these tests.
        rom = dir / "Demo Game (U).z64";
        write_slot_file(rom, 2);
        write_slot_file(rom, 5);
    }
};

TEST_F(LibraryStates, OpensOnTheLibraryGameOnlyWithAPath) {
    // Without a path and without a session nothing opens.
    open_states_screen(app, Screen::Library, std::nullopt);
    EXPECT_EQ(app.screen, Screen::Library);
    EXPECT_FALSE(app.states_screen);

    // A slot of 0 is out of range; the screen is expected to open on slot 1.
    app.slot = 0;
    open_states_screen(app, Screen::Library, rom);
    EXPECT_EQ(app.screen, Screen::States);
    EXPECT_EQ(app.return_screen, Screen::Library);
    ASSERT_TRUE(app.states_screen && app.states_game);
    EXPECT_EQ(app.states_screen->slot, 1);
    EXPECT_EQ(app.states_game->path, rom);
    // The table is indexed from zero: entry 0 is slot 1 (empty) and entry 1 is slot 2, carrying
    // the 600 fields written above.
    EXPECT_FALSE(app.states_game->slots.slots[0]);
    ASSERT_TRUE(app.states_game->slots.slots[1]);
    EXPECT_EQ(app.states_game->slots.slots[1]->fields_run, 600u);

    // Moving the choice moves the App's slot; Escape goes back to the library.
    ASSERT_TRUE(app_update(app, acting({MenuAction::MenuRight})).ok());
    // One step right from slot 1 gives 2, and the App's slot follows at once.
    EXPECT_EQ(app.slot, 2);
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Escape})).ok());
    EXPECT_EQ(app.screen, Screen::Library);
    EXPECT_FALSE(app.states_screen);
}

TEST_F(LibraryStates, DeleteRemovesTheFilesAndTheEntry) {
    // Opening on slot 5 makes the Delete key aim at the second written file.
    app.slot = 5;
    open_states_screen(app, Screen::Library, rom);
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Delete})).ok());
    // The dialog opens on Keep: Enter keeps the state.
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Enter})).ok());
    EXPECT_TRUE(std::filesystem::exists(app::slot_path(rom, 5)));
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Delete})).ok());
    // MenuLeft moves the dialog from Keep to the delete choice, and Enter then confirms it.
    ASSERT_TRUE(app_update(app, acting({MenuAction::MenuLeft})).ok());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Enter})).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "deleted slot 5\n");
    EXPECT_FALSE(std::filesystem::exists(app::slot_path(rom, 5)));
    EXPECT_FALSE(std::filesystem::exists(app::slot_picture_path(rom, 5)));
    // Entry 4 (slot 5) is cleared while entry 1 (slot 2) stays listed, and the screen stays open.
    EXPECT_FALSE(app.states_game->slots.slots[4]);
    EXPECT_TRUE(app.states_game->slots.slots[1]);
    EXPECT_EQ(app.screen, Screen::States);
}

TEST_F(LibraryStates, ALibraryGameThatCannotStartEndsTheUpdate) {
    app.slot = 2;
    open_states_screen(app, Screen::Library, rom); // the image itself does not exist
    // F7 on a library game has to open the missing image; that error comes back from the update,
    // and no screen or session is left.
    Result<void> r = app_update(app, pressing({KeyCode::F7}));
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(app.states_screen);
    EXPECT_FALSE(app.game.session);
}

TEST_F(LibraryStates, WithoutStatesTheScreenFallsBackToTheLibrary) {
    open_states_screen(app, Screen::Library, rom);
    // Dropped behind the screen's back to reach the no-states fallback in `states_update`.
    app.states_game.reset();
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    EXPECT_EQ(app.screen, Screen::Library);
    EXPECT_FALSE(app.states_screen);
}

struct RunningStates : ::testing::Test {
    TempFolder dir;
    App app;
    std::filesystem::path rom;

    void SetUp() override {
        rom = dir / "Demo.z64";
        // A 1 MiB cartridge with game id "SM".
        ASSERT_TRUE(CartBuilder(1u << 20).game_id("SM").write(rom));
        write_slot_file(rom, 3);
        // Saves go into the temp folder; audio and the frame queue are off so that the session
        // runs headless.
        app.saves_folder = dir / "saves";
        app.game.options.audio = AudioMode::Off;
        app.game.options.frame_queue = false;
        ASSERT_TRUE(open_game(app, rom).ok());
    }
};

TEST_F(RunningStates, OpeningPausesAndLeavingResumes) {
    // The other path is ignored because a game is running.
    open_states_screen(app, Screen::Game, dir / "Other.z64");
    EXPECT_EQ(app.screen, Screen::States);
    EXPECT_TRUE(app.game.session->paused);
    // The running game's states, whatever path was given.
    EXPECT_FALSE(app.states_game);
    EXPECT_TRUE(app.game.session->slots.slots[2]);
    ASSERT_TRUE(app_update(app, acting({MenuAction::MenuBack})).ok());
    EXPECT_EQ(app.screen, Screen::Game);
    EXPECT_FALSE(app.game.session->paused);

    // With the pause menu showing, the game stays paused.
    app.game.screen.overlay = Overlay::PauseMenu;
    open_states_screen(app, Screen::Game, std::nullopt);
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Escape})).ok());
    EXPECT_EQ(app.screen, Screen::Game);
    EXPECT_TRUE(app.game.session->paused);
}

TEST_F(RunningStates, SaveOverAndLoadInTheRunningGame) {
    // One field is run before saving, so the saved state follows at least one field.
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok()); // one field
    app.slot = 4;
    open_states_screen(app, Screen::Game, std::nullopt);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(app_update(app, pressing({KeyCode::F5})).ok());
    // Writes finish beside the game; waiting also reports them, and that is what prints the stdout
    // line.
    app.game.session->wait_state_writes(); // the file is written beside the game
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "state saved to slot 4\n");
    EXPECT_TRUE(std::filesystem::exists(app::slot_path(rom, 4)));
    // Entry 3 (slot 4) is listed as soon as the write is queued.
    ASSERT_TRUE(app.game.session->slots.slots[3]);
    EXPECT_EQ(app.screen, Screen::States);
    EXPECT_TRUE(app.game.session->paused);

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(app_update(app, pressing({KeyCode::F7})).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "state loaded from slot 4\n");
    EXPECT_EQ(app.screen, Screen::Game);
    EXPECT_FALSE(app.states_screen);
    EXPECT_FALSE(app.game.session->paused);
    EXPECT_EQ(app.slot, 4);

    // A slot that does not load keeps the screen and says why.
    open_states_screen(app, Screen::Game, std::nullopt);
    // Slot 3 holds the 64 filler bytes, which cannot be loaded as a machine.
    app.states_screen->slot = 3; // the listing's file holds no machine
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app_update(app, pressing({KeyCode::F7})).ok());
    // `rfind(prefix, 0) == 0` checks that the message starts with this prefix.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("state load failed: can't load: ", 0),
              0u);
    EXPECT_EQ(app.screen, Screen::States);
}

TEST_F(RunningStates, DeletingASlotWhoseSaveIsStillBeingWrittenRemovesIt) {
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    // Each write is delayed by 50 ms, so the F5 save is still pending when the deletion is
    // confirmed.
    app.game.session->state_writer.set_write([](const std::filesystem::path& image, uint8_t slot,
                                                std::span<const uint8_t> file,
                                                std::span<const uint8_t> picture) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return app::write_slot_file(image, slot, file, picture);
    });
    app.slot = 4;
    open_states_screen(app, Screen::Game, std::nullopt);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(app_update(app, pressing({KeyCode::F5})).ok());
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Delete})).ok());
    ASSERT_TRUE(app_update(app, acting({MenuAction::MenuLeft})).ok());
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Enter})).ok());
    // `find` is used because the captured text may also hold the save's own line.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("deleted slot 4\n"), std::string::npos);
    app.game.session->wait_state_writes();
    // The slot's files stay gone after the delayed write is drained.
    EXPECT_FALSE(std::filesystem::exists(app::slot_path(rom, 4)));
    EXPECT_FALSE(std::filesystem::exists(app::slot_picture_path(rom, 4)));
    EXPECT_FALSE(app.game.session->slots.slots[3]);
}

// The running game's states are its own by the cartridge it runs, not by what its file holds now.
TEST_F(RunningStates, DeletingFollowsTheRunningCartridgeWhenItsFileWasWrittenOver) {
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    ASSERT_TRUE(app.game.session->save_slot(4).ok());
    app.game.session->wait_state_writes();
    ASSERT_TRUE(std::filesystem::exists(app::slot_path(rom, 4)));
    // The ROM file is rewritten as a different cartridge, but the deletion still goes by the
    // header the session was started with.
    ASSERT_TRUE(CartBuilder(1u << 20).game_id("ZZ").name("OTHER").write(rom));
    app.slot = 4;
    open_states_screen(app, Screen::Game, std::nullopt);
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Delete})).ok());
    ASSERT_TRUE(app_update(app, acting({MenuAction::MenuLeft})).ok());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(app_update(app, pressing({KeyCode::Enter})).ok());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("deleted slot 4\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(app::slot_path(rom, 4)));
    EXPECT_FALSE(app.game.session->slots.slots[3]);
}

TEST_F(RunningStates, LoadingALibraryGamesStateStartsTheGame) {
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    // Slot 6 is saved while the game runs, then the session is closed so that slot 6 can be loaded
    // from the library.
    ASSERT_TRUE(app.game.session->save_slot(6).ok());
    close_session(app);
    app.screen = Screen::Library;
    app.slot = 6;
    open_states_screen(app, Screen::Library, rom);
    ASSERT_TRUE(app.states_game && app.states_game->slots.slots[5]);
    ::testing::internal::CaptureStdout();
    // This load must open the game, load slot 6 and go to the game unpaused, with no overlay.
    ASSERT_TRUE(app_update(app, pressing({KeyCode::F7})).ok());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("state loaded from slot 6\n"),
              std::string::npos);
    ASSERT_TRUE(app.game.session);
    EXPECT_EQ(app.screen, Screen::Game);
    EXPECT_FALSE(app.game.session->paused);
    EXPECT_EQ(app.game.screen.overlay, Overlay::None);
    EXPECT_FALSE(app.states_game);
    EXPECT_FALSE(app.states_screen);
}

} // namespace
} // namespace orv
