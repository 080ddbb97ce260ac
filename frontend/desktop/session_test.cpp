/*
 * Tests open_session and Session directly, without an App. Game writes a 1 MiB cartridge with a
 * fixed game id and checksum and opens it with sound off and no audio host. run_fields drives
 * hand_off until a total field count is reached, which must also set quit. The cases cover save
 * file names and titles, the missing-sound warning, and equal pictures with and without the frame
 * queue. They also check that save data the game writes reaches the disk on close, on a frame
 * queue switch, on a drop without close and by autosave.
 */
#include "frontend/desktop/session.h"

#include "core/machine.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Game {
    TempFolder dir;
    fs::path rom = dir / "Test Game (USA).z64";
    SessionOptions options;

    explicit Game(const char* game_id = "SM") {
        // As the expected paths show, save files are named from the game code and the high 32 bits
        // of this checksum, 11223344.
        EXPECT_TRUE(CartBuilder(1u << 20).game_id(game_id).crc(0x11223344'55667788ull).write(rom));
        options.saves_folder = dir / "saves";
        // Sound off so no output opens; the sound test turns it back on.
        options.audio = AudioMode::Off;
    }

    std::unique_ptr<Session> open(bool frame_queue) {
        options.frame_queue = frame_queue;
        auto s = open_session(rom, options, nullptr);
        EXPECT_TRUE(s.ok());
        return s.ok() ? std::move(*s) : nullptr;
    }
};

// Runs fields until `n` were taken (the thread may need a moment to queue them).
void run_fields(Session& s, uint64_t n) {
    // `n` is a total since the session opened, not a count of more fields.
    bool quit = false;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (s.fields_run < n && std::chrono::steady_clock::now() < end) {
        // Passing `n` as exit_after makes hand_off set quit once `n` fields have run; a false
        // return means no field was ready yet.
        if (!s.hand_off(false, n, quit)) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(s.fields_run, n);
    EXPECT_TRUE(quit);
}

// What a game's EEPROM write leaves in the machine.
void game_writes_save(Session& s, uint8_t value) {
    // Fills the whole save memory and marks it dirty, so the next field's result carries it as
    // changed save data.
    s.emu.with_console([&](Console& c) {
        SaveMemory& save = c.machine->save_memory();
        std::fill(save.data.begin(), save.data.end(), value);
        save.dirty = true;
    });
}

TEST(Session, OpensWithKeyedSaveFilesAndTitle) {
    Game g;
    auto s = g.open(false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, "Test Game");
    // Game id SM yields the code NSME, which also names the save files.
    EXPECT_EQ(s->code, "NSME");
    EXPECT_EQ(s->files.save.path, g.dir / "saves" / "nsme-11223344.eep");
    EXPECT_EQ(s->files.paks[1].target.path, g.dir / "saves" / "nsme-11223344.p2.mpk");
    EXPECT_EQ(s->window_title(), "Orvintale \u00b7 Test Game");
    s->set_paused(true);
    EXPECT_EQ(s->window_title(), "Orvintale \u00b7 Test Game \u00b7 paused");
    EXPECT_FALSE(s->pal);
    s->close();
    // Save files are created only once data was written, so a session that never saved leaves
    // none.
    EXPECT_FALSE(fs::exists(g.dir / "saves" / "nsme-11223344.eep")) << "never saved: no file";
}

TEST(Session, WithoutASoundSystemThePlayerIsTold) {
    struct Case {
        std::optional<Error> reason;
        const char* line;
    };
    const Case cases[] = {
        {std::nullopt, "warning: audio unavailable (no sound system); running without sound\n"},
        {Error("no audio driver").context("starting SDL audio"),
         "warning: audio unavailable (starting SDL audio: no audio driver); running without "
         "sound\n"},
    };
    for (const Case& c : cases) {
        Game g;
        g.options.audio = AudioMode::On;
        g.options.no_audio_host = c.reason;
        testing::internal::CaptureStderr();
        auto s = g.open(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->audio);
        run_fields(*s, 3);
        s->close();
    }
}

TEST(Session, MissingCartridgeIsTheOnlyError) {
    Game g;
    auto s = open_session(g.dir / "absent.z64", g.options, nullptr);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().to_string().find("absent.z64"), std::string::npos);
}

TEST(Session, FrameQueueOnAndOffGiveTheSamePictures) {
    std::vector<uint32_t> pictures[2];
    for (bool queue : {false, true}) {
        Game g;
        auto s = g.open(queue);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->emu.threaded(), queue);
        run_fields(*s, 6);
        EXPECT_EQ(s->last_field.fields_run, 6u);
        pictures[queue] = s->last_field.pixels;
        s->close();
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST(Session, ASaveRightBeforeQuitReachesTheDisk) {
    for (bool queue : {false, true}) {
        Game g;
        auto s = g.open(queue);
        ASSERT_TRUE(s);
        run_fields(*s, 2);
        game_writes_save(*s, 0xA5);
        // Inline, the dirty save is only reported by a field run on this thread, so three more
        // fields are run before closing.
        if (!queue) run_fields(*s, 3); // inline: the field that reports it runs on this thread
        // Threaded: the report is only in a queued (or running) field when close comes.
        s->close();
        EXPECT_EQ(read_bytes(g.dir / "saves" / "nsme-11223344.eep"), std::string(512, '\xA5'))
            << "frame queue " << queue;
    }
}

TEST(Session, SwitchingTheFrameQueueOffLosesNoSave) {
    Game g;
    auto s = g.open(true);
    ASSERT_TRUE(s);
    run_fields(*s, 2);
    game_writes_save(*s, 0x3C);
    s->set_frame_queue(false);
    EXPECT_FALSE(s->emu.threaded());
    // The queued fields are dropped with the queue; the change still reaches the files.
    for (int i = 0; i < 3 && !s->files.save.dirty; i++) {
        bool quit = false;
        s->hand_off(false, std::nullopt, quit);
    }
    EXPECT_TRUE(s->files.save.dirty);
    s->files.flush_saves();
    EXPECT_EQ(read_bytes(g.dir / "saves" / "nsme-11223344.eep"), std::string(512, '\x3C'));
}

TEST(Session, DroppedWithoutCloseStillWritesTheSave) {
    Game g;
    {
        auto s = g.open(true);
        ASSERT_TRUE(s);
        run_fields(*s, 1);
        game_writes_save(*s, 0x77);
    }
    // The session went out of scope without close; its destructor still wrote the save.
    EXPECT_EQ(read_bytes(g.dir / "saves" / "nsme-11223344.eep"), std::string(512, '\x77'));
}

TEST(Session, AutosaveEveryPeriodAndPausedRunsNothing) {
    Game g;
    // With autosave every 2 fields, the save is still dirty after field 1, and field 2 writes it
    // exactly once.
    g.options.autosave_frames = 2;
    auto s = g.open(false);
    ASSERT_TRUE(s);
    game_writes_save(*s, 0x01);
    run_fields(*s, 1);
    EXPECT_TRUE(s->files.save.dirty);
    run_fields(*s, 2);
    EXPECT_FALSE(s->files.save.dirty);
    EXPECT_EQ(s->files.save.writes, 1u);

    s->set_paused(true);
    bool quit = false;
    // While paused, a hand-off without a frame step runs nothing; a frame step runs one field,
    // bringing the total to 3.
    EXPECT_FALSE(s->hand_off(false, std::nullopt, quit));
    EXPECT_TRUE(s->hand_off(true, std::nullopt, quit)) << "a frame step runs one field";
    EXPECT_EQ(s->fields_run, 3u);
    s->close();
}

} // namespace
} // namespace orv::test
