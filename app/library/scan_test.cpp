/*
 * Exercises has_game_extension and scan_library against real files in a temporary folder, with
 * FakeLibrarySystem standing in for identification. run_scan builds a channel, runs the whole scan
 * on the calling thread and then drains every message. The tests check that stale state
 * temporaries are removed, the order and content of the messages, that files are identified again
 * when the index no longer matches, and that the scan stops once the receiver is gone.
 */
#include "app/library/scan.h"

#include "app/library/fake_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/time.h>

namespace orv {
namespace {

using test::FakeLibrarySystem;
using test::TempFolder;
namespace fs = std::filesystem;

TEST(ScanDir, ExtensionRules) {
    const std::vector<std::string> exts = {"z64", "n64", "v64", "zip"};
    struct Case {
        const char* name;
        bool kept;
    };
    // "game.z6\xFF" is rejected because its extension is not valid UTF-8, and "GAME.Z64" is kept
    // because ASCII case is ignored.
    const Case cases[] = {{"GAME.Z64", true}, {"game.zip", true},     {"game.z64.bak", false},
                          {".z64", false},    {"game.", false},       {"game", false},
                          {"a.b.v64", true},  {"game.z6\xFF", false}, {"game.z64 ", false}};
    for (const Case& c : cases) EXPECT_EQ(has_game_extension(c.name, exts), c.kept) << c.name;
    // With no extensions, no name is kept.
    EXPECT_FALSE(has_game_extension("game.z64", {}));
}

// Declared ahead because the next test calls it before its definition.
std::vector<ScanMessage> run_scan(ScanJob job);

// A killed run's save-state temporaries beside the cartridges go at the next scan; the player's
// own files of the same form stay.
TEST(ScanLibrary, RemovesOnlyStateTemporariesOfEndedWriters) {
    TempFolder tmp;
    const std::string dead = std::to_string(test::ended_pid());
    const std::string self = std::to_string(::getpid());
    test::write_bytes(tmp / "Game.z64", "cart:NGAE:Game\n");
    struct Case {
        std::string name;
        bool stays;
    };
    // The two removed cases combine an ended process's id with a save state's or picture's name.
    // The others differ in the writer's process, the name before the id, or the ending.
    const Case cases[] = {
        {"Game.s3.state." + dead + "-0.tmp", false},
        {"Game.z64.s9.png." + dead + "-4.tmp", false},
        {"Game.s3.state." + self + "-0.tmp", true}, // a write of this process going on
        {"my-notes.txt." + dead + "-0.tmp", true},
        {"photo." + dead + "-3.tmp", true},
        {"Game.png.capturing", true},
    };
    for (const Case& c : cases) test::write_bytes(tmp / c.name, "partial");
    ScanJob job;
    job.folders = {tmp.path()};
    // No index and no systems rows, so the only game is identified; the test cares only about
    // which files remain.
    job.system = std::make_shared<test::FakeLibrarySystem>();
    run_scan(std::move(job));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::exists(tmp / "Game.z64"));
}

// The job, and with it the sender, is consumed by scan_library. Draining afterwards relies on recv
// giving nothing once every message has been read.
std::vector<ScanMessage> run_scan(ScanJob job) {
    auto [tx, rx] = make_channel<ScanMessage>();
    job.sender = std::move(tx);
    scan_library(std::move(job));
    std::vector<ScanMessage> out;
    while (auto m = rx.recv()) out.push_back(std::move(*m));
    return out;
}

TEST(ScanLibrary, IndexFirstThenIdentifiedInScanOrder) {
    TempFolder tmp;
    fs::path r = tmp / "r";
    // A folder with a game extension, which the scan must skip.
    fs::create_directories(r / "roms.zip");
    test::write_bytes(r / "B.z64", "cart:NBBE:B TITLE\n");
    test::write_bytes(r / "a.z64", "cart:NAAE:A\n");
    test::write_bytes(r / "a0.z64", "cart:NA0E:   \n");
    test::write_bytes(r / "(Beta).z64", "cart:NBEE:  Header Title \n");
    test::write_bytes(r / "junk.v64", "junk");
    fs::create_symlink(r / "a.z64", r / "link.z64");
    // The test expects this time before the epoch to come back as an mtime of 0.
    struct timeval old[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimes((r / "junk.v64").c_str(), old), 0);

    auto fake = std::make_shared<FakeLibrarySystem>();
    fake->panic_on("a0.z64");
    ScanJob job;
    // The missing folder and the empty path go to unlisted. r appears twice, so each of its five
    // files is kept twice.
    job.folders = {r, tmp / "missing", "", r};
    job.system = fake;
    IndexEntry known;
    // The doubled slash must still match the scanned path through path_key.
    known.path = path_text(r) + "//a.z64";
    known.size = fs::file_size(r / "a.z64");
    struct timeval tv[2] = {{1600000000, 0}, {1600000000, 0}};
    // The file's time is set to the index record's time so that size, time and the systems row
    // below all match and the record is reused.
    ASSERT_EQ(::utimes((r / "a.z64").c_str(), tv), 0);
    known.mtime = 1600000000;
    known.title = "From index";
    known.unreadable = "marked bad";
    job.index = {known};
    job.systems.insert((r / "a.z64").native());

    auto msgs = run_scan(std::move(job));
    ASSERT_FALSE(msgs.empty());
    auto& done = std::get<ScanMessage::Done>(msgs.back().body);
    std::vector<std::string> names;
    for (auto& p : done.paths) names.push_back(p.filename());
    // '(' (0x28) sorts before 'B' (0x42), which sorts before 'a' (0x61), and "a.z64" sorts before
    // "a0.z64" because '.' (0x2E) is less than '0' (0x30).
    const std::vector<std::string> order = {"(Beta).z64", "B.z64", "a.z64", "a0.z64", "junk.v64"};
    std::vector<std::string> twice = order;
    twice.insert(twice.end(), order.begin(), order.end());
    EXPECT_EQ(names, twice);
    EXPECT_EQ(done.unlisted, (std::vector<fs::path>{tmp / "missing", ""}));

    // Two from the index, then eight identified, then Done.
    ASSERT_EQ(msgs.size(), 11u);
    // a.z64 was listed twice, so both of its entries come from the index, keeping the index's
    // title and its unreadable reason as the problem.
    for (int i : {0, 1}) {
        auto& e = std::get<ScanMessage::Entry>(msgs[i].body);
        EXPECT_EQ(e.entry.title, "From index");
        EXPECT_FALSE(e.system);
        EXPECT_EQ(e.entry.problem, "marked bad");
    }
    auto at = [&](int i) -> ScanMessage::Entry& {
        return std::get<ScanMessage::Entry>(msgs[i].body);
    };
    EXPECT_EQ(at(2).entry.title, "Header Title"); // clean_title gives nothing
    EXPECT_EQ(at(2).system, "n64");
    EXPECT_EQ(at(3).entry.title, "B");
    EXPECT_EQ(at(3).entry.code, "NBBE");
    // a0.z64 is the file the fake throws on, so it gets the guarded problem, its file name as the
    // title and an empty system.
    EXPECT_EQ(at(4).entry.problem, UNDECODABLE);
    EXPECT_EQ(at(4).entry.title, "a0.z64");
    EXPECT_EQ(at(4).system, "");
    EXPECT_EQ(at(5).entry.title, "junk.v64");
    EXPECT_EQ(at(5).entry.save, "none");
    EXPECT_EQ(at(5).entry.mtime, 0);
    // rom_len is the file's four bytes; save stays at the default "none" because identification
    // reported a problem.
    EXPECT_EQ(at(5).entry.rom_len, 4u);
    EXPECT_TRUE(at(5).entry.problem);
}

TEST(ScanLibrary, ChangedOrUnlistedFilesAreIdentifiedAgain) {
    TempFolder tmp;
    test::write_bytes(tmp / "a.z64", "cart:NAAE:A\n");
    auto fake = std::make_shared<FakeLibrarySystem>();
    IndexEntry known;
    known.path = path_text(tmp / "a.z64");
    known.size = 999;
    known.title = "old";
    ScanJob job;
    job.folders = {tmp.path()};
    job.system = fake;
    job.index = {known};
    job.systems.insert((tmp / "a.z64").native());
    // Size 999 does not match the file, so it is identified: one entry plus Done.
    EXPECT_EQ(run_scan(job).size(), 2u);
    EXPECT_EQ(fake->identified().size(), 1u);

    // Copying the job into run_scan lets the same job run again; with no extensions, nothing is
    // kept and only an empty Done arrives.
    fake->exts.clear();
    auto msgs = run_scan(job);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::get<ScanMessage::Done>(msgs[0].body).paths.empty());
}

TEST(ScanLibrary, StopsWhenTheLibraryIsGone) {
    TempFolder tmp;
    for (int i = 0; i < 5; ++i) test::write_bytes(tmp / fmt::format("{}.z64", i), "x");
    auto fake = std::make_shared<FakeLibrarySystem>();
    auto [tx, rx] = make_channel<ScanMessage>();
    // With the receiver dropped before the scan, the first send fails right after the first
    // identification, so only one of the five files is identified.
    rx.reset();
    ScanJob job{std::move(tx), {tmp.path()}, {}, {}, fake};
    scan_library(std::move(job));
    EXPECT_EQ(fake->identified().size(), 1u);
}

} // namespace
} // namespace orv
