#pragma once
// A fixed present and a UTC time zone for tests that print save times.

#include <chrono>
#include <cstdint>
#include <ctime>

namespace orv::test {

inline bool utc_local_time(int64_t t, std::tm& out) {
    const std::time_t v = std::time_t(t);
    return gmtime_r(&v, &out) != nullptr;
}

// 2026-12-14 14:05:00 UTC.
inline constexpr std::chrono::sys_seconds TEST_NOW{std::chrono::seconds{1797257100}};

} // namespace orv::test
