#include "frontend/desktop/startup.h"

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace orv {
namespace {

TEST(WindowSize, Rules) {
    struct Case {
        std::optional<uint32_t> scale;
        std::optional<PixelSize> remembered, usable;
        PixelSize size;
    };
    const PixelSize screen{1920, 1050};
    const Case cases[] = {
        {1, std::nullopt, screen, {640, 340}},
        {2, std::nullopt, screen, {640, 580}},
        {3, PixelSize{1000, 700}, screen, {960, 820}}, // --scale wins over the settings
        {10, std::nullopt, screen, {3200, 2500}},
        {std::nullopt, std::nullopt, screen, {1280, 800}},
        {std::nullopt, PixelSize{479, 600}, screen, {1280, 800}},
        {std::nullopt, PixelSize{800, 399}, screen, {1280, 800}},
        {std::nullopt, PixelSize{480, 400}, screen, {480, 400}},
        {std::nullopt, PixelSize{1000, 700}, screen, {1000, 700}},
        {std::nullopt, PixelSize{1000, 700}, std::nullopt, {1000, 700}},
        // A size from a bad file is cut down to the usable screen.
        {std::nullopt, PixelSize{4000000000u, 4000000000u}, screen, {1920, 1050}},
        {std::nullopt, PixelSize{3000, 900}, screen, {1920, 900}},
        {std::nullopt, PixelSize{3000, 900}, PixelSize{300, 200}, {480, 400}},
    };
    for (const Case& c : cases) {
        PixelSize s = window_size_at_start(c.scale, c.remembered, c.usable);
        EXPECT_EQ(s, c.size) << s.width << "x" << s.height;
    }
}

TEST(FastForward, LimitTable) {
    EXPECT_EQ(fast_forward_for(0), (FastForward{2, true}));
    EXPECT_EQ(fast_forward_for(1), (FastForward{4, true}));
    EXPECT_EQ(fast_forward_for(2), (FastForward{0, false}));
    EXPECT_EQ(fast_forward_label(fast_forward_for(0)), "2\u00d7");
    EXPECT_EQ(fast_forward_label(fast_forward_for(1)), "4\u00d7");
    EXPECT_EQ(fast_forward_label(fast_forward_for(2)), "max");
}

TEST(DesktopFolders, FromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    auto folders = [](Env env) {
        return desktop_folders(
            [env](const char* name) -> std::optional<std::string> {
                auto it = env.find(name);
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            42);
    };
    DesktopFolders f = folders({{"HOME", "/home/p"}});
    EXPECT_EQ(f.settings_path, "/home/p/.config/orvintale/settings.toml");
    EXPECT_EQ(f.library_data, "/home/p/.local/share/orvintale");
    EXPECT_EQ(f.saves, "/home/p/.local/share/orvintale/saves");
    EXPECT_TRUE(f.saves_kept);

    f = folders({{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"TMPDIR", "/t"}});
    EXPECT_EQ(f.settings_path, "/c/orvintale/settings.toml");
    EXPECT_EQ(f.saves, "/d/orvintale/saves");
    EXPECT_TRUE(f.saves_kept);

    // No config folder: nothing saved, no library data, saves in a temporary folder that no
    // later run reads.
    f = folders({{"XDG_DATA_HOME", "/d"}, {"TMPDIR", "/t"}});
    EXPECT_FALSE(f.settings_path);
    EXPECT_FALSE(f.library_data);
    EXPECT_EQ(f.icon_folder, "/d/orvintale");
    EXPECT_EQ(f.saves, "/t/orvintale-saves-42");
    EXPECT_FALSE(f.saves_kept);
    EXPECT_EQ(folders({}).saves, "/tmp/orvintale-saves-42");
    EXPECT_FALSE(folders({}).saves_kept);
}

// A killed run's temporaries: in the program's own folders any of them goes; in the cartridge's
// folder, the player's, only those of the save states and pictures written there.
TEST(StartupSweep, TheCartridgeFolderLosesOnlyStateTemporaries) {
    test::TempFolder tmp;
    const std::string dead = std::to_string(test::ended_pid());
    DesktopFolders f;
    f.settings_path = tmp / "config" / "settings.toml";
    f.library_data = f.icon_folder = tmp / "data";
    f.saves = tmp / "data" / "saves";
    const std::filesystem::path games = tmp / "games";
    for (const auto& folder : {f.settings_path->parent_path(), f.saves, games})
        std::filesystem::create_directories(folder);
    struct Case {
        std::filesystem::path path;
        bool stays;
    };
    const Case cases[] = {
        {games / ("my-notes.txt." + dead + "-0.tmp"), true},
        {games / ("photo." + dead + "-3.tmp"), true},
        {games / ("Game.s3.state." + dead + "-0.tmp"), false},
        {games / ("Game.s3.png." + dead + "-1.tmp"), false},
        {f.settings_path->parent_path() / ("settings.toml." + dead + "-0.tmp"), false},
        {f.saves / ("Game-NGAE.eep." + dead + "-2.tmp"), false},
    };
    for (const Case& c : cases) test::write_bytes(c.path, "partial");
    EXPECT_EQ(remove_stale_temporaries_at_start(f, games / "Game.z64"), 4u);
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(c.path), c.stays) << c.path;
}

TEST(LibraryFolders, SettingThenTheCartridgeFolderEachOnceAbsolute) {
    struct Case {
        std::vector<std::string> folders;
        std::optional<std::filesystem::path> rom;
        bool games;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {{}, std::nullopt, false, {}},
        {{}, std::nullopt, true, {"/w/Games"}},
        {{"/a"}, std::nullopt, true, {"/a"}},
        {{}, "game.z64", true, {"/w"}},
        {{"/roms/"}, "/roms/game.z64", false, {"/roms"}},
        {{"/roms"}, "/other/./game.z64", false, {"/roms", "/other"}},
        {{"/roms"}, "/roms//x.z64", false, {"/roms"}},
        {{"/b", "/a"}, "/c/d.z64", true, {"/b", "/a", "/c"}},
        // Typed relative, or twice: one folder, the one the cartridge's entry is in.
        {{"roms"}, "/w/roms/Game.z64", false, {"/w/roms"}},
        {{"."}, "/w/Game.z64", false, {"/w"}},
        {{"roms", "./roms/", "/w/roms"}, std::nullopt, false, {"/w/roms"}},
        {{"sub/../roms"}, std::nullopt, false, {"/w/roms"}}, // no "/w/sub" to follow
        {{""}, std::nullopt, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(library_folder_list(c.folders, c.rom, c.games, "/w"), c.list)
            << (c.folders.empty() ? "" : c.folders[0]);
    }
}

// A link to a listed folder is that folder: listed once, under the first name it came by, and
// the command line's game in it takes that name.
TEST(LibraryFolders, AFolderReachedByALinkIsListedOnce) {
    test::TempFolder dir;
    const std::filesystem::path w = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(w / "data" / "roms");
    std::filesystem::create_directories(w / "other");
    std::filesystem::create_directory_symlink(w / "data" / "roms", w / "link");
    const std::string link = (w / "link").string();
    const std::string real = (w / "data" / "roms").string();
    const std::filesystem::path real_game = w / "data" / "roms" / "Game.z64";

    std::vector<std::string> list = library_folder_list({"link"}, real_game, false, w);
    EXPECT_EQ(list, std::vector<std::string>{link});
    EXPECT_EQ(game_in_listed_folder(real_game, list), w / "link" / "Game.z64");

    list = library_folder_list({"data/roms", "link"}, w / "link" / "Game.z64", false, w);
    EXPECT_EQ(list, std::vector<std::string>{real});
    EXPECT_EQ(game_in_listed_folder(w / "link" / "Game.z64", list), real_game);

    // Another folder, and folders not on disk, keep their own names.
    list = library_folder_list({"link", "other", "gone", "gone2"}, std::nullopt, false, w);
    EXPECT_EQ(list, (std::vector<std::string>{link, (w / "other").string(), (w / "gone").string(),
                                              (w / "gone2").string()}));
    EXPECT_EQ(game_in_listed_folder(w / "elsewhere" / "Game.z64", list),
              w / "elsewhere" / "Game.z64");
}

TEST(CommandLineGame, OneAbsolutePathWhateverWasTyped) {
    struct Case {
        const char* typed;
        const char* path;
    };
    // None of these folders is on disk: ".." goes by name.
    const Case cases[] = {
        {"g/Game.z64", "/no-home/p/g/Game.z64"},
        {"Game.z64", "/no-home/p/Game.z64"},
        {"./g//./Game.z64", "/no-home/p/g/Game.z64"},
        {"../x/Game.z64", "/no-home/x/Game.z64"},
        {"./sub/../sub/Game.z64", "/no-home/p/sub/Game.z64"},
        {"/roms/Game.z64", "/roms/Game.z64"},
        {"//roms/./Game.z64", "/roms/Game.z64"},
        {"/../no-roms/Game.z64", "/no-roms/Game.z64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_line_game_path(c.typed, "/no-home/p").native(), c.path) << c.typed;
    }
    // The library watches the game's folder once, so the game's entry is the one its play time
    // is recorded on.
    EXPECT_EQ(library_folder_list({"/home/p/g"}, command_line_game_path("g/Game.z64", "/home/p"),
                                  false, "/home/p"),
              std::vector<std::string>{"/home/p/g"});
}

// ".." goes where the system takes it: back from the folder a link leads to, not from the link.
TEST(CommandLineGame, DotDotAfterALinkLeavesTheLinkedFolder) {
    test::TempFolder dir;
    const std::filesystem::path real = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(real / "deep" / "games");
    std::filesystem::create_directories(real / "work");
    std::filesystem::create_directory_symlink(real / "deep" / "games", real / "work" / "link");
    EXPECT_EQ(command_line_game_path("link/../Game.z64", real / "work"),
              real / "deep" / "Game.z64");
    EXPECT_EQ(command_line_game_path("../games/Game.z64", real / "work"),
              real / "games" / "Game.z64");
    // Links without ".." after them stay as typed.
    EXPECT_EQ(command_line_game_path("link/Game.z64", real / "work"),
              real / "work" / "link" / "Game.z64");
}

TEST(WindowLine, SizeAndFullScreen) {
    EXPECT_EQ(window_line({1280, 800}, false), "window: 1280x800\n");
    EXPECT_EQ(window_line({0, 0}, true), "window: 1x1 (fullscreen)\n");
}

} // namespace
} // namespace orv

namespace orv {
namespace {

// The command line overrides settings for one run only: the file keeps its own values unless
// the player changes them during the run.
class RunSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("orv-run-settings-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = dir / "settings.toml";
        std::ofstream(file) << "picture = \"largest\"\naudio = \"on\"\n"
                               "library_folders = [\"/roms\"]\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string text() {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir, file;
};

TEST_F(RunSettingsTest, OverridesStayOutOfTheFile) {
    Cli cli;
    cli.scale = 3;
    cli.no_audio = true;
    cli.mute = true;
    cli.library = {"/roms/", "/more"};
    RunSettings run = load_run_settings(cli, file);
    ASSERT_EQ(run.path, file);
    EXPECT_EQ(run.settings.picture, PictureSize::scaled(3));
    EXPECT_EQ(run.settings.audio, AudioMode::Off); // --no-audio wins over --mute
    EXPECT_EQ(run.settings.library_folders, (std::vector<std::string>{"/roms", "/more"}));

    run.settings.window = std::pair{1000u, 700u};
    save_settings(run.settings, run.path);
    const std::string saved = text();
    EXPECT_NE(saved.find("picture = \"largest\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("audio = \"on\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("library_folders = [\"/roms\"]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("window = [1000, 700]"), std::string::npos) << saved;

    // A setting the player changed during the run is saved.
    run.settings.picture = PictureSize::scaled(2);
    save_settings(run.settings, run.path);
    EXPECT_NE(text().find("picture = 2"), std::string::npos) << text();
}

TEST_F(RunSettingsTest, MuteAloneAndNoConfigFolder) {
    Cli cli;
    cli.mute = true;
    EXPECT_EQ(load_run_settings(cli, file).settings.audio, AudioMode::Muted);
    RunSettings none = load_run_settings(cli, std::nullopt);
    EXPECT_FALSE(none.path);
    EXPECT_EQ(none.settings.library_folders, std::vector<std::string>{});
}

} // namespace
} // namespace orv
