#include "tests/conformance/row_align.h"

#include <gtest/gtest.h>

namespace orv::conformance {
namespace {

// Rows written as one letter each: "abc" is three rows a, b and c.
std::vector<std::string> rows(std::string_view letters) {
    std::vector<std::string> out;
    for (char c : letters) out.emplace_back(1, c);
    return out;
}

TEST(RowAlign, ResampledAndRawCapturesMatchOthersDoNot) {
    struct Case {
        const char* ours;
        const char* reference;
        uint32_t window;
        bool match;
    };
    const Case cases[] = {
        {"abcdefgh", "abcdefgh", 1, true},      // the same picture
        {"abcdefgh", "abbcdeffgh", 2, true},    // rows repeated by resampling
        {"abcdefgh", "abcdefghhh", 2, true},    // a raw dump: rows past ours repeat the last
        {"abcdefgh", "abcdfgh", 2, false},      // a row of ours left out
        {"abccdefgh", "abcdefgh", 2, true},     // ...unless a neighbour repeats it
        {"abcdefgh", "abdcefgh", 2, false},     // rows out of order
        {"abcdefgh", "abcdefgx", 2, false},     // one pixel row differs
        {"abcdefgh", "aaaaabcdefgh", 2, false}, // a row too far from its place
        {"abcdefgh", "aaaaabcdefgh", 4, true},  // ...within a wider window
        {"aabbccdd", "abcd", 1, true},          // every line shown twice (interlaced)
        {"", "abc", 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rows_align(rows(c.ours), rows(c.reference), c.window), c.match)
            << c.ours << " vs " << c.reference;
    }
}

} // namespace
} // namespace orv::conformance
