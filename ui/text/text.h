#pragma once
// Character-level helpers of the text layout: UTF-8 decoding (next_char, from base/utf8.h),
// Unicode upper-casing and white space, and the two text formatters the screens share.

#include "base/utf8.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace orv {

// Unicode default full upper-case mapping ("straße" -> "STRASSE").
std::string to_upper(std::string_view s);

// The White_Space property.
bool is_white_space(char32_t c);

// n in decimal, zero-padded to six digits, grouped by three with spaces ("001 234").
std::string group_digits(uint64_t n);

// Fills `out` with the local date and time of a Unix time; false when it cannot be converted.
using LocalTimeFn = bool (*)(int64_t unix_seconds, std::tm& out);
bool system_local_time(int64_t unix_seconds, std::tm& out);

// "today 09:05", "yesterday 23:59", "Mar 5 14:07" or "Dec 31 2024 08:00", in local time.
std::string relative_time_label(std::chrono::sys_seconds time);
// The same against a given present and time zone.
std::string relative_time_label(std::chrono::sys_seconds time, std::chrono::sys_seconds now,
                                LocalTimeFn local);

} // namespace orv
