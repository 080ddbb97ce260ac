/*
 * Tests how the desktop chooses and reopens its library folders. A table checks
 * library_folders_differ. The Reopen fixture gives each test a temporary folder and a
 * LibraryOpener whose factory counts its calls, so systems_made tells whether a new Library was
 * opened. The tests cover an unchanged and a changed folder list, a change made through
 * apply_changed_settings, the running game's folder being added, and folders typed in several ways
 * becoming one absolute path.
 */
#include "frontend/desktop/library_folders.h"

#include "app/library/fake_system.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/run_loop.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LibraryFolders, DifferByCountOrComponents) {
    struct Case {
        std::vector<std::string> wanted;
        std::vector<fs::path> open;
        bool differ;
    };
    const Case cases[] = {
        {{}, {}, false},
        {{"/roms"}, {"/roms"}, false},
        {{"/roms/"}, {"/roms"}, false}, // a trailing separator is no component
        {{"/roms//n64"}, {"/roms/n64"}, false},
        {{"/Roms"}, {"/roms"}, true}, // letter case counts
        {{"/roms"}, {}, true},
        {{"/a", "/b"}, {"/b", "/a"}, true}, // position counts
        {{"/a"}, {"/a", "/b"}, true},
    };
    for (const Case& c : cases) {
        // On a failure only the first wanted folder is printed; the empty case prints nothing.
        EXPECT_EQ(library_folders_differ(c.wanted, c.open), c.differ)
            << (c.wanted.empty() ? "" : c.wanted[0]);
    }
}

struct Reopen : ::testing::Test {
    TempFolder dir;
    // Every library the opener makes shares this one fake system, so only the count changes
    // between opens.
    std::shared_ptr<FakeLibrarySystem> system = std::make_shared<FakeLibrarySystem>();
    int systems_made = 0;
    LibraryOpener opener{dir / "data", [this] {
                             ++systems_made;
                             return std::shared_ptr<const LibrarySystem>(system);
                         }};
    // app is declared last, so it is destroyed first, before the opener and the folder its
    // libraries use.
    App app;

    fs::path folder(const char* name) {
        fs::create_directories(dir / name);
        return dir / name;
    }
    static void wait_for_scan(Library& lib) {
        // Up to 2000 rounds of at least 1 ms each wait for the scan to end. Each round calls
        // update so the library takes in what its threads found.
        for (int i = 0; i < 2000 && lib.scanning; ++i) {
            lib.update();
            std::this_thread::sleep_for(1ms);
        }
        // An ASSERT in a helper returns only from the helper; the test is marked failed and goes
        // on.
        ASSERT_FALSE(lib.scanning);
    }
};

TEST_F(Reopen, OnlyWhenTheFoldersChange) {
    const fs::path a = folder("a"), b = folder("b");
    // The fake system reads this text as a game, so scanning b finds one entry.
    std::ofstream(b / "Kart.z64") << "cart:NKTE:Kart";
    app.settings.library_folders = {a.string()};
    // The first library is opened directly, so systems_made is 1 before any reopen.
    app.library = opener.open(wanted_library_folders(app));
    wait_for_scan(app.library);
    EXPECT_EQ(systems_made, 1);

    // The same folder written differently keeps the library and its threads.
    app.settings.library_folders = {a.string() + "/"};
    // "a/" compares equal to "a", so no library is opened and no system is made.
    EXPECT_FALSE(reopen_library_if_changed(app, opener));
    EXPECT_EQ(systems_made, 1);

    // Screen state set before the reopen shows whether the screen was replaced.
    app.library_screen.initial_selection_done = true;
    app.library_screen.query = "kart";
    app.settings.library_folders = {a.string(), b.string()};
    ASSERT_TRUE(reopen_library_if_changed(app, opener));
    EXPECT_EQ(systems_made, 2);
    EXPECT_FALSE(app.library_screen.initial_selection_done) << "a new screen with the library";
    EXPECT_EQ(app.library_screen.query, "");
    // The folders keep the order of the setting.
    EXPECT_EQ(app.library.folders, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(app.library.data_folder, dir / "data");
    wait_for_scan(app.library);
    ASSERT_EQ(app.library.entries.size(), 1u);
    // Only b holds a game, since a is empty.
    EXPECT_EQ(app.library.entries[0].path, b / "Kart.z64");
    EXPECT_TRUE(fs::exists(dir / "data" / "index.toml"));
}

// A settings change that alters the folders opens a new library and a fresh library screen;
// one that does not keeps both.
TEST_F(Reopen, SettingsChangeReopensWithAFreshScreen) {
    const fs::path a = folder("a"), b = folder("b");
    app.settings.library_folders = {a.string()};
    app.library = opener.open(wanted_library_folders(app));
    // Here LoopParts needs only the opener, through which apply_changed_settings reopens the
    // library.
    LoopParts parts;
    parts.library_opener = &opener;

    app.library_screen.query = "kart";
    apply_changed_settings(app, parts);
    // The query survives unchanged folders, so the screen was kept.
    EXPECT_EQ(app.library_screen.query, "kart");
    EXPECT_EQ(systems_made, 1);

    app.settings.library_folders = {a.string(), b.string()};
    apply_changed_settings(app, parts);
    EXPECT_EQ(systems_made, 2);
    EXPECT_EQ(app.library.folders, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(app.library_screen.query, "");
}

TEST_F(Reopen, KeepsTheRunningGamesFolder) {
    const fs::path a = folder("a"), outside = folder("outside");
    // The ROM lies in a folder that the settings do not name.
    const fs::path rom = outside / "Game.z64";
    ASSERT_TRUE(CartBuilder(1u << 20).game_id("SM").write(rom));
    SessionOptions options;
    options.saves_folder = dir / "saves";
    options.audio = AudioMode::Off;
    auto session = open_session(rom, options, nullptr);
    ASSERT_TRUE(session.ok());
    app.game.session = std::move(*session);

    app.settings.library_folders = {a.string()};
    ASSERT_TRUE(reopen_library_if_changed(app, opener));
    // The running game's folder comes after the setting's folders.
    EXPECT_EQ(app.library.folders, (std::vector<fs::path>{a, outside}));
    // Asked again with nothing changed, the wanted list equals the open one.
    EXPECT_FALSE(reopen_library_if_changed(app, opener));
}

// Folders typed relative, twice, or with ".." are one absolute folder: each game is listed once,
// under the path a command-line game of that folder also has.
TEST_F(Reopen, OneAbsoluteFolderHoweverItWasTyped) {
    // canonical resolves links in the temporary path; the library is expected to store this same
    // form.
    const fs::path real = fs::canonical(folder("roms"));
    std::ofstream(real / "Kart.z64") << "cart:NKTE:Kart";
    const fs::path was = fs::current_path();
    // Relative folders are resolved against the working directory, so the test moves into the
    // temporary folder and moves back below.
    fs::current_path(dir.path());
    // Four spellings of one folder: relative, with "./" and a trailing separator, with "..", and
    // absolute.
    app.settings.library_folders = {"roms", "./roms/", "roms/../roms", real.string()};
    app.library = opener.open(wanted_library_folders(app));
    EXPECT_EQ(app.library.folders, std::vector<fs::path>{real});
    // The same folder typed another way during play keeps the library.
    app.settings.library_folders = {"./roms"};
    EXPECT_FALSE(reopen_library_if_changed(app, opener));
    // The working directory is restored before the ASSERT below, which could end the test early.
    fs::current_path(was);
    wait_for_scan(app.library);
    ASSERT_EQ(app.library.entries.size(), 1u);
    EXPECT_EQ(app.library.entries[0].path, real / "Kart.z64");
}

} // namespace
} // namespace orv::test
