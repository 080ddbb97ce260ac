/*
 * Drives EmuHandle with a fake console that counts its fields and can throw on a chosen one. The
 * tests cover inline stepping, the thread's queue limit and pause, parking, switching between
 * inline and threaded modes, failures on the thread, prompt destruction and close. Waits on the
 * thread are bounded by time, so a hang fails a test instead of blocking.
 */
#include "app/emu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orv::test {
namespace {

using namespace orv::app;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts its fields; optionally throws on one of them.
struct FakeConsole {
    // Shared and atomic so the test can read the count while the thread owns the console.
    std::shared_ptr<std::atomic<int>> steps = std::make_shared<std::atomic<int>>(0);
    int fields = 0;
    int throw_at = -1;      // field number that throws
    // True throws through panic("boom"); false throws an int, which exception_text turns into
    // empty text.
    bool text_panic = true; // a Panic with text, else a non-exception payload
    FieldInput last_input;
};

// Found by argument-dependent lookup from EmuHandle; it throws before counting, so `fields` stops
// at `throw_at`.
FieldResult step_field(FakeConsole& c, const FieldInput& input) {
    if (c.fields == c.throw_at) {
        if (c.text_panic) panic("boom");
        throw 42;
    }
    c.last_input = input;
    c.fields++;
    c.steps->fetch_add(1);
    FieldResult r;
    r.fields_run = uint64_t(c.fields);
    r.pixels.assign(4, uint32_t(c.fields));
    return r;
}

struct Rig {
    std::shared_ptr<std::atomic<int>> steps;
    EmuHandle<FakeConsole> handle;

    explicit Rig(int throw_at = -1, bool text_panic = true)
        : Rig(std::make_unique<FakeConsole>(), throw_at, text_panic) {}
    // `steps` is declared before `handle`, so it copies the counter before the console is moved
    // into the handle.
    Rig(std::unique_ptr<FakeConsole> c, int throw_at, bool text_panic)
        : steps(c->steps), handle(prepare(std::move(c), throw_at, text_panic), FieldInput{}) {}

    static std::unique_ptr<FakeConsole> prepare(std::unique_ptr<FakeConsole> c, int throw_at,
                                                bool text_panic) {
        c->throw_at = throw_at;
        c->text_panic = text_panic;
        return c;
    }

    // Waits (bounded) until the thread has run `n` fields.
    bool wait_steps(int n) {
        // Bounded at five seconds so a stuck thread fails the test rather than hanging it.
        const auto end = Clock::now() + 5s;
        while (steps->load() < n) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

// Returns the text of the Panic that `f` raises, or "(no panic)" when it returns normally.
std::string panic_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const Panic& p) {
        return p.what();
    }
    return "(no panic)";
}

TEST(EmuHandle, InlineRunsFieldsOnTheCallingThread) {
    Rig rig;
    EXPECT_FALSE(rig.handle.threaded());
    rig.handle.set_input(FieldInput{{1, 2, 3, 4}, 0x3});
    auto r = rig.handle.next_field(Clock::now());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->fields_run, 1u);
    EXPECT_EQ(rig.handle.with_console([](FakeConsole& c) { return c.last_input.words[3]; }), 4u);
    // Depth 0 on an inline handle matches the current mode, so the call returns early with no
    // results.
    EXPECT_TRUE(rig.handle.set_frame_queue(0).empty()); // already inline: nothing changes
}

TEST(EmuHandle, ThreadRunsNothingUntilRunningAndAtMostTwoAhead) {
    Rig rig;
    EXPECT_TRUE(rig.handle.set_frame_queue(2).empty());
    EXPECT_TRUE(rig.handle.threaded());
    // The thread waits for `running`, so no field runs before set_running.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rig.steps->load(), 0);

    rig.handle.set_running(true);
    ASSERT_TRUE(rig.wait_steps(2));
    std::this_thread::sleep_for(20ms);
    // With FIELD_QUEUE_DEPTH at 2 the thread waits once two results are queued.
    EXPECT_EQ(rig.steps->load(), 2) << "the queue holds at most two results";

    auto first = rig.handle.next_field(Clock::now());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->fields_run, 1u);
    // Taking one result frees a slot, so the thread runs a third field.
    ASSERT_TRUE(rig.wait_steps(3));
    auto second = rig.handle.next_field(Clock::now() + 1s);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->fields_run, 2u);

    rig.handle.set_running(false);
    const int at_pause = rig.steps->load();
    std::this_thread::sleep_for(20ms);
    EXPECT_LE(rig.steps->load(), at_pause + 1); // a field in flight may finish
}

TEST(EmuHandle, EmptyQueueWithoutWaitCountsAsLate) {
    Rig rig;
    (void)rig.handle.set_frame_queue(2);
    // A deadline already passed returns none at once when the queue is empty.
    EXPECT_FALSE(rig.handle.next_field(Clock::now()).has_value());
    rig.handle.set_running(true);
    auto r = rig.handle.next_field(Clock::now() + 5s); // fast forward waits for the field
    ASSERT_TRUE(r.has_value());
}

TEST(EmuHandle, ParkHandsTheConsoleBackAndHoldsTheThread) {
    Rig rig;
    (void)rig.handle.set_frame_queue(2);
    rig.handle.set_input(FieldInput{{7, 0, 0, 0}, 1});
    rig.handle.set_running(true);
    ASSERT_TRUE(rig.wait_steps(1));
    for (int i = 0; i < 20; i++) {
        int before = rig.handle.with_console([&](FakeConsole& c) {
            std::this_thread::sleep_for(1ms);
            // While parked the lock is held and the console is out of the thread's reach, so the
            // counter cannot move.
            EXPECT_EQ(c.fields, rig.steps->load()) << "nothing steps while parked";
            return c.fields;
        });
        EXPECT_GE(before, 1);
        (void)rig.handle.next_field(Clock::now() + 1s);
    }
    EXPECT_EQ(rig.handle.with_console([](FakeConsole& c) { return c.last_input.words[0]; }), 7u);

    // A frame step while paused takes a queued result first, then runs on the parked console.
    rig.handle.set_running(false);
    // A field still in flight ends before the console is parked; its result is drained too.
    (void)rig.handle.with_console([](FakeConsole& c) { return c.fields; });
    (void)rig.handle.drain();
    const int before = rig.handle.with_console([](FakeConsole& c) { return c.fields; });
    // The queue is empty after drain, so step_one runs the next field on the parked console.
    EXPECT_EQ(rig.handle.step_one().fields_run, uint64_t(before + 1));
}

TEST(EmuHandle, SwitchingOffHandsBackQueuedResultsAndTheConsole) {
    Rig rig;
    (void)rig.handle.set_frame_queue(2);
    rig.handle.set_running(true);
    ASSERT_TRUE(rig.wait_steps(2)); // the second field may still be in flight
    // Switching off parks first, which waits for the second field to finish, so both queued
    // results come back.
    auto left = rig.handle.set_frame_queue(0);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].fields_run, 1u);
    EXPECT_EQ(left[1].fields_run, 2u);
    EXPECT_FALSE(rig.handle.threaded());
    auto next = rig.handle.next_field(Clock::now());
    ASSERT_TRUE(next.has_value());
    // The inline console continues from the thread's count, giving field 3.
    EXPECT_EQ(next->fields_run, 3u);

    // And on again: a new thread that waits for running.
    (void)rig.handle.set_frame_queue(2);
    std::this_thread::sleep_for(10ms);
    // The new thread is not running, so the count stays at 3.
    EXPECT_EQ(rig.steps->load(), 3);
}

TEST(EmuHandle, AFailureOnTheThreadSurfacesWithItsText) {
    struct Case {
        bool text;
        const char* expected;
    };
    for (const Case& c : {Case{true, "the emulation thread panicked: boom"},
                          Case{false, "the emulation thread panicked: "}}) {
        // With throw_at 3 the first three fields succeed and the fourth call throws.
        Rig rig(3, c.text);
        (void)rig.handle.set_frame_queue(2);
        rig.handle.set_running(true);
        EXPECT_EQ(panic_text([&] {
                      for (int i = 0; i < 100; i++)
                          (void)rig.handle.next_field(Clock::now() + 100ms);
                  }),
                  c.expected);
        // The console went back into the record; closing hands it back with the failure.
        auto closed = rig.handle.close();
        ASSERT_TRUE(closed.failure.has_value());
        EXPECT_EQ("the emulation thread panicked: " + *closed.failure, c.expected);
        EXPECT_FALSE(rig.handle.threaded());
        EXPECT_TRUE(rig.handle.has_console());
    }
}

TEST(EmuHandle, ParkAfterAFailureRaisesInsteadOfWaiting) {
    // throw_at 0 makes the very first field fail.
    Rig rig(0, true);
    (void)rig.handle.set_frame_queue(2);
    rig.handle.set_running(true);
    const std::string expected = "the emulation thread panicked: boom";
    EXPECT_EQ(panic_text([&] {
                  for (;;) (void)rig.handle.next_field(Clock::now() + 100ms);
              }),
              expected);
    // park raises the stored panic from the lock and never waits for a console.
    EXPECT_EQ(panic_text([&] { rig.handle.with_console([](FakeConsole&) {}); }), expected);
    EXPECT_EQ(panic_text([&] { (void)rig.handle.set_frame_queue(0); }), expected);
}

TEST(EmuHandle, DropReturnsPromptlyWhetherWaitingOrFull) {
    // Covers destruction while the thread waits for running and while the queue is full; the
    // destructor sets stop and joins either way.
    for (bool running : {false, true}) {
        const auto start = Clock::now();
        {
            Rig rig;
            (void)rig.handle.set_frame_queue(2);
            rig.handle.set_running(running);
            if (running) {
                ASSERT_TRUE(rig.wait_steps(2));
            }
        }
        EXPECT_LT(Clock::now() - start, 3s);
    }
}

TEST(EmuHandle, CloseReturnsTheQueuedResults) {
    Rig rig;
    (void)rig.handle.set_frame_queue(2);
    rig.handle.set_running(true);
    ASSERT_TRUE(rig.wait_steps(2)); // the second field may still be in flight
    auto closed = rig.handle.close();
    EXPECT_EQ(closed.results.size(), 2u);
    EXPECT_FALSE(closed.failure.has_value());
    EXPECT_FALSE(rig.handle.threaded());
    // Two fields ran: the queue was full, and close waited for the console before the thread saw
    // stop.
    EXPECT_EQ(rig.handle.with_console([](FakeConsole& c) { return c.fields; }), 2);
}

} // namespace
} // namespace orv::test
