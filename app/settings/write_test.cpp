/*
 * Tests for writing settings. They compare the default file against exact text. They check that
 * unknown keys and tables survive repeated load-and-save while known keys are rebuilt from the
 * record, and that every field reads back as written. They also check that overrides the player
 * left alone are not saved, and that failures warn on stderr without touching an existing file.
 */
#include "app/settings/settings.h"

#include "app/library/paths.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// Expected output for the defaults: the header, the top-level keys in alphabetical order, then
// each table after a blank line, with nested tables after their parent.
const char* DEFAULT_FILE =
    "# Orvintale settings. Edited by the Settings screen; unknown keys are kept.\n"
    "audio = \"on\"\n"
    "autosave_frames = 60\n"
    "expansion_pak = true\n"
    "ff_limit = \"x2\"\n"
    "frame_queue = true\n"
    "gamepad_ports = []\n"
    "library_folders = []\n"
    "library_tab = \"all\"\n"
    "pacing = \"audio_clocked\"\n"
    "pak = \"rumble\"\n"
    "picture = \"largest\"\n"
    "resume = \"ask\"\n"
    "screen = \"integer\"\n"
    "tv_picture = true\n"
    "volume = 10\n"
    "\n[gamepad]\n"
    "A = \"South\"\nB = \"West\"\nC_DOWN = \"RT\"\nC_LEFT = \"Select\"\nC_RIGHT = \"East\"\n"
    "C_UP = \"North\"\nDOWN = \"D\xE2\x86\x93\"\nL = \"LB\"\nLEFT = \"D\xE2\x86\x90\"\n"
    "R = \"RB\"\nRIGHT = \"D\xE2\x86\x92\"\nSTART = \"Start\"\nUP = \"D\xE2\x86\x91\"\n"
    "Z = \"LT\"\n"
    "\n[hotkeys]\n"
    "fast_forward = \"Tab\"\n"
    "\n[hotkeys.keys]\n"
    "dump_io = \"F10\"\nframe_step = \"N\"\nfull_screen = \"F11\"\nload_state = \"F7\"\n"
    "pause = \"Pause\"\nreset = \"F4\"\nsave_now = \"F6\"\nsave_state = \"F5\"\n"
    "save_states = \"F2\"\nscreenshot = \"F12\"\n"
    "\n[keymap]\n"
    "A = \"X\"\nB = \"Z\"\nC_DOWN = \"K\"\nC_LEFT = \"J\"\nC_RIGHT = \"L\"\nC_UP = \"I\"\n"
    "DOWN = \"\xE2\x86\x93\"\nL = \"Q\"\nLEFT = \"\xE2\x86\x90\"\nR = \"W\"\n"
    "RIGHT = \"\xE2\x86\x92\"\nSTART = \"Enter\"\nUP = \"\xE2\x86\x91\"\nZ = \"A\"\n";

TEST(SettingsWrite, GoldenDefaultFile) {
    auto text = encode_settings(Settings::defaults());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, DEFAULT_FILE);
}

TEST(SettingsWrite, UnknownKeysSurviveTwoSaves) {
    TempFolder tmp;
    auto path = tmp / "cfg" / "orvintale" / "settings.toml";
    // The folders are made first only so the file can be seeded; write_settings would create them
    // itself.
    std::filesystem::create_directories(path.parent_path());
    // The seed mixes keys the reader doesn't know (B_key, _under, zeta, and theme with a nested
    // table holding a date) with known keys of the wrong shape (volume as a string, a one-element
    // window). It also adds an unknown action under hotkeys.keys.
    write_bytes(path, "# my comment\nB_key = 1\n_under = \"x\"\nzeta = [1, 2]\nvolume = \"loud\"\n"
                      "audio_device = \"USB\"\nwindow = [1]\n"
                      "[theme]\ncolour = \"red\"\n[theme.deep]\nx = 1979-05-27\n"
                      "[hotkeys.keys]\nnot_an_action = \"F9\"\n");
    // Two rounds check that a second save, which reads the first save's output, keeps the same
    // unknown keys.
    for (int round = 0; round < 2; ++round) {
        Settings s = Settings::load(path).settings;
        // The badly typed volume falls back to the default of 10.
        EXPECT_EQ(s.volume, 10);
        // The seed's audio_device is dropped here, so the saved file must not name one.
        s.audio_device.reset(); // the player went back to the default device
        ASSERT_TRUE(write_settings(s, path).ok());
    }
    std::string text = read_bytes(path);
    // rfind at position 0 is a starts-with test. It checks the header, then the unknown keys that
    // sort before audio: uppercase B_key first, then _under.
    EXPECT_EQ(text.rfind("# Orvintale settings. Edited by the Settings screen; unknown keys are "
                         "kept.\nB_key = 1\n_under = \"x\"\naudio = \"on\"\n",
                         0),
              0u)
        << text;
    // The file's own comment is lost; only the fixed header is written.
    EXPECT_EQ(text.find("# my comment"), std::string::npos);
    EXPECT_NE(text.find("\nvolume = 10\n"), std::string::npos);
    EXPECT_NE(text.find("\nzeta = [1, 2]\n"), std::string::npos);
    EXPECT_NE(text.find("\n[theme]\ncolour = \"red\"\n\n[theme.deep]\nx = 1979-05-27\n"),
              std::string::npos);
    // audio_device was reset, window had the wrong shape and the whole hotkeys table is rebuilt
    // from the record, so none of these three survive.
    EXPECT_EQ(text.find("audio_device"), std::string::npos);
    EXPECT_EQ(text.find("window"), std::string::npos);
    EXPECT_EQ(text.find("not_an_action"), std::string::npos);
    // And it reads back to the same record.
    Settings back = Settings::load(path).settings;
    // Encoding the reloaded record gives the same bytes, so a load and save of a saved file
    // changes nothing.
    EXPECT_EQ(*encode_settings(back), text);
}

TEST(SettingsWrite, WritesEveryFieldItReads) {
    Settings s = Settings::defaults();
    s.picture = PictureSize::scaled(3);
    s.screen = ScreenFit::Fill;
    s.volume = 4;
    // One folder mixes a drive-like part and backslashes, and one is built from raw bytes with
    // path_text; that one is checked byte for byte after loading.
    s.library_folders = {"/games", "/mnt/c:\\roms", path_text("/g/\xE9t\xE9")};
    // Quotes inside the device name test string escaping.
    s.audio_device = "Speakers \"front\"";
    // INT64_MAX, the largest autosave value that still encodes.
    s.autosave_frames = 9223372036854775807ull;
    // An empty port string must also survive the round trip.
    s.gamepad_ports = {"0300aabb", ""};
    s.window = {{1920, 1080}};
    s.resume = ResumeMode::Off;
    s.keymap["A"] = "Space";
    TempFolder tmp;
    ASSERT_TRUE(write_settings(s, tmp / "settings.toml").ok());
    Settings back = Settings::load(tmp / "settings.toml").settings;
    // s has no extra keys, so extra is cleared before comparing.
    back.extra.clear();
    EXPECT_EQ(back, s);
    EXPECT_EQ(text_path(back.library_folders[2]).native(), "/g/\xE9t\xE9");
}

TEST(SettingsWrite, OverridesTheUserLeftAloneAreNotSaved) {
    // Each case builds the baseline pair the way a run does: values from the file, then the
    // overrides, then the player's changes. It then checks what lands on disk.
    struct Case {
        const char* name;
        std::function<void(Settings&)> file;     // the values read from the file
        std::function<void(Settings&)> override; // the command line of this run
        std::function<void(Settings&)> user;     // what the player changed
        std::function<bool(const Settings&)> saved;
    };
    auto largest = [](Settings& s) { s.picture = PictureSize::largest(); };
    auto scale3 = [](Settings& s) { s.picture = PictureSize::scaled(3); };
    auto nothing = [](Settings&) {};
    const Case cases[] = {
        {"scale left alone", largest, scale3, nothing,
         [](const Settings& s) { return s.picture.is_largest(); }},
        {"scale changed", largest, scale3, [](Settings& s) { s.picture = PictureSize::scaled(2); },
         [](const Settings& s) { return s.picture == PictureSize::scaled(2); }},
        {"mute left alone", nothing, [](Settings& s) { s.audio = AudioMode::Muted; }, nothing,
         [](const Settings& s) { return s.audio == AudioMode::On; }},
        {"mute then off", nothing, [](Settings& s) { s.audio = AudioMode::Muted; },
         [](Settings& s) { s.audio = AudioMode::Off; },
         [](const Settings& s) { return s.audio == AudioMode::Off; }},
        {"mute chosen again", nothing, [](Settings& s) { s.audio = AudioMode::Muted; },
         [](Settings& s) { s.audio = AudioMode::Muted; },
         [](const Settings& s) { return s.audio == AudioMode::On; }},
        {"library left alone", [](Settings& s) { s.library_folders = {"/a"}; },
         [](Settings& s) { s.library_folders.push_back("/b"); }, nothing,
         [](const Settings& s) { return s.library_folders == std::vector<std::string>{"/a"}; }},
        {"library same paths written differently", [](Settings& s) { s.library_folders = {"/a"}; },
         [](Settings& s) { s.library_folders.push_back("/b"); },
         [](Settings& s) {
             // The same paths as after the overrides, written with a trailing and a doubled slash:
             // they count as unchanged, so the file's list is kept.
             s.library_folders = {"/a/", "//b"};
         },
         [](const Settings& s) { return s.library_folders == std::vector<std::string>{"/a"}; }},
        {"library changed", [](Settings& s) { s.library_folders = {"/a"}; },
         [](Settings& s) { s.library_folders.push_back("/b"); },
         [](Settings& s) { s.library_folders.push_back("/c"); },
         [](const Settings& s) {
             return s.library_folders == std::vector<std::string>{"/a", "/b", "/c"};
         }},
        {"other fields are live", nothing, scale3, [](Settings& s) { s.volume = 2; },
         [](const Settings& s) { return s.volume == 2 && s.picture.is_largest(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings live = Settings::defaults();
        c.file(live);
        auto pair = std::make_unique<SettingsBaseline>();
        pair->before = live;
        c.override(live);
        pair->after = live;
        live.baseline = DeepPtr(std::move(pair));
        c.user(live);
        TempFolder tmp;
        ASSERT_TRUE(write_settings(live, tmp / "settings.toml").ok());
        Settings saved = Settings::load(tmp / "settings.toml").settings;
        EXPECT_TRUE(c.saved(saved));
        // Encoding works on a clone, so saving leaves the baseline on the live record.
        EXPECT_TRUE(live.baseline); // the live record is unchanged
    }
}

TEST(SettingsWrite, FailuresWarnAndLeaveTheFile) {
    TempFolder tmp;
    // A regular file where a folder is needed makes folder creation fail, and the warning names
    // that path.
    write_bytes(tmp / "file", "x");
    testing::internal::CaptureStderr();
    save_settings(Settings::defaults(), tmp / "file" / "settings.toml");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: settings not saved: creating " +
                                                          (tmp / "file").string() +
                                                          ": Not a directory\n");

    Settings big = Settings::defaults();
    // UINT64_MAX can't be encoded, so the save fails before writing and the existing file keeps
    // its bytes.
    big.autosave_frames = UINT64_MAX;
    write_bytes(tmp / "settings.toml", "volume = 3\n");
    testing::internal::CaptureStderr();
    save_settings(big, tmp / "settings.toml");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("warning: settings not saved: encoding settings: ", 0), 0u) << err;
    EXPECT_EQ(read_bytes(tmp / "settings.toml"), "volume = 3\n");

    testing::internal::CaptureStderr();
    // With no path, save_settings is a silent no-op.
    save_settings(Settings::defaults(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace orv
