#include "platform/files.h"

#include "tests/support/cart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteAtomic, ReplacesTargetAndLeavesNoTemporary) {
    test::TempDir dir;
    fs::path target = dir / "settings.toml";
    for (std::string_view text : {"first version\n", "", "second, longer version\n"}) {
        ASSERT_TRUE(write_atomic(target, text)) << text;
        EXPECT_EQ(read_text(target), text);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.toml"});
    }
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(write_atomic(target, bytes));
    std::string back = read_text(target);
    ASSERT_EQ(back.size(), bytes.size());
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(back.data())));
}

TEST(WriteAtomic, TemporaryNamesAreUniquePerCallAndCarryThePid) {
    fs::path a = atomic_temp_path("/x/game.s1.state");
    fs::path b = atomic_temp_path("/x/game.s1.state");
    EXPECT_NE(a, b);
    std::string prefix = "/x/game.s1.state." + std::to_string(::getpid()) + "-";
    EXPECT_EQ(a.string().rfind(prefix, 0), 0u) << a;
    EXPECT_EQ(a.extension(), ".tmp");
}

TEST(WriteAtomic, StaleTemporaryDoesNotStopTheWrite) {
    test::TempDir dir;
    std::ofstream(dir / "settings.toml.tmp") << "stale";
    ASSERT_TRUE(write_atomic(dir / "settings.toml", std::string_view("new")));
    EXPECT_EQ(read_text(dir / "settings.toml"), "new");
}

TEST(WriteAtomic, MissingFolderFailsWithTheTemporaryPathAndCreatesNothing) {
    test::TempDir dir;
    fs::path target = dir / "absent" / "index.toml";
    Result<void> r = write_atomic(target, std::string_view("x"));
    ASSERT_FALSE(r);
    std::string prefix = "writing " + target.string() + ".";
    EXPECT_EQ(r.error().chain().front().rfind(prefix, 0), 0u) << r.error().to_string();
    EXPECT_EQ(r.error().root(), "No such file or directory");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteAtomic, RenameFailureKeepsTheTargetAndRemovesTheTemporary) {
    test::TempDir dir;
    // A non-empty folder in the target's place cannot be replaced by a file.
    fs::path target = dir / "game.sav";
    fs::create_directory(target);
    std::ofstream(target / "inside") << "old";
    Result<void> r = write_atomic(target, std::string_view("new"));
    ASSERT_FALSE(r);
    const std::string& outer = r.error().chain().front();
    EXPECT_EQ(outer.rfind("renaming " + target.string() + ".", 0), 0u) << outer;
    EXPECT_NE(outer.find(".tmp -> " + target.string()), std::string::npos) << outer;
    EXPECT_EQ(r.error().chain().size(), 2u);
    EXPECT_EQ(read_text(target / "inside"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"game.sav"});
}

TEST(WriteAtomic, ReadOnlyFolderFailsAtTheWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    test::TempDir dir;
    fs::path folder = dir / "ro";
    fs::create_directory(folder);
    std::ofstream(folder / "f") << "old";
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Result<void> r = write_atomic(folder / "f", std::string_view("new"));
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front().rfind("writing ", 0), 0u);
    EXPECT_EQ(read_text(folder / "f"), "old");
}

// A writer killed with SIGKILL after the temporary file is complete but before the rename.
TEST(WriteAtomic, KilledBeforeRenameLeavesTheOldFileWhole) {
    test::TempDir dir;
    fs::path target = dir / "game.s1.state";
    ASSERT_TRUE(write_atomic(target, std::string_view("old state")));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        std::string big(1 << 20, 'n');
        (void)write_atomic_with(target, {reinterpret_cast<const uint8_t*>(big.data()), big.size()},
                                [&](const fs::path&) {
                                    char c = 1;
                                    (void)!::write(ready[1], &c, 1);
                                    for (;;) ::pause();
                                });
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_text(target), "old state");

    // The next write of the same target still succeeds; the dead writer's temporary stays unread.
    ASSERT_TRUE(write_atomic(target, std::string_view("newer state")));
    EXPECT_EQ(read_text(target), "newer state");
}

// A writer rewriting one target over and over, killed at an arbitrary moment: the target is
// always one of the two versions, whole.
TEST(WriteAtomic, KilledAtAnyMomentLeavesOneWholeVersion) {
    test::TempDir dir;
    fs::path target = dir / "pak.mpk";
    std::string a(256 * 1024, 'a'), b(300 * 1024, 'b');
    ASSERT_TRUE(write_atomic(target, a));
    for (int round = 0; round < 5; round++) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; i++) (void)write_atomic(target, (i & 1) ? a : b);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string got = read_text(target);
        EXPECT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
    }
}

} // namespace
} // namespace orv::platform

namespace orv::platform {
namespace {

TEST(ReadFileHead, ReadsThePrefixAndTheLength) {
    test::TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "f", std::string_view("0123456789")));
    auto head = read_file_head(dir / "f", 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, 10u);
    EXPECT_EQ(std::string(head->bytes.begin(), head->bytes.end()), "0123");
    auto all = read_file_head(dir / "f", 100);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->bytes.size(), 10u);
    bool missing = false;
    auto none = read_file_head(dir / "absent", 4, &missing);
    ASSERT_FALSE(none);
    EXPECT_TRUE(missing);
    EXPECT_EQ(none.error().to_string(), "No such file or directory");
    auto folder = read_file_head(dir.path(), 4, &missing);
    ASSERT_FALSE(folder);
    EXPECT_FALSE(missing);
    EXPECT_EQ(folder.error().to_string(), "Is a directory");
}

} // namespace
} // namespace orv::platform
