/*
 * Tests for orv::toml: parsing keeps each value's exact kind, the typed readers refuse other kinds
 * and ranges, render writes keys in byte order with plain values before sections and reads back
 * equal, and toml_too_deep refuses over-deep documents at a stated line and column. Deep cases run
 * parse inside EXPECT_EXIT, so a crash on a 300000-level document fails only that case. Limit
 * cases check one level below and above TOML_MAX_NESTING, and every document that reads is
 * rendered and parsed again.
 */
#include "formats/toml.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace orv::toml {
namespace {

// Records a test failure carrying the parser's message but still returns a table, so the calling
// test goes on.
Table parse_ok(std::string_view text, ParseOptions options = {}) {
    auto r = parse(text, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    // On failure the empty Table makes later t["k"] lookups insert a default Value (a Table),
    // which the typed readers then refuse.
    return r.ok() ? std::move(r).value() : Table{};
}

TEST(Toml, KeepsExactKinds) {
    Table t = parse_ok("i = 4\nf = 4.0\ns = \"4\"\nb = true\nd = 1979-05-27\na = [1, \"x\"]\n"
                       "[t]\nk = \"v\"\n");
    EXPECT_EQ(get_int(t["i"], 0, 10), 4);
    // A float 4.0 is not read as the integer 4; the integer 4 itself is refused by the range 5..10
    // below.
    EXPECT_EQ(get_int(t["f"], 0, 10), std::nullopt);
    EXPECT_EQ(get_int(t["s"], 0, 10), std::nullopt);
    EXPECT_EQ(get_int(t["b"], 0, 10), std::nullopt);
    EXPECT_EQ(get_bool(t["s"]), std::nullopt);
    EXPECT_EQ(get_bool(t["i"]), std::nullopt);
    EXPECT_EQ(get_bool(t["b"]), true);
    EXPECT_EQ(t["d"], Value(DateTime{"1979-05-27"}));
    EXPECT_EQ(get_strings(t["a"]), std::nullopt);
    EXPECT_EQ(get_string_map(t["t"]), (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_EQ(get_int(t["i"], 5, 10), std::nullopt);
}

TEST(Toml, RejectsBadDocuments) {
    // In order: a duplicate key, a missing value, a duplicate table, 2^64 - 1 without
    // big_unsigned, a byte that is not UTF-8, and stray braces inside table headers.
    for (const char* text : {"a = 1\na = 2\n", "a = ", "[t]\n[t]\n", "a = 18446744073709551615\n",
                             "a = \"\xff\"\n", "[}a]\n", "[[{a]]\n", "[a.}b]\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).ok());
    }
    auto r = parse("x = 1\ny = ?\n");
    ASSERT_FALSE(r.ok());
    // rfind at position 0 tests that the message begins with this prefix.
    EXPECT_EQ(r.error().to_string().rfind("TOML parse error at line 2, column", 0), 0u);
}

// toml++ 3.3 ran into "unreachable" for such characters after a token.
TEST(Toml, NonAsciiOutsideStringsCommentsAndKeys) {
    // Line-ending backslashes in the multiline string drop the spaces and newlines after them; the
    // escaped backslash before the third newline keeps that newline, giving "a ¡b\", newline, "c".
    Table t = parse_ok("\"\xC2\xA1k\" = '\xC2\xA1' # \xE3\x80\x81\n"
                       "m = \"\"\"a \\\n  \n \xC2\xA1"
                       "b\\\\\nc\\  \r\n\"\"\"\n"
                       "[\"\xC3\xA9\"]\n");
    EXPECT_EQ(*get_string(t["\xC2\xA1k"]), "\xC2\xA1");
    EXPECT_EQ(*get_string(t["m"]), "a \xC2\xA1"
                                   "b\\\nc");
    EXPECT_NE(t["\xC3\xA9"].get<Table>(), nullptr);
    EXPECT_EQ(get_int(parse_ok("\xC3\xA9 = 1\n")["\xC3\xA9"], 1, 1), 1); // newer syntax
    // Non-ASCII characters directly after a number, as a value, between array items, and as a
    // non-letter inside a bare header key are all refused.
    for (const char* text : {"a = 1\xC2\xA1\n", "a = \xC2\xA1\n", "a = [1,\xE3\x80\x81 2]\n",
                             "[a\xC2\xA1]\n", "a = 1\xE3\x80\x80\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).ok());
    }
}

TEST(Toml, BigUnsignedOnlyInValuePosition) {
    ParseOptions big{.big_unsigned = true};
    // Covers a top-level value, an array element, a signed value with underscores in an inline
    // table, and one in an array of tables. Digits inside a string, a comment or a key stay text,
    // and 2^63 - 1 stays an ordinary integer.
    Table t = parse_ok("a = 18446744073709551615\nb = [9223372036854775808, 1]\n"
                       "c = { d = +18_446_744_073_709_551_615 }\n"
                       "e = \"18446744073709551615\" # 18446744073709551615\n"
                       "f = 9223372036854775807\n"
                       "18446744073709551615 = 1\n"
                       "[[g]]\nh = '''x'''\ni = 10000000000000000000\n",
                       big);
    EXPECT_EQ(get_u64(t["a"]), UINT64_MAX);
    EXPECT_EQ(get_u64((*t["b"].get<Array>())[0]), 9223372036854775808ull);
    EXPECT_EQ(get_u64((*t["c"].get<Table>())["d"]), UINT64_MAX);
    EXPECT_EQ(*get_string(t["e"]), "18446744073709551615");
    // get_u64 also takes a non-negative int64 value.
    EXPECT_EQ(get_u64(t["f"]), 9223372036854775807ull);
    EXPECT_EQ(get_int(t["18446744073709551615"], 1, 1), 1);
    EXPECT_EQ(get_u64((*(*t["g"].get<Array>())[0].get<Table>())["i"]), 10000000000000000000ull);
    // get_int refuses a BigUnsigned even across the whole int64 range.
    EXPECT_EQ(get_int(t["a"], INT64_MIN, INT64_MAX), std::nullopt);

    // 2^64 overflows, -2^63 - 1 is below int64, and a leading zero is refused even with
    // big_unsigned.
    for (const char* text : {"a = 18446744073709551616\n", "a = -9223372036854775809\n",
                             "a = 018446744073709551615\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text, big).ok());
    }
    // A string that looks like the placeholder stays a string.
    Table s = parse_ok("a = \"\\u0000u64:0000000000000000:5\"\n", big);
    // A non-null get_string shows the value kept the string kind.
    EXPECT_NE(get_string(s["a"]), nullptr);
}

TEST(Toml, RendersKeysInByteOrderValuesBeforeSections) {
    Table t;
    t["b"] = int64_t{1};
    t["_"] = "x";
    t["B"] = true;
    t["sub"] = Table{{"z", Value(1.0)}, {"inner", Table{{"k", Value("v")}}}};
    t["arr"] = Array{Value(Table{{"p", Value("a\\b\"c")}})};
    t["a key"] = Array{Value(1), Value(Table{})};
    t["d"] = DateTime{"07:32:00"};
    auto r = render(t);
    ASSERT_TRUE(r.ok());
    // "B" (0x42) sorts before "_" (0x5F) and "a key" before "arr", since a space sorts before 'r'.
    // The array of tables and the sub-tables come after the plain values, each after a blank line.
    // "a key" is quoted for its space, and 1.0 keeps its point.
    EXPECT_EQ(*r, "B = true\n_ = \"x\"\n\"a key\" = [1, {}]\nb = 1\nd = 07:32:00\n"
                  "\n[[arr]]\np = \"a\\\\b\\\"c\"\n"
                  "\n[sub]\nz = 1.0\n\n[sub.inner]\nk = \"v\"\n");
    EXPECT_EQ(parse_ok(*r), t);
}

// Floats read, written and read again give the same text: a NaN's sign (toml++ reads a hex float
// too large for a double as a negative NaN) is not written, as "-nan" would read back without it.
TEST(Toml, FloatsWrittenTwiceAreWrittenAlike) {
    // The cases cover a signed zero, a large exponent, infinity, NaNs of both signs, and a hex
    // float too large for a double.
    for (const char* text : {"x = 1.5\n", "x = -0.0\n", "x = 1e300\n", "x = -inf\n", "x = nan\n",
                             "x = -nan\n", "x = +0x23333333333333p3333333\n"}) {
        SCOPED_TRACE(text);
        const Table first = parse_ok(text);
        auto written = render(first);
        ASSERT_TRUE(written.ok());
        const Table again = parse_ok(*written);
        EXPECT_EQ(again, first);
        EXPECT_EQ(render(again).value(), *written);
    }
    // A negative NaN built in code is also written without its sign.
    EXPECT_EQ(render(Table{{"x", Value(-std::numeric_limits<double>::quiet_NaN())}}).value(),
              "x = nan\n");
}

TEST(Toml, RenderRefusesWhatTomlCannotHold) {
    // Refused in order: text that is not UTF-8 as a value, the same as a key, and a BigUnsigned.
    EXPECT_FALSE(render(Table{{"a", Value("\xff")}}).ok());
    EXPECT_FALSE(render(Table{{"\xff", Value(1)}}).ok());
    EXPECT_FALSE(render(Table{{"a", Value(BigUnsigned{UINT64_MAX})}}).ok());
}

TEST(Toml, QuoteReadsBack) {
    std::string all;
    // Every ASCII byte except NUL, then a two-byte letter.
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    all += "\xC3\xA9";
    Table t = parse_ok("k = " + quote(all) + "\n");
    EXPECT_EQ(*get_string(t["k"]), all);
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Deep documents are refused at the first key segment or bracket beyond the limit, before toml++
// builds (and recursively frees) a table per level. Each is parsed in a child process, so
// a crash fails its case instead of ending the tests.
TEST(TomlNesting, DeepDocumentsAreRefusedAtTheirPlace) {
    constexpr size_t N = 300000;
    const struct Case {
        const char* name;
        std::string text;
        TextPlace place;
    } cases[] = {
        {"table header", "[" + repeat("a.", N) + "a]\n", {1, 202}},
        {"array of tables header", "x = 1\n[[" + repeat("a.", N) + "a]]\n", {2, 203}},
        {"dotted key", "x = 1\n" + repeat("a.", N) + "a = 1\n", {2, 201}},
        {"dotted key under a header 60 deep",
         "[" + repeat("t.", 59) + "t]\n" + repeat("k.", N) + "k = 1\n",
         {2, 81}},
        {"dotted key in an inline table", "a = { " + repeat("b.", N) + "b = 1 }\n", {1, 205}},
        {"inline arrays", "a = " + repeat("[", N) + repeat("]", N) + "\n", {1, 104}},
        {"inline arrays over lines",
         "a = [\n" + repeat("[\n", N) + repeat("]", N + 1) + "\n",
         {100, 1}},
        {"inline tables", "a = " + repeat("{b = ", N) + "1" + repeat("}", N) + "\n", {1, 501}},
        {"tables in arrays", "a = [" + repeat("{b = [", N) + repeat("]}", N) + "]\n", {1, 301}},
        {"quoted keys of two-byte letters, columns in characters",
         "# \xC3\xA9\n[\"\xC3\xA9\".\"\xC3\xA9\"]\n" + repeat("\"\xC3\xA9\".", N) + "k = 1\n",
         {3, 393}},
        // toml++ skips a leading byte-order mark, and its columns start after it.
        {"table header after a byte-order mark",
         "\xEF\xBB\xBF[" + repeat("a.", N) + "a]\n",
         {1, 202}},
        {"101 levels after a byte-order mark",
         "\xEF\xBB\xBF[" + repeat("a.", 100) + "a]\n",
         {1, 202}},
        {"dotted key after a byte-order mark",
         "\xEF\xBB\xBF" + repeat("a.", N) + "a = 1\n",
         {1, 201}},
        // The newer syntax takes '+' and many letters in bare keys.
        {"table header after a key with a plus", "[a+" + repeat(".a", N) + "]\n", {1, 203}},
        {"dotted key after a key with a plus", "a+" + repeat(".a", N) + " = 1\n", {1, 202}},
        {"keys of plus signs alone", repeat("+.", N) + "+ = 1\n", {1, 201}},
        {"bare keys of two-byte letters", "[" + repeat("\xC3\xA9.", N) + "\xC3\xA9]\n", {1, 202}},
        {"bare keys of three-byte letters",
         repeat("\xE3\x81\x82\xE3\x81\x82.", N) + "k = 1\n",
         {1, 301}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            fmt::format("TOML parse error at line {}, column {}: nested deeper than 100 levels",
                        c.place.line, c.place.column);
        // The child's stderr carries the outcome, and its exit code is 0 only when the error text
        // and the scan's place both match. std::_Exit ends it without exit handlers or static
        // destructors.
        EXPECT_EXIT(
            {
                auto r = parse(c.text);
                const std::string got = r.ok() ? "read" : r.error().to_string();
                std::fputs(got.c_str(), stderr);
                std::_Exit(got == expected && toml_too_deep(c.text) == c.place ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// At the limit a document reads, and what it reads is written no deeper: it reads back the same.
// One level more is refused. A table is one level however it is spelled, so the writer's braces
// for a table inside an array count no deeper than the header or dotted key it was read from.
TEST(TomlNesting, TheLimitItself) {
    const size_t L = TOML_MAX_NESTING;
    // dotted(n) has exactly n key segments.
    const auto dotted = [](size_t n) { return repeat("a.", n - 1) + "a"; };
    const struct Case {
        const char* name;
        std::string text;
        bool refused;
    } cases[] = {
        {"header alone", "[" + dotted(L) + "]\n", false},
        {"header after a byte-order mark", "\xEF\xBB\xBF[" + dotted(L) + "]\n", false},
        {"header after a byte-order mark, one more", "\xEF\xBB\xBF[" + dotted(L + 1) + "]\n", true},
        {"header and a key", "[" + dotted(L - 1) + "]\nk = 1\n", false},
        {"header and a key, one more", "[" + dotted(L) + "]\nk = 1\n", true},
        {"arrays of tables", repeat("[[" + dotted(L / 2) + "]]\n", 2) + "[[" + dotted(L) + "]]\n",
         false},
        {"dotted key", dotted(L) + " = 1\n", false},
        {"dotted key, one more", dotted(L + 1) + " = 1\n", true},
        {"arrays", "a = " + repeat("[", L - 1) + repeat("]", L - 1) + "\n", false},
        {"arrays, one more", "a = " + repeat("[", L) + repeat("]", L) + "\n", true},
        {"tables in arrays",
         "[t]\na = " + repeat("[{b = ", (L - 2) / 2) + "1" + repeat("}]", (L - 2) / 2) + "\n",
         false},
        {"tables in arrays, one more",
         "[t]\na = " + repeat("[{b = ", L / 2) + "1" + repeat("}]", L / 2) + "\n", true},
        {"inline tables", "a = " + repeat("{a = ", L - 1) + "1" + repeat("}", L - 1) + "\n", false},
        {"inline tables, one more", "a = " + repeat("{a = ", L) + "1" + repeat("}", L) + "\n",
         true},
        {"dotted key in a table in an array", "x = [1, {" + dotted(L - 2) + " = 1}]\n", false},
        {"dotted key in a table in an array, one more", "x = [1, {" + dotted(L - 1) + " = 1}]\n",
         true},
        {"dotted key in a table in arrays of arrays", "x = [[{" + dotted(L - 3) + " = 1}]]\n",
         false},
        {"header over a table in an array", "[" + dotted(L - 4) + "]\nx = [1, {a.a = 1}]\n", false},
        {"header of keys with a plus", "[" + repeat("c+.", L - 1) + "c+]\nk = [1]\n", true},
        {"header of keys with a plus and a key", "[" + repeat("c+.", L - 2) + "c+]\nk = 1\n",
         false},
        {"a key with a plus among others", "volume = 3\n[notes.c+" + repeat(".a", L - 2) + "]\n",
         false},
        {"a key with a plus among others, one more",
         "volume = 3\n[notes.c+" + repeat(".a", L - 1) + "]\n", true},
        {"dotted key of plus signs", repeat("+.", L - 1) + "+ = 1\n", false},
        {"dotted key of plus signs, one more", repeat("+.", L) + "+ = 1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse(c.text);
        // A case is refused exactly when it is marked so, and every one that reads must render and
        // read back equal.
        EXPECT_EQ(!r.ok(), c.refused) << (r.ok() ? "" : r.error().to_string());
        if (!r.ok()) continue;
        auto written = render(*r);
        ASSERT_TRUE(written.ok());
        EXPECT_EQ(parse_ok(*written), *r) << *written;
    }
}

// The scan reads a bare key as the parser does: for each ASCII byte the parser takes in a key
// (letters, digits, '_', '-' and '+'), 100 segments of keys with it read, and 101 are refused
// at the 101st.
TEST(TomlNesting, EveryKeyCharacterCounts) {
    std::string taken;
    for (int b = 1; b < 0x80; ++b) {
        // A byte counts as a key character only when "x?x = 1" parses to exactly that one key;
        // bytes such as '.' or ' ' give other keys or errors.
        const std::string k = "x" + std::string(1, char(b)) + "x";
        auto one = parse(k + " = 1\n");
        if (!one.ok() || !one->contains(k)) continue;
        taken += char(b);
        SCOPED_TRACE(k);
        const std::string segment = k + ".";
        // 99 header segments and the key below them.
        auto at_limit = parse("[" + repeat(segment, 98) + k + "]\nv = 7\n");
        ASSERT_TRUE(at_limit.ok()) << at_limit.error().to_string();
        const Table* t = &*at_limit;
        for (int level = 0; level < 99; ++level) {
            ASSERT_TRUE(t->contains(k));
            t = t->at(k).get<Table>();
            ASSERT_NE(t, nullptr);
        }
        EXPECT_EQ(get_int(t->at("v"), 0, 10), 7);
        const std::string deeper = repeat(segment, 100) + k + " = 1\n";
        // Each segment is four characters, so the 101st starts at column 1 + 100 * 4 = 401.
        EXPECT_EQ(toml_too_deep(deeper), (TextPlace{1, 401}));
        EXPECT_FALSE(parse(deeper).ok());
    }
    // The accepted bytes, collected in byte order.
    EXPECT_EQ(taken, "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
}

// Brackets in strings and comments, dots in quoted keys and in numbers nest nothing.
TEST(TomlNesting, OnlyStructureCounts) {
    const std::string deep = repeat("[{", 500);
    // The brackets sit in an escaped-quote basic string, a literal string, both multiline kinds,
    // and comments. The dots sit in a quoted key, floats, a date-time and an exponent, and none of
    // them nest.
    const std::string text = "a = \"\\\"" + deep + "\"\nb = '" + deep + "'\nc = \"\"\"\n" + deep +
                             "\n\"\"\"\nd = '''" + deep + "''''\n# " + deep + "\n\"" +
                             repeat("x.", 500) + "\" = [" + repeat("1.5, ", 500) +
                             "1979-05-27 07:32:00]\n[t] # " + deep + "\ne = 1e5\n";
    EXPECT_EQ(toml_too_deep(text), std::nullopt);
    Table t = parse_ok(text);
    EXPECT_EQ(*get_string(t["b"]), deep);
    // The multiline literal closes with four quotes, so one quote stays in its content.
    EXPECT_EQ(*get_string(t["d"]), deep + "'");
}

} // namespace
} // namespace orv::toml
