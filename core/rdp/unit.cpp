// RDP unit construction and its environment settings.

#include "core/rdp/unit.h"

#include "core/base/utf8.h"

#include <charconv>
#include <cstdlib>

namespace orv {

namespace {

// Parses all of `s` as a decimal number with an optional sign ('+' always allowed).
template <typename T> std::optional<T> parse_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t a = s.find_first_not_of(space);
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(space);
    return s.substr(a, b - a + 1);
}

} // namespace

uint32_t parse_rdp_workers(const char* text) {
    if (!text || !valid_utf8(text)) return RDP_WORKERS_DEFAULT;
    auto n = parse_number<uint32_t>(text);
    if (!n) return RDP_WORKERS_DEFAULT;
    if (*n == 0) return 1;
    return *n > RDP_WORKERS_MAX ? RDP_WORKERS_MAX : *n;
}

std::optional<std::pair<int32_t, int32_t>> parse_rdp_pixel(const char* text) {
    if (!text || !valid_utf8(text)) return std::nullopt;
    std::string_view s(text);
    size_t comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = parse_number<int32_t>(trim(s.substr(0, comma)));
    auto y = parse_number<int32_t>(trim(s.substr(comma + 1)));
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

RdpUnit::RdpUnit(size_t rdram_size)
    : rdram_size_(rdram_size), main_(std::make_shared<Rdp>(rdram_size)),
      worker_count_(parse_rdp_workers(std::getenv("ORVINTALE_RDP_WORKERS"))) {
    main_->trace = std::getenv("ORVINTALE_RDP_TRACE") != nullptr;
    main_->pixel_trace = parse_rdp_pixel(std::getenv("ORVINTALE_RDP_PIXEL"));
}

} // namespace orv
