#pragma once
// TOML documents as plain values: parsing (with exact types kept: an integer is never a float,
// a string never a boolean), typed reading helpers that refuse other kinds and out-of-range
// numbers, and a writer whose keys follow in byte order with plain values before sections.

#include "base/error.h"
#include "formats/toml_depth.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace orv::toml {

struct Value;
using Array = std::vector<Value>;
using Table = std::map<std::string, Value, std::less<>>;

// A date, time or date-time, kept as its TOML text.
struct DateTime {
    std::string text;
    bool operator==(const DateTime&) const = default;
};

// An integer above 2^63 - 1; only parsing with `big_unsigned` produces it.
struct BigUnsigned {
    uint64_t value;
    bool operator==(const BigUnsigned&) const = default;
};

struct Value {
    using Data =
        std::variant<std::string, int64_t, double, bool, DateTime, Array, Table, BigUnsigned>;
    Data data;

    Value() : data(Table{}) {}
    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, Value> && std::is_constructible_v<Data, T>) Value(T v)
        : data(std::move(v)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(int v) : data(int64_t{v}) {}

    template <typename T> const T* get() const { return std::get_if<T>(&data); }
    template <typename T> T* get() { return std::get_if<T>(&data); }
    bool operator==(const Value& o) const;
};

struct ParseOptions {
    // Reads decimal integers from 2^63 to 2^64 - 1 in value position as BigUnsigned.
    bool big_unsigned = false;
};

// Parses a document. The text must be valid UTF-8; errors name the line and column. A document
// that toml_too_deep refuses is refused before toml++ sees it.
Result<Table> parse(std::string_view text, ParseOptions options = {});

// Writes a document: within each table its plain values (arrays and tables inside them inline),
// then its sub-tables and arrays of tables as sections, keys in byte order. Fails for text that
// is not valid UTF-8 and for BigUnsigned values.
Result<std::string> render(const Table& table);

// A TOML basic string that reads back to exactly `text` (which must be valid UTF-8).
std::string quote(std::string_view text);
// As quote, with bytes that are not UTF-8 shown as U+FFFD: always a valid TOML string.
std::string quote_lossy(std::string_view text);
// A key, bare when it can be.
std::string key(std::string_view text);

// What a value is, in the words of the typed readers' messages: "string \"x\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "datetime", "sequence", "map".
std::string describe(const Value& v);

// Typed reading: each gives nothing for a value of another kind or out of range.
std::optional<int64_t> get_int(const Value& v, int64_t min, int64_t max);
std::optional<uint64_t> get_u64(const Value& v);
std::optional<bool> get_bool(const Value& v);
const std::string* get_string(const Value& v);
std::optional<std::vector<std::string>> get_strings(const Value& v);
std::optional<std::map<std::string, std::string>> get_string_map(const Value& v);

} // namespace orv::toml
