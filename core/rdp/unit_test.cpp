#include "core/rdp/unit.h"

#include "base/panic.h"
#include "tests/support/gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

constexpr uint64_t cmd(uint64_t id) {
    return id << 56;
}
constexpr uint64_t SYNC_PIPE = cmd(0x27);

// Expects `f` to panic with exactly `message`.
template <typename F> void expect_panic(F&& f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "no panic, expected: " << message;
    } catch (const Panic& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST(RdpUnitEnv, WorkerCount) {
    struct Case {
        const char* text;
        uint32_t workers;
    };
    const Case cases[] = {{nullptr, 2}, {"", 2},           {"0", 1},          {"1", 1},
                          {"+3", 3},    {" 3", 2},         {"3 ", 2},         {"8", 8},
                          {"9", 8},     {"4294967295", 8}, {"4294967296", 2}, {"-1", 2},
                          {"+-1", 2},   {"++1", 2},        {"0x4", 2},        {"4a", 2},
                          {"+", 2},     {"\xff\x33", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_rdp_workers(c.text), c.workers) << (c.text ? c.text : "(unset)");
}

TEST(RdpUnitEnv, PixelTrace) {
    using P = std::pair<int32_t, int32_t>;
    EXPECT_EQ(parse_rdp_pixel("10,20"), P(10, 20));
    EXPECT_EQ(parse_rdp_pixel(" 10 ,\t20 "), P(10, 20));
    EXPECT_EQ(parse_rdp_pixel("-5,+7"), P(-5, 7));
    EXPECT_EQ(parse_rdp_pixel("2147483647,-2147483648"), P(2147483647, -2147483647 - 1));
    for (const char* bad : {static_cast<const char*>(nullptr), "", "10", "10,20,30", "a,20", "10,b",
                            ",", "10,", "1 0,2", "2147483648,0"})
        EXPECT_FALSE(parse_rdp_pixel(bad).has_value()) << (bad ? bad : "(unset)");
}

TEST(RdpUnit, BuildsTheMainRdpAndRunsSerially) {
    RdpUnit unit(0x10000);
    const Rdp& rdp = unit.main_rdp();
    EXPECT_EQ(rdp.hidden_bits->size(), 0x8000u);
    EXPECT_EQ(rdp.prim_counter, 1u);
    EXPECT_EQ(rdp.worker_count, 1u);
    EXPECT_FALSE(rdp.barrier);
    EXPECT_GE(rdp.words.capacity(), RDP_MAX_COMMAND_WORDS);
    EXPECT_TRUE(unit.serial());

    std::vector<uint8_t> mem(0x10000, 0);
    RdramSpan ram(mem.data(), mem.size());
    unit.set_serial(ram);
    EXPECT_TRUE(unit.serial());
    EXPECT_FALSE(unit.pool_running());
    EXPECT_FALSE(unit.run_serial(uint64_t(0x37) << 56 | 0x12345678, ram));
    EXPECT_EQ(unit.main_rdp().fill_color, 0x12345678u);
    EXPECT_TRUE(unit.run_serial(uint64_t(0x29) << 56, ram));
    EXPECT_FALSE(unit.any_page_marked());
    EXPECT_EQ(unit.stats().first, 0u);
}

// A threaded unit over 64 KB of RDRAM (16 pages) whose workers wait at a gate before every batch.
struct UnitRig {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    test::Gate gate;
    RdpUnit unit{mem.size()};

    UnitRig() {
        unit.set_threaded();
        unit.set_worker_count(2);
        unit.set_worker_hook([this](uint32_t, uint64_t) { gate.wait(); });
    }
    ~UnitRig() {
        gate.open();
        unit.stop();
    }
    RdramSpan ram() { return RdramSpan(mem.data(), mem.size()); }
    // Sends a batch of one harmless word.
    void send() {
        unit.append_word(SYNC_PIPE);
        unit.submit(ram());
    }
    std::vector<uint32_t> marked() const {
        std::vector<uint32_t> pages;
        for (uint32_t p = 0; p < 16; ++p)
            if (unit.page_marked(p)) pages.push_back(p);
        return pages;
    }
};

TEST(RdpUnit, RecordsMergePerImageAndMarkTheirPages) {
    using Pages = std::vector<uint32_t>;
    UnitRig r;
    EXPECT_FALSE(r.unit.any_page_marked());
    EXPECT_FALSE(r.unit.pending_write(0, 0x10000));

    r.unit.record_write(0x1000, 0x1000, 0x3000);
    EXPECT_EQ(r.marked(), (Pages{1, 2}));
    // Inside the first: nothing changes.
    r.unit.record_write(0x1000, 0x1800, 0x2000);
    ASSERT_EQ(r.unit.pending_writes().size(), 1u);
    EXPECT_EQ(r.unit.pending_writes()[0], (PendingWrite{1, 0x1000, 0x1000, 0x3000}));
    // Reaching further widens the record and marks only the new range's pages.
    r.unit.record_write(0x1000, 0x2800, 0x4001);
    ASSERT_EQ(r.unit.pending_writes().size(), 1u);
    EXPECT_EQ(r.unit.pending_writes()[0], (PendingWrite{1, 0x1000, 0x1000, 0x4001}));
    EXPECT_EQ(r.marked(), (Pages{1, 2, 3, 4}));
    // Another image is its own record; one byte marks its page.
    r.unit.record_write(0x8000, 0x8000, 0x8001);
    EXPECT_EQ(r.unit.pending_writes().size(), 2u);
    EXPECT_EQ(r.marked(), (Pages{1, 2, 3, 4, 8}));
    // Beyond RDRAM: the last page is marked, the record keeps the raw addresses.
    r.unit.record_write(0x200000, 0x200000, 0x200100);
    EXPECT_EQ(r.unit.pending_writes().back(), (PendingWrite{1, 0x200000, 0x200000, 0x200100}));
    EXPECT_EQ(r.marked(), (Pages{1, 2, 3, 4, 8, 15}));
    EXPECT_TRUE(r.unit.page_marked(16)); // beyond the marks
}

TEST(RdpUnit, PendingWriteGivesTheLatestOverlappingBatch) {
    UnitRig r;
    r.send();
    r.send();
    r.unit.record_write(0x1000, 0x1000, 0x1100); // batch 3
    r.send();
    r.send();
    r.unit.record_write(0x2000, 0x10F0, 0x1200); // batch 5
    r.send();
    EXPECT_EQ(r.unit.sent(), 5u);
    EXPECT_EQ(r.unit.pending_write(0x1000, 0x1010), 3u);
    EXPECT_EQ(r.unit.pending_write(0x10F8, 0x1100), 5u);
    EXPECT_EQ(r.unit.pending_write(0x1100, 0x1200), 5u);
    EXPECT_FALSE(r.unit.pending_write(0x1200, 0x1300));
    EXPECT_FALSE(r.unit.pending_write(0x1080, 0x1080)); // empty
    EXPECT_FALSE(r.unit.pending_write(0x1090, 0x1080)); // inverted
    EXPECT_FALSE(r.unit.pending_write(0x3000, 0x4000)); // no mark
    EXPECT_TRUE(r.unit.write_in_flight(0x1000, 0x1004));
    EXPECT_FALSE(r.unit.write_in_flight(0x3000, 0x3004));
    EXPECT_EQ(r.unit.progress(), 0u);

    r.gate.open();
    r.unit.wait_for(5);
    EXPECT_EQ(r.unit.progress(), 5u);
    // Finished but not yet retired: still recorded, no longer in flight.
    EXPECT_EQ(r.unit.pending_write(0x1000, 0x1010), 3u);
    EXPECT_FALSE(r.unit.write_in_flight(0x1000, 0x1004));
}

TEST(RdpUnit, RetireKeepsMarksUntilTheLastRecordGoes) {
    UnitRig r;
    r.unit.record_write(0x1000, 0x1000, 0x1100); // batch 1
    r.send();
    r.unit.record_write(0x4000, 0x4000, 0x4100); // batch 2
    r.send();
    r.unit.retire(1);
    ASSERT_EQ(r.unit.pending_writes().size(), 1u);
    EXPECT_EQ(r.unit.pending_writes()[0].seq, 2u);
    EXPECT_TRUE(r.unit.page_marked(1)); // marks clear only all together
    EXPECT_TRUE(r.unit.page_marked(4));
    EXPECT_FALSE(r.unit.pending_write(0x1000, 0x1100));
    r.unit.retire(2);
    EXPECT_TRUE(r.unit.pending_writes().empty());
    EXPECT_FALSE(r.unit.any_page_marked());
    EXPECT_FALSE(r.unit.page_marked(1));
}

TEST(RdpUnit, WaitRangeSendsTheOpenBatchWhenItWritesTheRange) {
    UnitRig r;
    r.gate.open();
    // Not written: returns at once and sends nothing.
    r.unit.append_word(SYNC_PIPE);
    r.unit.record_write(0x1000, 0x1000, 0x1100);
    r.unit.wait_range(0x5000, 0x5004, r.ram());
    EXPECT_EQ(r.unit.sent(), 0u);
    EXPECT_EQ(r.unit.batch_entries(), 1u);
    // Written by the batch under construction: sent, waited for, retired.
    r.unit.wait_range(0x1010, 0x1014, r.ram());
    EXPECT_EQ(r.unit.sent(), 1u);
    EXPECT_EQ(r.unit.batch_entries(), 0u);
    EXPECT_EQ(r.unit.progress(), 1u);
    EXPECT_FALSE(r.unit.any_page_marked());
}

TEST(RdpUnit, WaitRangeSentPanicsOnAnUnsentBatch) {
    // The workers are held back while the batch is sent: one that finished at once would let the
    // send retire its record.
    UnitRig r;
    r.unit.append_word(SYNC_PIPE);
    r.unit.record_write(0x1000, 0x1000, 0x1100);
    r.unit.wait_range_sent(0x2000, 0x2100); // elsewhere: fine
    expect_panic([&] { r.unit.wait_range_sent(0x1000, 0x1100); },
                 "RDP batch not sent before the VI read");
    r.unit.submit(r.ram());
    r.gate.open();
    r.unit.wait_range_sent(0x1000, 0x1100);
    EXPECT_EQ(r.unit.progress(), 1u);
    EXPECT_EQ(r.unit.pending_writes().size(), 1u); // the VI retires nothing
}

TEST(RdpUnit, ARecordOfAnEmptyBatchDoesNotHang) {
    UnitRig r;
    r.gate.open();
    r.send();
    r.unit.record_write(0x1000, 0x1000, 0x1100); // batch 2, which has no entry
    r.unit.wait_range(0x1000, 0x1100, r.ram());
    r.unit.wait_range_sent(0x1000, 0x1100);
    r.unit.drain();
    EXPECT_EQ(r.unit.sent(), 1u);
    r.unit.set_serial(r.ram());
    EXPECT_FALSE(r.unit.any_page_marked());
    EXPECT_TRUE(r.unit.pending_writes().empty());
}

TEST(RdpUnit, LockIdleAndDrain) {
    UnitRig r;
    r.gate.open();
    r.send();
    r.send();
    {
        RdpIdleLock idle = r.unit.lock_idle();
        EXPECT_EQ(r.unit.progress(), 2u);
        EXPECT_EQ(idle.rdp.worker_count, 2u);
    }
    r.unit.append_word(SYNC_PIPE);
    expect_panic([&] { r.unit.lock_idle(); }, "RDP batch not sent before waiting");
    expect_panic([&] { r.unit.drain(); }, "RDP batch not sent before waiting");
    // Another RDRAM block while a pool runs.
    std::vector<uint8_t> other(0x10000);
    expect_panic([&] { r.unit.submit(RdramSpan(other.data(), other.size())); },
                 "RDP batch not sent before waiting");
}

TEST(RdpUnit, SetSerialFinishesAndStopsThePool) {
    RdpUnit fresh(0x10000);
    fresh.set_threaded();
    fresh.set_serial();
    EXPECT_FALSE(fresh.pool_running());
    EXPECT_TRUE(fresh.serial());

    UnitRig r;
    r.unit.record_write(0x1000, 0x1000, 0x1100);
    r.unit.append_word(cmd(0x37) | 0xABCD); // fill colour
    r.gate.open();
    r.unit.set_serial(r.ram());
    EXPECT_EQ(r.unit.sent(), 1u);
    EXPECT_FALSE(r.unit.pool_running());
    EXPECT_TRUE(r.unit.serial());
    EXPECT_FALSE(r.unit.any_page_marked());
    const Rdp& main = r.unit.main_rdp();
    EXPECT_EQ(main.fill_color, 0xABCDu);
    EXPECT_EQ(main.worker_count, 1u);
    EXPECT_EQ(main.worker_index, 0u);
    EXPECT_FALSE(main.barrier);
    EXPECT_FALSE(r.unit.run_serial(cmd(0x37) | 1, r.ram()));
}

// A state load makes the unit serial and threaded again: the next pool must count on from the
// batches already sent, or every wait for them hangs.
TEST(RdpUnit, APoolStartedAgainCountsOnFromTheBatchesSent) {
    UnitRig r;
    r.gate.open();
    r.unit.append_word(cmd(0x37) | 1);
    r.unit.submit(r.ram());
    r.unit.set_serial(r.ram());
    r.unit.set_threaded();
    r.unit.append_word(cmd(0x37) | 2);
    r.unit.submit(r.ram());
    EXPECT_EQ(r.unit.sent(), 2u);
    r.unit.drain();
    EXPECT_EQ(r.unit.progress(), 2u);
    r.unit.set_serial(r.ram());
    EXPECT_EQ(r.unit.main_rdp().fill_color, 2u);
}

TEST(RdpUnit, RunSerialRefusesARunningPool) {
    UnitRig r;
    r.gate.open();
    r.send();
    expect_panic([&] { r.unit.run_serial(SYNC_PIPE, r.ram()); }, "serial RDP is not shared");
}

} // namespace
} // namespace orv
