/*
 * Tests that contexts on a Result print outermost first, that root is the innermost text, that
 * success passes through context, and what brief keeps.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return Error::format("{} is not positive", v);
    return v;
}

TEST(Error, ContextChainPrintsOutermostFirst) {
    // Each context is inserted at the front, so "loading y", added last, prints first.
    Result<int> r = parse_positive(-3).context("reading x").context("loading y");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fmt::format("{}", r.error()), "loading y: reading x: -3 is not positive");
    EXPECT_EQ(r.error().root(), "-3 is not positive");
    Result<int> good = parse_positive(4).context("unused");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
}

// A notice names the step that failed and the cause, whatever lies between them.
TEST(Error, BriefKeepsTheOutermostStepAndTheCause) {
    EXPECT_EQ(Error("No space left on device").brief(), "No space left on device");
    EXPECT_EQ(Error("No space left on device").context("writing /g/Game.s1.state.7-1.tmp").brief(),
              "writing /g/Game.s1.state.7-1.tmp: No space left on device");
    // The middle text "reading x" is left out.
    EXPECT_EQ(parse_positive(-3).context("reading x").context("loading y").error().brief(),
              "loading y: -3 is not positive");
}

} // namespace
} // namespace orv
