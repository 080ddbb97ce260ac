/*
 * Checks read_file_ends against files in a temporary folder: files longer and shorter than the
 * four bytes asked for, each given a fixed time, and then the failures for a missing path, a
 * folder and a pipe.
 */
#include "platform/file_ends.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// The first and last bytes of files longer and shorter than what is asked for, and the file's time.
TEST(FileEnds, HeadTailSizeAndTime) {
    test::TempFolder dir;
    struct Case {
        size_t length;
        std::string head, tail;
    } cases[] = {
        {26, "abcd", "wxyz"},
        {6, "abcd", "cdef"},
        {3, "abc", "abc"},
        {0, "", ""},
    };
    for (const Case& c : cases) {
        std::string bytes;
        // Each file holds the alphabet from 'a', so 26 bytes give the head "abcd" and the tail
        // "wxyz".
        for (size_t i = 0; i < c.length; i++) bytes += char('a' + i);
        const fs::path path = dir / "f";
        test::write_bytes(path, bytes);
        const auto at = std::chrono::file_clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)));
        fs::last_write_time(path, at);
        Result<FileEnds> ends = read_file_ends(path, 4, 4);
        ASSERT_TRUE(ends) << c.length;
        EXPECT_EQ(std::string(ends->head.begin(), ends->head.end()), c.head) << c.length;
        EXPECT_EQ(std::string(ends->tail.begin(), ends->tail.end()), c.tail) << c.length;
        EXPECT_EQ(ends->size, c.length);
        // The 1,700,000,000 seconds set above, counted in nanoseconds.
        EXPECT_EQ(ends->modified_ns, 1'700'000'000'000'000'000);
    }
}

TEST(FileEnds, MissingFolderAndPipe) {
    test::TempFolder dir;
    bool missing = false;
    EXPECT_FALSE(read_file_ends(dir / "absent", 4, 4, &missing));
    EXPECT_TRUE(missing);
    Result<FileEnds> folder = read_file_ends(dir.path(), 4, 4, &missing);
    ASSERT_FALSE(folder);
    // The call resets the flag, so the true left by the absent path becomes false for a folder
    // that exists.
    EXPECT_FALSE(missing);
    EXPECT_EQ(folder.error().to_string(), "Is a directory");
    // No writer ever opens this pipe, so the non-blocking open returns at once and the
    // regular-file check refuses it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    Result<FileEnds> pipe = read_file_ends(dir / "pipe", 4, 4);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().to_string(), "not a regular file");
}

} // namespace
} // namespace orv::platform
