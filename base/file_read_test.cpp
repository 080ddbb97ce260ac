#include "base/file_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h>

namespace orv {
namespace {

// A source of `total` bytes handed out in chunks of at most `step`; it counts what it gave.
struct Source {
    uint64_t total;
    size_t step = 1000;
    uint64_t given = 0;
    bool fail_at_end = false;

    ChunkReader reader() {
        return [this](uint8_t* to, size_t n) -> Result<size_t> {
            if (given == total && fail_at_end) return Error("Input/output error");
            n = size_t(std::min<uint64_t>({n, step, total - given}));
            for (size_t i = 0; i < n; ++i) to[i] = uint8_t(given + i);
            given += n;
            return n;
        };
    }
};

TEST(ReadCapped, StopsAtTheLimitAndNeverHoldsMore) {
    struct Case {
        uint64_t total;
        std::optional<uint64_t> announced;
        bool too_large;
        uint64_t most_read; // bytes taken from the source at most
    };
    constexpr uint64_t LIMIT = 100'000;
    const Case cases[] = {
        {LIMIT, LIMIT, false, LIMIT},                       // exactly the limit, announced
        {LIMIT, std::nullopt, false, LIMIT},                // exactly the limit, size unknown
        {LIMIT + 1, LIMIT + 1, true, 0},                    // refused before reading
        {LIMIT + 1, std::nullopt, true, LIMIT + 1},         // refused one byte past the limit
        {uint64_t(1) << 40, std::nullopt, true, LIMIT + 1}, // an endless device
        {LIMIT * 3, 10, true, LIMIT + 1},                   // announced small, grows past the limit
        {0, std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " bytes");
        Source src{c.total};
        Result<CappedRead> r = read_capped(src.reader(), LIMIT, c.announced);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->too_large, c.too_large);
        // A refusal during the read knows no size: the announced one was wrong.
        EXPECT_EQ(r->size, c.too_large && c.most_read > 0 ? std::nullopt : c.announced);
        EXPECT_LE(src.given, c.most_read);
        EXPECT_LE(r->bytes.capacity(), LIMIT);
        if (!c.too_large) {
            ASSERT_EQ(r->bytes.size(), c.total);
            for (size_t i = 0; i < r->bytes.size(); ++i) ASSERT_EQ(r->bytes[i], uint8_t(i));
        } else {
            EXPECT_TRUE(r->bytes.empty());
        }
    }
}

TEST(ReadCapped, SourceErrorsPassThrough) {
    Source src{5000, 1000, 0, true};
    Result<CappedRead> r = read_capped(src.reader(), 10'000, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Input/output error");
}

TEST(ReadTextFile, CapsEveryKindOfFile) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("orv_file_read_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "small.toml") << "players = 2\n";
    std::ofstream(dir / "huge.toml").close();
    std::filesystem::resize_file(dir / "huge.toml", TEXT_FILE_LIMIT + 1);

    Result<std::string> small = read_text_file(dir / "small.toml");
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(*small, "players = 2\n");

    Result<std::string> huge = read_text_file(dir / "huge.toml");
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().to_string(), "the file is larger than 16777216 bytes");
    // Devices and pipes are refused unopened: a pipe would wait for a writer for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
    for (const std::filesystem::path& p : {dir / "pipe.toml", std::filesystem::path("/dev/zero")}) {
        Result<std::string> r = read_text_file(p);
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error().to_string(), "not a regular file");
    }
    EXPECT_EQ(read_text_file(dir / "none.toml").error().to_string(), "No such file or directory");
    EXPECT_EQ(read_text_file(dir).error().to_string(), "Is a directory");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace orv
