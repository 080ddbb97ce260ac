#include "frontend/desktop/play_record.h"

#include "app/library/library.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

namespace fs = std::filesystem;

TEST(PlayRecord, AddsPlayTimeWritesTheIndexAndAsksForThePicture) {
    TempFolder dir;
    Library lib;
    lib.data_folder = dir / "data";
    auto [jobs_tx, jobs_rx] = make_channel<ArtJob>();
    lib.capture_jobs = std::move(jobs_tx);
    const auto rom = dir / "games" / "Super Demo (U).z64";

    // A game not yet in the index: appended with its cleaned title; 3600 NTSC fields are 60 s.
    record_play(lib, rom, 3600, false, 1'700'000'000);
    ASSERT_EQ(lib.index.size(), 1u);
    EXPECT_EQ(lib.index[0].title, "Super Demo");
    EXPECT_EQ(lib.index[0].save, "none");
    EXPECT_EQ(lib.index[0].played_secs, 60u);
    EXPECT_EQ(lib.index[0].last_played, 1'700'000'000);
    EXPECT_EQ(lib.most_recent, std::nullopt) << "only displayed games are the console game";

    // The same path written differently is the same entry; 125 PAL fields round to 3 s.
    record_play(lib, fs::path(dir.path().string() + "/games//Super Demo (U).z64"), 125, true,
                1'700'000'100);
    ASSERT_EQ(lib.index.size(), 1u) << "component-wise equal paths";
    EXPECT_EQ(lib.index[0].played_secs, 63u);
    EXPECT_EQ(lib.index[0].last_played, 1'700'000'100);

    const IndexFile file = read_index(dir / "data");
    EXPECT_EQ(file.index, lib.index);

    ArtJob job;
    ASSERT_EQ(jobs_rx.try_recv(job), TryRecv::Value);
    ASSERT_TRUE(std::holds_alternative<ArtJob::Thumbnail>(job.body));
    EXPECT_EQ(std::get<ArtJob::Thumbnail>(job.body).path, rom);

    // Played seconds saturate; a closed picture channel is no error.
    lib.index[0].played_secs = UINT64_MAX - 1;
    jobs_rx.reset();
    record_play(lib, rom, 600, false, 1'700'000'200);
    EXPECT_EQ(lib.index[0].played_secs, UINT64_MAX);
}

} // namespace
} // namespace orv::test
