#pragma once
// What each record's save-state field list is written with. Beside every saved record stands one
// `visit` that lists its fields in saved order; the same list drives the writer, the reader and
// the sizer of core/state/state.cpp, so the three cannot drift apart. A record's size is pinned
// by a test, so a field added without its line here fails it.
//
// A visitor `v` offers:
//   v(x)                      a field by its type: integers little-endian at their width, bools as
//                             one byte, enumerations as a u32 index, std::array items in order,
//                             std::optional as a tag byte and the value, records through visit()
//   v.masked(x, mask, what)   a field whose value must fit `mask` (the reader refuses others)
//   v.at_most(x, max, what)   a field whose value must not exceed `max`
//   v.between(x, lo, hi, what) a signed field inside [lo, hi]
//   v.bytes(b)                a u64 count and the bytes of a vector or array (an array's count
//                             must equal its length)
//   v.items(vec)              a u64 count and the items
//   v.text(s)                 a u64 count and UTF-8 bytes
//   v.rdp(unit)               the main RDP of the unit (the writer waits for sent work first;
//                             the reader builds a new one)
//   v.require(ok, error)      a check across fields, for the reader only; both are callables
// An enumeration saved by index has a `variant_count` overload beside it.

#include "base/error.h"

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace orv {

// Matches T and const T, so one visit serves the writer (const) and the reader.
template <class T, class U>
concept StateRecord = std::same_as<std::remove_const_t<T>, U>;

// Error texts of the reader's checks.
Error invalid_length(uint64_t length, std::string_view expected);
Error invalid_value(uint64_t value, std::string_view expected);

} // namespace orv
