#include "frontend/desktop/services.h"

#include "core/machine.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/game_draw.h"
#include "frontend/desktop/states.h"
#include "tests/support/cart.h"
#include "tests/support/gate.h"
#include "tests/support/temp_folder.h"
#include "ui/test_helpers.h"
#include "ui/widgets/theme.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <thread>

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = GameActionKind;

InputSnapshot pressing(std::vector<KeyCode> keys) {
    InputSnapshot in;
    std::sort(keys.begin(), keys.end());
    in.keys_pressed = keys;
    in.keys_held = keys;
    return in;
}

// A game in an App without a window: open, play a few fields, close, open again.
struct Games : ::testing::Test {
    TempFolder dir;
    fs::path rom = dir / "Demo.z64";
    fs::path resume_file = dir / "Demo.s9.state";
    App app;

    void SetUp() override {
        ASSERT_TRUE(CartBuilder(1u << 20).game_id("SM").write(rom));
        app.saves_folder = dir / "saves";
        app.settings.audio = AudioMode::Off;
        app.settings.frame_queue = false;
    }
    void open(ResumeMode mode, bool use_resume = true) {
        app.settings.resume = mode;
        ASSERT_TRUE(open_game(app, rom, use_resume).ok());
    }
    void play(int fields) {
        for (int i = 0; i < fields; i++) game_update(app, InputSnapshot{});
    }
    Session& s() { return *app.game.session; }
    uint64_t machine_fields() {
        return s().emu.with_console([](Console& c) { return c.machine->fields_run; });
    }
    std::string notice() { return s().notice ? s().notice->first : std::string(); }
};

TEST_F(Games, ClosingWritesTheResumePointOnlyWhenDue) {
    struct Case {
        const char* what;
        ResumeMode mode;
        int fields;
        bool written;
    };
    const Case cases[] = {
        {"setting off", ResumeMode::Off, 3, false},
        {"no field ran", ResumeMode::Ask, 0, false},
        {"ask", ResumeMode::Ask, 3, true},
        {"always", ResumeMode::Always, 3, true},
    };
    for (const Case& c : cases) {
        fs::remove(resume_file);
        open(c.mode);
        play(c.fields);
        close_session(app);
        EXPECT_EQ(fs::exists(resume_file), c.written) << c.what;
    }
    // Slot 9 is never one of the listed slots.
    open(ResumeMode::Off);
    for (const auto& slot : s().slots.slots) EXPECT_FALSE(slot);

    // Closing while the prompt shows leaves the resume point as it was.
    close_session(app);
    open(ResumeMode::Ask);
    ASSERT_EQ(app.game.screen.overlay, Overlay::ResumePrompt);
    const std::string before = read_bytes(resume_file);
    s().fields_run = 5; // as if fields had run
    close_session(app);
    EXPECT_EQ(read_bytes(resume_file), before);
}

TEST_F(Games, OpeningAsksResumesOrBootsFreshAsTheSettingSays) {
    open(ResumeMode::Ask);
    play(7);
    close_session(app);
    ASSERT_TRUE(fs::exists(resume_file));

    // Ask: paused behind the prompt with the resume point's picture; answering resumes.
    open(ResumeMode::Ask);
    EXPECT_EQ(app.game.screen.overlay, Overlay::ResumePrompt);
    EXPECT_TRUE(s().paused);
    ASSERT_TRUE(s().resume_picture);
    EXPECT_EQ(s().resume_picture->size(), 256u * 192u);
    play(2);
    EXPECT_EQ(s().fields_run, 0u) << "nothing runs behind the prompt";
    game_update(app, pressing({KeyCode::Enter}));
    EXPECT_EQ(app.game.screen.overlay, Overlay::None);
    EXPECT_FALSE(s().paused);
    EXPECT_FALSE(s().resume_picture);
    EXPECT_EQ(notice(), "Resumed where you left off");
    EXPECT_EQ(machine_fields(), 8u) << "seven saved fields and the one of this update";
    close_session(app);

    // Always: resumed at once.
    open(ResumeMode::Always);
    EXPECT_EQ(app.game.screen.overlay, Overlay::None);
    EXPECT_FALSE(s().paused);
    EXPECT_EQ(notice(), "Resumed where you left off");
    EXPECT_EQ(machine_fields(), 8u);
    app.game.session.reset(); // dropped unclosed: the resume point stays at 8

    // Start over: the prompt goes, the game boots fresh and the file is not touched.
    const std::string kept = read_bytes(resume_file);
    open(ResumeMode::Ask);
    game_update(app, pressing({KeyCode::Escape}));
    EXPECT_EQ(app.game.screen.overlay, Overlay::None);
    EXPECT_FALSE(s().paused);
    EXPECT_EQ(machine_fields(), 1u);
    EXPECT_EQ(read_bytes(resume_file), kept);
    app.game.session.reset();

    // Off, and a start-up with --no-resume or --slot: no prompt.
    for (bool use_resume : {true, false}) {
        open(use_resume ? ResumeMode::Off : ResumeMode::Always, use_resume);
        EXPECT_EQ(app.game.screen.overlay, Overlay::None);
        EXPECT_EQ(machine_fields(), 0u);
        EXPECT_EQ(notice(), "");
        app.game.session.reset();
    }
}

TEST_F(Games, AResumePointThatCannotBeUsedBootsFreshAndSaysWhy) {
    open(ResumeMode::Ask);
    play(2);
    close_session(app);
    const std::string good = read_bytes(resume_file);

    std::string older = good;
    older[32] = 3; // state format 3
    std::string no_body = good.substr(0, 98'347);
    std::string garbage = "not a state at all";
    std::string foreign = good; // a name byte of the recorded cartridge header changed
    foreign[foreign.size() - CART_IDENTITY_BYTES + 0x20] ^= 1;
    struct Case {
        const std::string* bytes;
        const char* notice;
    };
    const Case cases[] = {
        {&older, "Couldn't resume: the save state is from an older version of Orvintale"},
        {&no_body, "Couldn't resume: the save state is damaged"},
        {&foreign, "Couldn't resume: the save state is another cartridge's"},
        {&garbage, ""}, // a file that does not read as a slot boots fresh without a word
    };
    for (const Case& c : cases) {
        write_bytes(resume_file, *c.bytes);
        open(ResumeMode::Ask);
        EXPECT_EQ(app.game.screen.overlay, Overlay::None) << c.notice;
        EXPECT_FALSE(s().paused);
        EXPECT_EQ(notice(), c.notice);
        app.game.session.reset();
    }

    // A resume point of the other Expansion Pak setting is refused when answered.
    write_bytes(resume_file, good);
    app.settings.expansion_pak = false;
    open(ResumeMode::Always);
    EXPECT_EQ(notice(),
              "Couldn't resume: the save state was made with the other Expansion Pak setting");
    EXPECT_EQ(machine_fields(), 0u);
    EXPECT_FALSE(s().paused);
}

// A state written by a newer build cannot be read here: it is never written over, but kept
// aside (under a name that replaces nothing) before a new one takes its name, and the player is
// told where.
TEST_F(Games, ANewerStateIsKeptAsideAndNeverWrittenOver) {
    open(ResumeMode::Ask);
    play(2);
    close_session(app);
    const std::string good = read_bytes(resume_file);
    std::string newer_header = good;
    newer_header[4] = 2;
    std::string newer_format = good;
    newer_format[32] = 5;
    struct Case {
        const std::string* bytes;
        const char* kept;
    };
    const Case cases[] = {
        {&newer_header, "Demo.s9.state.newer"},
        {&newer_format, "Demo.s9.state.newer-2"},
    };
    for (const Case& c : cases) {
        write_bytes(resume_file, *c.bytes);
        open(ResumeMode::Ask);
        EXPECT_EQ(app.game.screen.overlay, Overlay::None) << c.kept;
        EXPECT_EQ(notice(),
                  fmt::format("Couldn't resume: the save state is from a newer version of "
                              "Orvintale; it is kept as {}",
                              c.kept));
        play(3);
        close_session(app);
        EXPECT_TRUE(read_bytes(dir / c.kept) == *c.bytes) << c.kept;
        EXPECT_TRUE(read_bytes(resume_file) != *c.bytes) << "a resume point of this build";
    }
    // Another cartridge's is not this game's to keep aside.
    std::string foreign = newer_header;
    foreign[foreign.size() - CART_IDENTITY_BYTES + 0x20] ^= 1;
    write_bytes(resume_file, foreign);
    open(ResumeMode::Ask);
    EXPECT_EQ(notice(), "Couldn't resume: the save state is another cartridge's");
    app.game.session.reset();
    EXPECT_FALSE(fs::exists(dir / "Demo.s9.state.newer-3"));

    // One that appears while the game runs is kept aside by the write at close.
    fs::remove(resume_file);
    open(ResumeMode::Ask);
    play(2);
    write_bytes(resume_file, newer_format);
    close_session(app);
    EXPECT_TRUE(read_bytes(dir / "Demo.s9.state.newer-3") == newer_format);
    EXPECT_TRUE(read_bytes(resume_file) != newer_format);

    // A save into a slot that holds one, the same.
    open(ResumeMode::Off);
    play(2);
    write_bytes(dir / "Demo.s3.state", newer_header);
    app.slot = 3;
    game_update(app, pressing({KeyCode::F5}));
    s().wait_state_writes();
    EXPECT_EQ(notice(),
              "Saved to slot 3; the newer version's state is kept as Demo.s3.state.newer");
    EXPECT_TRUE(read_bytes(dir / "Demo.s3.state.newer") == newer_header);
    ASSERT_TRUE(s().slots.slots[2]);
    EXPECT_FALSE(s().slots.slots[2]->problem);
}

// A game opened without its resume point (--no-resume, --slot N, the setting off) keeps a newer
// version's resume point aside as it opens, and says so then, not only at close.
TEST_F(Games, ANewerResumePointNotOfferedIsKeptAsideAsTheGameOpens) {
    open(ResumeMode::Ask);
    play(2);
    close_session(app);
    std::string newer = read_bytes(resume_file);
    newer[4] = 2;
    struct Case {
        ResumeMode mode;
        bool use_resume;
        const char* kept;
    };
    const Case cases[] = {
        {ResumeMode::Ask, false, "Demo.s9.state.newer"},
        {ResumeMode::Always, false, "Demo.s9.state.newer-2"},
        {ResumeMode::Off, true, "Demo.s9.state.newer-3"},
    };
    for (const Case& c : cases) {
        fs::remove(resume_file);
        write_bytes(resume_file, newer);
        open(c.mode, c.use_resume);
        EXPECT_EQ(notice(), fmt::format("The resume point is from a newer version of Orvintale; "
                                        "it is kept as {}",
                                        c.kept));
        EXPECT_TRUE(read_bytes(dir / c.kept) == newer) << c.kept;
        app.game.session.reset();
    }
}

TEST_F(Games, AResumePointThatCannotBeWrittenBecomesANotice) {
    fs::create_directories(resume_file / "in-the-way");
    open(ResumeMode::Ask);
    play(2);
    ::testing::internal::CaptureStderr();
    close_session(app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("resume state: ", 0), 0u) << err;
    ASSERT_TRUE(app.notice);
    EXPECT_EQ(app.notice->first.rfind("Couldn't keep your place: replacing ", 0), 0u)
        << app.notice->first;
    // The notice gives the cause, as the standard-error line does.
    const std::string cause = ": Is a directory";
    ASSERT_GE(app.notice->first.size(), cause.size());
    EXPECT_EQ(app.notice->first.substr(app.notice->first.size() - cause.size()), cause)
        << app.notice->first;
    EXPECT_NE(err.find(cause), std::string::npos) << err;
    EXPECT_FALSE(app.game.session);
    // The run ends saying it, as for a save that could not be written.
    ASSERT_TRUE(unkept_at_exit(app));
    EXPECT_EQ(unkept_at_exit(app)->to_string(), app.notice->first);

    // The library screen shows it in a dark box near the bottom until it expires.
    Canvas canvas = testing::make_canvas(1280, 800);
    const Instant set = app.notice->second;
    const auto box = [&] { return canvas.rgba_at(640, 800 - 56 - 18); };
    canvas.clear(THEME.paper);
    draw_app_notice(canvas, app, set + std::chrono::seconds(1));
    EXPECT_EQ(box(), (std::array<uint8_t, 4>{0x1A, 0x1A, 0x1A, 255})) << "ink";
    canvas.clear(THEME.paper);
    draw_app_notice(canvas, app, set + APP_NOTICE_LIFETIME);
    EXPECT_EQ(box(), (std::array<uint8_t, 4>{0xF4, 0xEF, 0xE3, 255})) << "paper";
    EXPECT_FALSE(app.notice);
}

TEST_F(Games, SaveAndLoadSlotsFromTheGameScreen) {
    open(ResumeMode::Off);
    play(4);
    app.slot = 2;
    game_update(app, pressing({KeyCode::F5}));
    EXPECT_EQ(notice(), "") << "said once the file is written";
    s().wait_state_writes();
    EXPECT_EQ(notice(), "Saved to slot 2");
    ASSERT_TRUE(s().slots.slots[1]);
    EXPECT_EQ(s().slots.slots[1]->fields_run, 4u) << "saved before this update's field";
    EXPECT_TRUE(fs::exists(dir / "Demo.s2.png"));
    // The pause menu's state row shows it.
    const GameView view = game_view(app, false);
    ASSERT_EQ(view.slots.size(), 8u);
    EXPECT_TRUE(view.slots[1]);
    play(3);

    // The load key loads the current slot and play goes on.
    game_update(app, pressing({KeyCode::F7}));
    EXPECT_EQ(notice(), "Loaded slot 2");
    EXPECT_EQ(s().last_field.fields_run, 5u) << "the load, then this update's field";
    EXPECT_FALSE(s().paused);

    // A refused load keeps the menu and the machine.
    game_update(app, pressing({KeyCode::Escape}));
    ASSERT_EQ(app.game.screen.overlay, Overlay::PauseMenu);
    const uint64_t before = machine_fields();
    std::optional<app::SlotError> refused = s().load_slot(3);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text(), "empty slot");
    EXPECT_EQ(machine_fields(), before);
    EXPECT_EQ(app.game.screen.overlay, Overlay::PauseMenu);

    // Saving slot 9 writes the file but leaves the list alone.
    ASSERT_TRUE(s().save_slot(9));
    s().wait_state_writes();
    EXPECT_TRUE(fs::exists(resume_file));
    EXPECT_FALSE(s().slots.slots[7]);
}

// The emulation thread runs ahead; a load drops what it queued before, so the next field shown
// follows the loaded state.
TEST_F(Games, ResyncDropsFieldsQueuedBeforeALoad) {
    app.settings.frame_queue = true;
    open(ResumeMode::Off);
    ASSERT_TRUE(s().emu.threaded());
    ASSERT_TRUE(s().save_slot(1));
    const uint64_t saved_at = s().slots.slots[0]->fields_run;
    // Let the thread fill its queue well past the saved point.
    bool quit = false;
    for (int i = 0; i < 6;) {
        if (s().hand_off(false, std::nullopt, quit))
            i++;
        else
            std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(s().load_slot(1));
    EXPECT_EQ(s().last_field.fields_run, saved_at);
    for (int tries = 0; tries < 2000 && !s().hand_off(false, std::nullopt, quit); tries++) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(s().last_field.fields_run, saved_at + 1);
}

TEST_F(Games, TheResetKeyRebootsAndAFailedResetSaysWhy) {
    open(ResumeMode::Off);
    play(5);
    game_update(app, pressing({KeyCode::F4}));
    EXPECT_EQ(notice(), "Reset");
    EXPECT_EQ(s().last_field.fields_run, 1u) << "the reboot, then this update's field";

    play(3);
    fs::remove(rom);
    ::testing::internal::CaptureStderr();
    game_update(app, pressing({KeyCode::F4}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("reset: ", 0), 0u) << err;
    EXPECT_EQ(notice(),
              fmt::format("Reset failed: reading {}: No such file or directory", rom.string()));
    EXPECT_EQ(s().last_field.fields_run, 5u) << "the old machine ran on";

    // With the pause menu open the key does nothing.
    game_update(app, pressing({KeyCode::Escape}));
    s().notice.reset();
    game_update(app, pressing({KeyCode::F4}));
    EXPECT_EQ(notice(), "");
}

TEST_F(Games, AResetOntoAnotherGameCopiedOverTheFileIsRefused) {
    open(ResumeMode::Off);
    play(5);
    const std::vector<uint8_t> first = CartBuilder(1u << 20).game_id("SM").z64();
    ASSERT_TRUE(CartBuilder(1u << 20).game_id("SM").crc(0x1122334455667788ull).write(rom));
    ::testing::internal::CaptureStderr();
    game_update(app, pressing({KeyCode::F4}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "reset: Demo.z64 now holds another cartridge\n");
    EXPECT_EQ(notice(), "Reset failed: Demo.z64 now holds another cartridge");
    EXPECT_EQ(s().last_field.fields_run, 6u) << "the first game plays on";
    EXPECT_TRUE(s().emu.with_console([&](Console& c) { return c.machine->rom().data == first; }));
}

// The state writer of the running game held at a gate, or failing, as the test says.
struct StateWrites : Games {
    test::Gate gate;
    void TearDown() override {
        gate.open();
        if (app.game.session) s().state_writer.drain();
    }
    void hold_writes() {
        s().state_writer.set_write([this](const fs::path& image, uint8_t slot,
                                          std::span<const uint8_t> file,
                                          std::span<const uint8_t> picture) {
            gate.wait();
            return app::write_slot_file(image, slot, file, picture);
        });
    }
    uint64_t fields_on_disk(uint8_t slot) {
        app::SlotResult<app::SlotInfo> r = app::read_slot(rom, slot);
        return std::holds_alternative<app::SlotInfo>(r) ? std::get<app::SlotInfo>(r).fields_run : 0;
    }
};

TEST_F(StateWrites, ALoadWhileTheSaveIsBeingWrittenTakesTheNewState) {
    open(ResumeMode::Off);
    play(2);
    ASSERT_TRUE(s().save_slot(2));
    s().wait_state_writes();
    ASSERT_EQ(fields_on_disk(2), 2u);

    play(2);
    hold_writes();
    ASSERT_TRUE(s().save_slot(2));
    ASSERT_TRUE(s().slots.slots[1]);
    EXPECT_EQ(s().slots.slots[1]->fields_run, 4u) << "the slot row shows the save at once";
    play(3);
    EXPECT_FALSE(s().load_slot(2));
    EXPECT_EQ(machine_fields(), 4u) << "the bytes being written, not the older file";
    EXPECT_EQ(fields_on_disk(2), 2u) << "still held";

    gate.open();
    s().wait_state_writes();
    EXPECT_EQ(fields_on_disk(2), 4u);
    EXPECT_EQ(s().slots.slots[1]->fields_run, 4u);
}

TEST_F(StateWrites, AFailedWriteIsReportedAndTheSlotShowsItsFileAgain) {
    open(ResumeMode::Off);
    play(2);
    app.slot = 2;
    game_update(app, pressing({KeyCode::F5}));
    s().wait_state_writes();
    ASSERT_EQ(notice(), "Saved to slot 2");
    play(2);

    s().state_writer.set_write([](const fs::path&, uint8_t, std::span<const uint8_t>,
                                  std::span<const uint8_t>) -> Result<app::SlotInfo> {
        return Error("No space left on device").context("writing Demo.s2.state.tmp");
    });
    s().notice.reset();
    game_update(app, pressing({KeyCode::F5}));
    s().state_writer.drain();
    // The next update of the App reports it, whatever screen shows.
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(app_update(app, InputSnapshot{}).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "state save failed: writing Demo.s2.state.tmp: No space left on device\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("Saved to slot"), std::string::npos);
    EXPECT_EQ(notice(), "Save failed: writing Demo.s2.state.tmp: No space left on device");
    ASSERT_TRUE(s().slots.slots[1]);
    EXPECT_EQ(s().slots.slots[1]->fields_run, 2u) << "what the file still holds";
    EXPECT_EQ(fields_on_disk(2), 2u);

    // The save-states screen's line, too, waits for the file: a failed write never says saved.
    ASSERT_TRUE(s().save_slot(2, SaveWords::Line).ok());
    s().state_writer.drain();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    s().take_state_writes();
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("state saved"), std::string::npos);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("state save failed"),
              std::string::npos);
}

TEST_F(StateWrites, ClosingTheGameWaitsForItsWrites) {
    open(ResumeMode::Ask);
    play(3);
    s().state_writer.set_write([](const fs::path& image, uint8_t slot,
                                  std::span<const uint8_t> file, std::span<const uint8_t> picture) {
        std::this_thread::sleep_for(30ms);
        return app::write_slot_file(image, slot, file, picture);
    });
    ASSERT_TRUE(s().save_slot(3));
    ASSERT_TRUE(s().save_slot(4));
    close_session(app);
    EXPECT_EQ(fields_on_disk(3), 3u);
    EXPECT_EQ(fields_on_disk(4), 3u);
    EXPECT_EQ(fields_on_disk(app::RESUME_SLOT), 3u);
    EXPECT_FALSE(app.notice);
}

TEST_F(Games, AStartSlotThatCannotLoadKeepsTheFreshBootAndSaysWhy) {
    open(ResumeMode::Off);
    play(2);
    ASSERT_TRUE(s().save_slot(4));
    app.game.session.reset();
    std::string older = read_bytes(dir / "Demo.s4.state");
    older[32] = 3;
    write_bytes(dir / "Demo.s5.state", older);
    write_bytes(dir / "Demo.s6.state", "junk");
    struct Case {
        uint8_t slot;
        const char* notice;
    };
    std::string newer = older;
    newer[4] = 2; // header version 2
    write_bytes(dir / "Demo.s7.state", newer);
    const Case cases[] = {
        {3, "Slot 3 is empty"},
        {6, "Couldn't load slot 6; started fresh"},
        {7, "Slot 7 is from a newer version of Orvintale; started fresh"},
    };
    for (const Case& c : cases) {
        open(ResumeMode::Off, false);
        ::testing::internal::CaptureStderr();
        load_start_slot(s(), c.slot);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(fmt::format("error: slot {}: ", c.slot), 0), 0u) << err;
        EXPECT_NE(err.find("; starting from a fresh boot\n"), std::string::npos) << err;
        EXPECT_EQ(notice(), c.notice);
        EXPECT_EQ(machine_fields(), 0u);
        app.game.session.reset();
    }
    // A slot of another format still decodes here (the listing flags it), so it loads.
    open(ResumeMode::Off, false);
    load_start_slot(s(), 5);
    EXPECT_EQ(machine_fields(), 2u);
    app.settings.expansion_pak = false;
    app.game.session.reset();
    open(ResumeMode::Off, false);
    ::testing::internal::CaptureStderr();
    load_start_slot(s(), 4);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(notice(), "Slot 4 was saved with the other Expansion Pak setting; started fresh");
}

} // namespace
} // namespace orv::test
