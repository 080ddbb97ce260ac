#include "platform/clock.h"

#include <cerrno>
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

void SystemClock::pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

SystemClock& system_clock() {
    static SystemClock clock;
    return clock;
}

} // namespace orv::platform
