#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is invalid; `bad` then holds the
// length of the maximal invalid subpart, which is replaced as one unit.
size_t utf8_sequence(const uint8_t* p, size_t n, size_t& bad);

// The offset of the first byte that does not start a valid sequence, or nothing.
std::optional<size_t> first_invalid_utf8(std::string_view s);
bool valid_utf8(std::string_view s);

// The character at `pos`, advancing `pos` past it; a maximal invalid subpart reads as U+FFFD.
char32_t next_char(std::string_view s, size_t& pos);

// Appends bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, const uint8_t* p, size_t n);
// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace orv
