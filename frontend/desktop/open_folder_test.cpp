/*
 * Tests open_in_file_manager with a small shell script as the program. The script writes its
 * argument count and first argument to a file, and the test waits for that file. A folder name
 * with a space and a semicolon must arrive whole, as one argument. A file, a missing path and a
 * program that cannot start must each print their line on standard error and start nothing.
 */
#include "frontend/desktop/open_folder.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OpenFolder, StartsTheProgramWithThePathAsOneArgument) {
    TempFolder dir;
    const fs::path script = dir / "show.sh";
    // The script writes args.tmp and then renames it, so the wait below sees args only when it is
    // complete.
    write_bytes(script, "#!/bin/sh\nprintf '%s:%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/args.tmp\"\n"
                        "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path folder = dir / "My Games; echo no";
    fs::create_directories(folder);

    testing::internal::CaptureStderr();
    open_in_file_manager(folder, script.string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Up to 500 waits of 10 ms, about five seconds, since the program is started without waiting
    // for it.
    for (int i = 0; i < 500 && !fs::exists(dir / "args"); i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_bytes(dir / "args"), "1:" + folder.string());

    // A file, a missing path and a program that cannot start are reported, nothing more.
    write_bytes(dir / "file.txt", "x");
    fs::remove(dir / "args");
    struct Case {
        fs::path path;
        std::string program;
        std::string line;
    };
    const Case cases[] = {
        {dir / "file.txt", script.string(),
         "open folder: " + (dir / "file.txt").string() + " does not exist\n"},
        {dir / "absent", script.string(),
         "open folder: " + (dir / "absent").string() + " does not exist\n"},
        {folder, "orvintale-no-such-program", "open folder: starting orvintale-no-such-program"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        open_in_file_manager(c.path, c.program);
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind at 0 checks that err begins with the line; only the start of a start failure's
        // message is fixed here.
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    }
    std::this_thread::sleep_for(50ms);
    // After a short wait no args file has appeared, so the script ran in none of the cases.
    EXPECT_FALSE(fs::exists(dir / "args"));
}

} // namespace
} // namespace orv::test
