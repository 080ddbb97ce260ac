/*
 * Tests apply_library_action and the game-closed and back-from-game steps on a real App. A failed
 * start is checked for both Play and ResumeState. The Settings and OpenFolder actions are checked
 * for the screen they leave, and the recorded play time for what reaches the stored index. The
 * last test writes a small cartridge, plays it and saves slot 3, then resumes twice: once cleanly,
 * and once with a damaged newer slot 5. Each branch is told apart by standard output and error,
 * which googletest captures.
 */
#include "frontend/desktop/library_case.h"

#include "frontend/desktop/app.h"

#include "platform/process.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <fstream>

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono;

// A game whose file has gone since the scan: standard error and the library screen say why, and
// the library screen stays.
TEST(LibraryCase, AGameThatCannotStartLeavesTheLibraryScreenAndSaysWhy) {
    App app;
    for (LibraryActionKind kind : {LibraryActionKind::Play, LibraryActionKind::ResumeState}) {
        // Clearing the notice from the first kind makes the second kind set its own.
        app.notice.reset();
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        apply_library_action(app, {kind, "/nonexistent/lost.z64"});
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "cannot start /nonexistent/lost.z64: reading /nonexistent/lost.z64: No such "
                       "file or directory\n");
        ASSERT_TRUE(app.notice);
        EXPECT_EQ(
            app.notice->first,
            "Cannot start lost.z64: reading /nonexistent/lost.z64: No such file or directory");
        // The captured output shows that the notice is also written as one line on standard
        // output.
        EXPECT_EQ(out, app.notice->first + "\n");
        EXPECT_EQ(app.screen, Screen::Library);
        // The failed start left no session, so ResumeState stopped before looking for slots.
        EXPECT_FALSE(app.game.session);
        EXPECT_FALSE(app.quit);
    }
    // Quit carries no path and only sets the flag.
    apply_library_action(app, {LibraryActionKind::Quit, {}});
    EXPECT_TRUE(app.quit);
}

TEST(LibraryCase, SettingsOpenOnTheSystemPageAndReturnToTheLibrary) {
    App app;
    // Starting on page 0 means that page 1 afterwards can only come from the Settings action.
    app.settings_screen.set_page(0);
    apply_library_action(app, {LibraryActionKind::Settings, {}});
    EXPECT_EQ(app.screen, Screen::Settings);
    // return_screen is where the settings screen goes back to.
    EXPECT_EQ(app.return_screen, Screen::Library);
    EXPECT_EQ(app.settings_screen.page, 1u);
}

TEST(LibraryCase, EscapeOnTheScreenQuitsThroughTheUpdate) {
    App app;
    InputSnapshot esc;
    // Escape is both pressed and repeated, the way KeyRepeat reports a fresh press in its first
    // frame.
    esc.keys_pressed = esc.keys_repeated = {KeyCode::Escape};
    // app_update must route the Library screen through library_case for Escape to become Quit.
    ASSERT_TRUE(app_update(app, esc).ok());
    EXPECT_TRUE(app.quit);
}

TEST(LibraryCase, AClosedGameKeepsItsPlayTimeInTheIndex) {
    // A folder named after the process id keeps parallel runs apart. It is removed first, in case
    // an earlier run left it behind.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orv-libcase-" + std::to_string(platform::process_id()));
    std::filesystem::remove_all(dir);
    App app;
    // With a data folder set, save_index writes the index there, and read_index reads it back
    // below.
    app.library.data_folder = dir;
    LibraryEntry e;
    e.path = "/games/harbor.z64";
    app.library.entries.push_back(e);
    library_game_closed(app, e.path, 600, false); // 10 s at 59.94 fields a second
    library_game_closed(app, e.path, 250, true);  // 5 s at 50
    ASSERT_EQ(app.library.index.size(), 1u);
    // 600 fields at 60000/1001 is 10.01 s, and 250 at 50 is 5 s, together 15 whole seconds.
    EXPECT_EQ(app.library.index[0].played_secs, 15u);
    EXPECT_EQ(app.library.most_recent, e.path);
    const std::vector<IndexEntry> stored = read_index(dir).index;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].played_secs, 15u);

    library_back_from_game(app, e.path);
    EXPECT_EQ(app.library_screen.selected, e.path);
    EXPECT_TRUE(app.library_screen.initial_selection_done);
    std::filesystem::remove_all(dir);
}

TEST(LibraryCase, OpenFolderChecksTheFolderFirst) {
    App app;
    ::testing::internal::CaptureStderr();
    // The folder is checked before any program is started, so the stderr line is the only effect.
    apply_library_action(app, {LibraryActionKind::OpenFolder, "/nonexistent/Games"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "open folder: /nonexistent/Games does not exist\n");
    EXPECT_EQ(app.screen, Screen::Library);
}

TEST(LibraryCase, ResumeLoadsTheNewestStateAndABadOneLeavesTheGameRunning) {
    test::TempFolder dir;
    const std::filesystem::path rom = dir.path() / "Demo.z64";
    // A cartridge of 1u << 20 bytes with game id "SM", written to disk so that a session can boot
    // it.
    ASSERT_TRUE(test::CartBuilder(1u << 20).game_id("SM").write(rom));
    App app;
    app.saves_folder = dir.path() / "saves";
    app.settings.audio = AudioMode::Off;
    app.settings.frame_queue = false;

    // Slot 7 beforehand shows that Play sets the slot anew for a game without states.
    app.slot = 7;
    apply_library_action(app, {LibraryActionKind::Play, rom});
    ASSERT_TRUE(app.game.session);
    EXPECT_EQ(app.slot, 1) << "a game without states starts on slot 1";
    for (int i = 0; i < 5; ++i) game_update(app, InputSnapshot{});
    ASSERT_TRUE(app.game.session->save_slot(3).ok());
    close_session(app);
    // The screen is set back by hand, so the later check that it is Game shows the action moved it
    // there.
    app.screen = Screen::Library;

    ::testing::internal::CaptureStdout();
    apply_library_action(app, {LibraryActionKind::ResumeState, rom});
    // Slot 3 is the only saved slot, so it is the newest usable one.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("resumed slot 3\n"), std::string::npos);
    EXPECT_EQ(app.slot, 3);
    EXPECT_EQ(app.screen, Screen::Game);
    close_session(app);
    app.screen = Screen::Library;

    // A newer slot whose body does not decode: reported, and the game runs from its boot.
    {
        std::ifstream in(app::slot_path(rom, 3), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // Every byte from a fixed offset to the end becomes 0xA5, which keeps the file's length
        // and all bytes before that offset.
        for (size_t i = 98347; i < bytes.size(); ++i) bytes[i] = char(0xA5);
        // The test expects newest_usable_slot to pick this copy, saved as slot 5, over slot 3, so
        // the load fails.
        std::ofstream(app::slot_path(rom, 5), std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
    ::testing::internal::CaptureStderr();
    apply_library_action(app, {LibraryActionKind::ResumeState, rom});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("state load failed: "), std::string::npos) << err;
    EXPECT_EQ(app.screen, Screen::Game);
    ASSERT_TRUE(app.game.session);
    EXPECT_FALSE(app.quit);
    // One more frame shows that the session still runs after the failed load.
    game_update(app, InputSnapshot{});
    close_session(app);
}

} // namespace
} // namespace orv
