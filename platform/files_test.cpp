/*
 * Tests for the file helpers declared in platform/files.h. Each test builds its own scratch folder
 * with test::TempDir or test::TempFolder, then checks results by reading the bytes back and
 * listing the folder. Crash safety is tested by forking writers and killing them with SIGKILL,
 * either at the hook write_atomic_with offers before the rename or at a varying moment. The test
 * then checks that the target holds one whole version and that the next write sweeps the dead
 * writer's temporaries. Some tests change process-wide state (umask, RLIMIT_NOFILE, the working
 * folder, captured standard error) and set it back once the calls under test have run.
 */
#include "platform/files.h"

#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the compared bytes are exactly what is on disk, with no newline
// translation.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the folder's entries sorted, so comparing against a vector literal does not depend on
// directory order. Tests use it to show that no temporary was left beside the target.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The three texts are a first write, an empty file and a longer one, so each replacement must both
// shrink and grow the target. The listing after each write shows the temporary was renamed away.
TEST(WriteAtomic, ReplacesTargetAndLeavesNoTemporary) {
    test::TempDir dir;
    fs::path target = dir / "settings.toml";
    for (std::string_view text : {"first version\n", "", "second, longer version\n"}) {
        ASSERT_TRUE(write_atomic(target, text)) << text;
        EXPECT_EQ(read_text(target), text);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.toml"});
    }
    // The pattern is i*7 kept to a byte; for example, index 37 gives 259, stored as 3. A truncated
    // or shifted copy would therefore differ from the expected bytes.
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(write_atomic(target, bytes));
    std::string back = read_text(target);
    ASSERT_EQ(back.size(), bytes.size());
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(back.data())));
}

// atomic_temp_path only builds a name, so the folder /x need not exist. Two calls in one process
// must differ, so a per-call counter is part of the name.
TEST(WriteAtomic, TemporaryNamesAreUniquePerCallAndCarryThePid) {
    fs::path a = atomic_temp_path("/x/game.s1.state");
    fs::path b = atomic_temp_path("/x/game.s1.state");
    EXPECT_NE(a, b);
    std::string prefix = "/x/game.s1.state." + std::to_string(::getpid()) + "-";
    // rfind with position 0 is a starts-with test: it returns 0 only when the prefix (target, dot,
    // pid, dash) begins the name.
    EXPECT_EQ(a.string().rfind(prefix, 0), 0u) << a;
    EXPECT_EQ(a.extension(), ".tmp");
}

// A file named target plus ".tmp", with no pid or counter, is not a temporary of this scheme. The
// write must neither fail on it nor depend on it.
TEST(WriteAtomic, StaleTemporaryDoesNotStopTheWrite) {
    test::TempDir dir;
    std::ofstream(dir / "settings.toml.tmp") << "stale";
    ASSERT_TRUE(write_atomic(dir / "settings.toml", std::string_view("new")));
    EXPECT_EQ(read_text(dir / "settings.toml"), "new");
}

// Failures name the file the player knows, never the temporary written first.
TEST(WriteAtomic, MissingFolderFailsWithTheTargetPathAndCreatesNothing) {
    test::TempDir dir;
    // The folder "absent" is never created, so the temporary cannot be made inside it.
    fs::path target = dir / "absent" / "index.toml";
    Result<void> r = write_atomic(target, std::string_view("x"));
    ASSERT_FALSE(r);
    // chain() lists contexts outermost first. The outermost names the target, and root() holds the
    // system's text.
    EXPECT_EQ(r.error().chain().front(), "writing " + target.string()) << r.error().to_string();
    EXPECT_EQ(r.error().root(), "No such file or directory");
    // The parent stays empty, so no folder is made on the way.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteAtomic, RenameFailureKeepsTheTargetAndRemovesTheTemporary) {
    test::TempDir dir;
    // A non-empty folder in the target's place cannot be replaced by a file.
    fs::path target = dir / "game.sav";
    // A folder holding a file cannot be replaced by a rename, yet the temporary beside it can
    // still be written. The failure therefore comes at the rename step.
    fs::create_directory(target);
    std::ofstream(target / "inside") << "old";
    Result<void> r = write_atomic(target, std::string_view("new"));
    ASSERT_FALSE(r);
    const std::string& outer = r.error().chain().front();
    EXPECT_EQ(outer, "replacing " + target.string());
    // The chain holds only two entries: the "replacing" context and one cause beneath it.
    EXPECT_EQ(r.error().chain().size(), 2u);
    EXPECT_EQ(read_text(target / "inside"), "old");
    // Only the folder is left, so the temporary written before the failed rename was removed.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"game.sav"});
}

TEST(WriteAtomic, ReadOnlyFolderFailsAtTheWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    test::TempDir dir;
    fs::path folder = dir / "ro";
    fs::create_directory(folder);
    std::ofstream(folder / "f") << "old";
    // The folder can be read and searched but not written, so the old file stays readable while no
    // new entry, such as the temporary, can be made.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Result<void> r = write_atomic(folder / "f", std::string_view("new"));
    // Write permission is restored before any ASSERT, so TempDir can still delete the folder when
    // the test fails.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(r);
    // The write fails when creating the temporary, so the context is "writing", not "replacing".
    EXPECT_EQ(r.error().chain().front().rfind("writing ", 0), 0u);
    EXPECT_EQ(read_text(folder / "f"), "old");
}

// A writer killed with SIGKILL after the temporary file is complete but before the rename.
TEST(WriteAtomic, KilledBeforeRenameLeavesTheOldFileWhole) {
    test::TempDir dir;
    fs::path target = dir / "game.s1.state";
    ASSERT_TRUE(write_atomic(target, std::string_view("old state")));
    // The pipe tells the parent that the child has reached the hook; a kill sent earlier could
    // land before the temporary is complete.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // One MiB of 'n', clearly unlike the 9-byte old state, so any leak of the new bytes into
        // the target would show.
        std::string big(1 << 20, 'n');
        (void)write_atomic_with(target, {reinterpret_cast<const uint8_t*>(big.data()), big.size()},
                                [&](const fs::path&) {
                                    // The child signals that it is ready, then pauses forever.
                                    // Only SIGKILL ends it, with the temporary complete on disk
                                    // and the rename never reached.
                                    char c = 1;
                                    (void)!::write(ready[1], &c, 1);
                                    for (;;) ::pause();
                                });
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child's hook has run.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFSIGNALED confirms the child died from the signal and did not reach _exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_text(target), "old state");

    // The next write of the same target still succeeds and removes the dead writer's temporary.
    ASSERT_TRUE(write_atomic(target, std::string_view("newer state")));
    EXPECT_EQ(read_text(target), "newer state");
    // The dead child's pid names no running process, so its temporary counts as stale and this
    // write removes it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"game.s1.state"});
}

// A writer rewriting one target over and over, killed at an arbitrary moment: the target is
// always one of the two versions, whole.
TEST(WriteAtomic, KilledAtAnyMomentLeavesOneWholeVersion) {
    test::TempDir dir;
    fs::path target = dir / "pak.mpk";
    // The two versions have different lengths (256 KiB and 300 KiB), so a mix of them or a partial
    // file fails the equality check.
    std::string a(256 * 1024, 'a'), b(300 * 1024, 'b');
    ASSERT_TRUE(write_atomic(target, a));
    for (int round = 0; round < 5; round++) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child alternates b, a, b, ... forever and never returns into the test harness.
            // Only the kill below stops it.
            for (int i = 0;; i++) (void)write_atomic(target, (i & 1) ? a : b);
        }
        // The sleep grows by 13 ms each round (20, 33, 46, 59, 72 ms), so the kills land at
        // different points of the write cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string got = read_text(target);
        EXPECT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
    }
    // Whatever the kills left behind goes with the next write.
    ASSERT_TRUE(write_atomic(target, a));
    // Every temporary the kills left behind is swept here, so only the target remains.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pak.mpk"});
}

} // namespace
} // namespace orv::platform

namespace orv::platform {
namespace {

TEST(ReadFileHead, ReadsThePrefixAndTheLength) {
    test::TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "f", std::string_view("0123456789")));
    // A 4-byte head of the 10-byte file is "0123", and size still reports 10.
    auto head = read_file_head(dir / "f", 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, 10u);
    EXPECT_EQ(std::string(head->bytes.begin(), head->bytes.end()), "0123");
    // A limit larger than the file returns the 10 bytes there are, not 100.
    auto all = read_file_head(dir / "f", 100);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->bytes.size(), 10u);
    bool missing = false;
    auto none = read_file_head(dir / "absent", 4, &missing);
    ASSERT_FALSE(none);
    EXPECT_TRUE(missing);
    EXPECT_EQ(none.error().to_string(), "No such file or directory");
    // missing is still true from the previous call, so expecting false here shows the function
    // clears the flag on a failure of another kind.
    auto folder = read_file_head(dir.path(), 4, &missing);
    ASSERT_FALSE(folder);
    EXPECT_FALSE(missing);
    EXPECT_EQ(folder.error().to_string(), "Is a directory");
}

} // namespace
} // namespace orv::platform

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Masks with 07777 to keep the permission, set-id and sticky bits and drop the file type bits, so
// results compare against plain modes such as 0644. stat follows links.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The id of a process that has ended and been reaped.
pid_t ended_pid() {
    // The child is reaped before its pid is returned, so the pid names no process, not even a
    // zombie, when tests use it.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A child process that waits until it is killed.
struct LiveChild {
    // fork runs in the member initializer, so the constructor body sees pid 0 in the child and the
    // child's pid in the parent. The child pauses until killed and never leaves the constructor.
    pid_t pid = ::fork();
    LiveChild() {
        if (pid == 0) {
            for (;;) ::pause();
        }
    }
    // Kills and reaps the child, so it neither outlives the test nor lingers as a zombie.
    ~LiveChild() {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

TEST(StaleTemporaries, OnlyThoseOfEndedWritersGo) {
    test::TempDir dir;
    LiveChild live;
    const std::string dead = std::to_string(ended_pid());
    const std::string alive = std::to_string(live.pid);
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool after_write; // still there after a write of game.eep
        bool after_sweep; // still there after the folder's sweep
    } cases[] = {
        {"game.eep." + dead + "-0.tmp", false, false},
        {"game.eep." + dead + "-17.tmp", false, false},
        {"game.eep." + alive + "-0.tmp", true, true},  // another running program's
        {"game.eep." + self + "-900.tmp", true, true}, // this process's own
        {"other.eep." + dead + "-0.tmp", true, false}, // another target's
        {"game.eep.tmp", true, true},                  // no writer named
        {"game.eep.x" + dead + "-0.tmp", true, true},
        {"game.eep." + dead + "-.tmp", true, true},
        {"game.eep." + dead + "-0.tmp.bak", true, true},
    };
    // After the case files, a folder is made with a dead writer's temporary name. It must be kept,
    // because only files are removed.
    for (const Case& c : cases) std::ofstream(dir / c.name) << "partial";
    fs::create_directory(dir / ("game.eep." + dead + "-5.tmp")); // not a file: kept

    // A write of game.eep removes only that target's temporaries of ended writers: the two dead
    // game.eep files go, and other.eep's stays.
    ASSERT_TRUE(write_atomic(dir / "game.eep", std::string_view("save")));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.after_write) << c.name;
    // The folder-wide sweep finds exactly one more, other.eep's dead temporary. The malformed
    // names (no dot before the pid, empty counter, extra suffix) never match.
    EXPECT_EQ(remove_stale_temporaries(dir.path()), 1u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.after_sweep) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ("game.eep." + dead + "-5.tmp")));
    EXPECT_EQ(contents(dir / "game.eep"), "save");
    // A missing folder is not an error; it simply yields no removals.
    EXPECT_EQ(remove_stale_temporaries(dir / "absent"), 0u);
}

// The part of a temporary's name before ".{pid}-{n}.tmp".
std::string temporary_part(const fs::path& temp) {
    const std::string name = temp.filename();
    return name.substr(0, name.rfind('.', name.rfind('-')));
}

// A name of a dead writer's temporary of `target`, as that writer would have made it.
std::string dead_temporary(const fs::path& target, const std::string& dead) {
    return temporary_part(atomic_temp_path(target)) + "." + dead + "-0.tmp";
}

// A state file of a cartridge with a 240-byte stem: its name fits the folder, and its temporary
// must too, without being taken for another target's.
TEST(WriteAtomic, ATargetNameNearTheFolderLimitWritesWithAShortenedTemporary) {
    test::TempDir dir;
    // The stem plus ".s3.state" is 249 bytes and fits the folder. Its temporary, with the pid,
    // counter and ".tmp" added, would not fit unshortened.
    const std::string stem(240, 'L');
    const fs::path s3 = dir / (stem + ".s3.state"), s4 = dir / (stem + ".s4.state");
    // 249 + 6 = 255 bytes, the longest name the test allows, so any suffix at all needs
    // shortening.
    const fs::path longest = dir / (std::string(249, 'M') + ".state"); // 255 bytes
    for (const fs::path& target : {s3, s4, longest}) {
        const fs::path a = atomic_temp_path(target), b = atomic_temp_path(target);
        EXPECT_NE(a, b);
        // The shortened temporary must still fit within 255 bytes and stay in the target's own
        // folder.
        EXPECT_LE(a.filename().native().size(), 255u) << a;
        EXPECT_EQ(a.parent_path(), dir.path());
        ASSERT_TRUE(write_atomic(target, std::string_view("state"))) << target;
        EXPECT_EQ(contents(target), "state");
    }
    // s3 and s4 differ only near their ends, so their shortened temporary names must still differ,
    // keeping each target's sweep to its own files.
    EXPECT_NE(temporary_part(atomic_temp_path(s3)), temporary_part(atomic_temp_path(s4)));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{s3.filename(), s4.filename(), longest.filename()}));

    // A dead writer's temporary of s3 goes with the next write of s3, not with one of s4.
    const std::string stale = dead_temporary(s3, std::to_string(ended_pid()));
    std::ofstream(dir / stale) << "partial";
    ASSERT_TRUE(fs::exists(dir / stale));
    // The stale file belongs to s3, so a write of s4 must leave it in place.
    ASSERT_TRUE(write_atomic(s4, std::string_view("four")));
    EXPECT_TRUE(fs::exists(dir / stale));
    // Only the write of s3 itself removes the dead writer's temporary.
    ASSERT_TRUE(write_atomic(s3, std::string_view("three")));
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_EQ(contents(s3), "three");
}

// In a folder of the player's, only the temporaries of names this program writes there go.
TEST(StaleTemporaries, OnlyThoseOfTargetsTheFilterAcceptsGo) {
    LiveChild live;
    const std::string dead = std::to_string(ended_pid());
    const std::string alive = std::to_string(live.pid);
    const std::string stem(240, 'L');
    // Accepts names ending in ".state" and longer than six bytes, so ".state" alone is excluded.
    const TargetFilter states = [](std::string_view name) {
        return name.size() > 6 && name.substr(name.size() - 6) == ".state";
    };
    struct Case {
        std::string name;
        bool stays;
    };
    // The long stems produce shortened temporaries. Per the filter's contract, it sees their start
    // and end joined, and that end still reads ".state" or ".notes".
    const std::vector<Case> cases = {
        {"my-notes.txt." + dead + "-0.tmp", true},
        {"photo." + dead + "-3.tmp", true},
        {"Game.s3.state." + dead + "-0.tmp", false},
        {"Game.s3.state." + alive + "-0.tmp", true},
        {dead_temporary("/x/" + stem + ".s3.state", dead), false},
        {dead_temporary("/x/" + stem + ".s3.notes", dead), true},
    };
    // Runs both the folder sweep and the per-entry call, each on a fresh folder. Each must remove
    // the same two entries: the dead writer's temporaries of Game.s3.state and of the long
    // .s3.state target.
    for (const bool one_by_one : {false, true}) {
        test::TempDir dir;
        for (const Case& c : cases) std::ofstream(dir / c.name) << "partial";
        size_t removed = 0;
        if (one_by_one) {
            for (const Case& c : cases)
                removed += remove_if_stale_temporary(dir.path(), c.name, states);
        } else {
            removed = remove_stale_temporaries_if(dir.path(), states);
        }
        // A live writer's temporary and other programs' files (.txt, photo, .notes) are kept even
        // when their writer has ended.
        EXPECT_EQ(removed, 2u);
        for (const Case& c : cases) {
            EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name << (one_by_one ? " (one)" : "");
        }
    }
}

TEST(WriteAtomic, KeepsTheModeOfTheFileItReplaces) {
    test::TempDir dir;
    // Fixing the umask makes the mode of a new file predictable: 0644 is expected for "fresh"
    // below. The old mask is restored at the end.
    const mode_t before = ::umask(022);
    // 0444 and 0755 cannot come from the umask alone, so matching them shows the old file's bits
    // were carried over. 0444 also shows a read-only file can be replaced, since a rename needs
    // write access only on the folder.
    for (mode_t mode : {0600, 0640, 0444, 0755}) {
        // The file is named after its octal mode, for example f600.
        const fs::path f = dir / fmt::format("f{:o}", mode);
        std::ofstream(f) << "old";
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        ASSERT_TRUE(write_atomic(f, std::string_view("new")));
        EXPECT_EQ(contents(f), "new");
        EXPECT_EQ(mode_of(f), mode) << std::oct << mode;
    }
    ASSERT_TRUE(write_atomic(dir / "fresh", std::string_view("new")));
    EXPECT_EQ(mode_of(dir / "fresh"), mode_t(0644));
    ::umask(before);
}

// A link in the target's place: replaced, or written through to the file it leads to, which keeps
// its mode and gets its temporary in its own folder.
TEST(WriteAtomic, LinksAreReplacedOrFollowed) {
    struct Case {
        const char* what;
        AtLink at_link;
        std::vector<std::pair<std::string, std::string>> links; // name -> where it points
        bool real_exists;
        bool link_stays;
    } cases[] = {
        {"replaced",
         AtLink::Replace,
         {{"cfg/settings.toml", "../real/settings.toml"}},
         true,
         false},
        {"followed, relative",
         AtLink::Follow,
         {{"cfg/settings.toml", "../real/settings.toml"}},
         true,
         true},
        {"followed, absolute",
         AtLink::Follow,
         {{"cfg/settings.toml", "@/real/settings.toml"}},
         true,
         true},
        {"followed, a chain",
         AtLink::Follow,
         {{"cfg/settings.toml", "hop.toml"}, {"cfg/hop.toml", "../real/settings.toml"}},
         true,
         true},
        {"followed, dangling",
         AtLink::Follow,
         {{"cfg/settings.toml", "../real/settings.toml"}},
         false,
         true},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::create_directories(dir / "cfg");
        fs::create_directories(dir / "real");
        const fs::path real = dir / "real" / "settings.toml";
        if (c.real_exists) {
            std::ofstream(real) << "old";
            ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        }
        for (const auto& [name, to] : c.links) {
            // A leading '@' marks an absolute link: "@/real/settings.toml" becomes
            // dir/real/settings.toml, with the first two characters dropped.
            const std::string target =
                to[0] == '@' ? (dir.path() / to.substr(2)).string() : std::string(to);
            fs::create_symlink(target, dir / name);
        }
        const fs::path link = dir / "cfg" / "settings.toml";
        ASSERT_TRUE(write_atomic(link, std::string_view("new"), c.at_link)) << c.what;
        EXPECT_EQ(contents(link), "new") << c.what;
        // With Replace, the link becomes a regular file and real keeps "old". With Follow, the
        // link stays and real gets the new bytes.
        EXPECT_EQ(fs::is_symlink(link), c.link_stays) << c.what;
        if (c.link_stays) {
            EXPECT_EQ(contents(real), "new") << c.what;
            if (c.real_exists) {
                // The 0600 mode of the file behind the link survives a write through it.
                EXPECT_EQ(mode_of(real), mode_t(0600)) << c.what;
            }
        } else {
            EXPECT_EQ(contents(real), "old") << c.what;
        }
        // real holds only the file. For a followed link the temporary made there was renamed, and
        // in the dangling case the new file was created where the link pointed.
        EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"settings.toml"}) << c.what;
    }
}

TEST(WriteAtomic, ALinkLoopFailsAndWritesNothing) {
    test::TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    Result<void> r = write_atomic(dir / "a", std::string_view("x"), AtLink::Follow);
    ASSERT_FALSE(r);
    // The loop fails while the link is being resolved, before any temporary exists, so the context
    // is "following".
    EXPECT_EQ(r.error().chain().front(), "following " + (dir / "a").string());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
}

// The folder sync after the rename fails (no descriptor is left to open the folder): the new file
// is in place, so the write succeeds with a warning.
TEST(WriteAtomic, AFailedFolderSyncAfterTheRenameIsAWarning) {
    test::TempDir dir;
    const fs::path target = dir / "game.eep";
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // A soft limit of 64 keeps the descriptor-exhausting loop in the hook short.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    testing::internal::CaptureStderr();
    Result<void> r = write_atomic_with(target, {reinterpret_cast<const uint8_t*>("new"), 3},
                                       [&](const fs::path&) {
                                           // Once the temporary is complete, the hook opens
                                           // /dev/null until open fails. This leaves no descriptor
                                           // for syncing the folder after the rename.
                                           for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
                                               taken.push_back(fd);
                                       });
    // The descriptors are closed before standard error is read back and the limit restored, so
    // later steps can open files again.
    for (int fd : taken) ::close(fd);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(contents(target), "new");
    // Standard error carries only a warning naming the folder, followed by the system's text.
    EXPECT_EQ(err, "warning: syncing " + dir.path().string() + ": Too many open files\n");
}

TEST(KeepAside, KeepsTheOldBytesWithoutWritingThroughAnything) {
    test::TempDir dir;
    fs::create_directories(dir / "elsewhere");
    struct Case {
        const char* what;
        const char* at_bak; // "" nothing, "file", "link"
        bool kept;
    } cases[] = {{"no .bak yet", "", true},
                 {"an earlier .bak", "file", false},
                 {"a link as .bak", "link", false}};
    for (const Case& c : cases) {
        const fs::path save = dir / "x.eep", bak = dir / "x.eep.bak";
        const fs::path outside = dir / "elsewhere" / "precious";
        // The cases share one folder, so each starts with no .bak.
        fs::remove(bak);
        std::ofstream(outside) << "precious";
        // "wrong length" stands for the old save whose bytes should survive at .bak.
        std::ofstream(save) << "wrong length";
        if (std::string_view(c.at_bak) == "file") std::ofstream(bak) << "earliest";
        // A link at .bak pointing outside the folder: keep_aside must not write through it into
        // "precious".
        if (std::string_view(c.at_bak) == "link") fs::create_symlink(outside, bak);

        // kept is false whenever something already has the .bak name, whether a file or a link.
        Result<bool> kept = keep_aside(save, bak);
        ASSERT_TRUE(kept) << c.what;
        EXPECT_EQ(*kept, c.kept) << c.what;
        // After keep_aside, the atomic write gives the save a new file and leaves the old bytes
        // reachable at .bak.
        ASSERT_TRUE(write_atomic(save, std::string_view("the new save")));
        EXPECT_EQ(contents(save), "the new save") << c.what;
        EXPECT_EQ(contents(outside), "precious") << c.what;
        if (std::string_view(c.at_bak) == "") {
            EXPECT_EQ(contents(bak), "wrong length") << c.what;
        }
        if (std::string_view(c.at_bak) == "file") {
            EXPECT_EQ(contents(bak), "earliest") << c.what;
        }
        if (std::string_view(c.at_bak) == "link") {
            EXPECT_TRUE(fs::is_symlink(bak)) << c.what;
        }
    }
    // A missing source is an error, not false.
    EXPECT_FALSE(keep_aside(dir / "absent", dir / "absent.bak"));
}

// An output named on the command line: a file is replaced atomically, through a link to the file
// it leads to; a device or a pipe is written to and stays what it is; a pipe nobody reads is
// refused at once (the test would hang otherwise).
TEST(OutputFile, FilesAreReplacedDevicesAndPipesWrittenTo) {
    test::TempDir dir;
    const std::string bytes(3000, 'w');
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
    // A node of the null device made here when root, where a wrong rename would replace it;
    // else the system's.
    const fs::path null = ::geteuid() == 0 ? dir / "null" : fs::path("/dev/null");
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }
    ASSERT_EQ(::mkfifo((dir / "unread").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "read").c_str(), 0600), 0);
    // O_NONBLOCK lets this open return before any writer exists. The reader stays open so writes
    // to "read" find it, and at the end the test reads back what arrived.
    const int reader = ::open((dir / "read").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "file.wav") << "old";
    std::ofstream(dir / "real.wav") << "old";
    fs::create_symlink("real.wav", dir / "link.wav");

    struct Case {
        fs::path path;
        std::string error; // the failed step; empty: written
        fs::file_type stays;
        std::string why = {};
    } cases[] = {
        {null, "", fs::file_type::character},
        {dir / "unread", "opening ", fs::file_type::fifo, "no reader"},
        {dir / "read", "", fs::file_type::fifo},
        {dir / "folder", "creating ", fs::file_type::directory, "Is a directory"},
        {dir / "none" / "new.wav", "creating ", fs::file_type::not_found,
         "No such file or directory"},
        {dir / "file.wav", "", fs::file_type::regular},
        {dir / "link.wav", "", fs::file_type::symlink},
        {dir / "new.wav", "", fs::file_type::regular},
    };
    for (const Case& c : cases) {
        Result<OutputFile> out = OutputFile::open(c.path);
        // A failed open's error is moved into a Result<void>, so both steps are checked by one
        // comparison.
        Result<void> r = out ? out->write(data) : Result<void>(std::move(out).error());
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.path << ": " << r.error().to_string();
        } else {
            ASSERT_FALSE(r) << c.path;
            // The expected text is the step, the path, ": " and the reason, for example "opening
            // <dir>/unread: no reader".
            EXPECT_EQ(r.error().to_string(), c.error + c.path.string() + ": " + c.why);
        }
        // symlink_status does not follow links: link.wav must still be a link, the device a
        // character device and the pipes fifos.
        EXPECT_EQ(fs::symlink_status(c.path).type(), c.stays) << c.path;
    }
    std::string got(bytes.size() + 1, '\0');
    // Asks for one byte more than was written; receiving exactly 3000 shows the whole output
    // arrived through the pipe and nothing more.
    EXPECT_EQ(::read(reader, got.data(), got.size()), ssize_t(bytes.size()));
    ::close(reader);
    // real.wav received the bytes through link.wav.
    for (const char* name : {"file.wav", "real.wav", "new.wav"})
        EXPECT_EQ(contents(dir / name), bytes);
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// Sound sent to standard output's own pipe or file (through /proc/self/fd, as /dev/stdout does).
TEST(OutputFile, SameOutputKnowsTheStreamsPipeOrFile) {
    test::TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* pipe_out = ::fdopen(fds[1], "w");
    std::FILE* file_out = std::fopen((dir / "out").c_str(), "w");
    std::FILE* null_out = std::fopen("/dev/null", "w");
    std::ofstream(dir / "other") << "x";
    // The /proc/self/fd path of a stream's descriptor, the same form /dev/stdout takes.
    const auto fd_path = [](std::FILE* f) {
        return fs::path("/proc/self/fd") / std::to_string(::fileno(f));
    };
    EXPECT_TRUE(same_output(fd_path(pipe_out), pipe_out));
    EXPECT_TRUE(same_output(dir / "out", file_out));
    EXPECT_FALSE(same_output(dir / "other", file_out));
    EXPECT_FALSE(same_output(dir / "absent", file_out));
    EXPECT_FALSE(same_output("/dev/null", null_out)); // a device: the lines stay where they go
    std::fclose(pipe_out);
    ::close(fds[0]);
    std::fclose(file_out);
    std::fclose(null_out);
}

// A new file appears whole under its name, or not at all when anything has the name.
TEST(WriteNewFile, NeverReplacesWhatHasTheName) {
    test::TempDir dir;
    const std::string text = "kept";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
    Result<bool> made = write_new_file(dir / "new", bytes);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_TRUE(*made);
    EXPECT_EQ(contents(dir / "new"), "kept");

    std::ofstream(dir / "old") << "old";
    fs::create_symlink("old", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");
    fs::create_directory(dir / "folder");
    // An existing file, a link, a dangling link and a folder each make the call return false and
    // leave the entry unchanged.
    for (const char* name : {"old", "link", "dangling", "folder"}) {
        Result<bool> taken = write_new_file(dir / name, bytes);
        ASSERT_TRUE(taken) << name << ": " << taken.error().to_string();
        EXPECT_FALSE(*taken) << name;
    }
    EXPECT_EQ(contents(dir / "old"), "old");
    // The dangling link is not followed, so "nowhere" is never created.
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), "nowhere");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // Nothing but what was there and the new file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);

    // A missing folder is an error, unlike a name that is already taken.
    Result<bool> failed = write_new_file(dir / "missing" / "new", bytes);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("No such file or directory"), std::string::npos);
}

TEST(OneFile, SecondNamesCountDevicesAndOtherFilesDoNot) {
    test::TempDir dir;
    std::ofstream(dir / "a") << "x";
    std::ofstream(dir / "b") << "x";
    fs::create_symlink("a", dir / "to-a");
    fs::create_hard_link(dir / "a", dir / "a-too");
    fs::create_directory(dir / "sub");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        fs::path x, y;
        bool one;
    };
    const Case cases[] = {
        {dir / "a", dir / "a", true},
        {dir / "a", dir / "to-a", true},
        {dir / "a-too", dir / "a", true},
        {dir / "sub" / ".." / "a", dir / "a", true},
        {dir / "a", dir / "b", false},
        {dir / "new", dir / "sub" / ".." / "new", true}, // neither there yet: one place
        {dir / "new", dir / "sub" / "new", false},
        {dir / "new", dir / "a", false},
        {"/dev/null", "/dev/null", false},
        {dir / "pipe", dir / "pipe", false},
        {dir / "sub", dir / "sub", false},
        // Neither there yet, by other spellings: relative to the working folder, through a
        // link that leads nowhere yet, and through a linked folder.
        {"new", "./new", true},
        {"new", dir / "new", true},
        {"sub/../new", "new", true},
        {"new", "sub/new", false},
        {dir / "to-new", dir / "new", true},
        {"to-to-new", "new", true},
        {dir / "to-sub" / "new", dir / "sub" / "new", true},
        {dir / "to-sub" / "new", dir / "new", false},
    };
    // These links are made after the case table but before any one_file call. to-new and to-to-new
    // lead to "new", which never exists.
    fs::create_symlink("new", dir / "to-new");
    fs::create_symlink("to-new", dir / "to-to-new");
    fs::create_symlink("sub", dir / "to-sub");
    const fs::path was = fs::current_path();
    // Moving into dir makes the relative names in the table resolve inside it.
    fs::current_path(dir.path());
    for (const Case& c : cases) {
        EXPECT_EQ(one_file(c.x, c.y), c.one) << c.x << " " << c.y;
        // Each pair is checked in both orders, so one_file must give the same answer either way.
        EXPECT_EQ(one_file(c.y, c.x), c.one) << c.y << " " << c.x;
    }
    fs::current_path(was);
}

// A file's identity stays through second names and links and changes with the file, its length
// or its time, each alone; nothing there, a link leading nowhere included, has none.
TEST(FileIdentity, ChangesWithTheFileItsLengthOrItsTime) {
    test::TempFolder dir;
    // Turns seconds since 1970 into a file_clock time for last_write_time. 1'600'000'000 s is
    // expected back as 1'600'000'000'000'000'000 ns.
    const auto at = [](int64_t s) {
        return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(s)));
    };
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> change; // gives the name to look at again
        bool same;
    } cases[] = {
        {"nothing", [](const fs::path& f) { return f; }, true},
        {"a second name",
         [](const fs::path& f) {
             fs::create_hard_link(f, f.string() + ".too");
             return fs::path(f.string() + ".too");
         },
         true},
        {"a link to it",
         [](const fs::path& f) {
             fs::create_symlink(f.filename(), f.string() + ".link");
             return fs::path(f.string() + ".link");
         },
         true},
        {"another file, same length and time",
         [&at](const fs::path& f) {
             // Same five bytes and same time, but a new file renamed over f, so only the inode
             // differs.
             test::write_bytes(f.string() + ".new", "12345");
             fs::last_write_time(f.string() + ".new", at(1'600'000'000));
             fs::rename(f.string() + ".new", f);
             return f;
         },
         false},
        {"rewritten in place at another time",
         [&at](const fs::path& f) {
             // Same inode and same length 5, with the time one second later.
             std::ofstream(f, std::ios::binary | std::ios::trunc) << "54321";
             fs::last_write_time(f, at(1'600'000'001));
             return f;
         },
         false},
        {"another length, same time",
         [&at](const fs::path& f) {
             // Length 6 with the original time restored, so only the size changes.
             fs::resize_file(f, 6);
             fs::last_write_time(f, at(1'600'000'000));
             return f;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = dir / "f";
        test::write_bytes(f, "12345");
        fs::last_write_time(f, at(1'600'000'000));
        Result<std::optional<FileIdentity>> before = file_identity(f);
        ASSERT_TRUE(before && *before);
        EXPECT_TRUE((*before)->regular);
        EXPECT_EQ((*before)->size, 5u);
        EXPECT_EQ((*before)->modified_ns, 1'600'000'000'000'000'000);
        Result<std::optional<FileIdentity>> after = file_identity(c.change(f));
        ASSERT_TRUE(after && *after);
        EXPECT_EQ(**after == **before, c.same);
        // The folder is emptied so each case starts from one fresh f.
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    }

    test::write_bytes(dir / "file", "x");
    fs::create_symlink("absent", dir / "nowhere");
    fs::create_directory(dir / "folder");
    // A missing name, a dangling link and a path under a regular file must each give no identity
    // rather than an error.
    for (const fs::path& p : {dir / "absent", dir / "nowhere", dir / "file" / "under"}) {
        Result<std::optional<FileIdentity>> none = file_identity(p);
        ASSERT_TRUE(none) << p;
        EXPECT_FALSE(*none) << p;
    }
    Result<std::optional<FileIdentity>> folder = file_identity(dir / "folder");
    ASSERT_TRUE(folder && *folder);
    // A folder has an identity, with regular false.
    EXPECT_FALSE((*folder)->regular);
}

// Pipes and devices are refused without waiting for a writer; the test would hang otherwise.
TEST(ReadFileHead, RefusesWhatIsNoRegularFile) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const fs::path& p : {dir / "pipe", fs::path("/dev/null")}) {
        // Both a fifo and a character device must fail at once with the same text.
        auto head = read_file_head(p, 16);
        ASSERT_FALSE(head) << p;
        EXPECT_EQ(head.error().to_string(), "not a regular file") << p;
    }
}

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
        // The bytes are 'a', 'b', 'c', and so on. 26 bytes give head "abcd" and tail "wxyz"; 6
        // give "abcd" and "cdef", overlapping in "cd"; 3 give "abc" for both; 0 give nothing.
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
        // 1'700'000'000 seconds must come back as nanoseconds, multiplied by 10^9.
        EXPECT_EQ(ends->modified_ns, 1'700'000'000'000'000'000);
    }
}

TEST(FileEnds, MissingFolderAndPipe) {
    test::TempFolder dir;
    bool missing = false;
    EXPECT_FALSE(read_file_ends(dir / "absent", 4, 4, &missing));
    EXPECT_TRUE(missing);
    // missing is true from the call above, so expecting false shows a folder's failure clears the
    // flag.
    Result<FileEnds> folder = read_file_ends(dir.path(), 4, 4, &missing);
    ASSERT_FALSE(folder);
    EXPECT_FALSE(missing);
    EXPECT_EQ(folder.error().to_string(), "Is a directory");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A fifo is refused without waiting for a writer, just as read_file_head refuses one.
    Result<FileEnds> pipe = read_file_ends(dir / "pipe", 4, 4);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().to_string(), "not a regular file");
}

} // namespace
} // namespace orv::platform
