/*
 * Tests start_program through its side effects, because the child runs detached and is never
 * waited for. Each test polls the file system for what the child writes, for up to about 2 or 5
 * seconds.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <unistd.h>

namespace orv::platform {
namespace {

// A path with spaces and shell characters reaches the program as one argument.
TEST(StartProgram, PassesThePathAsOneArgumentWithoutAShell) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orv-spawn-" + std::to_string(process_id()));
    std::filesystem::create_directories(dir);
    // The name holds a space and a semicolon, so a shell would split it into two commands. Passed
    // as one argument, touch creates exactly this file.
    const auto target = dir / "a b; touch pwned";
    ASSERT_TRUE(start_program("touch", {target.string()}));
    for (int i = 0; i < 200 && !std::filesystem::exists(target); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(target));
    // A relative path, checked in the test's working directory, where a shell would have run the
    // second command.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    std::filesystem::remove_all(dir);
}

TEST(StartProgram, MissingProgramIsAnError) {
    auto r = start_program("orvintale-no-such-program", {"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("starting orvintale-no-such-program: ", 0), 0u);
}

// With the two signals ignored, a closed pipe and a file-size limit are write errors; a program
// started later gets both back as they were (its ignored set, from /proc, shows neither).
TEST(StartProgramDeathTest, IgnoredWriteSignalsAreErrorsHereAndDefaultsInChildren) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orv-signals-" + std::to_string(process_id()));
    std::filesystem::create_directories(dir);
    const auto seen = dir / "ignored";
    // Runs in a forked child, so the ignored signals do not carry over into other tests. Exit code
    // 0 means the write to the closed pipe failed with EPIPE instead of ending the process.
    EXPECT_EXIT(
        {
            ignore_file_size_signal();
            ignore_broken_pipe_signal();
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(2);
            ::close(ends[0]);
            const bool broken = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
            const auto script = "grep SigIgn /proc/self/status >'" + seen.string() +
                                ".part' && mv '" + seen.string() + ".part' '" + seen.string() + "'";
            if (!start_program("sh", {"-c", script})) std::_Exit(3);
            std::_Exit(broken ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The script writes a .part file and then renames it, so the file appears only when complete
    // and is never read half-written.
    for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(seen);
    std::string label, mask;
    in >> label >> mask;
    ASSERT_EQ(label, "SigIgn:");
    const uint64_t ignored = std::stoull(mask, nullptr, 16);
    // In the SigIgn hex mask of /proc, signal n is bit n-1.
    EXPECT_EQ(ignored & (uint64_t{1} << (SIGPIPE - 1)), 0u) << mask;
    EXPECT_EQ(ignored & (uint64_t{1} << (SIGXFSZ - 1)), 0u) << mask;
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace orv::platform
