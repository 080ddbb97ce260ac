#include "formats/toml.h"

#include <gtest/gtest.h>

namespace orv::toml {
namespace {

Table parse_ok(std::string_view text, ParseOptions options = {}) {
    auto r = parse(text, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? std::move(r).value() : Table{};
}

TEST(Toml, KeepsExactKinds) {
    Table t = parse_ok("i = 4\nf = 4.0\ns = \"4\"\nb = true\nd = 1979-05-27\na = [1, \"x\"]\n"
                       "[t]\nk = \"v\"\n");
    EXPECT_EQ(get_int(t["i"], 0, 10), 4);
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
    for (const char* text : {"a = 1\na = 2\n", "a = ", "[t]\n[t]\n", "a = 18446744073709551615\n",
                             "a = \"\xff\"\n", "[}a]\n", "[[{a]]\n", "[a.}b]\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).ok());
    }
    auto r = parse("x = 1\ny = ?\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string().rfind("TOML parse error at line 2, column", 0), 0u);
}

// toml++ 3.3 ran into "unreachable" for such characters after a token.
TEST(Toml, NonAsciiOutsideStringsCommentsAndKeys) {
    Table t = parse_ok("\"\xC2\xA1k\" = '\xC2\xA1' # \xE3\x80\x81\n"
                       "m = \"\"\"a \\\n  \n \xC2\xA1"
                       "b\\\\\nc\\  \r\n\"\"\"\n"
                       "[\"\xC3\xA9\"]\n");
    EXPECT_EQ(*get_string(t["\xC2\xA1k"]), "\xC2\xA1");
    EXPECT_EQ(*get_string(t["m"]), "a \xC2\xA1"
                                   "b\\\nc");
    EXPECT_NE(t["\xC3\xA9"].get<Table>(), nullptr);
    EXPECT_EQ(get_int(parse_ok("\xC3\xA9 = 1\n")["\xC3\xA9"], 1, 1), 1); // newer syntax
    for (const char* text : {"a = 1\xC2\xA1\n", "a = \xC2\xA1\n", "a = [1,\xE3\x80\x81 2]\n",
                             "[a\xC2\xA1]\n", "a = 1\xE3\x80\x80\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).ok());
    }
}

TEST(Toml, BigUnsignedOnlyInValuePosition) {
    ParseOptions big{.big_unsigned = true};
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
    EXPECT_EQ(get_u64(t["f"]), 9223372036854775807ull);
    EXPECT_EQ(get_int(t["18446744073709551615"], 1, 1), 1);
    EXPECT_EQ(get_u64((*(*t["g"].get<Array>())[0].get<Table>())["i"]), 10000000000000000000ull);
    EXPECT_EQ(get_int(t["a"], INT64_MIN, INT64_MAX), std::nullopt);

    for (const char* text : {"a = 18446744073709551616\n", "a = -9223372036854775809\n",
                             "a = 018446744073709551615\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text, big).ok());
    }
    // A string that looks like the placeholder stays a string.
    Table s = parse_ok("a = \"\\u0000u64:0000000000000000:5\"\n", big);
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
    EXPECT_EQ(*r, "B = true\n_ = \"x\"\n\"a key\" = [1, {}]\nb = 1\nd = 07:32:00\n"
                  "\n[[arr]]\np = \"a\\\\b\\\"c\"\n"
                  "\n[sub]\nz = 1.0\n\n[sub.inner]\nk = \"v\"\n");
    EXPECT_EQ(parse_ok(*r), t);
}

TEST(Toml, RenderRefusesWhatTomlCannotHold) {
    EXPECT_FALSE(render(Table{{"a", Value("\xff")}}).ok());
    EXPECT_FALSE(render(Table{{"\xff", Value(1)}}).ok());
    EXPECT_FALSE(render(Table{{"a", Value(BigUnsigned{UINT64_MAX})}}).ok());
}

TEST(Toml, QuoteReadsBack) {
    std::string all;
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    all += "\xC3\xA9";
    Table t = parse_ok("k = " + quote(all) + "\n");
    EXPECT_EQ(*get_string(t["k"]), all);
}

} // namespace
} // namespace orv::toml
