/*
 * Tests the game screen's update path end to end. Hotkeys are collected from key snapshots, turned
 * into a list of GameActions by overlay, and run through game_update on an App with a generated
 * cartridge opened. RunningGame opens that cartridge with audio and the frame queue off, so each
 * update runs fields unthreaded and fields_run counts them. Most of the file checks how failed,
 * unkept or replaced save, Controller Pak and screenshot writes are told: as the session's notice,
 * on standard output or error, on the save line, and again by unkept_at_exit after the session
 * closes.
 */
#include "frontend/desktop/game.h"

#include "core/machine.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/game_draw.h"
#include "frontend/screens/library_test_entry.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"
#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using K = GameActionKind;
using H = HotkeyAction;
namespace fs = std::filesystem;

// Puts the keys in all three key lists, as a first-frame press would look. Sorting makes the lists
// read the same whatever order a case gives.
InputSnapshot pressing(std::vector<KeyCode> keys) {
    InputSnapshot in;
    std::sort(keys.begin(), keys.end());
    in.keys_pressed = keys;
    in.keys_repeated = keys;
    in.keys_held = keys;
    return in;
}

// Each binding fires at most once however many of its keys are down (Escape and Pause give one
// Pause). Actions come in binding order, not the order the keys were given, and Tab and A give no
// hotkey here.
TEST(GameHotkeys, CollectedOnceInBindingOrder) {
    const Hotkeys hk = HotkeyBindings::defaults().resolve();
    struct Case {
        std::vector<KeyCode> keys;
        std::vector<HotkeyAction> actions;
    };
    const Case cases[] = {
        {{KeyCode::Escape, KeyCode::Pause}, {H::Pause}},
        {{KeyCode::F11, KeyCode::F5, KeyCode::N}, {H::FrameStep, H::SaveState, H::FullScreen}},
        {{KeyCode::F6}, {H::SaveNow}},
        {{KeyCode::Tab, KeyCode::A}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(collect_hotkeys(hk, pressing(c.keys)), c.actions);
}

// The mode button pauses at once. The keyboard word held in zs pauses only after one second held,
// and fires once however long it stays held.
TEST(GameHotkeys, ModeButtonAndAHeldChordPause) {
    PauseChord chord;
    std::vector<HotkeyAction> a;
    InputSnapshot mode;
    mode.pad_pressed = {PAD_MODE_BUTTON};
    const Instant t0{};
    add_pause_sources(a, mode, chord, t0);
    EXPECT_EQ(a, std::vector<HotkeyAction>{H::Pause});

    InputSnapshot zs;
    zs.keyboard_word = 0x3000;
    std::vector<int> fired_at;
    // Polled every 100 ms for 3 s from t0: only the 1000 ms poll fires.
    for (int ms = 0; ms <= 3000; ms += 100) {
        std::vector<HotkeyAction> b;
        add_pause_sources(b, zs, chord, t0 + std::chrono::milliseconds(ms));
        if (!b.empty()) fired_at.push_back(ms);
    }
    EXPECT_EQ(fired_at, std::vector<int>{1000}) << "held for 3 s, fires once";
    std::vector<HotkeyAction> c;
    // An empty snapshot releases the chord and clears both since and fired, so the next hold
    // starts a fresh second.
    add_pause_sources(c, InputSnapshot{}, chord, t0 + 3100ms);
    EXPECT_FALSE(chord.since.has_value());
    EXPECT_FALSE(chord.fired);
}

// game_action_list starts from the screen's action (here Nothing) and adds one entry per hotkey,
// Nothing where that hotkey does not act, then fast forward last. Frame step only sets the out
// flag, and only in the pause menu. The resume prompt drops every hotkey and fast forward too.
TEST(GameActions, ListByOverlay) {
    struct Case {
        const char* what;
        Overlay overlay;
        std::vector<HotkeyAction> hotkeys;
        bool ff;
        std::vector<GameAction> list;
        bool frame_step;
    };
    const GameAction none{};
    const Case cases[] = {
        {"pause while playing", Overlay::None, {H::Pause}, false, {none, {K::PauseGame, 0}}, false},
        {"pause in the menu resumes",
         Overlay::PauseMenu,
         {H::Pause},
         false,
         {none, {K::ResumeGame, 0}},
         false},
        {"frame step only in the menu", Overlay::None, {H::FrameStep}, false, {none, none}, false},
        {"frame step in the menu", Overlay::PauseMenu, {H::FrameStep}, false, {none, none}, true},
        {"load state in the menu opens the states",
         Overlay::PauseMenu,
         {H::LoadState},
         false,
         {none, {K::OpenStates, 0}},
         false},
        {"load state in play is for the second pass",
         Overlay::None,
         {H::LoadState},
         false,
         {none, none},
         false},
        {"save state and full screen, then fast forward",
         Overlay::None,
         {H::SaveState, H::FullScreen},
         true,
         {none, {K::SaveCurrentSlot, 0}, {K::ToggleFullScreen, 0}, {K::ToggleFastForward, 0}},
         false},
        {"the resume prompt ignores hotkeys",
         Overlay::ResumePrompt,
         {H::FullScreen, H::Pause},
         true,
         {none},
         false},
    };
    for (const Case& c : cases) {
        bool step = false;
        EXPECT_EQ(game_action_list(none, c.hotkeys, c.ff, c.overlay, step), c.list) << c.what;
        EXPECT_EQ(step, c.frame_step) << c.what;
    }
}

// On the prompt, Escape answers 0 and the start menu action answers 1. With no overlay Enter gives
// nothing, since keys then act through the hotkeys.
TEST(GameActions, ResumePromptKeys) {
    GameScreen prompt;
    prompt.overlay = Overlay::ResumePrompt;
    EXPECT_EQ(screen_action(prompt, pressing({KeyCode::Escape}), {}),
              (GameAction{K::AnswerResume, 0}));
    InputSnapshot start;
    start.menu_actions = {MenuAction::MenuStart};
    EXPECT_EQ(screen_action(prompt, start, {}), (GameAction{K::AnswerResume, 1}));
    GameScreen playing;
    EXPECT_EQ(screen_action(playing, pressing({KeyCode::Enter}), {}), GameAction{});
}

struct RunningGame : ::testing::Test {
    TempFolder dir;
    App app;

    void SetUp() override {
        const auto rom = dir / "Demo.z64";
        // A generated 1 MiB cartridge. The tests below rely on its 4 Kbit EEPROM, which is a
        // 512-byte file on disk.
        ASSERT_TRUE(CartBuilder(1u << 20).game_id("SM").write(rom));
        // Saves go under the temp folder, so each test starts with none.
        app.saves_folder = dir / "saves";
        app.settings.audio = AudioMode::Off;
        app.settings.frame_queue = false;
        // The label the fast forward notice embeds, as in "Fast forward 2× on".
        app.game.notice_label = "2\u00d7";
        ASSERT_TRUE(open_game(app, rom).ok());
        ASSERT_EQ(app.screen, Screen::Game);
    }
    void update(const InputSnapshot& in) { game_update(app, in); }
    Session& s() { return *app.game.session; }
};

// Opening from the command line makes that game the library's selection even though most_recent
// names another entry. The library's first update with no input keeps it selected.
TEST(CommandLineGame, IsTheLibrarySelectionOverTheGamePlayedLast) {
    TempFolder dir;
    const fs::path rom = dir / "Demo.z64";
    ASSERT_TRUE(CartBuilder(1u << 20).game_id("SM").write(rom));
    App app;
    app.saves_folder = dir / "saves";
    app.settings.audio = AudioMode::Off;
    app.settings.frame_queue = false;
    app.library.entries = {test::library_entry("Other.z64", "Other", "NOTH"),
                           test::library_entry("Demo.z64", "Demo", "NSME")};
    for (LibraryEntry& e : app.library.entries) e.path = dir.path() / e.path.filename();
    app.library.most_recent = app.library.entries[0].path;
    // A slot lister that finds no states, so the library reads none from disk.
    app.library_screen.slot_lister = [](const fs::path&) {
        return std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT>{};
    };

    ASSERT_TRUE(open_command_line_game(app, rom, std::nullopt, false).ok());
    EXPECT_EQ(app.screen, Screen::Game);
    // The library's first update keeps the command line's game chosen.
    library_update(app.library_screen, app.library, InputSnapshot{},
                   std::chrono::steady_clock::now());
    ASSERT_TRUE(app.library_screen.selected.has_value());
    EXPECT_EQ(*app.library_screen.selected, rom);
}

// Each playing update runs one field and paused updates run none. A frame step (N) in the menu
// runs exactly one, and the update that resumes runs one as well.
TEST_F(RunningGame, EscapePausesAndResumesAndPausedRunsNoField) {
    update(InputSnapshot{});
    EXPECT_EQ(s().fields_run, 1u);
    update(pressing({KeyCode::Escape}));
    EXPECT_TRUE(s().paused);
    EXPECT_EQ(app.game.screen.overlay, Overlay::PauseMenu);
    EXPECT_NE(s().window_title().find("\u00b7 paused"), std::string::npos);
    update(InputSnapshot{});
    EXPECT_EQ(s().fields_run, 1u);
    update(pressing({KeyCode::N})); // frame step in the menu
    EXPECT_EQ(s().fields_run, 2u);
    update(pressing({KeyCode::Escape}));
    EXPECT_FALSE(s().paused);
    EXPECT_EQ(s().fields_run, 3u);
}

// Draws the game screen as the window would show it, then clicks the centre of a region.
InputSnapshot click_region(App& app, HitId id, uint8_t data) {
    // game_view of the live app, so the drawn regions match the current pause state and settings.
    Canvas canvas = testing::make_canvas(1280, 800);
    app.game.screen.draw(canvas, game_view(app, false));
    InputSnapshot in;
    // If several regions match, the last one's centre wins; if none does, mouse_clicked stays
    // false and the check below fails.
    for (const HitRegion& r : app.game.screen.regions) {
        if (r.id != id || r.data != data) continue;
        in.mouse[0] = r.x + r.w / 2;
        in.mouse[1] = r.y + r.h / 2;
        in.mouse_clicked = true;
    }
    EXPECT_TRUE(in.mouse_clicked) << "no region " << int(id);
    return in;
}

// Clicks on the drawn pause menu reach the app. The frame queue toggle sets the setting, moves
// emulation onto a thread and tells the fields ahead; Quit closes the session and returns to the
// library.
TEST_F(RunningGame, ClicksOnTheDrawnPauseMenu) {
    update(click_region(app, HitId::PauseButton, 0));
    EXPECT_TRUE(s().paused);
    update(click_region(app, HitId::FrameQueueToggle, 1));
    EXPECT_TRUE(app.settings.frame_queue);
    EXPECT_TRUE(s().emu.threaded());
    EXPECT_EQ(s().notice->first, "Frame queue on: 2 fields ahead");
    update(click_region(app, HitId::MenuItem, MENU_RESUME));
    EXPECT_FALSE(s().paused);
    update(pressing({KeyCode::Escape}));
    update(click_region(app, HitId::MenuItem, MENU_QUIT));
    EXPECT_FALSE(app.game.session);
    EXPECT_EQ(app.screen, Screen::Library);
}

// Tab in the pause menu tells at once that fast forward is on, but fast forward only runs after
// resume.
TEST_F(RunningGame, FastForwardNoticeWhilePausedTakesEffectOnResume) {
    update(pressing({KeyCode::Escape}));
    update(pressing({KeyCode::Tab}));
    ASSERT_TRUE(s().notice.has_value());
    EXPECT_EQ(s().notice->first, "Fast forward 2\u00d7 on");
    EXPECT_FALSE(s().fast_forward_active);
    update(pressing({KeyCode::Escape}));
    EXPECT_TRUE(s().fast_forward_active);
}

// F6 writes the fresh EEPROM right away as a 512-byte file. With exit_after = 3, app.quit comes
// when fields_run reaches 3; the bound of 10 stops the loop if quit never comes.
TEST_F(RunningGame, SaveNowAndExitAfter) {
    update(pressing({KeyCode::F6}));
    ASSERT_TRUE(s().notice.has_value());
    EXPECT_EQ(s().notice->first, "Save written") << "a 4 Kbit EEPROM has blank memory to write";
    EXPECT_EQ(read_bytes(dir / "saves" / "nsme-00000000.eep").size(), 512u);
    app.exit_after = 3;
    while (!app.quit && s().fields_run < 10) update(InputSnapshot{});
    EXPECT_TRUE(app.quit);
    EXPECT_EQ(s().fields_run, 3u);
    close_session(app);
    EXPECT_FALSE(app.game.session);
}

// What a game's save write leaves in the machine.
void game_writes_save(Session& s) {
    // Marks save memory dirty inside the console, so the next autosave or reset has something to
    // write.
    s.emu.with_console([](Console& c) { c.machine->save_memory().dirty = true; });
}

// A folder where the save file should be: every write of it fails until it is gone.
TEST_F(RunningGame, ASaveThatCannotBeWrittenIsToldRetriedAndSaidAgainAtClose) {
    // On each route the save path is a folder, so the write fails. The failure goes to standard
    // error and the notice, the save line says "save not written", and the memory stays dirty. A
    // repeated failure is logged but not told again, and closing tells it once more in app.notice.
    struct Case {
        const char* route;
        std::function<void(RunningGame&)> write;
    } cases[] = {
        {"autosave",
         [](RunningGame& g) {
             g.s().autosave_every = 1;
             game_writes_save(g.s());
             g.update(InputSnapshot{});
         }},
        {"save key", [](RunningGame& g) { g.update(pressing({KeyCode::F6})); }},
        {"reset",
         [](RunningGame& g) {
             game_writes_save(g.s());
             g.update(InputSnapshot{});
             g.update(pressing({KeyCode::F4}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        if (!app.game.session) {
            ASSERT_TRUE(open_game(app, dir / "Demo.z64", false).ok());
        }
        const fs::path target = s().files.save.path;
        fs::create_directories(target);
        s().files.saved_at = std::chrono::system_clock::now() - 1h; // an earlier good write

        ::testing::internal::CaptureStderr();
        c.write(*this);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("save failed: "),
                  std::string::npos);
        ASSERT_TRUE(s().notice.has_value());
        EXPECT_NE(s().notice->first.find("Save not written: "), std::string::npos)
            << s().notice->first;
        // The failure outranks the hour-old saved_at: the line does not show that time.
        EXPECT_EQ(save_line(game_view(app, false)), "save not written");
        EXPECT_TRUE(s().files.save.dirty) << "kept for the next attempt";

        // The same failure again is not told again; the line keeps saying it.
        s().notice.reset();
        // Autosave on every field with dirty memory, so both updates below try and fail again.
        s().autosave_every = 1;
        game_writes_save(s());
        ::testing::internal::CaptureStderr();
        update(InputSnapshot{});
        update(InputSnapshot{});
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("save failed: "),
                  std::string::npos);
        EXPECT_FALSE(s().notice.has_value());

        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        close_session(app);
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("save failed: "),
                  std::string::npos);
        ASSERT_TRUE(app.notice.has_value());
        EXPECT_EQ(app.notice->first.rfind("Save not written: ", 0), 0u) << app.notice->first;
        // Clears what this route left: the next route reopens the game and finds no folder in the
        // way.
        app.notice.reset();
        app.game.session.reset();
        fs::remove_all(target);
    }
}

// Saves this run does not keep: a save file that could not be read (a pipe, never waited on and
// never replaced; a link into a folder not there yet, whose file shows up later), or a saves
// folder that no later run reads (no home folder). The notice comes as the game opens, the save
// line and the save key never claim a kept save, and closing says it again.
TEST_F(RunningGame, ASaveThatIsNotKeptIsToldAndNeverClaimedAsWritten) {
    // The first session's save path; each case closes, changes what sits there, and reopens.
    const fs::path save = s().files.save.path;
    const std::string name = save.filename().string();
    const fs::path linked = dir / "synced" / name;
    enum class Kind { Pipe, LinkToNowhere, RunFolder };
    struct Case {
        const char* what;
        Kind kind;
        std::string notice;
    } cases[] = {
        {"unreadable", Kind::Pipe,
         "Save not kept this run: " + name + " could not be read (not a regular file)"},
        {"a link that leads nowhere", Kind::LinkToNowhere,
         "Save not kept this run: " + name + " could not be read (its link leads to no file)"},
        {"no home folder", Kind::RunFolder,
         "Saves not kept: no home folder; this run writes them to " + (dir / "run").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        // Closes the session first, so the pipe, link or folder setting is in place before
        // open_game looks at the save.
        close_session(app);
        if (c.kind == Kind::Pipe) {
            ASSERT_EQ(::mkfifo(save.c_str(), 0600), 0);
        }
        // A symlink at the save path to a file in a folder that does not exist yet.
        if (c.kind == Kind::LinkToNowhere) fs::create_symlink(linked, save);
        if (c.kind == Kind::RunFolder) {
            app.saves_folder = dir / "run";
            // saves_kept false marks the saves folder as one no later run reads.
            app.saves_kept = false;
        }
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(open_game(app, dir / "Demo.z64", false).ok());
        ::testing::internal::GetCapturedStderr();
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(c.notice + "\n"),
                  std::string::npos);
        ASSERT_TRUE(s().notice.has_value());
        EXPECT_EQ(s().notice->first, c.notice);
        if (c.kind == Kind::LinkToNowhere) {
            // The player's save shows up at the link's end while the game runs.
            fs::create_directories(linked.parent_path());
            write_bytes(linked, std::string(512, 'r'));
        }

        // An autosave and the save key both run; neither may change the notice or the line's "not
        // kept" wording.
        s().autosave_every = 1;
        game_writes_save(s());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        update(InputSnapshot{});
        update(pressing({KeyCode::F6}));
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(s().notice->first, c.notice);
        EXPECT_EQ(save_line(game_view(app, false)), "save not kept");
        if (c.kind == Kind::Pipe) {
            // The pipe is still there: no write replaced it.
            EXPECT_TRUE(fs::is_fifo(save));
        }
        if (c.kind == Kind::RunFolder) {
            // The run folder still gets the 512-byte save; it is only not kept past this run.
            EXPECT_EQ(fs::file_size(dir / "run" / name), 512u);
        }

        ::testing::internal::CaptureStdout();
        close_session(app);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(app.notice.has_value());
        EXPECT_EQ(app.notice->first, c.notice);
        // After the session is gone, unkept_at_exit still carries the same notice.
        ASSERT_TRUE(unkept_at_exit(app));
        EXPECT_NE(unkept_at_exit(app)->to_string().find(c.notice), std::string::npos);
        EXPECT_EQ(fs::is_fifo(save), c.kind == Kind::Pipe);
        // The link and the player's 'r' file both survive, and no other file is made beside them.
        if (c.kind == Kind::LinkToNowhere) {
            EXPECT_TRUE(fs::is_symlink(save));
            EXPECT_EQ(read_bytes(linked), std::string(512, 'r'));
            EXPECT_EQ(std::distance(fs::directory_iterator(linked.parent_path()),
                                    fs::directory_iterator()),
                      1)
                << "nothing kept aside or left beside it";
        }
        // Removes the pipe or link and reopens the game, so the next case starts as the fixture
        // did.
        fs::remove(save);
        app.notice.reset();
        ASSERT_TRUE(open_game(app, dir / "Demo.z64", false).ok());
    }
}

// What a game could not keep is said at the end of the run however the game was closed: quit to
// the library from the pause menu, or closed as the window closes; each game's once, in order.
TEST_F(RunningGame, WhatEachClosedGameCouldNotKeepEndsTheRun) {
    EXPECT_FALSE(unkept_at_exit(app)) << "nothing lost yet";
    const fs::path target = s().files.save.path;
    // A folder at the save path makes the autosave in the next update fail.
    fs::create_directories(target);
    game_writes_save(s());
    s().autosave_every = 1;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    update(InputSnapshot{});
    update(pressing({KeyCode::Escape}));
    ASSERT_EQ(app.game.screen.overlay, Overlay::PauseMenu);
    // Focus set straight to Quit and confirmed: the keyboard route back to the library.
    app.game.screen.focus = MENU_QUIT;
    InputSnapshot confirm;
    confirm.menu_actions = {MenuAction::MenuConfirm};
    update(confirm);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(app.game.session) << "back in the library";
    ASSERT_EQ(app.screen, Screen::Library);
    std::optional<Error> end = unkept_at_exit(app);
    ASSERT_TRUE(end);
    // The end message starts with the save failure and names the save file.
    EXPECT_EQ(end->to_string().rfind("Save not written: ", 0), 0u) << end->to_string();
    EXPECT_NE(end->to_string().find(target.filename().string()), std::string::npos)
        << end->to_string();

    // The next game keeps everything: the first one's loss is still said.
    fs::remove_all(target);
    ASSERT_TRUE(open_game(app, dir / "Demo.z64", false).ok());
    ::testing::internal::CaptureStdout();
    close_session(app);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(unkept_at_exit(app));
    // The clean second session adds nothing: the message is unchanged.
    EXPECT_EQ(unkept_at_exit(app)->to_string(), end->to_string());

    // A third one that loses its Controller Pak file: both, in order.
    const fs::path pak = dir / "saves" / "nsme-00000000.mpk";
    // Plugs a Controller Pak so this session has a pak file; a folder at its path makes the write
    // at close fail.
    app.settings.pak = PakSetting::Controller;
    ASSERT_TRUE(open_game(app, dir / "Demo.z64", false).ok());
    ASSERT_TRUE(s().files.paks[0].image) << "a Controller Pak is plugged";
    fs::create_directories(pak);
    // Marks the pak image changed, so closing tries to write it.
    s().files.paks[0].target.dirty = true;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    close_session(app);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const std::string both = unkept_at_exit(app)->to_string();
    // Losses join with "; " in the order the games closed, the first game's loss first.
    EXPECT_EQ(both.rfind(end->to_string() + "; Controller Pak 1 not written: ", 0), 0u) << both;
}

// Sets an environment variable for one test and puts the old value back.
struct EnvSet {
    std::string name;
    std::optional<std::string> old;
    EnvSet(std::string n, const std::string& value) : name(std::move(n)) {
        // The value std::getenv points at is copied into old before setenv can change it.
        if (const char* v = std::getenv(name.c_str())) old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvSet() {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
};

// A screenshot that cannot be written is told on screen with its cause, as on standard error.
TEST_F(RunningGame, AScreenshotThatCannotBeWrittenIsTold) {
    // A plain file named Pictures in the home folder set below, so no Pictures folder can be made
    // there.
    write_bytes(dir / "Pictures", "a file where the folder goes");
    EnvSet home("HOME", dir.path().string());
    // Both variables point into the temp folder for this test only, and EnvSet restores them
    // afterwards.
    EnvSet config("XDG_CONFIG_HOME", (dir / "config").string());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // F12 takes the screenshot. Standard error and the notice both carry the cause; the notice is
    // capitalised and names the Pictures path.
    update(pressing({KeyCode::F12}));
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("screenshot failed: ", 0), 0u) << err;
    ASSERT_TRUE(s().notice);
    const std::string& notice = s().notice->first;
    EXPECT_EQ(notice.rfind("Screenshot failed: ", 0), 0u) << notice;
    EXPECT_NE(notice.find((dir / "Pictures").string()), std::string::npos) << notice;
    EXPECT_NE(notice.find(": Not a directory"), std::string::npos) << notice;
}

// A Controller Pak file that cannot be read is left alone, and the save line says so all the
// while, as it does for the cartridge save.
TEST_F(RunningGame, AnUnreadablePakFileIsNoKeptSaveOnTheSaveLine) {
    const fs::path pak = dir / "saves" / "nsme-00000000.mpk";
    ::testing::internal::CaptureStdout();
    close_session(app);
    // A pipe at the pak's path before open_game, so the pak file cannot be read.
    ASSERT_EQ(::mkfifo(pak.c_str(), 0600), 0);
    app.settings.pak = PakSetting::Controller;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(open_game(app, dir / "Demo.z64", false).ok());
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s().notice);
    EXPECT_EQ(s().notice->first,
              "Controller Pak 1 not kept this run: nsme-00000000.mpk could not be read (not a "
              "regular file)");
    EXPECT_EQ(save_line(game_view(app, false)), "save not kept");
    ::testing::internal::CaptureStdout();
    // F6 writes the cartridge save, yet the line still says "save not kept" because the pak is not
    // kept.
    update(pressing({KeyCode::F6}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(save_line(game_view(app, false)), "save not kept") << "after a written save too";
    EXPECT_TRUE(fs::is_fifo(pak));
    ::testing::internal::CaptureStdout();
    close_session(app);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(unkept_at_exit(app));
}

// A save file of another length is kept aside as the game opens, under a name that replaces
// nothing, and the player is told on screen where it went.
TEST_F(RunningGame, ASaveOfAnotherLengthIsToldWhereItWasKept) {
    const fs::path save = dir / "saves" / "nsme-00000000.eep";
    ::testing::internal::CaptureStdout();
    close_session(app);
    ::testing::internal::GetCapturedStdout();
    // A 300-byte save for a 512-byte EEPROM, with .bak already taken, so opening keeps it aside as
    // .2.bak and leaves the older .bak alone.
    write_bytes(save, std::string(300, 'o'));
    write_bytes(dir / "saves" / "nsme-00000000.eep.bak", "an earlier one");
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(open_game(app, dir / "Demo.z64", false).ok());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string told =
        "Save of another length (300 bytes) kept as " + save.string() + ".2.bak";
    ASSERT_TRUE(s().notice);
    EXPECT_EQ(s().notice->first, told);
    EXPECT_NE(out.find(told + "\n"), std::string::npos) << out;
    EXPECT_NE(err.find("warning: a 300-byte save is not this cartridge's 512 bytes"),
              std::string::npos)
        << err;

    ::testing::internal::CaptureStdout();
    // The first write after opening tells only "Save written": the kept-aside notice is not said
    // twice.
    update(pressing({KeyCode::F6}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(s().notice->first, "Save written") << "told once";
    EXPECT_EQ(read_bytes(save).size(), 512u);
    EXPECT_EQ(read_bytes(dir / "saves" / "nsme-00000000.eep.2.bak"), std::string(300, 'o'));
    EXPECT_EQ(read_bytes(dir / "saves" / "nsme-00000000.eep.bak"), "an earlier one");
    ::testing::internal::CaptureStdout();
    close_session(app);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(unkept_at_exit(app)) << "nothing was lost";
}

// A save file that another one replaced while the game ran (copied over it, or moved there) is
// kept aside by the next write, the save key's or an autosave's, and the player is told where it
// went, on screen and on standard output.
TEST_F(RunningGame, ASaveChangedOnDiskIsKeptAsideAndTold) {
    // Each route first writes with F6, then a rename puts another 512-byte file in the save's
    // place. The next write keeps that file as .bak before writing the game's own bytes back; only
    // the save key's notice starts with "Save written · ".
    const fs::path save = dir / "saves" / "nsme-00000000.eep";
    const fs::path kept = dir / "saves" / "nsme-00000000.eep.bak";
    struct Case {
        const char* route;
        std::function<void(RunningGame&)> write;
        std::string first; // the notice's start
    } cases[] = {
        {"save key", [](RunningGame& g) { g.update(pressing({KeyCode::F6})); }, "Save written · "},
        {"autosave",
         [](RunningGame& g) {
             g.s().autosave_every = 1;
             game_writes_save(g.s());
             g.update(InputSnapshot{});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        ::testing::internal::CaptureStdout();
        update(pressing({KeyCode::F6}));
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(s().notice->first, "Save written");
        const std::string written = read_bytes(save);
        ASSERT_EQ(written.size(), 512u);

        write_bytes(dir / "friend.eep", std::string(512, 'f'));
        // A rename replaces the file at the save's path; it does not change the same file's bytes.
        fs::rename(dir / "friend.eep", save);
        ::testing::internal::CaptureStdout();
        c.write(*this);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string told = c.first + "Save changed on disk kept as " + kept.string();
        ASSERT_TRUE(s().notice);
        EXPECT_EQ(s().notice->first, told);
        EXPECT_NE(out.find(told + "\n"), std::string::npos) << out;
        // The replacing file is kept aside whole, and the save again holds what the game wrote.
        EXPECT_EQ(read_bytes(kept), std::string(512, 'f'));
        EXPECT_EQ(read_bytes(save), written);
        // Removing .bak lets the next route keep aside under the same name.
        fs::remove(kept);
    }
    ::testing::internal::CaptureStdout();
    close_session(app);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(unkept_at_exit(app)) << "nothing was lost";
}

// After a failed autosave, clearing the folder lets the next autosave succeed. The memory is no
// longer dirty, the file is 512 bytes, and the line shows "save written" with a time; a success
// after a failure leaves nothing to tell at close.
TEST_F(RunningGame, ASaveWrittenAgainAfterAFailureShowsItsTime) {
    const fs::path target = s().files.save.path;
    fs::create_directories(target);
    s().autosave_every = 1;
    game_writes_save(s());
    ::testing::internal::CaptureStderr();
    update(InputSnapshot{});
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(save_line(game_view(app, false)), "save not written");

    fs::remove_all(target);
    ::testing::internal::CaptureStdout();
    // The memory is still dirty from the failure, so this update's autosave tries again.
    update(InputSnapshot{});
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(s().files.save.dirty);
    EXPECT_EQ(read_bytes(target).size(), 512u);
    const std::optional<std::string> line = save_line(game_view(app, false));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("save written ", 0), 0u) << *line;
    close_session(app);
    EXPECT_FALSE(app.notice.has_value());
}

} // namespace
} // namespace orv::test
