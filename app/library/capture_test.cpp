/*
 * Tests the title-capture pieces: file naming, cover scaling, PNG loading, cover copying, and
 * capture_worker driven through channels against a scripted FakeLibrarySystem. The Worker fixture
 * connects a job sender and a result receiver to an ArtWorker running on a jthread. Each test
 * sends jobs, reads results, and ends either by closing the job channel or by asking the thread to
 * stop. The timing test measures against CAPTURE_REST_MS. The failure tests read warnings from
 * standard error and check the fake's record of calls.
 */
#include "app/library/capture.h"

#include "app/library/fake_system.h"
#include "formats/png.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orv {
namespace {

using test::FakeLibrarySystem;
using test::TempFolder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(CaptureFileName, KeyAndHash) {
    // The key keeps its characters, with '?' turned into '_', and a sixteen-character part that
    // depends on the path follows the dash.
    EXPECT_EQ(capture_file_name("AB?C", "/roms/Game.z64"), "AB_C-f81a236be5db7abe.png");
    // An empty key still gives a four-character prefix before the dash.
    EXPECT_EQ(capture_file_name("", "/roms/Game.z64").substr(0, 5), "XXXX-");
    // One '_' per character, whatever its length in UTF-8.
    EXPECT_EQ(capture_file_name("N\xC3\xA9 x", "/a").substr(0, 5), "N__x-");
    // The path part tells apart two files with the same name in different folders.
    EXPECT_NE(capture_file_name("NSME", "/a/x.z64"), capture_file_name("NSME", "/b/x.z64"));
    // The path is taken as written: a doubled separator gives another name, so paths are not
    // normalised before naming.
    EXPECT_NE(capture_file_name("NSME", "/a/x.z64"), capture_file_name("NSME", "/a//x.z64"));
}

// Builds a w by h RGB picture whose red byte is the column and green byte the row (both cut to 8
// bits), with blue fixed at 7, so each scaled pixel shows which source pixel it came from.
TitlePicture gradient(uint64_t w, uint64_t h) {
    TitlePicture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(w * h * 3);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* px = &p.pixels[(y * w + x) * 3];
            px[0] = uint8_t(x);
            px[1] = uint8_t(y);
            px[2] = 7;
        }
    }
    return p;
}

TEST(ScaleCover, FitsCutsAndClamps) {
    TitlePicture p = gradient(256, 192);
    // At the picture's own size the pixels come back unchanged.
    EXPECT_EQ(scale_cover(p, 256, 192), p.pixels);

    // 52 x 90: scaled by 90/192, the middle ~111 columns fill the width.
    std::vector<uint8_t> s = scale_cover(p, 52, 90);
    ASSERT_EQ(s.size(), 52u * 90 * 3);
    // Worked example: the scale is 90/192 = 0.46875, so 52 target columns span 52/0.46875 ≈ 110.9
    // source columns, and x0 = (256 - 110.9)/2 ≈ 72.5 columns are cut from each side; column 0
    // samples at 0.5/0.46875 + 72.5 ≈ 73.6, so its red is 73.
    const float scale = 90.0f / 192.0f;
    const float x0 = (256.0f - 52.0f / scale) * 0.5f;
    EXPECT_EQ(s[0], uint8_t((0.5f) / scale + x0));
    // The last column samples at 51.5/0.46875 + 72.5 ≈ 182.4, so its red is 182.
    EXPECT_EQ(s[51 * 3], uint8_t((51.5f) / scale + x0));
    // Rows are not cut: the last row samples at 89.5/0.46875 ≈ 190.9, giving green 190, still
    // inside the 192 rows.
    EXPECT_EQ(s[(89 * 52) * 3 + 1], uint8_t(89.5f / scale));
    // The blue byte passes through scaling as 7.
    EXPECT_EQ(s[2], 7);

    // Upscaling a tiny picture never reads past its edge.
    TitlePicture one = gradient(1, 1);
    std::vector<uint8_t> six_copies;
    // A 3x2 target made from the single pixel (0, 0, 7) is six copies of it, 18 bytes.
    for (int i = 0; i < 18; ++i) six_copies.push_back(i % 3 == 2 ? 7 : 0);
    EXPECT_EQ(scale_cover(one, 3, 2), six_copies);

    // No picture: black; no target: nothing; pixels short of the size: black.
    EXPECT_EQ(scale_cover(TitlePicture{}, 4, 2), std::vector<uint8_t>(24, 0));
    EXPECT_TRUE(scale_cover(p, 0, 90).empty());
    EXPECT_TRUE(scale_cover(p, 52, 0).empty());
    // A width of 1 << 20 with 192 rows claims about 600 million bytes against the 147456 actually
    // held.
    TitlePicture lying = p;
    lying.width = 1u << 20;
    EXPECT_EQ(scale_cover(lying, 2, 2), std::vector<uint8_t>(12, 0));
}

// ASSERT_TRUE inside a void helper only returns from the helper, so the calling test goes on after
// a failed encode.
void write_png_file(const fs::path& p, std::vector<uint8_t> pixels, uint32_t w, uint32_t h,
                    PngColour c) {
    auto bytes = encode_png(pixels, w, h, c);
    ASSERT_TRUE(bytes);
    test::write_bytes(p, std::string(bytes->begin(), bytes->end()));
}

TEST(LoadCapture, TakesGreyRgbAndRgbaOnly) {
    TempFolder tmp;
    write_png_file(tmp / "rgb.png", {1, 2, 3, 4, 5, 6}, 2, 1, PngColour::Rgb);
    // Two RGBA pixels, each with alpha 9.
    write_png_file(tmp / "rgba.png", {1, 2, 3, 9, 4, 5, 6, 9}, 2, 1, PngColour::Rgba);
    test::write_bytes(tmp / "not.png", "not a png");

    auto rgb = load_capture(tmp / "rgb.png");
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(rgb->width, 2u);
    EXPECT_EQ(rgb->height, 1u);
    auto rgba = load_capture(tmp / "rgba.png");
    ASSERT_TRUE(rgba);
    // Alpha is dropped, leaving the same RGB bytes as the RGB file.
    EXPECT_EQ(rgba->pixels, rgb->pixels);
    // Each load takes a larger serial than the load before it.
    EXPECT_GT(rgba->serial, rgb->serial);
    // A file that is not a PNG and a file that does not exist both give no picture.
    EXPECT_FALSE(load_capture(tmp / "not.png"));
    EXPECT_FALSE(load_capture(tmp / "missing.png"));
}

TEST(RefreshCover, CopiedWhenMissingOrOfAnotherLength) {
    TempFolder tmp;
    fs::path captures = tmp / "captures";
    fs::create_directories(captures);
    test::write_bytes(captures / "c.png", "capture-bytes");
    // Covers go in a "covers" folder beside the captures folder, named after the ROM with only its
    // last extension swapped for ".png".
    EXPECT_EQ(cover_path(captures, "/r/Game.v1.z64"), tmp / "covers" / "Game.v1.png");
    // A name that is only a dotted part, ".z64", counts as having no extension, so it keeps that
    // part and gains ".png".
    EXPECT_EQ(cover_path(captures, "/r/.z64"), tmp / "covers" / ".z64.png");

    refresh_cover(captures, "/r/Game.z64", captures / "c.png");
    EXPECT_EQ(test::read_bytes(tmp / "covers" / "Game.png"), "capture-bytes");
    // "same-length!!" has the same 13 bytes as "capture-bytes", so the next refresh leaves it
    // alone.
    test::write_bytes(tmp / "covers" / "Game.png", "same-length!!");
    refresh_cover(captures, "/r/Game.z64", captures / "c.png");
    EXPECT_EQ(test::read_bytes(tmp / "covers" / "Game.png"), "same-length!!");
    // "short" is 5 bytes, so the next refresh replaces it.
    test::write_bytes(tmp / "covers" / "Game.png", "short");
    refresh_cover(captures, "/r/Game.z64", captures / "c.png");
    EXPECT_EQ(test::read_bytes(tmp / "covers" / "Game.png"), "capture-bytes");
    // No temporary file is left behind.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(tmp / "covers")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

struct Worker {
    std::shared_ptr<FakeLibrarySystem> fake = std::make_shared<FakeLibrarySystem>();
    Sender<ArtJob> jobs;
    Receiver<ArtResult> results;
    ArtWorker worker;
    std::jthread thread;

    // With start_now false a test can queue jobs first, so all of them are waiting when the thread
    // begins.
    explicit Worker(std::optional<fs::path> capture_dir, bool start_now = true) {
        auto [jtx, jrx] = make_channel<ArtJob>();
        auto [rtx, rrx] = make_channel<ArtResult>();
        jobs = std::move(jtx);
        results = std::move(rrx);
        // The worker takes the job receiver and the result sender; the fixture keeps the other two
        // ends and shares the fake with the worker.
        worker = ArtWorker{std::move(jrx), std::move(rtx), std::move(capture_dir), fake};
        if (start_now) start();
    }
    void start() {
        // std::jthread passes its stop token first, then the moved ArtWorker, so request_stop on
        // `thread` reaches capture_worker.
        thread =
            std::jthread([](std::stop_token st, ArtWorker w) { capture_worker(std::move(w), st); },
                         std::move(worker));
    }
    void capture(const std::string& name, const std::string& code = "NXXE") {
        jobs.send({ArtJob::Capture{fs::path("/r") / name, code}});
    }
    // Closes the job channel and collects every result until the thread ends.
    std::vector<ArtResult> finish() {
        jobs.reset();
        std::vector<ArtResult> out;
        while (auto r = results.recv()) out.push_back(std::move(*r));
        return out;
    }
};

TEST(CaptureWorker, QuickAnswersComeFirstAndCapturesRestBetween) {
    TempFolder tmp;
    // The worker is not started yet, so all four jobs are queued before it looks at any.
    Worker w(tmp / "captures", false);
    // state.z64 gets a save-state picture, grey 9.
    w.fake->set_thumbnail("state.z64", 9);
    // A stored capture for one cartridge.
    fs::create_directories(tmp / "captures");
    // A 2x2 capture for stored.z64, under the key NSTE, is already on disk.
    write_png_file(tmp / "captures" / capture_file_name("NSTE", "/r/stored.z64"),
                   std::vector<uint8_t>(4 * 3, 5), 2, 2, PngColour::Rgb);

    w.capture("new1.z64");
    w.capture("state.z64");
    w.capture("new2.z64");
    w.capture("stored.z64", "NSTE");
    w.start();
    // Every job that waits is answered before the first title capture starts.
    std::vector<ArtResult> got = w.finish();
    ASSERT_GE(got.size(), 2u);
    // state.z64 is answered from its save state and stored.z64 from its stored capture, which is
    // also copied as its cover, before new1 and new2.
    EXPECT_EQ(got[0].path, "/r/state.z64");
    EXPECT_FALSE(got[0].from_capture);
    EXPECT_EQ(got[1].path, "/r/stored.z64");
    EXPECT_TRUE(got[1].from_capture);
    EXPECT_EQ(got[1].picture.width, 2u);
    EXPECT_TRUE(fs::exists(tmp / "covers" / "stored.png"));
    // A job answered from its save state gets no second result.
    for (size_t i = 2; i < got.size(); ++i) EXPECT_NE(got[i].path.filename(), "state.z64");
}

TEST(CaptureWorker, CapturesRunOneAtATimeWithTheGap) {
    TempFolder tmp;
    Worker w(tmp / "captures");
    const Clock::time_point start = Clock::now();
    w.capture("new1.z64");
    w.capture("new2.z64");
    std::vector<Clock::time_point> at;
    std::vector<ArtResult> got;
    // Reads results as they arrive, stamping the time of each arrival.
    while (got.size() < 2) {
        auto r = w.results.recv();
        ASSERT_TRUE(r);
        at.push_back(Clock::now());
        got.push_back(std::move(*r));
    }
    EXPECT_EQ(got[0].path, "/r/new1.z64");
    EXPECT_EQ(got[1].path, "/r/new2.z64");
    EXPECT_TRUE(got[1].from_capture);
    // Measured from before the first: this thread may take the first result late, but the second
    // cannot come before the rest has passed.
    EXPECT_GE(at[1] - start, std::chrono::milliseconds(CAPTURE_REST_MS));
    // The capture is kept in the captures folder under its capture file name, and a cover is made
    // from it.
    EXPECT_TRUE(fs::exists(tmp / "captures" / capture_file_name("NXXE", "/r/new1.z64")));
    EXPECT_TRUE(fs::exists(tmp / "covers" / "new2.png"));
    // No marker stays behind a finished capture.
    EXPECT_FALSE(
        fs::exists(capture_marker(tmp / "captures" / capture_file_name("NXXE", "/r/new1.z64"))));
    w.finish();
}

TEST(CaptureWorker, FailuresWarnAndCrashMarkersPreventAnotherTry) {
    TempFolder tmp;
    Worker w(tmp / "captures");
    // fail.z64 returns an error and panic.z64 throws.
    w.fake->set_outcome("fail.z64", FakeLibrarySystem::Outcome::Fail);
    w.fake->set_outcome("panic.z64", FakeLibrarySystem::Outcome::Panic);
    fs::create_directories(tmp / "captures");
    // A marker beside crash.z64's capture file, holding its path, exists before the job is sent.
    test::write_bytes(capture_marker(tmp / "captures" / capture_file_name("NXXE", "/r/crash.z64")),
                      "/r/crash.z64");
    ::testing::internal::CaptureStderr();
    w.capture("fail.z64");
    w.capture("panic.z64");
    w.capture("crash.z64");
    w.capture("ok.z64");
    // The first result is ok.z64: failed, panicked and skipped captures produce no result.
    auto r = w.results.recv();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, "/r/ok.z64");
    EXPECT_NE(err.find("warning: title capture for /r/fail.z64: capturing: no picture\n"),
              std::string::npos);
    EXPECT_NE(err.find("warning: title capture for /r/panic.z64 panicked\n"), std::string::npos);
    EXPECT_NE(err.find("warning: title capture for /r/crash.z64 skipped"), std::string::npos);
    auto calls = w.fake->calls();
    // The marker keeps capture_title from ever being called for crash.z64.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture crash.z64"), 0);
    w.finish();
}

TEST(CaptureWorker, WithoutCapturesFolderOnlySaveStatesAnswer) {
    Worker w(std::nullopt);
    w.fake->set_thumbnail("s.z64", 3);
    w.capture("a.z64");
    w.capture("s.z64");
    // Thumbnail jobs are answered only when a save-state picture exists.
    w.jobs.send({ArtJob::Thumbnail{"/r/s.z64"}});
    w.jobs.send({ArtJob::Thumbnail{"/r/a.z64"}});
    auto got = w.finish();
    // Both results are for s.z64, one from its capture job and one from its thumbnail job; a.z64
    // gets nothing from either kind of job.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "/r/s.z64");
    EXPECT_EQ(got[1].path, "/r/s.z64");
    // No recorded call starts with "capture".
    for (const auto& c : w.fake->calls()) EXPECT_EQ(c.rfind("capture", 0), std::string::npos);
}

TEST(CaptureWorker, EndsWhenResultsCannotBeDeliveredOrStopIsAsked) {
    Worker w(std::nullopt);
    w.fake->set_thumbnail("s.z64", 3);
    // Dropping the result receiver makes the worker's first delivery fail.
    w.results.reset();
    w.capture("s.z64");
    w.thread.join(); // ends on the failed delivery although the job channel is open

    TempFolder tmp;
    Worker stalled(tmp / "captures");
    // A stall checks the stop flag every millisecond for up to 20000 fields, which takes at least
    // 20 seconds.
    stalled.fake->set_outcome("slow.z64", FakeLibrarySystem::Outcome::Stall);
    stalled.capture("slow.z64");
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // Waits up to five seconds for the fake to record two calls before stopping the thread.
    while (stalled.fake->calls().size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto t0 = Clock::now();
    stalled.thread.request_stop();
    stalled.thread.join();
    // The stop took effect in under five seconds, long before the stall would run out on its own.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    // A capture ended by a stop leaves no marker behind.
    EXPECT_FALSE(
        fs::exists(capture_marker(tmp / "captures" / capture_file_name("NXXE", "/r/slow.z64"))));
}

} // namespace
} // namespace orv
