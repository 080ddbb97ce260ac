/*
 * Unit tests for the settings record. They check the defaults' sizes and sample entries, and that
 * clone copies the baseline pair deeply. They check that enum names must match exactly, with a
 * fixed error text, that picture sizes compare by value, and that apply_overrides applies
 * command-line values while keeping a before/after baseline pair.
 */
#include "app/settings/settings.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Settings, Defaults) {
    Settings s = Settings::defaults();
    EXPECT_EQ(s.keymap.size(), 14u);
    EXPECT_EQ(s.keymap.at("A"), "X");
    EXPECT_EQ(s.keymap.at("UP"), "\xE2\x86\x91");
    EXPECT_EQ(s.keymap.at("START"), "Enter");
    EXPECT_EQ(s.gamepad.size(), 14u);
    EXPECT_EQ(s.gamepad.at("Z"), "LT");
    EXPECT_EQ(s.gamepad.at("C_RIGHT"), "East");
    EXPECT_EQ(s.hotkeys.keys.size(), 10u);
    EXPECT_EQ(s.hotkeys.fast_forward, "Tab");
    EXPECT_TRUE(s.picture.is_largest());
    EXPECT_EQ(s.volume, 10);
    EXPECT_EQ(s.autosave_frames, 60u);
    EXPECT_FALSE(s.audio_device);
    EXPECT_FALSE(s.window);
    EXPECT_TRUE(s.extra.empty());
    EXPECT_FALSE(s.baseline);
}

TEST(Settings, CloneCopiesTheBaselineDeeply) {
    Settings s = Settings::defaults();
    // The defaults have no baseline, so one is attached here to give clone something to copy.
    s.baseline = DeepPtr(std::make_unique<SettingsBaseline>());
    s.baseline->after.volume = 3;
    Settings copy = s.clone();
    ASSERT_TRUE(copy.baseline);
    EXPECT_EQ(copy, s);
    // With a shared pointer instead of a deep copy, the original would read 5 below.
    copy.baseline->after.volume = 5;
    EXPECT_EQ(s.baseline->after.volume, 3);
    // Equality looks through the baseline, so records that differ only in their baselines compare
    // unequal.
    EXPECT_NE(copy, s);
}

TEST(Settings, EnumerationNamesAreExact) {
    EXPECT_EQ(enum_from_name<ScreenFit>("fill").value(), ScreenFit::Fill);
    EXPECT_EQ(enum_from_name<Pacing>("wall_clock").value(), Pacing::WallClock);
    EXPECT_EQ(enum_from_name<FastForwardLimit>("unlimited").value(), FastForwardLimit::Unlimited);
    // Matching is exact: a capitalised name, a name that is not in the list or a trailing space is
    // refused, and so is an empty string.
    EXPECT_FALSE(enum_from_name<ScreenFit>("Integer").ok());
    EXPECT_FALSE(enum_from_name<FastForwardLimit>("X2").ok());
    EXPECT_FALSE(enum_from_name<FastForwardLimit>("Unlimited").ok());
    EXPECT_FALSE(enum_from_name<AudioMode>("off ").ok());
    EXPECT_FALSE(enum_from_name<ResumeMode>("").ok());
    // The error text quotes the rejected name and lists every accepted one.
    EXPECT_EQ(enum_from_name<PakSetting>("nothing").error().to_string(),
              "unknown variant `nothing`, expected one of `rumble`, `controller`, `none`");
    EXPECT_EQ(enum_name(AudioMode::Muted), "muted");
}

TEST(Settings, PictureSizes) {
    EXPECT_NE(PictureSize::scaled(10), PictureSize::largest());
    EXPECT_NE(PictureSize::scaled(2), PictureSize::scaled(3));
    EXPECT_EQ(PictureSize::scaled(2), PictureSize::scaled(2));
}

TEST(Settings, OverridesStoreTheBaselinePair) {
    Settings live = Settings::defaults();
    live.library_folders = {"/a"};
    live.audio = AudioMode::On;
    // Scale 0 comes out as scaled(1), mute turns On into Muted, and "/a/" is taken as the "/a"
    // already listed, so only "/b" is added.
    apply_overrides(live, {.scale = 0, .no_audio = false, .mute = true, .library = {"/a/", "/b"}});
    EXPECT_EQ(live.picture, PictureSize::scaled(1));
    EXPECT_EQ(live.audio, AudioMode::Muted);
    EXPECT_EQ(live.library_folders, (std::vector<std::string>{"/a", "/b"}));
    ASSERT_TRUE(live.baseline);
    EXPECT_TRUE(live.baseline->before.picture.is_largest());
    EXPECT_EQ(live.baseline->before.library_folders, std::vector<std::string>{"/a"});
    // Neither half of the pair carries a baseline of its own, so pairs never nest.
    EXPECT_FALSE(live.baseline->before.baseline);
    EXPECT_FALSE(live.baseline->after.baseline);
    Settings after = live;
    after.baseline.reset();
    EXPECT_EQ(live.baseline->after, after);

    // A second application keeps the first pair's "before"; --no-audio wins over --mute.
    apply_overrides(live, {.scale = 40, .no_audio = true, .mute = true, .library = {}});
    EXPECT_EQ(live.picture, PictureSize::scaled(10));
    EXPECT_EQ(live.audio, AudioMode::Off);
    // The first pair's "before" is kept, so it still holds the file's value.
    EXPECT_TRUE(live.baseline->before.picture.is_largest());
    EXPECT_EQ(live.baseline->after.audio, AudioMode::Off);
}

} // namespace
} // namespace orv
