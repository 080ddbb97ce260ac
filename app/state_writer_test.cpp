/*
 * Checks StateWriter through the file system under a temporary folder, with the real slot encoder
 * and writer behind it. A Gate holds the writer thread inside its first job, so the tests can look
 * at the queue, `pending` and `busy` while nothing has landed, then open it and `drain`. Outcomes
 * are read back with `take_finished` and with `read_slot` on disk. The cases cover order, the
 * merging of waiting saves of a slot, errors from failing or throwing writers, and the destructor
 * finishing the queue.
 */
#include "app/state_writer.h"

#include "tests/support/gate.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using test::Gate;
using test::TempFolder;

// Builds an encoded slot file whose header carries `fields` as its fields-run count, so each job
// can be told apart after a write.
std::shared_ptr<const std::vector<uint8_t>> slot_bytes(uint64_t fields) {
    static const std::vector<uint32_t> picture(THUMB_PIXELS, 0x336699);
    const std::vector<uint8_t> body(64, uint8_t(fields));
    SlotContents c;
    c.fields_run = fields;
    c.thumbnail = picture;
    c.machine_state = body;
    return std::make_shared<const std::vector<uint8_t>>(encode_slot_file(c));
}

// The trailing `false` fills `announce`, so these jobs ask for nothing to be said.
SlotWrite job(const fs::path& rom, uint8_t slot, uint64_t fields) {
    return SlotWrite{rom, slot, slot_bytes(fields), std::vector<uint8_t>(THUMB_PIXELS * 3, 0x80),
                     false};
}

// The fields-run count a slot file's header holds; 0 for bytes that are not a slot file.
uint64_t fields_of(std::span<const uint8_t> file) {
    SlotResult<SlotHeader> h = parse_slot_header(file);
    return std::holds_alternative<SlotHeader>(h) ? std::get<SlotHeader>(h).fields_run : 0;
}

// A missing or unreadable slot gives 0, so the tests only use nonzero counts.
uint64_t fields_on_disk(const fs::path& rom, uint8_t slot) {
    SlotResult<SlotInfo> r = read_slot(rom, slot);
    return std::holds_alternative<SlotInfo>(r) ? std::get<SlotInfo>(r).fields_run : 0;
}

// Writes as the program does, once the gate is open.
StateWriter::WriteFn gated(const Gate& gate) {
    // The gate is captured by reference, so it must outlive the writer; each test declares it
    // before the writer, so the writer is destroyed and joined first.
    return [&gate](const fs::path& image, uint8_t slot, std::span<const uint8_t> file,
                   std::span<const uint8_t> picture) {
        gate.wait();
        return write_slot_file(image, slot, file, picture);
    };
}

TEST(StateWriter, WritesLandInTheOrderHandedOverAndStayReadableUntilThen) {
    TempFolder dir;
    const fs::path rom = dir / "game.z64";
    // An older file of fields 1 is written first, so the test can show that the disk keeps it
    // while writes are held.
    ASSERT_TRUE(write_slot_file(rom, 1, *slot_bytes(1), {}));
    Gate gate;
    StateWriter writer(gated(gate));
    writer.write(job(rom, 1, 2));
    // The queue then holds only the first job, and the front is never merged, so this job is
    // pushed behind it rather than replacing it.
    writer.write(job(rom, 1, 3));
    writer.write(job(rom, 2, 9));

    // Held at the gate: a slot's newest bytes are what it reads as, and the file is the old one.
    ASSERT_TRUE(writer.pending(rom, 1));
    // `pending` searches from the back, so it finds the job with fields 3 before the one with
    // fields 2.
    EXPECT_EQ(fields_of(*writer.pending(rom, 1)), 3u) << "the later save of slot 1";
    EXPECT_EQ(fields_of(*writer.pending(rom, 2)), 9u);
    EXPECT_FALSE(writer.pending(rom, 3));
    EXPECT_FALSE(writer.pending(dir / "other.z64", 1));
    EXPECT_TRUE(writer.busy());
    EXPECT_TRUE(writer.take_finished().empty());
    EXPECT_EQ(fields_on_disk(rom, 1), 1u);

    gate.open();
    // `run` pops a job and records its outcome under one lock, so once the queue is empty all
    // three outcomes can be taken.
    writer.drain();
    EXPECT_FALSE(writer.busy());
    EXPECT_FALSE(writer.pending(rom, 1));
    EXPECT_EQ(fields_on_disk(rom, 1), 3u) << "the earlier save never lands over the later one";
    EXPECT_EQ(fields_on_disk(rom, 2), 9u);
    EXPECT_TRUE(fs::exists(slot_picture_path(rom, 2)));
    std::vector<SlotWritten> done = writer.take_finished();
    ASSERT_EQ(done.size(), 3u);
    const uint64_t fields[] = {2, 3, 9};
    for (size_t i = 0; i < done.size(); i++) {
        ASSERT_TRUE(done[i].result) << done[i].result.error().to_string();
        EXPECT_EQ(done[i].result->fields_run, fields[i]) << "finished in the order handed over";
    }
    EXPECT_TRUE(writer.take_finished().empty()) << "each outcome is taken once";
}

TEST(StateWriter, SavesOfASlotWaitingTheirTurnKeepOnlyTheNewest) {
    TempFolder dir;
    const fs::path rom = dir / "game.z64";
    Gate gate;
    std::atomic<int> writes{0};
    StateWriter writer([&](const fs::path& image, uint8_t slot, std::span<const uint8_t> file,
                           std::span<const uint8_t> picture) {
        gate.wait();
        writes++;
        return write_slot_file(image, slot, file, picture);
    });
    writer.write(job(rom, 1, 1)); // under way, or next
    // Fields 2 lands at index 1, and fields 3 through 50 each replace it there, so the queue ends
    // as 1, 50, then slot 2 with 7.
    for (uint64_t fields = 2; fields <= 50; fields++) {
        SlotWrite w = job(rom, 1, fields);
        // Only the save with fields 2 asks for an announcement; the merge ORs its bits into each
        // later replacement.
        w.announce = fields == 2;
        writer.write(std::move(w));
    }
    writer.write(job(rom, 2, 7));
    EXPECT_EQ(fields_of(*writer.pending(rom, 1)), 50u);
    gate.open();
    writer.drain();
    EXPECT_EQ(writes.load(), 3) << "one write a slot behind the first";
    EXPECT_EQ(fields_on_disk(rom, 1), 50u);
    std::vector<SlotWritten> done = writer.take_finished();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[1].result->fields_run, 50u);
    EXPECT_TRUE(done[1].announce) << "a save that asked for a word still gets one";
    EXPECT_EQ(done[2].slot, 2);
}

TEST(StateWriter, AFailedWriteComesBackAsAnErrorAndTheNextOneStillGoes) {
    TempFolder dir;
    const fs::path lost = dir / "absent" / "game.z64";
    const fs::path rom = dir / "game.z64";
    StateWriter writer;
    writer.write(job(lost, 1, 5));
    writer.write(job(rom, 1, 6));
    writer.drain();
    // `run` copies `write_` for each job, so this writer is used from the next queued write
    // onward.
    writer.set_write([](const fs::path&, uint8_t, std::span<const uint8_t>,
                        std::span<const uint8_t>) -> Result<SlotInfo> {
        throw std::runtime_error("no memory");
    });
    writer.write(job(rom, 2, 7));
    writer.drain();

    std::vector<SlotWritten> done = writer.take_finished();
    ASSERT_EQ(done.size(), 3u);
    ASSERT_FALSE(done[0].result);
    EXPECT_EQ(done[0].result.error().chain().front().rfind("writing ", 0), 0u)
        << done[0].result.error().to_string();
    EXPECT_FALSE(fs::exists(dir / "absent"));
    ASSERT_TRUE(done[1].result);
    EXPECT_EQ(fields_on_disk(rom, 1), 6u);
    ASSERT_FALSE(done[2].result);
    // `perform` catches the std::exception and puts the slot number and its message into the
    // error.
    EXPECT_EQ(done[2].result.error().to_string(), "writing slot 2: no memory");
    EXPECT_FALSE(fs::exists(slot_path(rom, 2)));
}

TEST(StateWriter, DroppingItFinishesEveryQueuedWrite) {
    TempFolder dir;
    const fs::path rom = dir / "game.z64";
    std::atomic<int> writes{0};
    {
        StateWriter writer([&](const fs::path& image, uint8_t slot, std::span<const uint8_t> file,
                               std::span<const uint8_t> picture) {
            // The sleep keeps writes queued when the scope ends. The destructor sets `stop_`, but
            // `run` returns only once the queue is empty, so all three still get written.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            writes++;
            return write_slot_file(image, slot, file, picture);
        });
        for (uint8_t slot = 1; slot <= 3; slot++) writer.write(job(rom, slot, 10 + slot));
    }
    EXPECT_EQ(writes.load(), 3);
    for (uint8_t slot = 1; slot <= 3; slot++) EXPECT_EQ(fields_on_disk(rom, slot), 10u + slot);
}

} // namespace
} // namespace orv::app
