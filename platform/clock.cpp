#include "platform/clock.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orv::platform {

TimePoint SystemClock::now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    timespec left{static_cast<time_t>(duration.count() / 1000000000),
                  static_cast<long>(duration.count() % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

namespace {

// The kernel's scheduling attributes (sched_setattr(2)); glibc has no wrapper.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};

// Makes the calling thread wake on time: its timers are deferred by at most 1 µs (50 µs by
// default, to batch wake-ups), and its time slice is 0.1 ms, so on a busy processor the
// scheduler runs it soon after its timer fires instead of after other threads' longer slices.
// Both are the thread's own and need no privilege; a kernel without them keeps the defaults.
bool wake_on_time() {
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    SchedAttr attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, unsigned(sizeof attr), 0u) != 0) return false;
    if (attr.policy != SCHED_OTHER) return false;
    attr.size = sizeof attr;
    attr.runtime = 100'000;
    attr.flags |= 0x01; // SCHED_FLAG_RESET_ON_FORK: threads started from here keep the default
    return ::syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
}

} // namespace

void SystemClock::sleep_until(TimePoint target) {
    thread_local const bool prepared = wake_on_time();
    (void)prepared;
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(target.time_since_epoch());
    if (since.count() <= 0) return;
    const timespec at{static_cast<time_t>(since.count() / 1000000000),
                      static_cast<long>(since.count() % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void SystemClock::pause() {
    // The spin stays in user space; the hint eases the core for its sibling thread. Yielding
    // to the kernel here saved nothing and moved a large share of the thread's time into it.
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

SystemClock& system_clock() {
    static SystemClock clock;
    return clock;
}

} // namespace orv::platform
