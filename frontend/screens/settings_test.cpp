/*
 * Tests for the settings screen: the free functions that list each page's rows and read, write or
 * step a row's choice, and the SettingsScreen's input, capture, folder typing, layout and drawing.
 * The Fixture owns every piece of state the screen edits and one screen, and it turns key presses,
 * menu actions and clicks into InputSnapshots for update, so state carries over between calls
 * within one test. Clicks, hovers and find() read screen.hits and the card and tab rectangles. A
 * draw records these, so layout tests draw before they click, and a page turn clears them.
 */
#include "frontend/screens/settings.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::make_canvas;

// The reference images live in testdata beside this source file and are found through __FILE__,
// not through the working directory.
const std::filesystem::path GOLDENS = std::filesystem::path(__FILE__).parent_path() / "testdata";

// Rows and the free functions use a plain uint16_t for the row kind; this cast lets tests compare
// and pass RowKind values directly.
constexpr uint16_t kind(RowKind k) {
    return uint16_t(k);
}

// A fresh default state for one test: two named audio devices, a saves folder, and a screen on
// page 0 with nothing selected beyond row 0.
struct Fixture {
    Settings settings = Settings::defaults();
    KeyBindings keys = default_key_bindings(N64_BUTTON_BITS);
    PadBindings pads = default_pad_bindings(N64_BUTTON_BITS);
    Hotkeys hotkeys = HotkeyBindings::defaults().resolve();
    std::vector<std::string> devices = {"Built-in Audio Analog Stereo", "USB Headset"};
    std::optional<std::filesystem::path> saves =
        std::filesystem::path("/home/player/.local/share/orvintale/saves");
    SettingsScreen screen;
    // Starting an hour past the zero Instant keeps times such as now - 250ms in the expiry test
    // after that zero point.
    Instant now = Instant{} + 1h;

    // update gets the editable bundle; the drawn view also carries the saves folder, which edit()
    // leaves out.
    SettingsEdit edit() { return {settings, keys, pads, hotkeys, devices}; }
    SettingsView view() const { return {settings, keys, pads, hotkeys, devices, saves}; }
    void draw(Canvas& c) { screen.draw(c, view(), now); }
    SettingsOutcome update(const InputSnapshot& in) { return screen.update(in, edit(), now); }
    // The keys go into both pressed and repeated, and the mouse stays at screen.last_mouse, so the
    // snapshot shows no pointer movement that could move the selection by hover.
    SettingsOutcome press(std::vector<KeyCode> keys_pressed) {
        InputSnapshot in;
        in.keys_pressed = in.keys_repeated = std::move(keys_pressed);
        in.mouse[0] = screen.last_mouse[0];
        in.mouse[1] = screen.last_mouse[1];
        return update(in);
    }
    SettingsOutcome menu(std::vector<MenuAction> actions) {
        InputSnapshot in;
        in.menu_actions = std::move(actions);
        in.mouse[0] = screen.last_mouse[0];
        in.mouse[1] = screen.last_mouse[1];
        return update(in);
    }
    // Coordinates are canvas pixels, matching the hit rectangles of the last draw.
    SettingsOutcome click(float x, float y) {
        InputSnapshot in;
        in.mouse[0] = x;
        in.mouse[1] = y;
        in.mouse_clicked = true;
        return update(in);
    }
    // The first region of this kind for this row in the last draw.
    const SettingsHit* find(SettingsHitKind k, const SettingsRow& row, uint64_t choice = 0) const {
        // Returns the first match in draw order, or null when nothing matches, including before
        // any draw has filled the list.
        for (const SettingsHit& h : screen.hits)
            if (h.kind == k && h.row.same(row) && h.choice == choice) return &h;
        return nullptr;
    }
    // Returns rows.size(), one past the end, when the row is not on the current page.
    size_t row_index(const SettingsRow& row) const {
        const auto rows = settings_page_rows(screen.page, settings);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].same(row)) return i;
        return rows.size();
    }
};

// A keyboard binding row for one controller button bit.
SettingsRow key_row(uint16_t bit) {
    return SettingsRow::binding(BindingSource::Keyboard, bit);
}
// Emulator rows carry the action in the third field and button 0, which same() ignores for them.
SettingsRow emulator_row(HotkeyAction a) {
    return SettingsRow::binding(BindingSource::EmulatorKey, 0, uint8_t(a));
}

// ---- rows and choices ----

TEST(SettingsRows, PagesListTheirRowsInOrder) {
    // Page 0 with defaults has 43 rows: 28 binding rows in keyboard and gamepad pairs per button
    // (L at 0 and 1, C-Up's keyboard row at 6, Right's gamepad row at 27), the fast-forward key at
    // 28, nine emulator actions at 29 to 37, then five choice rows at 38 to 42.
    Settings s = Settings::defaults();
    const auto p0 = settings_page_rows(0, s);
    ASSERT_EQ(p0.size(), 43u);
    EXPECT_TRUE(p0[0].same(key_row(n64::L)));
    EXPECT_TRUE(p0[1].same(SettingsRow::binding(BindingSource::Gamepad, n64::L)));
    EXPECT_EQ(p0[6].button, n64::C_UP);
    EXPECT_EQ(p0[27].button, n64::RIGHT);
    EXPECT_EQ(p0[28].source, uint8_t(BindingSource::FastForwardKey));
    EXPECT_EQ(p0[29].action, uint8_t(HotkeyAction::Pause));
    EXPECT_EQ(p0[37].action, uint8_t(HotkeyAction::FullScreen));
    const std::vector<uint16_t> tail = {
        kind(RowKind::ControllerPakRow), kind(RowKind::ExpansionPakRow),
        kind(RowKind::PictureSizeRow), kind(RowKind::ScreenRow), kind(RowKind::VolumeRow)};
    for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(p0[38 + i].kind, tail[i]);

    // With two folders, page 1 has 8 rows: folders 0 and 1, Add folder at 2, and Frame queue last
    // at 7. Page 2 has 3 rows. Page number 7 still returns a list whose second row is Open folder.
    s.library_folders = {"/a", "/b"};
    const auto p1 = settings_page_rows(1, s);
    ASSERT_EQ(p1.size(), 8u);
    EXPECT_EQ(p1[1].folder, 1u);
    EXPECT_EQ(p1[2].kind, kind(RowKind::AddFolderRow));
    EXPECT_EQ(p1[7].kind, kind(RowKind::FrameQueueRow));
    EXPECT_EQ(settings_page_rows(2, s).size(), 3u);
    EXPECT_EQ(settings_page_rows(7, s)[1].kind, kind(RowKind::OpenFolderRow));
}

TEST(SettingsRows, SameRowRules) {
    // same() compares fast-forward rows by kind alone, emulator rows by action and not button,
    // keyboard and gamepad rows by source, folder rows by index, and plain rows by kind whatever
    // their other fields hold.
    EXPECT_TRUE(SettingsRow::binding(BindingSource::FastForwardKey, 1, 2)
                    .same(SettingsRow::binding(BindingSource::FastForwardKey, 3, 4)));
    EXPECT_TRUE(emulator_row(HotkeyAction::Reset)
                    .same(SettingsRow::binding(BindingSource::EmulatorKey, 99,
                                               uint8_t(HotkeyAction::Reset))));
    EXPECT_FALSE(key_row(n64::A).same(SettingsRow::binding(BindingSource::Gamepad, n64::A)));
    EXPECT_FALSE(SettingsRow::library_folder(0).same(SettingsRow::library_folder(1)));
    EXPECT_TRUE(
        SettingsRow::of(RowKind::AudioRow).same(SettingsRow{kind(RowKind::AudioRow), 1, 2, 3, 4}));
}

TEST(SettingsRows, ButtonBitsByName) {
    // Matching ignores case, but the spelling must use an underscore: "C UP" and the empty name
    // give 0, meaning no button.
    EXPECT_EQ(button_bit_by_name("c_up"), n64::C_UP);
    EXPECT_EQ(button_bit_by_name("Start"), n64::START);
    EXPECT_EQ(button_bit_by_name("RIGHT"), n64::RIGHT);
    EXPECT_EQ(button_bit_by_name("C UP"), 0);
    EXPECT_EQ(button_bit_by_name(""), 0);
}

TEST(SettingsChoices, CurrentChoiceAndWriting) {
    // Each case writes a choice index, checks the stored setting, then reads the index back. The
    // index read back need not equal the one written: writing 8 on the autosave row stores 600
    // frames, which reads back as 2. Picture-size index i stores scale i + 1, so 2 gives 3x.
    const std::vector<std::string> devices = {"Speakers", "Headset"};
    struct Case {
        RowKind row;
        uint64_t choice;
        void (*check)(const Settings&);
        std::optional<uint64_t> shown;
    };
    const Case cases[] = {
        {RowKind::PictureSizeRow, 2,
         [](const Settings& s) { EXPECT_EQ(s.picture, PictureSize::scaled(3)); }, 2},
        {RowKind::PictureSizeRow, 5,
         [](const Settings& s) { EXPECT_EQ(s.picture, PictureSize::scaled(6)); }, 5},
        {RowKind::ScreenRow, 1, [](const Settings& s) { EXPECT_EQ(s.screen, ScreenFit::Fill); }, 1},
        {RowKind::FastForwardLimitRow, 5,
         [](const Settings& s) { EXPECT_EQ(s.ff_limit, FastForwardLimit::Unlimited); }, 2},
        {RowKind::AudioRow, 1, [](const Settings& s) { EXPECT_EQ(s.audio, AudioMode::Muted); }, 1},
        {RowKind::PacingRow, 4, [](const Settings& s) { EXPECT_EQ(s.pacing, Pacing::WallClock); },
         1},
        {RowKind::AutosaveRow, 1, [](const Settings& s) { EXPECT_EQ(s.autosave_frames, 300u); }, 1},
        {RowKind::AutosaveRow, 8, [](const Settings& s) { EXPECT_EQ(s.autosave_frames, 600u); }, 2},
        {RowKind::ResumeRow, 2, [](const Settings& s) { EXPECT_EQ(s.resume, ResumeMode::Off); }, 2},
        {RowKind::FrameQueueRow, 1, [](const Settings& s) { EXPECT_FALSE(s.frame_queue); }, 1},
        {RowKind::ControllerPakRow, 1,
         [](const Settings& s) { EXPECT_EQ(s.pak, PakSetting::Controller); }, 1},
        {RowKind::ExpansionPakRow, 1, [](const Settings& s) { EXPECT_FALSE(s.expansion_pak); }, 1},
        {RowKind::AudioDeviceRow, 2,
         [](const Settings& s) {
             EXPECT_EQ(s.audio_device, std::optional<std::string>("Headset"));
         },
         2},
    };
    // Each case starts from defaults, so the first write must report a change and a repeat of the
    // same write must not.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.row));
        Settings s = Settings::defaults();
        EXPECT_TRUE(set_row_choice(kind(c.row), c.choice, s, devices));
        c.check(s);
        EXPECT_EQ(row_choice_index(kind(c.row), s, devices), c.shown);
        EXPECT_FALSE(set_row_choice(kind(c.row), c.choice, s, devices))
            << "no change the second time";
    }
    // The volume row has no chip index and refuses set_row_choice; Open folder has no labels at
    // all.
    Settings s = Settings::defaults();
    EXPECT_EQ(row_choice_index(kind(RowKind::VolumeRow), s, devices), std::nullopt);
    EXPECT_FALSE(set_row_choice(kind(RowKind::VolumeRow), 3, s, devices));
    EXPECT_TRUE(row_choice_labels(kind(RowKind::OpenFolderRow), s, devices).empty());
}

// Stepping stops at both ends unless the wrap flag is set, as Confirm does. A value with no
// matching chip (8x, or 123 autosave frames) steps +1 to the first chip and -1 to the last; 123
// frames with wrap goes to 60, the first autosave chip.
TEST(SettingsChoices, StepsAndWraps) {
    const std::vector<std::string> none;
    Settings s = Settings::defaults();
    const uint16_t pic = kind(RowKind::PictureSizeRow);
    s.picture = PictureSize::scaled(1);
    EXPECT_FALSE(cycle_row_choice(pic, -1, false, s, none)); // stays at 1x
    s.picture = PictureSize::largest();
    EXPECT_FALSE(cycle_row_choice(pic, 1, false, s, none)); // stays at the largest
    EXPECT_TRUE(cycle_row_choice(pic, 1, true, s, none));   // Confirm wraps
    EXPECT_EQ(s.picture, PictureSize::scaled(1));
    s.picture = PictureSize::scaled(8); // no chip is current
    EXPECT_EQ(row_choice_index(pic, s, none), std::nullopt);
    EXPECT_TRUE(cycle_row_choice(pic, 1, false, s, none));
    EXPECT_EQ(s.picture, PictureSize::scaled(1));
    s.picture = PictureSize::scaled(8);
    EXPECT_TRUE(cycle_row_choice(pic, -1, false, s, none));
    EXPECT_TRUE(s.picture.is_largest());

    s.autosave_frames = 123;
    EXPECT_EQ(row_choice_index(kind(RowKind::AutosaveRow), s, none), std::nullopt);
    EXPECT_TRUE(cycle_row_choice(kind(RowKind::AutosaveRow), 1, true, s, none));
    EXPECT_EQ(s.autosave_frames, 60u);
}

TEST(SettingsChoices, MissingAudioDevice) {
    // A saved device missing from the list is shown as a third label marked "(not found)" and
    // counts as current. Picking it again changes nothing. Picking Default (0) clears the setting,
    // after which only the two real labels remain.
    const std::vector<std::string> devices = {"Speakers"};
    const uint16_t dev = kind(RowKind::AudioDeviceRow);
    Settings s = Settings::defaults();
    s.audio_device = "Old DAC";
    EXPECT_EQ(row_choice_labels(dev, s, devices),
              (std::vector<std::string>{"Default", "Speakers", "Old DAC (not found)"}));
    EXPECT_EQ(row_choice_index(dev, s, devices), 2u);
    EXPECT_FALSE(set_row_choice(dev, 2, s, devices));
    EXPECT_EQ(s.audio_device, std::optional<std::string>("Old DAC"));
    EXPECT_TRUE(set_row_choice(dev, 0, s, devices));
    EXPECT_EQ(s.audio_device, std::nullopt);
    EXPECT_EQ(row_choice_labels(dev, s, devices).size(), 2u);
}

// ---- keys and menu actions ----

TEST(SettingsInput, MenuMovesStopAtTheEnds) {
    // selected holds one row index per page. Up at row 0 stays and does not ask to reveal; two
    // Downs reach row 2 and set reveal. Row 42, the volume row, is the last on page 0, so Down
    // there neither moves nor reveals.
    Fixture f;
    f.menu({MenuAction::MenuUp});
    EXPECT_EQ(f.screen.selected[0], 0u);
    EXPECT_FALSE(f.screen.reveal);
    f.menu({MenuAction::MenuDown, MenuAction::MenuDown});
    EXPECT_EQ(f.screen.selected[0], 2u);
    EXPECT_TRUE(f.screen.reveal);
    f.screen.selected[0] = 42;
    f.screen.reveal = false;
    f.menu({MenuAction::MenuDown});
    EXPECT_EQ(f.screen.selected[0], 42u);
    EXPECT_FALSE(f.screen.reveal);
    // Left and Right on the volume row move it within 0..10.
    f.settings.volume = 10;
    EXPECT_FALSE(f.menu({MenuAction::MenuRight}).changed);
    EXPECT_TRUE(f.menu({MenuAction::MenuLeft, MenuAction::MenuLeft}).changed);
    EXPECT_EQ(f.settings.volume, 8);
    // Page turns stop at both ends.
    f.menu({MenuAction::MenuPageUp});
    EXPECT_EQ(f.screen.page, 0u);
    f.menu({MenuAction::MenuPageDown, MenuAction::MenuPageDown, MenuAction::MenuPageDown});
    EXPECT_EQ(f.screen.page, 2u);
    // Confirm on a choice row cycles it with wrap.
    f.screen.selected[2] = 2; // Resume
    f.settings.resume = ResumeMode::Off;
    EXPECT_TRUE(f.menu({MenuAction::MenuConfirm}).changed);
    EXPECT_EQ(f.settings.resume, ResumeMode::Ask);
}

TEST(SettingsInput, EscapeAndBackLeaveTheScreen) {
    // Confirm on page 0's default selection, L's keyboard key, starts a capture. Escape then ends
    // it without leaving the screen or rebinding L.
    Fixture f;
    EXPECT_TRUE(f.press({KeyCode::Escape}).back);
    EXPECT_TRUE(f.menu({MenuAction::MenuBack}).back);
    // With a capture under way Escape only cancels it.
    f.menu({MenuAction::MenuConfirm});
    ASSERT_TRUE(f.screen.capture.active());
    const SettingsOutcome o = f.press({KeyCode::Escape});
    EXPECT_FALSE(o.back);
    EXPECT_FALSE(f.screen.capture.active());
    EXPECT_EQ(f.keys.key_for(n64::L), default_key_bindings(N64_BUTTON_BITS).key_for(n64::L));
}

TEST(SettingsInput, TurningThePageCancelsTheCapture) {
    Fixture f;
    // The draw lays out the tabs that the click below needs. The scroll is set non-zero to show
    // that the page turn resets it.
    Canvas c = make_canvas(1280, 800);
    f.draw(c);
    f.screen.scroll = {40, 50};
    f.menu({MenuAction::MenuConfirm});
    ASSERT_TRUE(f.screen.capture.active());
    // Page keys are captured like any other key, so the page turns by a click on a tab.
    f.click(f.screen.tabs[1].x + 5, 30);
    EXPECT_EQ(f.screen.page, 1u);
    EXPECT_FALSE(f.screen.capture.active());
    EXPECT_EQ(f.screen.scroll, (std::array<float, 2>{0, 0}));
    EXPECT_TRUE(f.screen.hits.empty());
    // A typed path is dropped the same way.
    f.screen.activate_row(SettingsRow::of(RowKind::AddFolderRow), f.settings, f.devices);
    f.screen.typed_path = "/x";
    f.menu({MenuAction::MenuPageDown}); // typing: menu actions do not apply
    EXPECT_EQ(f.screen.page, 1u);
    f.screen.set_page(2);
    EXPECT_FALSE(f.screen.typed_path);
}

// ---- capture and swaps ----

struct CaptureCase {
    const char* name;
    SettingsRow row;
    std::vector<KeyCode> keys;  // pressed while capturing
    std::vector<uint16_t> pads; // pad buttons pressed while capturing
    // Expected SettingsOutcome.changed after the capturing update.
    bool changed;
    size_t changes; // BindingChange entries recorded
    // Run after the capture ends; null skips the extra checks.
    void (*check)(const Fixture&);
};

TEST(SettingsCapture, SwapTable) {
    const KeyBindings dk = default_key_bindings(N64_BUTTON_BITS);
    const PadBindings dp = default_pad_bindings(N64_BUTTON_BITS);
    const KeyCode key_a = dk.key_for(n64::A), key_b = dk.key_for(n64::B);
    // Two recorded changes mark a swap, with both sides recorded so both can glow; a free key
    // records none. The pairs indices read in the checks are save state at 6, load state at 7,
    // screenshot at 4, reset at 9, and pause at 0 and 1, where 0 keeps Escape.
    const CaptureCase cases[] = {
        {"keyboard takes a free key",
         key_row(n64::A),
         {KeyCode::Key7},
         {},
         true,
         0,
         [](const Fixture& f) { EXPECT_EQ(f.keys.key_for(n64::A), KeyCode::Key7); }},
        {"keyboard swaps with the button that had the key",
         key_row(n64::A),
         {key_b},
         {},
         true,
         2,
         nullptr},
        {"keyboard same key changes nothing", key_row(n64::A), {key_a}, {}, false, 0, nullptr},
        {"unknown keys are skipped",
         key_row(n64::A),
         {KeyCode::Unknown, KeyCode::Key8},
         {},
         true,
         0,
         [](const Fixture& f) { EXPECT_EQ(f.keys.key_for(n64::A), KeyCode::Key8); }},
        {"gamepad swaps pad buttons",
         SettingsRow::binding(BindingSource::Gamepad, n64::A),
         {},
         {dp.button_for(n64::B)},
         true,
         2,
         nullptr},
        {"emulator key swaps with another action",
         emulator_row(HotkeyAction::SaveState),
         {KeyCode::F7},
         {},
         true,
         2,
         [](const Fixture& f) {
             EXPECT_EQ(f.hotkeys.pairs[6].key, KeyCode::F7); // save_state
             EXPECT_EQ(f.hotkeys.pairs[7].key, KeyCode::F5); // load_state took the old key
             EXPECT_EQ(f.screen.changes[1].action, uint8_t(HotkeyAction::LoadState));
         }},
        {"emulator key takes the fast-forward key",
         emulator_row(HotkeyAction::Reset),
         {KeyCode::Tab},
         {},
         true,
         2,
         [](const Fixture& f) {
             EXPECT_EQ(f.hotkeys.pairs[9].key, KeyCode::Tab);
             EXPECT_EQ(f.hotkeys.fast_forward, KeyCode::F4);
         }},
        {"pause moves its own key, Escape stays",
         emulator_row(HotkeyAction::Pause),
         {KeyCode::P},
         {},
         true,
         0,
         [](const Fixture& f) {
             EXPECT_EQ(f.hotkeys.pairs[0].key, KeyCode::Escape);
             EXPECT_EQ(f.hotkeys.pairs[1].key, KeyCode::P);
         }},
        {"fast-forward key swaps with an emulator key",
         SettingsRow::binding(BindingSource::FastForwardKey, 0),
         {KeyCode::F12},
         {},
         true,
         2,
         [](const Fixture& f) {
             EXPECT_EQ(f.hotkeys.fast_forward, KeyCode::F12);
             EXPECT_EQ(f.hotkeys.pairs[4].key, KeyCode::Tab); // screenshot
         }},
        {"fast-forward key takes a free key",
         SettingsRow::binding(BindingSource::FastForwardKey, 0),
         {KeyCode::Backquote},
         {},
         true,
         0,
         [](const Fixture& f) { EXPECT_EQ(f.hotkeys.fast_forward, KeyCode::Backquote); }},
        {"controller keys do not clash with emulator keys",
         key_row(n64::A),
         {KeyCode::F5},
         {},
         true,
         0,
         [](const Fixture& f) {
             EXPECT_EQ(f.keys.key_for(n64::A), KeyCode::F5);
             EXPECT_EQ(f.hotkeys.pairs[6].key, KeyCode::F5);
         }},
    };
    // An update with nothing pressed must leave the capture running; only the next update, with
    // the case's keys or pad buttons, ends it.
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.screen.activate_row(c.row, f.settings, f.devices);
        ASSERT_TRUE(f.screen.capture.active());
        InputSnapshot wait; // nothing pressed: the capture stays
        f.update(wait);
        ASSERT_TRUE(f.screen.capture.active());
        InputSnapshot in;
        in.keys_pressed = c.keys;
        in.pad_pressed = c.pads;
        const SettingsOutcome o = f.update(in);
        EXPECT_FALSE(f.screen.capture.active());
        EXPECT_EQ(o.changed, c.changed);
        EXPECT_EQ(f.screen.changes.size(), c.changes);
        if (c.check) c.check(f);
    }
    // The swap of two controller keys, both ways.
    Fixture f;
    f.screen.capture = {uint8_t(BindingSource::Keyboard), 0, n64::A};
    f.press({key_b});
    EXPECT_EQ(f.keys.key_for(n64::A), key_b);
    EXPECT_EQ(f.keys.key_for(n64::B), key_a);
}

TEST(SettingsCapture, AClickCancelsTheCaptureAndIsHandled) {
    // A click during a capture ends the capture and still applies: here it picks Screen chip 1,
    // Fill.
    Fixture f;
    Canvas c = make_canvas(1280, 800);
    f.draw(c);
    f.screen.activate_row(key_row(n64::A), f.settings, f.devices);
    const SettingsHit* chip =
        f.find(SettingsHitKind::Choice, SettingsRow::of(RowKind::ScreenRow), 1);
    ASSERT_NE(chip, nullptr);
    const SettingsOutcome o = f.click(chip->x + 3, chip->y + 3);
    EXPECT_FALSE(f.screen.capture.active());
    EXPECT_TRUE(o.changed);
    EXPECT_EQ(f.settings.screen, ScreenFit::Fill);
}

TEST(SettingsCapture, ChangesExpireAfterAQuarterSecond) {
    // A change 250 ms old is dropped and one 249 ms old stays, as does one stamped in the future;
    // the survivors keep their order.
    Fixture f;
    f.screen.changes.push_back({0, 0, n64::A, f.now - 250ms});
    f.screen.changes.push_back({0, 0, n64::B, f.now - 249ms});
    f.screen.changes.push_back({0, 0, n64::Z, f.now + 5s});
    f.update(InputSnapshot{});
    ASSERT_EQ(f.screen.changes.size(), 2u);
    EXPECT_EQ(f.screen.changes[0].button, n64::B);
}

// ---- typed folders ----

TEST(SettingsFolders, TypingCommittingAndRemoving) {
    // One folder fills row 0, so Add folder is row 1. Surrounding quotes, spaces, tabs and a
    // trailing no-break space are stripped. A trailing slash or a doubled slash on a listed folder
    // counts as a duplicate. A pair of empty quotes adds nothing.
    struct Case {
        std::string typed;
        bool added;
        const char* stored;
    };
    const Case cases[] = {
        {"  \"/home/player/Roms\"  ", true, "/home/player/Roms"},
        {"\t/srv/n64\u00a0", true, "/srv/n64"},
        {"/home/player/Games/", false, nullptr}, // already listed
        {"/home/player//Games", false, nullptr},
        {"  \"\" ", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Fixture f;
        f.settings.library_folders = {"/home/player/Games"};
        f.screen.page = 1;
        f.screen.selected[1] = 1; // Add folder
        f.menu({MenuAction::MenuConfirm});
        ASSERT_TRUE(f.screen.typed_path);
        f.screen.typed_path = c.typed;
        const SettingsOutcome o = f.press({KeyCode::Enter});
        EXPECT_EQ(o.changed, c.added);
        EXPECT_FALSE(f.screen.typed_path);
        EXPECT_EQ(f.settings.library_folders.size(), c.added ? 2u : 1u);
        if (c.added) {
            EXPECT_EQ(f.settings.library_folders.back(), c.stored);
            EXPECT_EQ(f.screen.selected[1], 2u) << "Add folder moved down one row";
        }
    }

    // Typed characters DEL, 0x9B and newline are dropped, while 0xE9 is kept as é. Each Backspace
    // then removes one character, so two presses take off y and é and leave "/x".
    Fixture f;
    f.screen.page = 1;
    f.screen.activate_row(SettingsRow::of(RowKind::AddFolderRow), f.settings, f.devices);
    InputSnapshot in;
    in.typed = {'/', 'x', 0x7F, 0x9B, 0x0A, 0xE9, 'y'}; // controls are dropped
    f.update(in);
    EXPECT_EQ(*f.screen.typed_path, "/x\u00e9y");
    InputSnapshot bs;
    bs.keys_repeated = {KeyCode::Backspace};
    f.update(bs);
    f.update(bs);
    EXPECT_EQ(*f.screen.typed_path, "/x");
    // Escape ends the typing without leaving the screen, and nothing is added.
    EXPECT_FALSE(f.press({KeyCode::Escape}).back);
    EXPECT_FALSE(f.screen.typed_path);
    EXPECT_TRUE(f.settings.library_folders.empty());

    // Delete removes the selected folder and keeps the selection on the page.
    f.settings.library_folders = {"/a", "/b", "/c"};
    f.screen.selected[1] = 2;
    EXPECT_TRUE(f.press({KeyCode::Delete}).changed);
    EXPECT_EQ(f.settings.library_folders, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_FALSE(f.screen.remove_folder(5, f.settings));
    f.screen.selected[1] = 7; // the last row
    EXPECT_TRUE(f.screen.remove_folder(0, f.settings));
    EXPECT_EQ(f.screen.selected[1], 6u);
}

TEST(SettingsFolders, OpenFolderPrefersTheGamesFolder) {
    // With no library folder, Open folder does nothing. With one, it opens that folder. Once the
    // screen has been opened with a games folder, Confirm on page 2 row 1 reports that path
    // instead.
    Fixture f;
    const SettingsRow open = SettingsRow::of(RowKind::OpenFolderRow);
    EXPECT_EQ(f.screen.activate_row(open, f.settings, f.devices).kind, SettingsAction::NoAction);
    f.settings.library_folders = {"/lib"};
    SettingsAction a = f.screen.activate_row(open, f.settings, f.devices);
    EXPECT_EQ(a.kind, SettingsAction::OpenFolder);
    EXPECT_EQ(a.path, "/lib");
    f.screen.open(std::filesystem::path("/games/n64"));
    f.screen.page = 2;
    f.screen.selected[2] = 1;
    const SettingsOutcome o = f.menu({MenuAction::MenuConfirm});
    EXPECT_EQ(o.open_folder, std::filesystem::path("/games/n64"));
}

// ---- layout ----

TEST(SettingsLayout, CardsAndTabsAt1280x800) {
    // At 1280x800 the cards are 570 wide at x 60 and 650: 60 + 570 + 20 = 650, and 650 + 570
    // leaves a 60 margin to 1280. The last tab ends 6 past 1240, and tabs sit 24 apart measured
    // from 12 inside the previous tab's right edge.
    Fixture f;
    Canvas c = make_canvas(1280, 800);
    f.draw(c);
    EXPECT_EQ(f.screen.cards[0], (Rect4{60, 74, 570, 602}));
    EXPECT_EQ(f.screen.cards[1], (Rect4{650, 74, 570, 602}));
    const auto& t = f.screen.tabs;
    EXPECT_FLOAT_EQ(t[2].x + t[2].w - 6, 1240.0f);
    EXPECT_FLOAT_EQ(t[1].x - (t[0].x + t[0].w - 12), 24.0f);
    EXPECT_FLOAT_EQ(t[2].x - (t[1].x + t[1].w - 12), 24.0f);
    for (const Rect4& r : t) {
        EXPECT_EQ(r.y, 0);
        EXPECT_EQ(r.h, 56);
    }
    // The current tab's red underline, the spine, the desk and a card's paper.
    const auto red = c.rgba_at(uint32_t(t[0].x + 10), 55);
    EXPECT_EQ(red[0], 0xC8);
    const auto spine = c.rgba_at(640, 300);
    EXPECT_EQ(spine[0], 0xD7);
    const auto desk = c.rgba_at(20, 400);
    EXPECT_EQ(desk[0], 0xE7);
}

TEST(SettingsLayout, CardSizesFollowTheCanvas) {
    // Card width and height per canvas size. One pixel of height switches the rule: 757 high gives
    // 623-high cards, while 758 gives 560. The second card always sits at 80 + width, 20 past the
    // first.
    struct Case {
        uint32_t w, h;
        float ch, cw;
    };
    const Case cases[] = {
        {1280, 757, 623, 570}, // avail 657: the tight rule
        {1280, 758, 560, 570}, // avail 658: roomy
        {1280, 1200, 720, 570},
        {400, 300, 200, 200},
    };
    for (const Case& k : cases) {
        Fixture f;
        Canvas c = make_canvas(k.w, k.h);
        f.draw(c);
        EXPECT_EQ(f.screen.cards[0], (Rect4{60, 74, k.cw, k.ch})) << k.w << "x" << k.h;
        EXPECT_EQ(f.screen.cards[1].x, 80 + k.cw);
    }
}

TEST(SettingsLayout, HitListPerPage) {
    Fixture f;
    // Sixteen folders make page 1 taller than its card, so the card must scroll.
    f.settings.library_folders.resize(16, "/folder");
    for (size_t i = 0; i < 16; ++i) f.settings.library_folders[i] += std::to_string(i);
    Canvas c = make_canvas(1280, 800);
    struct Counts {
        size_t rows = 0, bindings = 0, choices = 0, volume = 0, removes = 0;
    };
    auto count = [&] {
        Counts n;
        for (const SettingsHit& h : f.screen.hits) {
            n.rows += h.kind == SettingsHitKind::Row;
            n.bindings += h.kind == SettingsHitKind::Row && h.row.is(RowKind::BindingRow);
            n.choices += h.kind == SettingsHitKind::Choice;
            n.volume += h.kind == SettingsHitKind::Volume;
            n.removes += h.kind == SettingsHitKind::RemoveFolder;
        }
        return n;
    };
    f.draw(c);
    Counts n = count();
    // Each of the 38 binding rows records one Row hit. The choices are 3 + 2 for the pak rows, 7
    // picture sizes and 2 screen fits. Hits run through the left card first and end with the
    // volume ruler.
    EXPECT_EQ(n.bindings, 38u);
    EXPECT_EQ(n.rows, 38u);
    EXPECT_EQ(n.choices, 3u + 2u + 7u + 2u); // paks, picture size, screen
    EXPECT_EQ(n.volume, 1u);
    // Left card first, each card top to bottom.
    EXPECT_EQ(f.screen.hits.front().column, 0u);
    EXPECT_EQ(f.screen.hits.back().kind, SettingsHitKind::Volume);

    f.screen.set_page(1);
    f.draw(c);
    n = count();
    EXPECT_EQ(n.rows, 17u); // 16 folders and Add folder
    EXPECT_EQ(n.removes, 16u);
    EXPECT_EQ(n.choices, 3u + 3u + 2u + 3u + 2u);
    // Each folder records its row hit and then its remove button, so folder i owns hits 2i and 2i
    // + 1.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(f.screen.hits[2 * i].row.folder, i);
        EXPECT_EQ(f.screen.hits[2 * i + 1].kind, SettingsHitKind::RemoveFolder);
    }
    EXPECT_GT(f.screen.content_height[0], f.screen.cards[0].h - 30) << "the card scrolls";

    f.screen.set_page(2);
    f.draw(c);
    n = count();
    EXPECT_EQ(n.rows, 1u); // Open folder
    EXPECT_EQ(n.choices, 6u);
}

TEST(SettingsLayout, ClicksOnRegions) {
    Fixture f;
    Canvas c = make_canvas(1280, 800);
    f.draw(c);
    // A keycap starts a capture of its binding; its label shows the ellipsis next draw.
    const SettingsHit* z = f.find(SettingsHitKind::Row, key_row(n64::Z));
    ASSERT_NE(z, nullptr);
    f.click(z->x + 2, z->y + 2);
    EXPECT_EQ(f.screen.capture.button, n64::Z);
    EXPECT_EQ(f.screen.selected[0], 2u);
    f.screen.capture = {};
    // The volume ruler.
    const SettingsHit* vol = f.find(SettingsHitKind::Volume, SettingsRow::of(RowKind::VolumeRow));
    ASSERT_NE(vol, nullptr);
    // A click at 31% of the ruler's width sets volume 3, and one near its left end sets 0.
    EXPECT_TRUE(f.click(vol->x + vol->w * 0.31f, vol->y + 5).changed);
    EXPECT_EQ(f.settings.volume, 3);
    EXPECT_TRUE(f.click(vol->x + 1, vol->y + 5).changed);
    EXPECT_EQ(f.settings.volume, 0);
    // Outside both cards nothing happens.
    EXPECT_FALSE(f.click(640, 300).changed);
    EXPECT_FALSE(f.click(20, 700).changed);
    // A region scrolled out of its card does nothing.
    f.screen.hits.push_back(
        {SettingsHitKind::Choice, 1, SettingsRow::of(RowKind::AudioRow), 100, 700, 50, 18, 0});
    EXPECT_FALSE(f.click(110, 705).changed);
    // Overlapping regions resolve to the one recorded last.
    f.screen.hits.push_back(
        {SettingsHitKind::Choice, 1, SettingsRow::of(RowKind::AudioRow), 100, 300, 50, 18, 0});
    f.screen.hits.push_back(
        {SettingsHitKind::Choice, 2, SettingsRow::of(RowKind::AudioRow), 100, 300, 50, 18, 0});
    EXPECT_TRUE(f.click(110, 305).changed);
    EXPECT_EQ(f.settings.audio, AudioMode::Off);
    // A tab turns the page.
    f.click(f.screen.tabs[2].x + 4, 20);
    EXPECT_EQ(f.screen.page, 2u);
    EXPECT_TRUE(f.screen.hits.empty());
}

TEST(SettingsLayout, HoverSelectsAndWheelScrolls) {
    Fixture f;
    Canvas c = make_canvas(1280, 800);
    f.draw(c);
    // Hovering over picture-size chip 3 selects its row, 40, without changing the picture size.
    const SettingsHit* chip =
        f.find(SettingsHitKind::Choice, SettingsRow::of(RowKind::PictureSizeRow), 3);
    ASSERT_NE(chip, nullptr);
    InputSnapshot in;
    in.mouse[0] = chip->x + 1;
    in.mouse[1] = chip->y + 1;
    f.update(in);
    EXPECT_EQ(f.screen.selected[0], 40u);
    in.mouse[0] = 200;
    in.mouse[1] = 400;
    // A wheel of -2 scrolls down 60 px, capped at the card's scroll limit; +10 scrolls back up and
    // stops at 0.
    in.wheel = -2;
    f.update(in);
    const float limit = f.screen.content_height[0] - (602 - 34);
    ASSERT_GT(limit, 0);
    EXPECT_FLOAT_EQ(f.screen.scroll[0], std::min(60.0f, limit));
    in.wheel = 10;
    f.update(in);
    EXPECT_EQ(f.screen.scroll[0], 0);
}

TEST(SettingsLayout, RevealAndClamp) {
    Fixture f;
    Canvas c = make_canvas(1280, 800);
    // Controller pak sits below the visible part of the left card.
    f.screen.select_row(f.settings, SettingsRow::of(RowKind::ControllerPakRow));
    ASSERT_TRUE(f.screen.reveal);
    f.draw(c);
    EXPECT_FALSE(f.screen.reveal);
    f.draw(c);
    ASSERT_TRUE(f.screen.focus);
    EXPECT_NEAR(f.screen.focus->y + f.screen.focus->h, 74 + 602 - 40, 0.01);
    EXPECT_EQ(f.screen.focus->column, 0u);
    // From the bottom of the card back to the first row: its top lands 8 px below the card's
    // top.
    f.screen.scroll[0] = 1e6f;
    f.draw(c);
    f.screen.select_row(f.settings, key_row(n64::L));
    f.draw(c);
    f.draw(c);
    ASSERT_TRUE(f.screen.focus);
    EXPECT_NEAR(f.screen.focus->y, 74 + 8, 0.01);

    // A scroll beyond the end is clamped to content height less the card's height minus 30; a
    // negative scroll is clamped to 0.
    const float maxs = f.screen.content_height[0] - (602 - 30);
    f.screen.scroll[0] = 1e6f;
    f.screen.scroll[1] = -20;
    f.draw(c);
    EXPECT_NEAR(f.screen.scroll[0], maxs, 0.01);
    EXPECT_EQ(f.screen.scroll[1], 0);
}

TEST(SettingsLayout, HaloTiming) {
    Fixture f;
    Canvas c = make_canvas(1280, 800);
    // Capturing A and pressing B's key swaps them, which records two changes that both keycaps
    // show.
    f.screen.activate_row(key_row(n64::A), f.settings, f.devices);
    f.press({f.keys.key_for(n64::B)}); // swap: both keycaps glow
    ASSERT_EQ(f.screen.changes.size(), 2u);
    // Row 42 is the volume row, far from both keycaps, so the selection's drawing cannot cover the
    // pixels being read.
    f.screen.selected[0] = 42; // keep the selection away from the keycaps
    const Instant changed = f.now;
    f.now = changed + 100ms;
    f.draw(c);
    const SettingsHit* a = f.find(SettingsHitKind::Row, key_row(n64::A));
    const SettingsHit* b = f.find(SettingsHitKind::Row, key_row(n64::B));
    ASSERT_TRUE(a && b);
    for (const SettingsHit* h : {a, b}) {
        // Two pixels above each keycap's centre, at 100 ms the HALO colour shows; at 300 ms, past
        // the 250 ms expiry, it is gone.
        const auto px = c.rgba_at(uint32_t(h->x + h->w / 2), uint32_t(h->y - 2));
        EXPECT_EQ(px[0], 0xE0);
        EXPECT_EQ(px[1], 0x9A);
    }
    f.now = changed + 300ms;
    f.draw(c);
    const auto px = c.rgba_at(uint32_t(a->x + a->w / 2), uint32_t(a->y - 2));
    EXPECT_NE(px[0], 0xE0);
}

// ---- goldens ----

void golden_scene(Fixture& f) {
    // "Old DAC" is not in the Fixture's device list, so the audio device row shows its "(not
    // found)" label.
    f.settings.library_folders = {"/home/player/Games", "/media/usb/n64 collection/roms"};
    f.settings.volume = 7;
    f.settings.audio_device = "Old DAC";
}

TEST(SettingsGolden, PagesWideAndNarrow) {
    // Each of the three pages at a wide and a narrow canvas, matched to its image within a 0.005
    // tolerance. selected gives one row per page.
    for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{900u, 640u}}) {
        for (uint64_t page = 0; page < 3; ++page) {
            Fixture f;
            golden_scene(f);
            f.screen.page = page;
            f.screen.selected = {40, 3, 1}; // picture size; audio device; open folder
            Canvas c = make_canvas(w, h);
            f.draw(c);
            testing::expect_golden(c, GOLDENS / fmt::format("settings_p{}_{}.png", page, w), 0.005);
        }
    }
}

TEST(SettingsGolden, CapturePrompt) {
    Fixture f;
    golden_scene(f);
    // Activating the selected binding row starts its capture, so the image shows the capture
    // prompt for that key.
    f.screen.selected[0] = 8; // C-Right's keyboard key
    f.screen.activate_row(f.screen.selected_row(f.settings), f.settings, f.devices);
    Canvas c = make_canvas(1280, 800);
    f.draw(c);
    testing::expect_golden(c, GOLDENS / "settings_capture.png", 0.005);
}

} // namespace
} // namespace orv
