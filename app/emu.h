#pragma once
// The running game's hold on its console: inline, where the UI thread runs every field itself,
// or on the emulation thread "orvintale-emu", which runs up to two fields ahead of the UI and
// queues their results. The console type only needs a `step_field(C&, const FieldInput&)` that
// returns a FieldResult (found by argument-dependent lookup), so tests run a fake one.
//
// One lock and one condition variable; every flag changes under the lock and is followed by
// waking all waiters. Nobody steps a field or joins the thread while holding the lock, and the
// console has exactly one owner at a time: the shared record, the stepping thread or a UI caller
// holding the park handshake.

#include "base/panic.h"
#include "platform/thread.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::app {

using ControllerWord = uint32_t;

// What one field takes.
struct FieldInput {
    std::array<ControllerWord, 4> words{};
    uint8_t ports = 1; // bit n: a controller in port n + 1
};

// What one field yields.
struct FieldResult {
    std::vector<uint32_t> pixels;             // 0RGB, row-major
    std::vector<uint32_t> audio;              // 44,100 Hz stereo frames, left in the low half
    std::optional<std::vector<uint8_t>> save; // changed save memory
    std::array<std::optional<std::vector<uint8_t>>, 4> paks; // changed 32 KB Controller Paks
    std::string save_extension;                              // "eep", "sra", "fla" or empty
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t fields_run = 0;
    std::array<uint8_t, 4> rumble{};
};

constexpr size_t FIELD_QUEUE_DEPTH = 2;
constexpr size_t EMU_THREAD_STACK = 2u << 20;

template <class C> struct EmuShared {
    std::mutex m;
    std::condition_variable cv;
    // Everything below only under `m`.
    std::unique_ptr<C> console; // empty while the thread steps a field
    std::deque<FieldResult> results;
    std::optional<std::string> panic;
    FieldInput input;
    bool running = false;
    bool park = false;
    bool stop = false;

    // Takes the lock; a panic stored by the thread becomes this thread's fatal error.
    std::unique_lock<std::mutex> lock() {
        std::unique_lock<std::mutex> held(m);
        raise_stored(held);
        return held;
    }

    void raise_stored(std::unique_lock<std::mutex>& held) {
        if (!panic) return;
        std::string message = "the emulation thread panicked: " + *panic;
        held.unlock();
        orv::panic(message);
    }
};

namespace emu_detail {

inline std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return {};
    }
}

template <class C> void thread_loop(EmuShared<C>& s) {
    std::unique_lock<std::mutex> held(s.m);
    for (;;) {
        s.cv.wait(held, [&] {
            return s.stop ||
                   (!s.park && s.running && s.results.size() < FIELD_QUEUE_DEPTH && s.console);
        });
        if (s.stop) return;
        std::unique_ptr<C> console = std::move(s.console);
        const FieldInput input = s.input;
        held.unlock();
        std::optional<FieldResult> result;
        std::exception_ptr failure;
        try {
            result.emplace(step_field(*console, input));
        } catch (...) {
            failure = std::current_exception();
        }
        held.lock();
        s.console = std::move(console);
        if (!failure) {
            try {
                s.results.push_back(std::move(*result));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            s.panic = exception_text(failure);
            s.stop = true;
            s.cv.notify_all();
            return;
        }
        s.cv.notify_all();
    }
}

// The thread's entry: the whole body is guarded, so a failure anywhere still leaves a stored
// panic, `stop` set and the waiters woken (the console is back in the record by then).
template <class C> void thread_main(std::shared_ptr<EmuShared<C>> shared) {
    EmuShared<C>& s = *shared;
    try {
        thread_loop(s);
    } catch (...) {
        std::string text = exception_text(std::current_exception());
        std::lock_guard<std::mutex> held(s.m);
        if (!s.panic) s.panic = std::move(text);
        s.stop = true;
        s.cv.notify_all();
    }
}

} // namespace emu_detail

// The UI's use of a parked console: the lock is held and the thread waits until this ends.
template <class C> class ParkedConsole {
  public:
    ParkedConsole(EmuShared<C>& shared, std::unique_lock<std::mutex> held)
        : shared_(&shared), held_(std::move(held)) {}
    ParkedConsole(ParkedConsole&&) = default;
    ParkedConsole& operator=(ParkedConsole&&) = delete;
    ~ParkedConsole() {
        if (!shared_ || !held_.owns_lock()) return;
        shared_->park = false;
        shared_->cv.notify_all();
    }
    C& console() { return *shared_->console; }
    EmuShared<C>& shared() { return *shared_; }

  private:
    EmuShared<C>* shared_;
    std::unique_lock<std::mutex> held_;
};

// Asks the thread for the console and waits until it is back in the record.
template <class C> ParkedConsole<C> park(EmuShared<C>& s) {
    std::unique_lock<std::mutex> held = s.lock();
    s.park = true;
    s.cv.notify_all();
    while (!s.console) {
        s.cv.wait(held);
        s.raise_stored(held);
    }
    return ParkedConsole<C>(s, std::move(held));
}

template <class C> class EmuHandle {
  public:
    // An inline handle: the UI thread runs the fields.
    EmuHandle(std::unique_ptr<C> console, FieldInput input)
        : console_(std::move(console)), input_(input) {}
    EmuHandle(EmuHandle&&) noexcept = default;
    EmuHandle& operator=(EmuHandle&&) = delete;
    EmuHandle(const EmuHandle&) = delete;
    // Stops and joins the thread; a stored panic is not raised here (see close).
    ~EmuHandle() { stop_thread(); }

    bool threaded() const { return shared_ != nullptr; }

    // Depth 0 runs fields inline, above 0 on the emulation thread. Switching off returns the
    // results that were still queued, so the caller can keep their save data.
    [[nodiscard]] std::vector<FieldResult> set_frame_queue(unsigned depth) {
        if ((depth > 0) == threaded()) return {};
        if (depth == 0) {
            std::vector<FieldResult> left;
            {
                ParkedConsole<C> parked = park(*shared_);
                shared_->stop = true;
                if (!shared_->console) orv::panic("a parked console");
                console_ = std::move(shared_->console);
                input_ = shared_->input;
                left = take_all(*shared_);
            }
            shared_->cv.notify_all();
            thread_.join();
            shared_.reset();
            return left;
        }
        auto shared = std::make_shared<EmuShared<C>>();
        shared->console = std::move(console_);
        shared->input = input_;
        auto started =
            platform::NamedThread::spawn("orvintale-emu", EMU_THREAD_STACK, [s = shared]() mutable {
                emu_detail::thread_main<C>(std::move(s));
            });
        if (!started.ok()) orv::panic("spawning the emulation thread");
        thread_ = std::move(started).value();
        shared_ = std::move(shared);
        return {};
    }

    // The thread runs fields only while running (the game is not paused).
    void set_running(bool running) {
        if (!threaded()) return;
        {
            auto held = shared_->lock();
            shared_->running = running;
        }
        shared_->cv.notify_all();
    }

    void set_input(const FieldInput& input) {
        if (!threaded()) {
            input_ = input;
            return;
        }
        auto held = shared_->lock();
        shared_->input = input;
    }

    FieldInput input() {
        if (!threaded()) return input_;
        auto held = shared_->lock();
        return shared_->input;
    }

    // The next field: run inline, or the oldest queued result, waiting until `deadline` for one
    // with the thread. None when nothing was ready in time.
    std::optional<FieldResult> next_field(std::chrono::steady_clock::time_point deadline) {
        if (!threaded()) return step_field(*console_, input_);
        std::optional<FieldResult> taken;
        {
            auto held = shared_->lock();
            for (;;) {
                if (!shared_->results.empty()) {
                    taken.emplace(std::move(shared_->results.front()));
                    shared_->results.pop_front();
                    break;
                }
                if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
                shared_->cv.wait_until(held, deadline);
                shared_->raise_stored(held);
            }
        }
        shared_->cv.notify_all();
        return taken;
    }

    // One field while paused: a queued result, else a field run on the parked console.
    FieldResult step_one() {
        if (!threaded()) return step_field(*console_, input_);
        {
            auto held = shared_->lock();
            if (!shared_->results.empty()) {
                FieldResult r = std::move(shared_->results.front());
                shared_->results.pop_front();
                held.unlock();
                shared_->cv.notify_all();
                return r;
            }
        }
        ParkedConsole<C> parked = park(*shared_);
        return step_field(parked.console(), shared_->input);
    }

    // Removes every queued result, oldest first.
    std::vector<FieldResult> drain() {
        if (!threaded()) return {};
        std::vector<FieldResult> left;
        {
            auto held = shared_->lock();
            left = take_all(*shared_);
        }
        shared_->cv.notify_all();
        return left;
    }

    // Runs `f` on the console: the inline one, or the parked one with the thread waiting.
    template <class F> decltype(auto) with_console(F&& f) {
        if (!threaded()) return f(*console_);
        ParkedConsole<C> parked = park(*shared_);
        return f(parked.console());
    }

    // Stops and joins the thread and takes the console back inline. Never raises: the results
    // that were still queued (the field in flight included) and the text of a panic the thread
    // stored come back to the caller, which writes their saves before it reports the failure.
    struct Closed {
        std::vector<FieldResult> results;
        std::optional<std::string> failure;
    };
    Closed close() {
        Closed closed;
        if (!threaded()) return closed;
        {
            std::unique_lock<std::mutex> held(shared_->m);
            shared_->stop = true;
            shared_->cv.notify_all();
            shared_->cv.wait(held, [&] { return shared_->console || shared_->panic; });
            closed.results = take_all(*shared_);
            closed.failure = shared_->panic;
        }
        shared_->cv.notify_all();
        thread_.join();
        // The thread has ended: the console, when it came back, is ours alone.
        console_ = std::move(shared_->console);
        input_ = shared_->input;
        shared_.reset();
        return closed;
    }

    // An inline handle whose console was lost with a failed thread has none.
    bool has_console() const { return threaded() || console_ != nullptr; }

  private:
    static std::vector<FieldResult> take_all(EmuShared<C>& s) {
        std::vector<FieldResult> left;
        for (auto& r : s.results) left.push_back(std::move(r));
        s.results.clear();
        return left;
    }

    void stop_thread() noexcept {
        if (!shared_) return;
        {
            std::lock_guard<std::mutex> held(shared_->m);
            shared_->stop = true;
        }
        shared_->cv.notify_all();
        thread_.join();
        shared_.reset();
    }

    std::unique_ptr<C> console_; // inline only
    FieldInput input_;           // inline only
    std::shared_ptr<EmuShared<C>> shared_;
    platform::NamedThread thread_;
};

} // namespace orv::app
