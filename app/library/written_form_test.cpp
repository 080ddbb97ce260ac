#include "app/library/written_form.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// Each line fails part way through. The cursor must stay where the line began, so that the next
// reader sees the line and not the rest of it; a number's output is left as it was.
TEST(WrittenForm, ALineThatFailsPartWayIsNotTakenAtAll) {
    enum class Kind { Text, Count, Signed };
    struct Case {
        const char* line;
        Kind kind;
    };
    const Case cases[] = {
        {"unreadable = \"x[\n", Kind::Text},            // a newline inside the string
        {"unreadable = \"x\\\n", Kind::Text},           // an escape that takes the newline
        {"unreadable = \"\\u00\n", Kind::Text},         // a short \u escape
        {"unreadable = \"x\"y\n", Kind::Text},          // more after the closing quote
        {"unreadable = \"\xC3\"\n", Kind::Text},        // not UTF-8
        {"unreadable", Kind::Text},                     // the key alone, run into the next line
        {"unreadable = 5\n", Kind::Text},               // not a string
        {"size = 12x\n", Kind::Count},                  // more after the digits
        {"size = 01\n", Kind::Count},                   // a leading zero
        {"size = 18446744073709551616\n", Kind::Count}, // one past the largest
        {"size = \n", Kind::Count},                     // no digits
        {"mtime = -\n", Kind::Signed},                  // a sign alone
        {"mtime = -0\n", Kind::Signed},                 // minus zero
        {"mtime = 9223372036854775808\n", Kind::Signed},
        {"mtime = -9223372036854775809\n", Kind::Signed},
        {"mtime = 1", Kind::Signed}, // the next line straight after the digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        const std::string text = line + "played_secs = 7\n";
        WrittenForm in(text);
        std::string s;
        uint64_t u = 99;
        int64_t i = -99;
        switch (c.kind) {
        case Kind::Text: EXPECT_FALSE(in.string_line("unreadable", s)); break;
        case Kind::Count: EXPECT_FALSE(in.u64_line("size", u)); break;
        case Kind::Signed: EXPECT_FALSE(in.i64_line("mtime", i)); break;
        }
        EXPECT_EQ(u, 99u);
        EXPECT_EQ(i, -99);
        uint64_t played = 0;
        EXPECT_FALSE(in.u64_line("played_secs", played)) << "read from inside the failed line";
        EXPECT_TRUE(in.literal(line)) << "the cursor moved";
        EXPECT_TRUE(in.u64_line("played_secs", played));
        EXPECT_EQ(played, 7u);
        EXPECT_TRUE(in.done());
    }
}

} // namespace
} // namespace orv
