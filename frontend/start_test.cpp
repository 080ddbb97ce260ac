#include "frontend/start.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orv {
namespace {

// Runs start-up with recording runs and captures both output streams.
struct Started {
    int code = -1;
    std::string out, err;
    std::string ran; // "bench", "headless", "desktop" or empty
};

Started start(std::vector<std::string> args, Result<void> outcome = {}) {
    Started s;
    char* out_buf = nullptr;
    char* err_buf = nullptr;
    size_t out_len = 0, err_len = 0;
    std::FILE* out = open_memstream(&out_buf, &out_len);
    std::FILE* err = open_memstream(&err_buf, &err_len);
    auto runner = [&](const char* name) {
        return [&s, &outcome, name](const Cli&) {
            s.ran = name;
            return outcome;
        };
    };
    Runs runs{runner("bench"), runner("headless"), runner("desktop")};
    args.insert(args.begin(), "orvintale");
    s.code = start_program(args, "CPUs: the scheduler's choice", runs, out, err);
    std::fclose(out);
    std::fclose(err);
    s.out.assign(out_buf, out_len);
    s.err.assign(err_buf, err_len);
    std::free(out_buf);
    std::free(err_buf);
    return s;
}

const std::string kStatusLine = "orvintale: CPUs: the scheduler's choice\n";

TEST(Start, StatusLineComesFirstOnEveryPath) {
    Started help = start({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, kStatusLine);
    EXPECT_EQ(help.out.rfind("Orvintale, a Nintendo 64 emulator", 0), 0u);
    EXPECT_TRUE(help.ran.empty());

    Started version = start({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, kStatusLine);
    EXPECT_EQ(version.out, "orvintale 1.0.0 (CPUs: the scheduler's choice)\n");

    Started usage = start({"--bogus"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_TRUE(usage.out.empty());
    EXPECT_EQ(usage.err.rfind(kStatusLine + "error: unexpected argument '--bogus' found\n", 0), 0u)
        << usage.err;
    EXPECT_TRUE(usage.ran.empty());
}

TEST(Start, DispatchesToOneRun) {
    struct Case {
        std::vector<std::string> args;
        const char* run;
    };
    const Case cases[] = {
        {{}, "desktop"},
        {{"g.z64"}, "desktop"},
        {{"--headless"}, "headless"},
        {{"--headless", "--bench", "10", "g.z64"}, "bench"},
        {{"g.z64", "--bench", "100", "--headless"}, "bench"},
        {{"g.z64", "--bench", "0"}, "bench"},
    };
    for (const Case& c : cases) {
        Started s = start(c.args);
        EXPECT_EQ(s.ran, c.run);
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.err, kStatusLine);
        EXPECT_TRUE(s.out.empty());
    }
}

TEST(Start, AFailedRunPrintsItsWholeChainAndExitsWithTwo) {
    Error e("No such file or directory");
    e.context("creating /no/such/dir/out.png");
    Started s = start({"--headless", "g.z64"}, e);
    EXPECT_EQ(s.ran, "headless");
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.err, kStatusLine +
                         "orvintale: creating /no/such/dir/out.png: No such file or directory\n");
}

} // namespace
} // namespace orv
