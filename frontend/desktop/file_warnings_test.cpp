/*
 * Tests that settings and library-index files that cannot be written, read or kept aside are
 * printed on standard error at every attempt but shown on screen only once a run. They also check
 * which notice receives the message, the App's or the running game's session, and that a file left
 * as it is keeps its bytes. Each failure is built in a TempFolder: a folder or pipe where a file
 * should be, a file where a folder should be, denied permissions, an oversized file, or every
 * kept-aside name already taken.
 */
#include "frontend/desktop/file_warnings.h"

#include "base/file_read.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/game.h"
#include "frontend/desktop/library_case.h"
#include "frontend/desktop/startup.h"
#include "frontend/library_system.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Writes fail here: a folder where the file should be, or a file where a folder should be.
struct Case {
    // Label for SCOPED_TRACE, so a failure names its case.
    const char* name;
    // Builds the failing layout in the temporary folder and points the App at it, as start-up
    // would.
    std::function<void(App&, const TempFolder&)> setup;
    // Run twice: both runs must print the warning, and only the first may set the App's notice.
    std::function<void(App&)> attempt;
    std::string notice;    // its start
    std::string warning;   // the start of the standard-error line
    // When non-empty, the file at `file` must still hold exactly these bytes after both attempts.
    std::string kept = {}; // the bytes the file still holds afterwards, when it had any
    // Relative to the temporary folder; with a cause, the notice must also contain this text.
    std::string file = "settings.toml";
    // The operating system's error text, e.g. "Is a directory" for writing onto a folder.
    std::string cause = {}; // a failed write's notice names its file and ends with the cause
};

// The settings cases call save_app_settings directly. The index cases close a game in the library
// and then run one app_update, after which the notice is expected.
const Case CASES[] = {
    {"settings file is a folder",
     [](App& app, const TempFolder& dir) {
         // A folder named settings.toml makes the write fail while the path is still set.
         fs::create_directories(dir / "settings.toml");
         app.settings_path = dir / "settings.toml";
     },
     save_app_settings, "Settings not saved: ", "warning: settings not saved: ", "",
     "settings.toml", "Is a directory"},
    {"settings file could not be read at start-up",
     [](App& app, const TempFolder& dir) {
         fs::create_directories(dir / "settings.toml");
         // Reading a folder as settings leaves run.path empty, so the save goes through the
         // unreadable branch instead of writing.
         RunSettings run = load_run_settings(Cli{}, dir / "settings.toml");
         EXPECT_FALSE(run.path);
         // Both fields are copied as start-up would; the expected notice then ends in "could not
         // be read" with the default left_as_it_is.
         app.settings_path = run.path;
         app.settings_unreadable = run.unreadable;
     },
     save_app_settings, "Settings not saved: settings.toml could not be read",
     "warning: settings not saved: "},
    {"damaged settings file whose copy cannot be made",
     [](App& app, const TempFolder& dir) {
         write_bytes(dir / "settings.toml", "volume = 3\nvolume = 4\n");
         // The duplicate key makes the file damaged, and taking every kept-aside name means it
         // cannot be moved, so it is left as it is.
         take_every_bad_name(dir / "settings.toml");
         ::testing::internal::CaptureStderr();
         RunSettings run = load_run_settings(Cli{}, dir / "settings.toml");
         ::testing::internal::GetCapturedStderr();
         EXPECT_FALSE(run.path);
         app.settings_path = run.path;
         app.settings_unreadable = run.unreadable;
         // Without this, the notice would not explain that the file was damaged and could not be
         // kept aside.
         app.settings_left_as_it_is = run.left_as_it_is;
     },
     save_app_settings,
     "Settings not saved: settings.toml is damaged and could not be kept aside (every name up to "
     "settings.toml.99.bad is taken)",
     "warning: settings not saved: ", "volume = 3\nvolume = 4\n"},
    {"index folder under a file",
     [](App& app, const TempFolder& dir) {
         // A plain file named "file" puts the data folder under a file, so creating it fails with
         // "Not a directory".
         write_bytes(dir / "file", "x");
         app.library.data_folder = dir / "file" / "data";
     },
     [](App& app) {
         // Closing a game records it in the library, which tries to write the index under the
         // blocked folder.
         library_game_closed(app, "/games/harbor.z64", 600, false);
         ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
     },
     "Library index not saved: ", "warning: library index: ", "", "file/data", "Not a directory"},
    {"index could not be read at start-up",
     [](App& app, const TempFolder& dir) {
         // index.toml as a folder cannot be read, so the library opens with nothing to write over.
         fs::create_directories(dir / "data" / "index.toml");
         ::testing::internal::CaptureStderr();
         // Standard error is captured only to keep the library's start-up warning out of the test
         // output.
         app.library =
             Library::open({}, dir / "data", std::make_shared<const DesktopLibrarySystem>());
         ::testing::internal::GetCapturedStderr();
     },
     [](App& app) {
         library_game_closed(app, "/games/harbor.z64", 600, false);
         ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
     },
     "Library index not saved: index.toml could not be read", "warning: library index: ", "",
     "index.toml", "(not a regular file)"},
    {"damaged index whose copy cannot be made",
     [](App& app, const TempFolder& dir) {
         // The names are taken before the damaged index is written, so opening the library cannot
         // move it aside.
         take_every_bad_name(dir / "data" / "index.toml");
         // The unclosed table header makes the index damaged; these bytes must survive both
         // attempts.
         write_bytes(dir / "data" / "index.toml", "[[entry]\n");
         ::testing::internal::CaptureStderr();
         app.library =
             Library::open({}, dir / "data", std::make_shared<const DesktopLibrarySystem>());
         ::testing::internal::GetCapturedStderr();
     },
     [](App& app) {
         library_game_closed(app, "/games/harbor.z64", 600, false);
         ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
     },
     "Library index not saved: index.toml is damaged and could not be kept aside (every name up "
     "to index.toml.99.bad is taken)",
     "warning: library index: ", "[[entry]\n", "data/index.toml"},
};

// Each case uses a fresh folder and App, so warned bits and notices do not carry over between
// cases.
TEST(FileWarnings, FilesThatCannotBeKeptAreToldOnScreenOnceARun) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        App app;
        c.setup(app, dir);
        // The second attempt checks that the warned bit stops the screen notice while standard
        // error still gets the line.
        for (int attempt = 0; attempt < 2; attempt++) {
            ::testing::internal::CaptureStderr();
            ::testing::internal::CaptureStdout();
            c.attempt(app);
            ::testing::internal::GetCapturedStdout();
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
            if (attempt == 0) {
                ASSERT_TRUE(app.notice.has_value());
                const std::string& notice = app.notice->first;
                // rfind at position 0 checks that the notice starts with the expected text.
                EXPECT_EQ(notice.rfind(c.notice, 0), 0u) << notice;
                if (!c.cause.empty()) {
                    EXPECT_NE(notice.find(c.file), std::string::npos) << notice;
                    // An ends-with check; min keeps substr in range when the notice is shorter
                    // than the cause.
                    EXPECT_EQ(
                        notice.substr(notice.size() - std::min(notice.size(), c.cause.size())),
                        c.cause)
                        << notice;
                }
                // Clearing the notice lets the second attempt show whether anything set it again.
                app.notice.reset();
            } else {
                EXPECT_FALSE(app.notice.has_value()) << "told once a run";
            }
        }
        // Cases that start with an empty file or none have nothing to compare.
        if (!c.kept.empty()) {
            EXPECT_EQ(read_bytes(dir / c.file), c.kept);
        }
    }
}

// A damaged settings file or index kept aside is told on the first screen with where it went: the
// defaults, or an empty library index, took over.
TEST(FileWarnings, DamagedFilesKeptAsideAreToldWhereTheyWent) {
    TempFolder dir;
    App app;
    write_bytes(dir / "settings.toml", "volume = 3\nvolume = 4\n");
    RunSettings run = load_run_settings(Cli{}, dir / "settings.toml");
    // A damaged file that could be kept aside gives a path and a kept_as, so this run can still
    // save settings.
    ASSERT_TRUE(run.path && run.kept_as);
    app.settings_kept_as = run.kept_as;
    fs::create_directories(dir / "data");
    write_bytes(dir / "data" / "index.toml", "[[entry]\n");
    ::testing::internal::CaptureStderr();
    app.library = Library::open({}, dir / "data", std::make_shared<const DesktopLibrarySystem>());
    ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStdout();
    // The settings notice comes from tell_unread_settings, the index one from the update that
    // follows, in that order.
    tell_unread_settings(app);
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string settings =
        "Settings damaged: kept as settings.toml.bad; the defaults are used";
    const std::string index =
        "Library index damaged: kept as index.toml.bad; play times start anew";
    // warn_player echoes each notice on standard output as its own line.
    EXPECT_EQ(out, settings + "\n" + index + "\n");
    ASSERT_TRUE(app.notice);
    // The index notice arrived while the settings one was still live, so they are joined with the
    // middle-dot separator.
    EXPECT_EQ(app.notice->first, settings + " \u00b7 " + index);
    // The kept-aside copies hold the original damaged bytes.
    EXPECT_EQ(read_bytes(dir / "settings.toml.bad"), "volume = 3\nvolume = 4\n");
    EXPECT_EQ(read_bytes(dir / "data" / "index.toml.bad"), "[[entry]\n");

    // With the notice cleared, a second round must neither print nor show anything, because both
    // kinds are marked warned.
    app.notice.reset();
    ::testing::internal::CaptureStdout();
    tell_unread_settings(app);
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(app.notice) << "told once a run";
}

// A settings file that is there but cannot be read is left as it is, and the notice says why, as
// standard error does at start-up and at the save it skips.
TEST(FileWarnings, UnreadableSettingsAreToldWithTheirCause) {
    // Each way a settings file can be present but unreadable, with the cause text that standard
    // error and the notice must carry.
    const struct Case {
        const char* name;
        // A false return skips the case.
        std::function<bool(const fs::path&)> make; // false: the case does not apply
        std::string cause;
    } cases[] = {
        {"pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "not a regular file"},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); }, "not a regular file"},
        {"no permission",
         [](const fs::path& p) {
             // The check would not fail for root, so the case is skipped.
             if (::geteuid() == 0) return false; // root reads every file
             write_bytes(p, "volume = 3\n");
             fs::permissions(p, fs::perms::none);
             return true;
         },
         "Permission denied"},
        {"too large",
         [](const fs::path& p) {
             write_bytes(p, "volume = 3\n");
             // Extending past TEXT_FILE_LIMIT makes the file too large to be read.
             fs::resize_file(p, TEXT_FILE_LIMIT + 1);
             return true;
         },
         fmt::format("the file is larger than {} bytes", TEXT_FILE_LIMIT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path file = dir / "settings.toml";
        // Skipped cases never reach the checks below.
        if (!c.make(file)) continue;
        ::testing::internal::CaptureStderr();
        RunSettings run = load_run_settings(Cli{}, file);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // An unreadable file leaves no path, so nothing is written over it.
        EXPECT_FALSE(run.path);
        // Standard error names the full path at load time.
        EXPECT_EQ(err, fmt::format("warning: {} could not be read ({}); it is left as it is\n",
                                   file.string(), c.cause));
        App app;
        app.settings_unreadable = run.unreadable;
        app.settings_left_as_it_is = run.left_as_it_is;

        ::testing::internal::CaptureStdout();
        tell_unread_settings(app);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(app.notice);
        // The screen names only the file name.
        EXPECT_EQ(app.notice->first,
                  fmt::format("Settings not loaded: settings.toml could not be read ({}); this run "
                              "uses the defaults and saves no settings",
                              c.cause));
        ::testing::internal::CaptureStderr();
        // The save prints again on standard error with the full path, but the Settings kind is
        // already warned, so the notice is not repeated.
        save_app_settings(app);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  fmt::format("warning: settings not saved: {} could not be read ({}); it is left "
                              "as it is\n",
                              file.string(), c.cause));
    }
}

// A damaged settings file or index that could not be kept aside was read: it is told as damaged,
// with why no copy could be made, at start-up on standard error and on the first screen.
TEST(FileWarnings, DamagedFilesThatCouldNotBeKeptAsideAreToldSo) {
    TempFolder dir;
    const fs::path settings_file = dir / "settings.toml";
    write_bytes(settings_file, "volume = 3\nvolume = 4\n");
    take_every_bad_name(settings_file);
    const fs::path index_file = dir / "data" / "index.toml";
    // Both files get every kept-aside name taken, so neither damaged file can be moved.
    take_every_bad_name(index_file);
    write_bytes(index_file, "[[entry]\n");

    ::testing::internal::CaptureStderr();
    // One capture covers loading the settings and opening the library, so both start-up lines are
    // checked together.
    RunSettings run = load_run_settings(Cli{}, settings_file);
    App app;
    app.library = Library::open({}, dir / "data", std::make_shared<const DesktopLibrarySystem>());
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const fs::path& file : {settings_file, index_file}) {
        const std::string line = fmt::format("warning: {} is damaged and could not be kept aside "
                                             "(every name up to {}.99.bad is taken); it is left "
                                             "as it is\n",
                                             file.string(), file.filename().string());
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    // Damaged files are reported as damaged, never as unreadable.
    EXPECT_EQ(err.find("could not be read"), std::string::npos) << err;

    app.settings_unreadable = run.unreadable;
    app.settings_left_as_it_is = run.left_as_it_is;
    ::testing::internal::CaptureStdout();
    tell_unread_settings(app);
    // The update passes the library's index warning on, after the settings notice.
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The settings line comes before the index line, matching the calls above.
    EXPECT_EQ(out,
              "Settings not loaded: settings.toml is damaged and could not be kept aside (every "
              "name up to settings.toml.99.bad is taken); this run uses the defaults and saves no "
              "settings\n"
              "Library index not saved: index.toml is damaged and could not be kept aside (every "
              "name up to index.toml.99.bad is taken)\n");
    // Both damaged files are left byte for byte as they were.
    EXPECT_EQ(read_bytes(settings_file), "volume = 3\nvolume = 4\n");
    EXPECT_EQ(read_bytes(index_file), "[[entry]\n");
}

// A cartridge in `dir` and settings that play it without sound or frame queue, its saves in
// dir/saves; the cartridge's path.
fs::path quiet_game(App& app, const TempFolder& dir) {
    const fs::path rom = dir / "Demo.z64";
    // A 1 MiB cartridge written where open_game can load it.
    EXPECT_TRUE(CartBuilder(1u << 20).game_id("SM").write(rom));
    app.saves_folder = dir / "saves";
    // The settings turn audio and the frame queue off, as the comment above describes.
    app.settings.audio = AudioMode::Off;
    app.settings.frame_queue = false;
    return rom;
}

// While a game is shown, the notice is the game screen's.
TEST(FileWarnings, ToldOnTheGameScreenWhileAGameRuns) {
    TempFolder dir;
    App app;
    const fs::path rom = quiet_game(app, dir);
    // A running game puts the App on the game screen, so warnings go to the session.
    ASSERT_TRUE(open_game(app, rom).ok());
    // A folder at the settings path makes the save fail while the game runs.
    fs::create_directories(dir / "settings.toml");
    app.settings_path = dir / "settings.toml";

    ::testing::internal::CaptureStderr();
    save_app_settings(app);
    ::testing::internal::GetCapturedStderr();
    // The game screen's session holds the notice.
    ASSERT_TRUE(app.game.session->notice.has_value());
    EXPECT_EQ(app.game.session->notice->first.rfind("Settings not saved: ", 0), 0u);
    // The App's own notice stays empty.
    EXPECT_FALSE(app.notice.has_value());
    close_session(app);
}

// A settings file that could not be read and is left as it is: a game named on the command line
// plays on the defaults, and the player is told as it opens, beside what the game itself cannot
// keep; a later save of the settings is not told again.
TEST(FileWarnings, UnreadSettingsAreToldAsTheCommandLineGameOpens) {
    TempFolder dir;
    App app;
    const fs::path rom = quiet_game(app, dir);
    fs::create_directories(app.saves_folder);
    // A pipe where the cartridge's save file goes means the game's save cannot be kept, giving the
    // game its own notice.
    ASSERT_EQ(::mkfifo((app.saves_folder / "nsme-00000000.eep").c_str(), 0600), 0);
    write_bytes(dir / "settings.toml", "volume = 3\nvolume = 4\n");
    take_every_bad_name(dir / "settings.toml");
    ::testing::internal::CaptureStderr();
    RunSettings run = load_run_settings(Cli{}, dir / "settings.toml");
    ::testing::internal::GetCapturedStderr();
    app.settings = run.settings;
    app.settings_path = run.path;
    app.settings_unreadable = run.unreadable;
    app.settings_left_as_it_is = run.left_as_it_is;
    // Copying run.settings replaced what quiet_game set, so audio and the frame queue are turned
    // off again.
    app.settings.audio = AudioMode::Off;
    app.settings.frame_queue = false;

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(open_command_line_game(app, rom, std::nullopt, true).ok());
    // Told after the game opened, so the settings notice joins the session's save notice instead
    // of the App's.
    tell_unread_settings(app);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const std::string told =
        "Settings not loaded: settings.toml is damaged and could not be kept aside (every name up "
        "to settings.toml.99.bad is taken); this run uses the defaults and saves no settings";
    // Surrounded by newlines: it is its own line on standard output, after the lines printed as
    // the game opened.
    EXPECT_NE(out.find("\n" + told + "\n"), std::string::npos) << out;
    ASSERT_TRUE(app.game.session && app.game.session->notice);
    const std::string& notice = app.game.session->notice->first;
    EXPECT_EQ(notice.rfind("Save not kept this run: ", 0), 0u) << notice;
    // The save notice comes first and the settings one is joined after it.
    EXPECT_NE(notice.find(" \u00b7 " + told), std::string::npos) << notice;

    // Cleared so the later save can show whether it would set a notice again.
    app.game.session->notice.reset();
    ::testing::internal::CaptureStderr();
    save_app_settings(app);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("warning: settings not saved: "),
              std::string::npos);
    // The Settings kind is already warned, so the later save only prints.
    EXPECT_FALSE(app.game.session->notice) << "told once a run";
    // The damaged file is never written over.
    EXPECT_EQ(read_bytes(dir / "settings.toml"), "volume = 3\nvolume = 4\n");
    ::testing::internal::CaptureStdout();
    close_session(app);
    ::testing::internal::GetCapturedStdout();
}

// An index that could not be read keeps no play time this run: a game named on the command line
// tells it on its screen at once, not only when the game closes.
TEST(FileWarnings, AnUnreadIndexIsToldAsTheCommandLineGameOpens) {
    TempFolder dir;
    App app;
    const fs::path rom = quiet_game(app, dir);
    fs::create_directories(dir / "data");
    // A pipe as index.toml cannot be read; the library opens on it and writes no index this run.
    ASSERT_EQ(::mkfifo((dir / "data" / "index.toml").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    app.library = Library::open({}, dir / "data", std::make_shared<const DesktopLibrarySystem>());
    ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(open_command_line_game(app, rom, std::nullopt, true).ok());
    // One update is enough to bring the index warning onto the game screen, before the game
    // closes.
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string told =
        "Library index not saved: index.toml could not be read (not a regular file)";
    EXPECT_NE(out.find(told + "\n"), std::string::npos) << out;
    ASSERT_TRUE(app.game.session && app.game.session->notice);
    EXPECT_NE(app.game.session->notice->first.find(told), std::string::npos)
        << app.game.session->notice->first;
    // The unreadable index is left as it is, still a pipe.
    EXPECT_TRUE(fs::is_fifo(dir / "data" / "index.toml"));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    close_session(app);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
}

} // namespace
} // namespace orv::test
