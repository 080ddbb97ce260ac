/*
 * Tests Library against a fake system in a temporary folder: opening, rescanning after a file
 * changes or is deleted, folders that cannot be listed, running without a data folder, dropping
 * the library while both threads are busy, and the merge rules of update. Results arrive only
 * through the channels, so the helpers poll update until the scan ends. The fixture test reopens
 * the library several times on one data folder, so what one open writes is what the next open
 * reads. The merge test swaps in its own channels to feed scan messages by hand and read the
 * capture jobs.
 */
#include "app/library/library.h"

#include "app/library/fake_system.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orv {
namespace {

using test::FakeLibrarySystem;
using test::TempFolder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The fixture's junk.n64 is written without this form, and the first test expects that file to end
// up with a problem.
void write_cart(const fs::path& p, const std::string& code, const std::string& title) {
    test::write_bytes(p, "cart:" + code + ":" + title + "\n");
}

// Updates until the scan has ended (and, when asked, until `pictures` holds n pictures).
void settle(Library& lib, size_t pictures = 0) {
    // The ten-second deadline keeps a hung thread from blocking the run; the asserts below then
    // report which condition was not met.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((lib.scanning || lib.pictures.size() < pictures) && Clock::now() < deadline) {
        lib.update();
        // update never waits for the threads, so the loop sleeps briefly between polls instead of
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(lib.scanning);
    ASSERT_GE(lib.pictures.size(), pictures);
}

std::vector<std::string> titles(const Library& lib) {
    std::vector<std::string> out;
    for (const auto& e : lib.entries) out.push_back(e.title);
    return out;
}

void set_mtime(const fs::path& p, time_t secs) {
    // utimes sets the access time and then the modification time; both are given secs, so a later
    // scan sees a changed modification time.
    struct timeval tv[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// roms holds three cartridges with differently cased extensions, a .n64 file that is not a
// cartridge, a .txt file in cartridge form and a folder named like a cartridge.
struct LibraryFixture : ::testing::Test {
    TempFolder tmp;
    fs::path roms = tmp / "roms";
    fs::path data = tmp / "data";
    std::shared_ptr<FakeLibrarySystem> fake = std::make_shared<FakeLibrarySystem>();

    void SetUp() override {
        fs::create_directories(roms);
        write_cart(roms / "zeta.z64", "NZTE", "ZETA");
        write_cart(roms / "Alpha (USA).z64", "NALE", "ALPHA");
        write_cart(roms / "beta.V64", "NBTE", "BETA");
        test::write_bytes(roms / "junk.n64", "not a cartridge");
        test::write_bytes(roms / "notes.txt", "cart:NXXE:NOPE\n");
        fs::create_directories(roms / "sub.z64");
    }
    Library open() { return Library::open({roms}, data, fake); }
};

TEST_F(LibraryFixture, EndToEndOpenRescanTouchAndDelete) {
    {
        Library lib = open();
        EXPECT_TRUE(lib.scanning);
        settle(lib, 3);
        // Four entries, so the .txt file and the sub.z64 folder are skipped. The order shows case
        // folding: "beta" comes after "Alpha" and before "junk.n64".
        EXPECT_EQ(titles(lib), (std::vector<std::string>{"Alpha", "beta", "junk.n64", "zeta"}));
        EXPECT_EQ(lib.entries[1].code, "NBTE");
        EXPECT_EQ(lib.entries[2].save, "none");
        EXPECT_TRUE(lib.entries[2].problem);
        EXPECT_EQ(lib.entries[0].subtitle, "USA");
        EXPECT_EQ(fake->identified().size(), 4u);
        EXPECT_TRUE(fs::exists(data / "index.toml"));
        EXPECT_TRUE(fs::exists(data / "systems.toml"));
        // Three readable games get a title capture each and a cover.
        EXPECT_EQ(lib.pictures.size(), 3u);
        EXPECT_TRUE(fs::exists(data / "covers" / "zeta.png"));
        EXPECT_EQ(lib.systems.size(), 4u);
        // The unreadable file still gets a systems row, with an empty system.
        EXPECT_EQ(lib.systems[path_text(roms / "junk.n64")], "");
    }

    // Play time recorded while the game was closed.
    {
        // Play time is edited in the stored index between opens, so the later rescan can show that
        // these fields survive when a file is identified again.
        auto idx = read_index(data);
        ASSERT_EQ(idx.index.size(), 4u);
        for (auto& r : idx.index) {
            if (r.title == "zeta") {
                r.played_secs = 1234;
                r.last_played = 1700000000;
            }
        }
        ASSERT_TRUE(write_index(idx.index, data));
    }

    // The calls are cleared so that only the next open's identify and capture calls are counted.
    fake->clear_records();
    {
        Library lib = open();
        // The index alone fills the list before the scan reports.
        EXPECT_EQ(lib.entries.size(), 4u);
        // most_recent is already set before any update, because open fills the list from
        // index.toml alone.
        EXPECT_EQ(lib.most_recent, roms / "zeta.z64");
        settle(lib, 3);
        // No file has changed since the last scan, so none is identified again.
        EXPECT_TRUE(fake->identified().empty());
        // Stored captures answer without a new title capture.
        for (const auto& c : fake->calls()) EXPECT_EQ(c.rfind("capture", 0), std::string::npos);
    }

    // Changing zeta's modification time makes zeta alone be identified again, while its play
    // record is carried over into the new record.
    set_mtime(roms / "zeta.z64", 1600000000);
    fake->clear_records();
    {
        Library lib = open();
        settle(lib);
        ASSERT_EQ(fake->identified().size(), 1u);
        EXPECT_EQ(fake->identified()[0], roms / "zeta.z64");
        auto it = std::find_if(lib.index.begin(), lib.index.end(),
                               [](const IndexEntry& r) { return r.title == "zeta"; });
        ASSERT_NE(it, lib.index.end());
        EXPECT_EQ(it->mtime, 1600000000);
        EXPECT_EQ(it->played_secs, 1234u);
        EXPECT_EQ(it->last_played, 1700000000);
    }

    // After the delete, the next scan drops beta from the entries, from index.toml and from
    // systems.toml.
    fs::remove(roms / "beta.V64");
    {
        Library lib = open();
        settle(lib);
        EXPECT_EQ(titles(lib), (std::vector<std::string>{"Alpha", "junk.n64", "zeta"}));
        EXPECT_EQ(read_index(data).index.size(), 3u);
        EXPECT_EQ(read_systems(data).size(), 3u);
    }
}

// A folder that is gone or cannot be listed counts as unknown, not empty, so its four records stay
// in the index and the systems map.
TEST_F(LibraryFixture, FolderThatCannotBeListedPrunesNothing) {
    {
        Library lib = open();
        settle(lib);
    }
    ASSERT_EQ(read_index(data).index.size(), 4u);

    // An unmounted disk: the folder is gone.
    fs::rename(roms, tmp / "elsewhere");
    {
        Library lib = open();
        settle(lib);
        EXPECT_EQ(lib.entries.size(), 4u);
        EXPECT_EQ(read_index(data).index.size(), 4u);
        EXPECT_EQ(read_systems(data).size(), 4u);
    }
    fs::rename(tmp / "elsewhere", roms);

    // No permission to list it (root reads every folder, so only checked as a user).
    if (::geteuid() != 0) {
        fs::permissions(roms, fs::perms::none);
        Library lib = open();
        settle(lib);
        // Permissions come back before the checks, so the temporary folder can still be removed
        // afterwards.
        fs::permissions(roms, fs::perms::owner_all);
        EXPECT_EQ(lib.entries.size(), 4u);
        EXPECT_EQ(read_index(data).index.size(), 4u);
    }
}

TEST_F(LibraryFixture, WithoutDataFolderNothingIsWritten) {
    Library lib = Library::open({roms}, std::nullopt, fake);
    settle(lib);
    EXPECT_EQ(lib.entries.size(), 4u);
    EXPECT_TRUE(lib.index.size() == 4u);
    // Only save-state answers without a data folder: no title capture runs.
    lib.close();
    for (const auto& c : fake->calls()) EXPECT_EQ(c.rfind("capture", 0), std::string::npos);
    // Without a data folder, the data path is never created.
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(LibraryFixture, DroppingMidScanAndMidCaptureEndsBothThreadsQuickly) {
    // Fifty extra cartridges at 20 ms each make a full identify pass last at least a second, so
    // the library is dropped while the scan is still running.
    for (int i = 0; i < 50; ++i) write_cart(roms / fmt::format("g{:02}.z64", i), "NGGE", "G");
    fake->set_identify_delay(std::chrono::milliseconds(20));
    // The capture for Alpha stalls, so the art thread is busy when the library is dropped.
    fake->set_outcome("Alpha (USA).z64", FakeLibrarySystem::Outcome::Stall);
    // The index already knows Alpha, so its capture starts while the scan still identifies.
    IndexEntry known;
    known.path = path_text(roms / "Alpha (USA).z64");
    known.title = "Alpha";
    ASSERT_TRUE(write_index({known}, data));

    auto t0 = Clock::now();
    {
        Library lib = open();
        auto deadline = Clock::now() + std::chrono::seconds(5);
        // The loop waits until Alpha's capture has really started before dropping the library.
        while (Clock::now() < deadline) {
            auto calls = fake->calls();
            if (std::find(calls.begin(), calls.end(), "capture Alpha (USA).z64") != calls.end())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lib.update();
        EXPECT_TRUE(lib.scanning);
        // t0 restarts here, so the check below measures only the time the drop takes.
        t0 = Clock::now();
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_LT(fake->identified().size(), 55u);
}

TEST(LibraryUpdate, MergeRulesAndQueries) {
    TempFolder tmp;
    auto fake = std::make_shared<FakeLibrarySystem>();
    // With no extensions the real scan ends at once, and close frees the library for the hand-made
    // channels.
    fake->exts.clear(); // the scan finds nothing; messages are fed by hand
    Library lib = Library::open({tmp / "r"}, std::nullopt, fake);
    settle(lib);
    lib.close();
    // scanning is set again because the real scan has already ended, and the Done message below
    // must clear it.
    lib.scanning = true;
    auto [tx, rx] = make_channel<ScanMessage>();
    lib.scan_results = std::move(rx);
    // Named, not bound: clang 14 lets no lambda capture a structured binding.
    std::pair<Sender<ArtJob>, Receiver<ArtJob>> job_channel = make_channel<ArtJob>();
    Receiver<ArtJob>& jrx = job_channel.second;
    lib.capture_jobs = std::move(job_channel.first);

    auto entry = [&](const std::string& name, const std::string& title) {
        LibraryEntry e;
        e.path = tmp / "r" / name;
        e.title = title;
        e.save = "unknown";
        return e;
    };
    auto jobs = [&] {
        std::vector<std::string> out;
        ArtJob j;
        // try_recv drains without waiting, so each call returns only the jobs sent since the
        // previous call.
        while (jrx.try_recv(j) == TryRecv::Value)
            out.push_back(std::get<ArtJob::Capture>(j.body).path.filename());
        return out;
    };

    // A new usable entry: appended, sorted, one job. The same entry again: no change.
    tx.send({ScanMessage::Entry{entry("b.z64", "B"), "n64"}});
    tx.send({ScanMessage::Entry{entry("a.z64", "A"), "n64"}});
    tx.send({ScanMessage::Entry{entry("a.z64", "A"), "n64"}});
    lib.update();
    EXPECT_EQ(titles(lib), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(jobs(), (std::vector<std::string>{"a.z64", "b.z64"}));
    EXPECT_EQ(lib.index.size(), 2u);

    // A changed file: replaced in place, play record kept, no second job.
    lib.index[0].played_secs = 99;
    lib.index[0].last_played = 5;
    auto b2 = entry("b.z64", "B");
    b2.size = 10;
    tx.send({ScanMessage::Entry{b2, "n64"}});
    lib.update();
    EXPECT_EQ(lib.entries[1].size, 10u);
    EXPECT_EQ(lib.index[0].size, 10u);
    EXPECT_EQ(lib.index[0].played_secs, 99u);
    EXPECT_TRUE(jobs().empty());
    // b.z64 is the most recent entry because its last_played of 5 is the only time above zero.
    EXPECT_EQ(lib.most_recent, tmp / "r" / "b.z64");

    // An unusable file gets no job; a path with an empty system gets a row.
    auto bad = entry("c.z64", "c.z64");
    bad.problem = "bad";
    tx.send({ScanMessage::Entry{bad, ""}});
    lib.update();
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(lib.systems.size(), 3u);

    // Separators that differ still find the same entry and record.
    auto dup = entry("a.z64", "A");
    dup.path = fs::path(tmp.path().string() + "//r/./a.z64");
    tx.send({ScanMessage::Entry{dup, std::nullopt}});
    lib.update();
    EXPECT_EQ(lib.entries.size(), 3u);
    EXPECT_EQ(lib.index.size(), 3u);
    EXPECT_EQ(lib.index[1].path, path_text(dup.path));

    // The end of the scan drops what it did not find.
    tx.send({ScanMessage::Done{{tmp / "r" / "a.z64", tmp / "r" / "c.z64"}, {}}});
    lib.update();
    EXPECT_FALSE(lib.scanning);
    EXPECT_FALSE(lib.scan_results);
    EXPECT_EQ(titles(lib), (std::vector<std::string>{"A", "c.z64"}));
    EXPECT_EQ(lib.index.size(), 2u);
    EXPECT_EQ(lib.systems.size(), 2u);
    EXPECT_FALSE(lib.most_recent);

    // Lookup goes by path equality, so the doubled separator still matches. The capital "R" does
    // not match, because case matters.
    EXPECT_EQ(find_entry(lib.entries, tmp / "r//c.z64"), &lib.entries[1]);
    EXPECT_EQ(find_entry(lib.entries, tmp / "R" / "c.z64"), nullptr);
    EXPECT_EQ(find_entry({}, tmp / "r" / "c.z64"), nullptr);
}

TEST(LibraryQueries, MostRecentTakesTheFirstRecordAndTheLaterEntryOnTies) {
    Library lib;
    for (const char* p : {"/r/a.z64", "/r/b.z64", "/r/c.z64"}) {
        LibraryEntry e;
        e.path = p;
        lib.entries.push_back(e);
    }
    auto rec = [](const char* p, int64_t t) {
        IndexEntry r;
        r.path = p;
        r.last_played = t;
        return r;
    };
    // Records are a=7, b=7, c=-3, a second c record at 50, and hidden=90, which has no entry. The
    // expected results: the tie goes to b, the later entry; c keeps its first record, -3; hidden
    // is never shown.
    lib.index = {rec("/r/a.z64", 7), rec("/r/b.z64", 7), rec("/r/c.z64", -3), rec("/r//c.z64", 50),
                 rec("/r/hidden.z64", 90)};
    lib.refresh_most_recent();
    EXPECT_EQ(lib.most_recent, fs::path("/r/b.z64"));
    lib.index[1].last_played = 0;
    lib.refresh_most_recent();
    EXPECT_EQ(lib.most_recent, fs::path("/r/a.z64"));
    // With a and b both at 0, only c's -3 remains, and no time at or below zero counts, so there
    // is no most recent entry.
    lib.index[0].last_played = 0;
    lib.refresh_most_recent();
    EXPECT_FALSE(lib.most_recent);
}

TEST(LibraryOpen, ShowsOnlyRecordsOfLibraryFoldersAndAsksOncePerPath) {
    TempFolder tmp;
    auto fake = std::make_shared<FakeLibrarySystem>();
    fake->exts.clear();
    auto rec = [](std::string p, std::string title) {
        IndexEntry r;
        r.path = std::move(p);
        r.title = std::move(title);
        return r;
    };
    // Only records directly in /r are shown. /r/sub/c and /other/d are not shown, and both
    // spellings of b each give an entry. a is unreadable.
    std::vector<IndexEntry> index = {rec("/r/b.z64", "b"), rec("/r//b.z64", "b"),
                                     rec("/r/sub/c.z64", "c"), rec("/other/d.z64", "d"),
                                     rec("/r/a.z64", "a")};
    index.back().unreadable = "bad";
    ASSERT_TRUE(write_index(index, tmp.path()));
    Library lib = Library::open({"/r/"}, tmp.path(), fake);
    EXPECT_EQ(titles(lib), (std::vector<std::string>{"a", "b", "b"}));
    // One request: the two b records share a path, and the unreadable a is not asked for.
    EXPECT_EQ(lib.requested.size(), 1u);
    EXPECT_TRUE(lib.scanning);
    settle(lib);
    // The scan found nothing in a folder that did not list: nothing is pruned.
    EXPECT_EQ(lib.index.size(), 5u);
}

} // namespace
} // namespace orv
