/*
 * Tests Settings::load through real files in a temporary folder: a table of one-file cases, each
 * with a predicate over the record, the extra table, the nesting limit and how it survives a save,
 * damaged files copied aside, and missing, empty and folder paths.
 */
#include "app/settings/settings.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

Settings load_text(const std::string& text) {
    TempFolder tmp;
    write_bytes(tmp / "settings.toml", text);
    return Settings::load(tmp / "settings.toml").settings;
}

// Each case checks only the fields its text names, except the library_tab case, which compares the
// whole record.
TEST(SettingsRead, KeyTable) {
    using Check = std::function<bool(const Settings&)>;
    const Settings d = Settings::defaults();
    struct Case {
        const char* text;
        Check check;
    };
    auto picture = [](PictureSize p) { return [p](const Settings& s) { return s.picture == p; }; };
    // A PictureSize with no scale is the largest, which is also the default.
    auto default_picture = picture(PictureSize::largest());
    // The keymap expected when A = Q is taken and the unknown NOPE entry is dropped.
    std::map<std::string, std::string> keymap_q = d.keymap;
    keymap_q["A"] = "Q";
    const Case cases[] = {
        {"picture = 4", picture(PictureSize::scaled(4))},
        {"picture = 2\nscreen = \"fill\"", picture(PictureSize::scaled(2))},
        {"picture = \"LARGEST\"\nvolume = 1", default_picture},
        {"picture = \"Largest\"", default_picture},
        {"picture = 0\nvolume = 1",
         [](const Settings& s) { return s.picture.is_largest() && s.volume == 1; }},
        {"picture = 11", default_picture},
        {"picture = -3", default_picture},
        {"picture = 4.0", default_picture},
        {"picture = \"4\"", default_picture},
        {"picture = \" largest\"", default_picture},
        {"picture = true", default_picture},
        {"volume = 7", [](const Settings& s) { return s.volume == 7; }},
        {"volume = 11", [](const Settings& s) { return s.volume == 10; }},
        {"volume = 300", [](const Settings& s) { return s.volume == 10; }},
        {"volume = -1", [](const Settings& s) { return s.volume == 10; }},
        {"volume = \"5\"", [](const Settings& s) { return s.volume == 10; }},
        {"autosave_frames = 0", [](const Settings& s) { return s.autosave_frames == 1; }},
        {"autosave_frames = -5", [](const Settings& s) { return s.autosave_frames == 60; }},
        {"autosave_frames = 9223372036854775807",
         [](const Settings& s) { return s.autosave_frames == 9223372036854775807ull; }},
        {"screen = \"Fill\"", [](const Settings& s) { return s.screen == ScreenFit::Integer; }},
        {"screen = \"fill\"", [](const Settings& s) { return s.screen == ScreenFit::Fill; }},
        {"ff_limit = \"x4\"\naudio = \"muted\"\npacing = \"wall_clock\"\npak = \"none\"\n"
         "resume = \"always\"",
         [](const Settings& s) {
             // Every enum name must match its EnumNames text byte for byte; "Fill" in an earlier
             // case is not "fill" and leaves Integer.
             return s.ff_limit == FastForwardLimit::X4 && s.audio == AudioMode::Muted &&
                    s.pacing == Pacing::WallClock && s.pak == PakSetting::None &&
                    s.resume == ResumeMode::Always;
         }},
        {"window = [1280, 800]",
         [](const Settings& s) {
             // The window size is kept as read, with no bound below 32 bits.
             return s.window == std::pair<uint32_t, uint32_t>{1280, 800};
         }},
        {"window = [0, 0]",
         [](const Settings& s) {
             // No minimum applies when reading.
             return s.window == std::pair<uint32_t, uint32_t>{0, 0};
         }},
        {"window = [4294967295, 1]",
         [](const Settings& s) {
             // UINT32_MAX is the top of the accepted range; one more, in a later case, refuses the
             // whole pair.
             return s.window == std::pair<uint32_t, uint32_t>{UINT32_MAX, 1};
         }},
        {"window = [1280]", [](const Settings& s) { return !s.window; }},
        {"window = [1280, 800, 1]", [](const Settings& s) { return !s.window; }},
        {"window = [\"1280\", 800]", [](const Settings& s) { return !s.window; }},
        {"window = [4294967296, 800]", [](const Settings& s) { return !s.window; }},
        {"window = { w = 1280, h = 800 }", [](const Settings& s) { return !s.window; }},
        {"library_folders = [\"/a\", 5]",
         [](const Settings& s) { return s.library_folders.empty(); }},
        {"library_folders = [\"/a\", \"/a\", \"\"]",
         [](const Settings& s) {
             // Duplicates and an empty text stay; reading does not compare folders.
             return s.library_folders == std::vector<std::string>{"/a", "/a", ""};
         }},
        {"audio_device = \"\"", [](const Settings& s) { return s.audio_device == ""; }},
        {"audio_device = 5", [](const Settings& s) { return !s.audio_device; }},
        {"gamepad_ports = [\"00ff\", \"not hex\"]",
         [](const Settings& s) {
             // Port texts are not checked when read.
             return s.gamepad_ports == std::vector<std::string>{"00ff", "not hex"};
         }},
        {"[keymap]\nA = \"Q\"\nB = 5", [d](const Settings& s) { return s.keymap == d.keymap; }},
        {"[keymap]\nA = \"Q\"\nNOPE = \"W\"",
         [keymap_q](const Settings& s) { return s.keymap == keymap_q; }},
        {"[keymap]\nA = \"?\"\nB = \"no such key\"",
         [d](const Settings& s) { return s.keymap == d.keymap; }},
        {"[gamepad]\nA = \"East\"\nB = \"?\"",
         [](const Settings& s) {
             // B's "?" is refused and B keeps its default, "West", while A takes "East".
             return s.gamepad.at("A") == "East" && s.gamepad.at("B") == "West";
         }},
        {"[hotkeys.keys]\nreset = \"F9\"",
         [](const Settings& s) {
             // pause is back although the file's keys table named only reset, because normalise
             // restores each action the map lacks.
             return s.hotkeys.fast_forward == "Tab" && s.hotkeys.keys.at("reset") == "F9" &&
                    s.hotkeys.keys.at("pause") == "Pause";
         }},
        {"[hotkeys]\nfast_forward = 3\n[hotkeys.keys]\nreset = \"F9\"",
         [d](const Settings& s) { return s.hotkeys == d.hotkeys; }},
        {"[hotkeys]\nfast_forward = \"Space\"\nother = 1\n[hotkeys.keys]\nnot_an_action = \"F9\"",
         [](const Settings& s) {
             // Unknown keys in the hotkeys table are ignored and the unknown action is dropped,
             // leaving the ten known actions.
             return s.hotkeys.fast_forward == "Space" && s.hotkeys.keys.size() == 10 &&
                    !s.hotkeys.keys.count("not_an_action");
         }},
        {"expansion_pak = \"false\"", [](const Settings& s) { return s.expansion_pak; }},
        {"expansion_pak = false\nframe_queue = false\ntv_picture = false",
         [](const Settings& s) { return !s.expansion_pak && !s.frame_queue && !s.tv_picture; }},
        {"frame_queue = 0", [](const Settings& s) { return s.frame_queue; }},
        {"library_tab = \"none\"",
         [d](const Settings& s) {
             Settings t = s;
             // extra holds the file's table and so differs from the defaults; it is cleared before
             // comparing.
             t.extra.clear();
             // The unknown tab name changed nothing else.
             return t == d;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s = load_text(std::string(c.text) + "\n");
        EXPECT_TRUE(c.check(s));
        // extra is the whole parsed table, so it is filled even when every value was refused.
        EXPECT_FALSE(s.extra.empty());
    }
}

TEST(SettingsRead, ExtraHoldsTheWholeTable) {
    // The bad volume is refused, leaving 10, but its text still stays in extra beside the other
    // two top-level keys.
    Settings s = load_text("theme = { colour = \"red\" }\nvolume = \"loud\"\npicture = 3\n");
    EXPECT_EQ(s.volume, 10);
    EXPECT_EQ(s.extra.size(), 3u);
    EXPECT_EQ(*toml::get_string(s.extra.at("volume")), "loud");
    EXPECT_EQ(toml::get_int(s.extra.at("picture"), 0, 10), 3);
    EXPECT_NE(s.extra.at("theme").get<toml::Table>(), nullptr);
}

// A file at the nesting limit through keys with '+' keeps its values through a save; one level
// more is damaged and kept aside.
TEST(SettingsRead, KeysWithAPlusNestToTheLimit) {
    std::string dots;
    // notes, c+ and the 97 a tables make 99 levels; k adds the hundredth.
    for (int i = 0; i < 97; ++i) dots += ".a";
    TempFolder tmp;
    const std::filesystem::path file = tmp / "settings.toml";
    write_bytes(file, "volume = 3\n[notes.c+" + dots + "]\nk = 1\n"); // k is 100 deep
    LoadedSettings got = Settings::load(file);
    EXPECT_EQ(got.settings.volume, 3);
    // Nothing was kept aside, so the file parsed.
    EXPECT_FALSE(got.kept_as);
    const toml::Table* t = got.settings.extra.at("notes").get<toml::Table>();
    ASSERT_NE(t, nullptr);
    t = t->at("c+").get<toml::Table>();
    // Walks down the 97 a tables; the t && guard stops the walk if one is not a table.
    for (int i = 0; t && i < 97; ++i) t = t->at("a").get<toml::Table>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(toml::get_int(t->at("k"), 0, 9), 1);

    // Saving and loading again checks that the written text is still within the limit and gives
    // the same notes table.
    ASSERT_TRUE(write_settings(got.settings, file).ok());
    LoadedSettings again = Settings::load(file);
    EXPECT_FALSE(again.kept_as);
    EXPECT_EQ(again.settings.volume, 3);
    EXPECT_EQ(again.settings.extra.at("notes"), got.settings.extra.at("notes"));

    write_bytes(file, "volume = 3\n[notes.c+" + dots + ".a.a]\n"); // 101 deep
    LoadedSettings deeper = Settings::load(file);
    // The parse fails, so the defaults stand and the file is copied to settings.toml.bad, since no
    // older copy is there.
    EXPECT_EQ(deeper.settings, Settings::defaults());
    EXPECT_EQ(deeper.kept_as, tmp / "settings.toml.bad");
}

TEST(SettingsRead, BadFilesAreCopiedAsideByteForByte) {
    // A duplicate key, an unclosed array and a byte that is not valid UTF-8 each make from_text
    // fail.
    const std::string bad[] = {
        "volume = 5\nvolume = 6\n", // a key twice
        "picture = [\n",            // no TOML
        "volume = 5\n# caf\xE9\n",  // not UTF-8
    };
    for (const std::string& bytes : bad) {
        TempFolder tmp;
        write_bytes(tmp / "settings.toml", bytes);
        // An older copy already holds the .bad name, so the new copy must take the next one.
        write_bytes(tmp / "settings.toml.bad", "an older copy");
        LoadedSettings got = Settings::load(tmp / "settings.toml");
        EXPECT_EQ(got.settings, Settings::defaults());
        EXPECT_TRUE(got.may_write);
        // The older copy stays; this one goes beside it, once however often it is read.
        EXPECT_EQ(got.kept_as, tmp / "settings.toml.2.bad");
        EXPECT_EQ(read_bytes(tmp / "settings.toml.bad"), "an older copy");
        EXPECT_EQ(read_bytes(tmp / "settings.toml.2.bad"), bytes);
        // The damaged file itself stays byte for byte.
        EXPECT_EQ(read_bytes(tmp / "settings.toml"), bytes);
        EXPECT_EQ(Settings::load(tmp / "settings.toml").kept_as, tmp / "settings.toml.2.bad");
        EXPECT_FALSE(std::filesystem::exists(tmp / "settings.toml.3.bad"));
    }
}

TEST(SettingsRead, MissingEmptyAndUnreadableFiles) {
    TempFolder tmp;
    LoadedSettings missing = Settings::load(tmp / "settings.toml");
    EXPECT_EQ(missing.settings, Settings::defaults());
    EXPECT_TRUE(missing.may_write);

    // An empty file parses as an empty table, so it gives the defaults without a copy.
    write_bytes(tmp / "settings.toml", "");
    LoadedSettings empty = Settings::load(tmp / "settings.toml");
    EXPECT_EQ(empty.settings, Settings::defaults());
    EXPECT_TRUE(empty.may_write);
    EXPECT_FALSE(std::filesystem::exists(tmp / "settings.toml.bad"));

    // A folder at the path cannot be read as a file: the defaults stand, writing is barred and
    // nothing is copied.
    std::filesystem::create_directory(tmp / "folder.toml");
    LoadedSettings folder = Settings::load(tmp / "folder.toml");
    EXPECT_EQ(folder.settings, Settings::defaults());
    EXPECT_FALSE(folder.may_write);
    EXPECT_FALSE(std::filesystem::exists(tmp / "folder.toml.bad"));
}

} // namespace
} // namespace orv
