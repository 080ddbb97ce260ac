#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orv::platform {
namespace {

// A path with spaces and shell characters reaches the program as one argument.
TEST(StartProgram, PassesThePathAsOneArgumentWithoutAShell) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orv-spawn-" + std::to_string(process_id()));
    std::filesystem::create_directories(dir);
    const auto target = dir / "a b; touch pwned";
    ASSERT_TRUE(start_program("touch", {target.string()}));
    for (int i = 0; i < 200 && !std::filesystem::exists(target); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    std::filesystem::remove_all(dir);
}

TEST(StartProgram, MissingProgramIsAnError) {
    auto r = start_program("orvintale-no-such-program", {"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("starting orvintale-no-such-program: ", 0), 0u);
}

} // namespace
} // namespace orv::platform
