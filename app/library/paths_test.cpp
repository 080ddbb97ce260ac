/*
 * Tests path comparison, the text form of paths and path keys. path_cmp is checked three ways:
 * against a hand-written table, against a reference order built by splitting paths into ranked
 * parts, and through a std::map keyed with PathLess. path_text and text_path must turn any byte
 * string into valid UTF-8 and back without loss. path_key equality must match path_eq for every
 * pair of a fixed set of paths.
 */
#include "app/library/paths.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

TEST(PathCompare, LinuxTable) {
    struct Case {
        const char* a;
        const char* b;
        int order; // -1: a sorts first, 0: equal, 1: b sorts first
    };
    // Each case is checked in both directions and against path_eq. Examples: "/r/x/../a.z64" sorts
    // after "/r/a.z64" because the third parts are "x" and "a". "/Roms" sorts before "/roms"
    // because 'R' is a smaller byte than 'r', so case is not folded.
    const Case cases[] = {
        {"/games/", "/games", 0},
        {"/games", "games", -1},
        {"./games", "games", -1},
        {"/r//a.z64", "/r/./a.z64", 0},
        {"/r/./a.z64", "/r/a.z64", 0},
        {"/r/x/../a.z64", "/r/a.z64", 1}, // ".." is a name, never resolved
        {"/Roms/a.z64", "/roms/a.z64", -1},
        {"/x/Game.z64", "/x y/Game.z64", -1},
        {"a\\b.z64", "a/b.z64", 1},
        {"/a", "./a", -1},
        {"./a", "../a", -1},
        {"../a", "a", -1},
        {"", "", 0},
        {"", "/", -1},
        {"", ".", -1},
        {"//a", "/a", 0},
        {"a/.", "a", 0},
        {"././a", "./a", 0},
        {"/r/B.z64", "/r/a.z64", -1},
        {"/r/a.z64", "/r/a0.z64", -1},
        {"/r/\xC3\xA9", "/r/z", 1}, // names compare as unsigned bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto o = path_cmp(c.a, c.b);
        // path_cmp's result is compared with zero and reduced to -1, 0 or 1 so it can be compared
        // with the table.
        EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.order);
        // Swapping the arguments must flip the sign, so the order is antisymmetric.
        auto r = path_cmp(c.b, c.a);
        EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, -c.order);
        // path_eq must hold exactly for the pairs the table marks as equal.
        EXPECT_EQ(path_eq(c.a, c.b), c.order == 0);
    }
}

// Every short path over an alphabet of separators, dots and name bytes, against the order of the
// parts themselves: root < a leading "." < ".." < names, names as unsigned bytes.
TEST(PathCompare, AgreesWithThePartsOrderOnShortPaths) {
    // Splits a path into (rank, text) pairs: 0 for the root, 1 for a leading "." on an unrooted
    // path, 2 for "..", 3 for a name. Empty parts from doubled or trailing slashes are dropped,
    // and so is any later ".". Comparing the vectors with <=> is lexicographic. For example, "./a"
    // gives {(1,"."),(3,"a")} and "a" gives {(3,"a")}, so "./a" sorts first, and "" gives {},
    // which sorts before everything.
    auto parts = [](const std::string& p) {
        std::vector<std::pair<int, std::string>> out;
        const bool rooted = !p.empty() && p[0] == '/';
        if (rooted) out.push_back({0, ""});
        bool first = true;
        size_t start = 0;
        // Using <= rather than < makes the loop visit the text after the last slash, even when
        // that text is empty.
        while (start <= p.size()) {
            size_t end = p.find('/', start);
            if (end == std::string::npos) end = p.size();
            const std::string c = p.substr(start, end - start);
            start = end + 1;
            if (c.empty()) continue;
            if (c == ".") {
                // For a rooted path, a "." right after the root is dropped, so "/./a" equals "/a".
                // For an unrooted path only the first "." counts, so "././a" equals "./a".
                if (first && !rooted) out.push_back({1, "."});
            } else {
                // Every ".." gets empty text, so all ".." parts are equal. Names keep their bytes,
                // and std::string orders them as unsigned char, which puts '\xC3' after 'z'.
                out.push_back({c == ".." ? 2 : 3, c == ".." ? "" : c});
            }
            // first is cleared only after a non-empty part, so leading slashes do not use up the
            // leading-"." slot.
            first = false;
        }
        return out;
    };
    // The alphabet mixes separators and dots with a space and a high byte that is not valid UTF-8
    // on its own.
    const char alphabet[] = {'/', '.', 'a', 'b', ' ', '\xC3'};
    std::vector<std::string> paths = {""};
    // Breadth-first growth: only paths shorter than four are extended, giving 1 + 6 + 36 + 216 +
    // 1296 = 1555 paths. That stays under the 2000 cap, so every path of up to four characters is
    // covered, about 2.4 million ordered pairs.
    for (size_t at = 0; at < paths.size() && paths.size() < 2000; ++at) {
        if (paths[at].size() >= 4) continue;
        for (char c : alphabet) paths.push_back(paths[at] + c);
    }
    std::vector<std::vector<std::pair<int, std::string>>> split;
    for (const std::string& p : paths) split.push_back(parts(p));
    for (size_t i = 0; i < paths.size(); ++i) {
        for (size_t j = 0; j < paths.size(); ++j) {
            // The strong ordering itself must match, not just its sign.
            ASSERT_EQ(path_cmp(paths[i], paths[j]), split[i] <=> split[j])
                << "'" << paths[i] << "' vs '" << paths[j] << "'";
        }
    }
    // Longer paths that share a long start, as the files of one folder do.
    std::mt19937 rng(5);
    auto random_path = [&](size_t len) {
        std::string p;
        while (p.size() < len) p += alphabet[rng() % std::size(alphabet)];
        return p;
    };
    for (int i = 0; i < 50000; ++i) {
        // A shared head of up to seven bytes followed by tails of up to five forces the comparison
        // to run past a common prefix.
        const std::string head = random_path(rng() % 8);
        const std::string a = head + random_path(rng() % 6), b = head + random_path(rng() % 6);
        ASSERT_EQ(path_cmp(a, b), parts(a) <=> parts(b)) << "'" << a << "' vs '" << b << "'";
    }
}

TEST(PathCompare, MapKeysAreEqualPaths) {
    // "/r//b.z64" is equal to "/r/b.z64", so the second assignment overwrites the first key and
    // the map keeps two entries, with "/r/a.z64" first.
    std::map<std::string, int, PathLess> m;
    m["/r/b.z64"] = 1;
    m["/r//b.z64"] = 2;
    m["/r/a.z64"] = 3;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->second, 3);
    EXPECT_EQ(m.find("/r/./b.z64")->second, 2);
}

TEST(PathText, RoundTripsAnyBytes) {
    const std::string names[] = {
        "/games/Robo.z64",
        "/games/caf\xC3\xA9.z64",
        "/games/latin1-\xE9t\xE9.z64",     // not UTF-8
        "/games/\xFF\xFE\x80",             // lone continuation and invalid bytes
        "/games/\xF4\x8F\xB6\x80-genuine", // a real U+10FD80: escaped byte by byte
        "/games/\xE2\x82",                 // truncated sequence
        "",
    };
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        // The result must be valid UTF-8 even for Latin-1, stray and truncated bytes. Decoding it
        // must give back the exact native bytes, and encoding again must give the same text.
        std::string text = path_text(std::filesystem::path(n));
        EXPECT_TRUE(valid_utf8(text));
        EXPECT_EQ(text_path(text).native(), n);
        EXPECT_EQ(path_text(text_path(text)), text);
    }
    // Valid UTF-8 outside the escape range is stored unchanged.
    EXPECT_EQ(path_text("/games/caf\xC3\xA9.z64"), "/games/caf\xC3\xA9.z64");
    // Escaped text differs from the genuine character's own text.
    EXPECT_NE(path_text("/g/\xE9"), path_text("/g/\xF4\x8F\xB7\xA9"));
}

TEST(PathText, DisplayReplacesBadBytes) {
    // Each escaped byte is displayed as one U+FFFD replacement character, the bytes EF BF BD,
    // while the valid bytes around it stay.
    EXPECT_EQ(path_display(path_text("/g/\xE9t\xE9")), "/g/\xEF\xBF\xBDt\xEF\xBF\xBD");
    EXPECT_EQ(path_display("/g/ok"), "/g/ok");
}

TEST(PathKey, EqualExactlyForEqualPaths) {
    const char* paths[] = {"",         "/",         "/games/",    "/games",   "games",
                           "./games",  "/r//a.z64", "/r/./a.z64", "/r/a.z64", "/r/x/../a.z64",
                           "a\\b.z64", "a/b.z64",   ".",          "../a"};
    for (const char* a : paths) {
        for (const char* b : paths) {
            // All 14 × 14 = 196 ordered pairs are checked, so keys can stand in for path_eq in
            // hash containers.
            EXPECT_EQ(path_key(a) == path_key(b), path_eq(a, b)) << a << " | " << b;
        }
    }
}

} // namespace
} // namespace orv
