#include "frontend/screens/states.h"

#include "frontend/desktop/pixels.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utc_clock.h"
#include "ui/test_helpers.h"
#include "ui/widgets/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace orv {
namespace {

using testing::make_canvas;
using namespace std::chrono;

constexpr auto utc = test::utc_local_time;
constexpr sys_seconds NOW = test::TEST_NOW;

app::SlotInfo test_slot(uint8_t n, bool problem) {
    app::SlotInfo s;
    s.slot = n;
    for (size_t i = 0; i < s.thumbnail.size(); ++i) {
        const uint16_t x = uint16_t(i % 256), y = uint16_t(i / 256);
        s.thumbnail[i] = uint16_t((x / 8) | (y / 6) << 5 | ((n * 5 + x / 32) & 31) << 10);
    }
    if (problem) s.problem = "corrupt state: bad magic";
    s.path = fmt::format("/games/Cartridge Adventure.s{}.state", n);
    s.fields_run = 1234 * n;
    s.play_seconds = problem ? 0 : 61u * n;
    s.file_len = 2'500'000 + n;
    s.saved = NOW - hours(n == 2 ? 30 : 1);
    return s;
}

struct FakeHost : StatesHost {
    std::vector<std::string> calls;
    Result<SlotLoad> load_answer = SlotLoad{true, std::nullopt};
    Result<void> save_answer;
    Result<bool> delete_answer = true;

    Result<SlotLoad> load_slot(uint8_t slot) override {
        calls.push_back(fmt::format("load {}", slot));
        return load_answer;
    }
    Result<void> save_slot(uint8_t slot) override {
        calls.push_back(fmt::format("save {}", slot));
        return save_answer;
    }
    Result<bool> delete_slot(uint8_t slot) override {
        calls.push_back(fmt::format("delete {}", slot));
        return delete_answer;
    }
};

// Slots 1, 2 and 5 readable, 4 unloadable, the rest empty.
struct Fixture {
    std::vector<std::optional<app::SlotInfo>> slots{8};
    StatesView view;
    FakeHost host;

    Fixture() {
        slots[0] = test_slot(1, false);
        slots[1] = test_slot(2, false);
        slots[3] = test_slot(4, true);
        slots[4] = test_slot(5, false);
        view.slots = slots;
        view.name = "Cartridge Adventure";
        view.game_running = true;
        view.now = NOW;
        view.local_time = utc;
    }
};

InputSnapshot actions(std::initializer_list<MenuAction> a) {
    InputSnapshot in;
    in.menu_actions = a;
    return in;
}

InputSnapshot keys(std::initializer_list<KeyCode> k) {
    InputSnapshot in;
    in.keys_pressed = k;
    return in;
}

InputSnapshot click(float x, float y) {
    InputSnapshot in;
    in.mouse[0] = x, in.mouse[1] = y;
    in.mouse_clicked = true;
    return in;
}

StatesOutcome run(StatesScreen& s, Fixture& f, const InputSnapshot& in) {
    Result<StatesOutcome> r = s.update(f.view, in, f.host);
    EXPECT_TRUE(r.ok());
    return r ? *r : StatesOutcome::Stay;
}

TEST(StatesScreen, MoveTable) {
    using A = MenuAction;
    struct Case {
        uint8_t from;
        A action;
        uint8_t to;
    };
    const Case cases[] = {
        {1, A::MenuUp, 1},    {3, A::MenuUp, 3},    {4, A::MenuUp, 1},   {8, A::MenuUp, 5},
        {1, A::MenuDown, 4},  {4, A::MenuDown, 7},  {5, A::MenuDown, 8}, {6, A::MenuDown, 8},
        {7, A::MenuDown, 7},  {8, A::MenuDown, 8},  {1, A::MenuLeft, 8}, {5, A::MenuLeft, 4},
        {8, A::MenuRight, 1}, {3, A::MenuRight, 4},
    };
    Fixture f;
    for (const Case& c : cases) {
        StatesScreen s(c.from);
        s.scroll_to_slot = false;
        EXPECT_EQ(run(s, f, actions({c.action})), StatesOutcome::Stay);
        EXPECT_EQ(s.slot, c.to) << int(c.from) << " action " << int(c.action);
        EXPECT_TRUE(s.scroll_to_slot);
    }
    // Later actions see the new slot; the opening slot is clamped.
    StatesScreen s(0);
    EXPECT_EQ(s.slot, 1);
    run(s, f, actions({A::MenuDown, A::MenuDown, A::MenuRight}));
    EXPECT_EQ(s.slot, 8);
    EXPECT_EQ(StatesScreen(9).slot, 8);
    EXPECT_TRUE(f.host.calls.empty());
}

TEST(StatesScreen, LoadSaveAndLeaveKeys) {
    struct Case {
        uint8_t slot;
        bool running;
        InputSnapshot input;
        StatesOutcome outcome;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {1, true, keys({KeyCode::F7}), StatesOutcome::Loaded, {"load 1"}},
        {1, false, actions({MenuAction::MenuConfirm}), StatesOutcome::Loaded, {"load 1"}},
        // Empty and unloadable slots do not load; F7 falls through to F5.
        {3, true, keys({KeyCode::F7}), StatesOutcome::Stay, {}},
        {4, true, actions({MenuAction::MenuConfirm}), StatesOutcome::Stay, {}},
        {4, true, keys({KeyCode::F5, KeyCode::F7}), StatesOutcome::Stay, {"save 4"}},
        {3, true, keys({KeyCode::F5}), StatesOutcome::Stay, {"save 3"}},
        {3, false, keys({KeyCode::F5}), StatesOutcome::Stay, {}},
        {2, true, actions({MenuAction::MenuBack}), StatesOutcome::Leave, {}},
        {2, true, keys({KeyCode::Escape}), StatesOutcome::Leave, {}},
        // A move and then a confirm load the new slot.
        {4,
         true,
         actions({MenuAction::MenuRight, MenuAction::MenuConfirm}),
         StatesOutcome::Loaded,
         {"load 5"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.view.game_running = c.running;
        StatesScreen s(c.slot);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run(s, f, c.input), c.outcome) << int(c.slot);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(f.host.calls, c.calls) << int(c.slot);
        if (c.outcome == StatesOutcome::Loaded) {
            EXPECT_EQ(out, fmt::format("state loaded from slot {}\n", s.slot));
        }
    }
}

TEST(StatesScreen, FailuresKeepTheScreen) {
    Fixture f;
    StatesScreen s(1);
    f.host.load_answer = SlotLoad{false, "corrupt state: bad magic"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(s, f, keys({KeyCode::F7})), StatesOutcome::Stay);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "state load failed: corrupt state: bad magic\n");

    f.host.save_answer = Error("disk full").context("writing x.s1.state");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(s, f, keys({KeyCode::F5})), StatesOutcome::Stay);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "state save failed: writing x.s1.state: disk full\n");

    // A library game that does not start ends the update with its error.
    f.host.load_answer = Error("not a cartridge");
    Result<StatesOutcome> r = s.update(f.view, keys({KeyCode::F7}), f.host);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "not a cartridge");
}

// The screen drawn once at 1280x800, so the dialog and buttons have their rectangles.
struct Drawn : Fixture {
    Canvas canvas = make_canvas(1280, 800);
    StatesScreen screen{2};
    void draw() { screen.draw(canvas, view); }
};

TEST(StatesScreen, DeleteDialogFlows) {
    {
        // Del on an empty slot opens nothing; Del on a slot with a file opens on Keep.
        Drawn d;
        d.screen.slot = 3;
        run(d.screen, d, keys({KeyCode::Delete}));
        EXPECT_EQ(d.screen.dialog, DIALOG_CLOSED);
        d.screen.slot = 4;
        run(d.screen, d, keys({KeyCode::Delete, KeyCode::Escape}));
        EXPECT_EQ(d.screen.dialog, DIALOG_KEEP);
        EXPECT_EQ(d.screen.dialog_slot, 4);
        // Enter right away keeps the state.
        run(d.screen, d, keys({KeyCode::Enter}));
        EXPECT_EQ(d.screen.dialog, DIALOG_CLOSED);
        EXPECT_TRUE(d.host.calls.empty());
    }
    {
        // A direction moves the focus to Delete; Enter then deletes the asked slot.
        Drawn d;
        run(d.screen, d, keys({KeyCode::Delete}));
        d.screen.slot = 5; // the asked slot stays the one the dialog names
        run(d.screen, d, actions({MenuAction::MenuLeft}));
        EXPECT_EQ(d.screen.dialog, DIALOG_DELETE);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run(d.screen, d, keys({KeyCode::Enter})), StatesOutcome::Stay);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "deleted slot 2\n");
        EXPECT_EQ(d.host.calls, std::vector<std::string>{"delete 2"});
        EXPECT_EQ(d.screen.dialog, DIALOG_CLOSED);
    }
    {
        // MenuConfirm on Keep, MenuBack: close only. Escape closes and leaves.
        Drawn d;
        run(d.screen, d, keys({KeyCode::Delete}));
        EXPECT_EQ(run(d.screen, d, actions({MenuAction::MenuConfirm})), StatesOutcome::Stay);
        EXPECT_EQ(d.screen.dialog, DIALOG_CLOSED);
        run(d.screen, d, keys({KeyCode::Delete}));
        EXPECT_EQ(run(d.screen, d, actions({MenuAction::MenuBack})), StatesOutcome::Stay);
        EXPECT_EQ(d.screen.dialog, DIALOG_CLOSED);
        run(d.screen, d, keys({KeyCode::Delete}));
        EXPECT_EQ(run(d.screen, d, keys({KeyCode::Escape})), StatesOutcome::Leave);
        EXPECT_TRUE(d.host.calls.empty());
    }
    {
        // The mouse: the delete link opens, hovering moves the focus, the buttons answer.
        Drawn d;
        d.draw();
        ASSERT_TRUE(d.screen.layout.delete_link);
        const RectF link = *d.screen.layout.delete_link;
        run(d.screen, d, click(link.x + 2, link.y + 2));
        EXPECT_EQ(d.screen.dialog, DIALOG_KEEP);
        d.draw();
        const RectF del = d.screen.layout.dialog_delete, keep = d.screen.layout.dialog_keep;
        EXPECT_EQ(del, (RectF{448, 414, 128, 44}));
        EXPECT_EQ(keep, (RectF{590, 414, 128, 44}));
        InputSnapshot hover;
        hover.mouse[0] = del.x + 5, hover.mouse[1] = del.y + 5;
        run(d.screen, d, hover);
        EXPECT_EQ(d.screen.dialog, DIALOG_DELETE);
        run(d.screen, d, click(keep.x + 5, keep.y + 5));
        EXPECT_EQ(d.screen.dialog, DIALOG_CLOSED);
        EXPECT_TRUE(d.host.calls.empty());
        run(d.screen, d, click(link.x + 2, link.y + 2));
        ::testing::internal::CaptureStdout();
        run(d.screen, d, click(del.x + 5, del.y + 5));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(d.host.calls, std::vector<std::string>{"delete 2"});
    }
    {
        // A failed delete prints the error and keeps the screen.
        Drawn d;
        d.host.delete_answer = Error("deleting a.s2.state: Permission denied");
        run(d.screen, d, keys({KeyCode::Delete}));
        run(d.screen, d, actions({MenuAction::MenuRight}));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(d.screen, d, actions({MenuAction::MenuConfirm})), StatesOutcome::Stay);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "deleting a.s2.state: Permission denied\n");
    }
}

TEST(StatesScreen, DeleteRemovesTheStateThenItsPicture) {
    test::TempFolder dir;
    const auto rom = dir / "game.z64";
    const auto state = app::slot_path(rom, 3), picture = app::slot_picture_path(rom, 3);
    EXPECT_EQ(picture.filename(), "game.s3.png");
    test::write_bytes(state, "state");
    test::write_bytes(picture, "png");
    ASSERT_TRUE(delete_slot_files(rom, 3).ok());
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_FALSE(std::filesystem::exists(picture));
    // A picture already gone, or both, is no failure.
    test::write_bytes(state, "state");
    EXPECT_TRUE(delete_slot_files(rom, 3).ok());
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_TRUE(delete_slot_files(rom, 3).ok());
    // A state that cannot be removed stops the deletion before the picture.
    std::filesystem::create_directories(state / "busy");
    test::write_bytes(picture, "png");
    Result<bool> r = delete_slot_files(rom, 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string().rfind(fmt::format("deleting {}: ", state.string()), 0), 0u)
        << r.error().to_string();
    EXPECT_TRUE(std::filesystem::exists(picture));
}

// Deleting a slot removes every state of the cartridge under either name, each with its picture,
// so that an older one does not take the slot's place; another cartridge's state stays.
TEST(StatesScreen, DeleteRemovesEveryStateOfTheCartridge) {
    const test::CartBuilder ours = test::CartBuilder(4096).name("OURS");
    const test::CartBuilder other = test::CartBuilder(4096).name("OTHER");
    auto state_of = [](const test::CartBuilder& cart) {
        const std::vector<uint32_t> picture(app::THUMB_PIXELS, 0);
        const std::vector<uint8_t> machine(16, 1);
        app::SlotContents c;
        c.thumbnail = picture;
        c.machine_state = machine;
        std::vector<uint8_t> f = app::encode_slot_file(c);
        f.insert(f.end(), cart.z64().begin(), cart.z64().begin() + RomHeader::SIZE);
        for (uint32_t v : {uint32_t(RomHeader::SIZE), app::CART_IDENTITY_MAGIC})
            for (int i = 0; i < 4; i++) f.push_back(uint8_t(v >> (8 * i)));
        return std::string(f.begin(), f.end());
    };
    const test::CartBuilder third = test::CartBuilder(4096).name("THIRD");
    struct Case {
        const char* what;
        bool shared; // Game.v64, the other cartridge, beside Game.z64
        const test::CartBuilder* lone_stem_state;
        std::vector<std::string> kept;
        // Game.z64.n64 beside them, whose plain stem is Game.z64's whole name, and the cartridge
        // of the state under that name (ours when none).
        bool n64 = false;
        const test::CartBuilder* whole_name_state = nullptr;
    } cases[] = {
        {"lone", false, &ours, {}},
        {"shared", true, &ours, {}},
        {"shared, the lone-stem state another cartridge's",
         true,
         &other,
         {"Game.s3.png", "Game.s3.state"}},
        {"shared, the whole-name state the .n64's",
         true,
         &ours,
         {"Game.z64.s3.png", "Game.z64.s3.state"},
         true,
         &third},
    };
    for (const Case& c : cases) {
        test::TempFolder dir;
        const auto rom = dir / "Game.z64";
        ASSERT_TRUE(ours.write(rom));
        if (c.shared) {
            ASSERT_TRUE(other.write(dir / "Game.v64"));
        }
        if (c.n64) {
            ASSERT_TRUE(third.write(dir / "Game.z64.n64"));
        }
        const test::CartBuilder* whole = c.whole_name_state ? c.whole_name_state : &ours;
        for (const auto& [name, cart] :
             {std::pair{"Game.s3", c.lone_stem_state}, std::pair{"Game.z64.s3", whole}}) {
            test::write_bytes(dir / (std::string(name) + ".state"), state_of(*cart));
            test::write_bytes(dir / (std::string(name) + ".png"), "png");
        }
        Result<bool> deleted = delete_slot_files(rom, 3);
        ASSERT_TRUE(deleted.ok()) << c.what;
        EXPECT_TRUE(*deleted) << c.what;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".s3.") != std::string::npos) left.push_back(name);
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.kept) << c.what;
        // What is left under the name a save writes is shown as not this cartridge's.
        const std::optional<app::SlotInfo> listed = app::listed_slot(rom, 3);
        EXPECT_EQ(listed ? listed->problem.value_or("loads") : "none",
                  whole == &ours ? "none" : "saved for another cartridge")
            << c.what;
    }
    // A slot holding only another cartridge's state: nothing is deleted, and it is not said to be.
    test::TempFolder dir;
    const auto rom = dir / "Game.z64";
    ASSERT_TRUE(ours.write(rom));
    ASSERT_TRUE(other.write(dir / "Game.v64"));
    test::write_bytes(dir / "Game.z64.s3.state", state_of(other));
    Result<bool> deleted = delete_slot_files(rom, 3);
    ASSERT_TRUE(deleted.ok());
    EXPECT_FALSE(*deleted);
    EXPECT_TRUE(std::filesystem::exists(dir / "Game.z64.s3.state"));
}

TEST(StatesScreen, WheelAndClicks) {
    Drawn d;
    ASSERT_TRUE(d.canvas.resize(1280, 600).ok());
    d.screen.slot = 1;
    d.draw();
    EXPECT_EQ(d.screen.scroll, 0);
    InputSnapshot wheel;
    wheel.mouse[0] = 300, wheel.mouse[1] = 300;
    wheel.wheel = -2;
    run(d.screen, d, wheel);
    EXPECT_EQ(d.screen.scroll, 120);
    EXPECT_FALSE(d.screen.scroll_to_slot);
    d.draw();
    EXPECT_EQ(d.screen.scroll, 120);
    // Far past the end: clamped to the largest scroll, 802 + 56 - 500.
    wheel.wheel = -20;
    run(d.screen, d, wheel);
    d.draw();
    EXPECT_EQ(d.screen.scroll, 358);
    // Outside the strip area the wheel does nothing.
    wheel.mouse[1] = 20;
    run(d.screen, d, wheel);
    EXPECT_EQ(d.screen.scroll, 358);

    // A click on a frame chooses it; on the Load button it loads.
    const RectF f5 = d.screen.layout.frames[4];
    run(d.screen, d, click(f5.x + f5.w / 2, f5.y + f5.h / 2));
    EXPECT_EQ(d.screen.slot, 5);
    EXPECT_TRUE(d.screen.scroll_to_slot);
    d.draw();
    ASSERT_TRUE(d.screen.layout.save_over_button);
    const RectF save = *d.screen.layout.save_over_button;
    ::testing::internal::CaptureStdout();
    run(d.screen, d, click(save.x + 5, save.y + 5));
    // The host says so once the file is on the disk.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const RectF load = *d.screen.layout.load_button;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(d.screen, d, click(load.x + 5, load.y + 5)), StatesOutcome::Loaded);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.host.calls, (std::vector<std::string>{"save 5", "load 5"}));
}

void expect_rect(const RectF& got, const RectF& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 0.01) << what;
    EXPECT_NEAR(got.y, want.y, 0.01) << what;
    EXPECT_NEAR(got.w, want.w, 0.01) << what;
    EXPECT_NEAR(got.h, want.h, 0.01) << what;
}

TEST(StatesScreen, FrameRectanglesAtTwoWidths) {
    {
        Drawn d;
        d.screen.slot = 1;
        d.draw();
        const StatesGeometry g = states_geometry(1280, 800);
        EXPECT_EQ(g.side, 300);
        EXPECT_EQ(g.scale, 1);
        EXPECT_EQ(g.column, 940);
        const StatesLayout& l = d.screen.layout;
        expect_rect(l.viewport, {0, 56, 1280, 700}, "viewport");
        expect_rect(l.frames[0], {51.930f, 103.871f, 256, 192}, "frame 1");
        expect_rect(l.frames[1], {319.923f, 102.0f, 256, 192}, "frame 2");
        expect_rect(l.frames[4], {320.058f, 378.0f, 256, 192}, "frame 5");
        expect_rect(l.frames[7], {319.923f, 654.0f, 256, 192}, "frame 8");
        // Below a 248 px loupe (V - 15 - 268 = 417, clamped to 276): T = 369, facts from 422.
        expect_rect(*l.load_button, {940, 534, 200, 44}, "load");
        expect_rect(*l.save_over_button, {1150, 534, 90, 44}, "save over");
        EXPECT_NEAR(l.delete_link->y, 590, 0.01);
    }
    {
        Drawn d;
        ASSERT_TRUE(d.canvas.resize(1000, 800).ok());
        d.screen.slot = 1;
        d.view.game_running = false;
        d.draw();
        const StatesGeometry g = states_geometry(1000, 800);
        EXPECT_EQ(g.side, 300);
        EXPECT_NEAR(g.scale, 0.70588f, 1e-4);
        const StatesLayout& l = d.screen.layout;
        expect_rect(l.frames[0], {48.421f, 98.027f, 180.706f, 135.529f}, "frame 1");
        expect_rect(l.frames[3], {48.514f, 290.539f, 180.706f, 135.529f}, "frame 4");
        expect_rect(l.frames[7], {237.593f, 486.353f, 180.706f, 135.529f}, "frame 8");
        expect_rect(*l.load_button, {660, 534, 300, 44}, "load");
        EXPECT_FALSE(l.save_over_button);
    }
    // The scale never goes below 0.3, and a wide window gets the wider column.
    EXPECT_EQ(states_geometry(200, 800).scale, 0.3f);
    EXPECT_EQ(states_geometry(1400, 800).side, 360);
}

TEST(StatesScreen, ScrollsTheChosenSlotIntoView) {
    Drawn d;
    ASSERT_TRUE(d.canvas.resize(1280, 500).ok());
    d.screen.slot = 8;
    d.draw();
    EXPECT_FLOAT_EQ(d.screen.scroll, 454);
    expect_rect(d.screen.layout.frames[7], {319.923f, 200.0f, 256, 192}, "frame 8");
    run(d.screen, d, actions({MenuAction::MenuLeft, MenuAction::MenuUp, MenuAction::MenuUp}));
    EXPECT_EQ(d.screen.slot, 1);
    d.draw();
    EXPECT_EQ(d.screen.scroll, 0);
}

TEST(StatesScreen, StripsRenderOnlyWhenASlotChanges) {
    Drawn d;
    d.draw();
    d.draw();
    EXPECT_EQ(d.screen.strip_renders(), 1u);
    ASSERT_EQ(d.screen.strips.size(), 3u);
    EXPECT_EQ(d.screen.strips[0].width, 816u);
    // The third strip ends in bare film: its last frame place is black film, not a frame.
    const uint8_t* px = d.screen.strips[2].pixels.data() + (100 * 816 + 700) * 4;
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[2], 0x16);

    // A save over the slot, a deleted slot: each draws the strips once more.
    d.slots[1]->fields_run += 1;
    d.draw();
    d.draw();
    EXPECT_EQ(d.screen.strip_renders(), 2u);
    d.slots[1]->thumbnail[97] ^= 1;
    d.draw();
    EXPECT_EQ(d.screen.strip_renders(), 3u);
    d.slots[1].reset();
    d.draw();
    d.draw();
    EXPECT_EQ(d.screen.strip_renders(), 4u);
}

// The largest difference of one channel between two pictures of the same size.
int largest_difference(const Canvas& a, const Canvas& b) {
    const std::vector<uint8_t> x = a.to_rgba(), y = b.to_rgba();
    EXPECT_EQ(x.size(), y.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        worst = std::max(worst, std::abs(int(x[i]) - int(y[i])));
    return worst;
}

TEST(StatesScreen, PlacedStripAreaIsReusedUntilItChanges) {
    // The first frame places the strips on a sheet of the whole area that later frames copy
    // from.
    Drawn d;
    d.screen.slot = 1;
    d.draw();
    d.draw();
    d.draw();
    EXPECT_EQ(d.screen.area_renders(), 1u);
    // The copied sheet gives the picture of placing the strips straight (the turned strips'
    // samples may round a level apart).
    Drawn fresh;
    fresh.screen.slot = 1;
    fresh.draw();
    EXPECT_EQ(fresh.screen.area_renders(), 1u);
    EXPECT_LE(largest_difference(d.canvas, fresh.canvas), 2);
    // Scrolling by whole pixels copies other rows of the sheet: each frame's middle still shows
    // its thumbnail's middle.
    InputSnapshot wheel;
    wheel.mouse[0] = 300, wheel.mouse[1] = 300;
    wheel.wheel = -1;
    run(d.screen, d, wheel);
    d.draw();
    EXPECT_EQ(d.screen.scroll, 60);
    EXPECT_EQ(d.screen.area_renders(), 1u);
    for (uint8_t n : {1, 2, 5}) {
        const RectF& f = d.screen.layout.frames[n - 1];
        const auto got = d.canvas.rgba_at(uint32_t(f.x + f.w / 2), uint32_t(f.y + f.h / 2));
        const uint32_t want = rgb555_colour(d.slots[n - 1]->thumbnail[96 * 256 + 128]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[size_t(k)], int(want >> (16 - 8 * k) & 0xFF), 12)
                << "slot " << int(n) << " channel " << k;
        }
    }
    // While the scroll moves to new fractions of a pixel, frames mix rows of the sheet; a
    // fraction that stays for a second frame gets a sheet of its own. The last two sheets are
    // kept.
    d.screen.scroll_to_slot = false;
    for (const auto& [scroll, placings] : {std::pair{30.5f, 1u},
                                           {0.0f, 1u},
                                           {60.5f, 1u},
                                           {0.0f, 1u},
                                           {30.5f, 1u},
                                           {10.25f, 1u},
                                           {20.75f, 1u},
                                           {20.75f, 2u},
                                           {40.75f, 2u},
                                           {41.0f, 2u},
                                           {30.5f, 2u},
                                           {30.5f, 3u}}) {
        d.screen.scroll = scroll;
        d.draw();
        EXPECT_EQ(d.screen.area_renders(), placings) << scroll;
    }
    {
        // The resting frame is the strips placed at its very scroll.
        Drawn still;
        still.screen.slot = 1;
        still.screen.scroll_to_slot = false;
        still.screen.scroll = 30.5f;
        still.screen.pointer[0] = still.screen.pointer[1] = 300;
        still.draw();
        EXPECT_LE(largest_difference(d.canvas, still.canvas), 2);
    }
    // A resize and a changed slot place them again.
    d.screen.scroll = 60.5f;
    ASSERT_TRUE(d.canvas.resize(1200, 800).ok());
    d.draw();
    EXPECT_EQ(d.screen.area_renders(), 4u);
    d.slots[0].reset();
    d.draw();
    d.draw();
    EXPECT_EQ(d.screen.area_renders(), 5u);
    // After all that, the same picture as a new screen at the same place.
    Drawn again;
    again.slots[0].reset();
    again.view.slots = again.slots;
    ASSERT_TRUE(again.canvas.resize(1200, 800).ok());
    again.screen.slot = 1;
    again.screen.scroll_to_slot = false;
    again.screen.scroll = 60.5f;
    again.screen.pointer[0] = again.screen.pointer[1] = 300;
    again.draw();
    EXPECT_LE(largest_difference(d.canvas, again.canvas), 2);
}

TEST(StatesScreen, SlotKeys) {
    const std::optional<app::SlotInfo> none;
    EXPECT_EQ(SlotKey::of(none), SlotKey::of(none));
    app::SlotInfo a = test_slot(1, false);
    const SlotKey k = SlotKey::of(a);
    EXPECT_EQ(k.kind, 0);
    EXPECT_EQ(k.stamp, uint64_t(a.saved.time_since_epoch().count()) << 17 ^ a.file_len);
    EXPECT_NE(k, SlotKey::of(none));
    app::SlotInfo b = a;
    b.thumbnail[1] ^= 1; // not sampled
    EXPECT_EQ(SlotKey::of(b), k);
    b.problem = "x";
    EXPECT_EQ(SlotKey::of(b).kind, 1);
    b = a;
    b.saved = sys_seconds{seconds{-5}};
    EXPECT_EQ(SlotKey::of(b).stamp, a.file_len);
    b.thumbnail.clear();
    EXPECT_EQ(SlotKey::of(b).thumb_hash, 0u);
}

TEST(StatesScreen, RingScratchIsDrawnOnce) {
    Drawn d;
    d.draw();
    EXPECT_EQ(d.screen.ring_renders(), 0u); // full size: drawn straight on the canvas
    ASSERT_TRUE(d.canvas.resize(1000, 800).ok());
    for (int i = 0; i < 3; ++i) d.draw();
    ASSERT_TRUE(d.canvas.resize(900, 700).ok());
    d.draw();
    EXPECT_EQ(d.screen.ring_renders(), 1u);
}

TEST(StatesScreen, Texts) {
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "1 KB"},          {1024, "1 KB"},    {1025, "2 KB"},
        {1048575, "1024 KB"}, {1048576, "1 MB"}, {3 * 1048576 + 104858, "3.1 MB"},
    };
    for (auto [b, want] : sizes) EXPECT_EQ(size_text(b), want) << b;
    EXPECT_EQ(play_time_text(0), "0:00");
    EXPECT_EQ(play_time_text(3599), "59:59");
    EXPECT_EQ(play_time_text(3600), "1:00:00");
    EXPECT_EQ(play_time_text(37230), "10:20:30");
}

TEST(StatesScreen, PixelProbes) {
    Drawn d;
    d.screen.slot = 1;
    d.draw();
    auto rgb = [&](uint32_t x, uint32_t y) {
        const auto p = d.canvas.rgba_at(x, y);
        return rgb_hex(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
    };
    EXPECT_EQ(rgb(1270, 70), THEME.paper);
    // The loupe (radius 138, face 125) at its centre holds the thumbnail's middle pixel three times
    // enlarged.
    const uint16_t mid = d.slots[0]->thumbnail[96 * 256 + 128];
    EXPECT_EQ(rgb(1090, 209), rgb_hex(rgb555_colour(mid)));
    // The empty-state caption counts only filled slots.
    d.slots = std::vector<std::optional<app::SlotInfo>>(8);
    d.view.slots = d.slots;
    d.draw();
    EXPECT_EQ(rgb(1090, 209), rgb_hex(0xE7E0CF));
}

TEST(StatesScreen, GoldenWithDialog) {
    Drawn d;
    d.screen.slot = 4;
    d.screen.scroll_to_slot = true;
    d.screen.pointer[0] = d.screen.pointer[1] = -1;
    d.draw();
    run(d.screen, d, keys({KeyCode::Delete}));
    d.draw();
    testing::expect_golden(
        d.canvas, std::filesystem::path(__FILE__).parent_path() / "testdata" / "states_dialog.png",
        0.005);
}

TEST(StatesScreen, GoldenNarrowWithLoupe) {
    Drawn d;
    ASSERT_TRUE(d.canvas.resize(1000, 700).ok());
    d.view.game_running = false;
    d.screen.slot = 5;
    d.draw();
    // The mouse near the top-left corner of frame 5: the loupe shows that corner, clamped.
    const RectF f = d.screen.layout.frames[4];
    InputSnapshot hover;
    hover.mouse[0] = f.x + f.w * 0.2f, hover.mouse[1] = f.y + f.h * 0.3f;
    run(d.screen, d, hover);
    d.draw();
    testing::expect_golden(
        d.canvas, std::filesystem::path(__FILE__).parent_path() / "testdata" / "states_narrow.png",
        0.005);
}

} // namespace
} // namespace orv
