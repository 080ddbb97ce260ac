/*
 * Tests for the library index file: `render_index` writes records as TOML `[[entry]]` tables,
 * `parse_index` reads any TOML index and must agree byte for byte with `parse_index_toml`, and
 * `parse_written_index` is a direct reader that returns a value only for text exactly in the
 * writer's form. `write_index` and `read_index` wrap these with files in a data folder; a file
 * that fails to parse is copied beside it as a numbered `.bad` file, and `may_write` says whether
 * the index may later be replaced. `record_play` adds play time to a record, and
 * `resolve_record_paths` merges records that name one file by different paths.
 */
#include "app/library/index.h"

#include "base/file_read.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// Sets every field except `unreadable` to a value other than its default, so a round trip checks
// each field and the golden text shows that an unset `unreadable` writes no line.
IndexEntry sample() {
    IndexEntry e;
    e.path = "/games/Robo (USA).z64";
    e.size = 8388608;
    e.mtime = 1700000000;
    e.title = "Robo";
    e.subtitle = "USA";
    e.code = "NRBE";
    e.version = 1;
    e.save = "eeprom4k";
    e.rom_len = 8388608;
    e.played_secs = 3600;
    e.last_played = 1700003600;
    return e;
}

// Pins the exact bytes of the writer's output, then reads them back. The second record shows the
// defaults of unset fields (`save` becomes "none"), the escaping of `"` and `\`, and the
// `unreadable` line placed between `rom_len` and `played_secs`.
TEST(IndexFile, GoldenText) {
    IndexEntry bad;
    // The apostrophe stays raw in the output; only the double quotes and the backslash are
    // escaped.
    bad.path = "/games/it's \"odd\"\\name.z64";
    bad.title = "odd";
    bad.unreadable = "loading /games/x: too short";
    bad.played_secs = UINT64_MAX;
    bad.mtime = -5;
    const char* golden = "[[entry]]\n"
                         "path = \"/games/Robo (USA).z64\"\n"
                         "size = 8388608\n"
                         "mtime = 1700000000\n"
                         "title = \"Robo\"\n"
                         "subtitle = \"USA\"\n"
                         "code = \"NRBE\"\n"
                         "version = 1\n"
                         "save = \"eeprom4k\"\n"
                         "rom_len = 8388608\n"
                         "played_secs = 3600\n"
                         "last_played = 1700003600\n"
                         "\n"
                         "[[entry]]\n"
                         "path = \"/games/it's \\\"odd\\\"\\\\name.z64\"\n"
                         "size = 0\n"
                         "mtime = -5\n"
                         "title = \"odd\"\n"
                         "subtitle = \"\"\n"
                         "code = \"\"\n"
                         "version = 0\n"
                         "save = \"none\"\n"
                         "rom_len = 0\n"
                         "unreadable = \"loading /games/x: too short\"\n"
                         "played_secs = 18446744073709551615\n"
                         "last_played = 0\n";
    std::vector<IndexEntry> index = {sample(), bad};
    EXPECT_EQ(render_index(index), golden);
    auto back = parse_index(golden);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, index);
    EXPECT_EQ((*back)[1].played_secs, 18446744073709551615ull);
}

// An empty index is written as an empty array. The reader also takes an empty text, or one with
// only unrelated keys, as no records rather than as an error.
TEST(IndexFile, EmptyForms) {
    EXPECT_EQ(render_index({}), "entry = []\n");
    for (const char* text : {"entry = []\n", "", "other = 1\n"}) {
        auto r = parse_index(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_TRUE(r->empty());
    }
}

// Unknown keys are ignored at the top level and inside a record, even when they hold an inline
// table. A record with only path, size, mtime and title gets defaults for the rest.
// 9223372036854775808 is 2^63, one past the largest i64, and it is still accepted for a u64 field.
TEST(IndexFile, DecodesDefaultsArraysAndUnknownKeys) {
    auto r = parse_index("top = 1\n[[entry]]\npath = \"/a\"\nsize = 1\nmtime = 2\ntitle = \"t\"\n"
                         "extra = { x = 1 }\n\n"
                         "[[entry]]\npath = \"/a\"\nsize = 1\nmtime = 2\ntitle = \"t\"\n"
                         "[[entry]]\npath = \"/a\"\nsize = 1\nmtime = 2\ntitle = \"t\"\n"
                         "played_secs = 9223372036854775808\n");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_EQ(r->size(), 3u);
    IndexEntry want;
    want.path = "/a";
    want.size = 1;
    want.mtime = 2;
    want.title = "t";
    EXPECT_EQ((*r)[0], want);
    EXPECT_EQ((*r)[1], want);
    EXPECT_EQ((*r)[2].played_secs, 9223372036854775808ull);

    // A record may also be a positional array in field order: path, size, mtime, title, subtitle,
    // code, version, save, rom_len, unreadable, played_secs, last_played. Four elements are
    // enough, and a thirteenth is ignored, so "bad" lands in `unreadable` and 6 in `last_played`.
    auto a = parse_index("entry = [[\"/a\", 1, 2, \"t\"], [\"/b\", 1, 2, \"t\", \"s\", \"c\", 3, "
                         "\"sram32k\", 4, \"bad\", 5, 6, \"ignored\"]]\n");
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    EXPECT_EQ((*a)[0], want);
    EXPECT_EQ((*a)[1].unreadable, "bad");
    EXPECT_EQ((*a)[1].last_played, 6);
}

// One bad record fails the whole parse instead of being skipped. The cases cover missing required
// fields, values outside u8, u64 or i64, wrong value types, too few positional elements, a plain
// table where an array is expected, and broken TOML. 2^64 already fails in the TOML stage, before
// any field is checked.
TEST(IndexFile, RejectsTheWholeFile) {
    const std::string good = "[[entry]]\npath = \"/a\"\nsize = 1\nmtime = 2\ntitle = \"t\"\n";
    struct Case {
        std::string text;
        const char* message; // a part of the error text
    };
    const Case cases[] = {
        {good + "[[entry]]\npath = \"/b\"\nsize = 1\nmtime = 2\n", "missing field `title`"},
        {"[[entry]]\nsize = 1\n", "missing field `path`"},
        {good + "version = 256\n", "expected u8"},
        {good + "version = -1\n", "expected u8"},
        {"[[entry]]\npath = \"/a\"\nsize = -1\nmtime = 2\ntitle = \"t\"\n", "expected u64"},
        {"[[entry]]\npath = \"/a\"\nsize = 1.0\nmtime = 2\ntitle = \"t\"\n", "expected u64"},
        {"[[entry]]\npath = \"/a\"\nsize = \"1\"\nmtime = 2\ntitle = \"t\"\n", "expected u64"},
        {"[[entry]]\npath = \"/a\"\nsize = 1\nmtime = 9223372036854775808\ntitle = \"t\"\n",
         "expected i64"},
        {good + "played_secs = 18446744073709551616\n", "TOML parse error"},
        {"entry = [[\"/a\", 1, 2]]\n", "expected struct IndexEntry with 12 elements"},
        {"entry = [\"/a\"]\n", "expected struct IndexEntry"},
        {"entry = [1979-05-27]\n", "missing field `path`"},
        {"entry = 5\n", "expected a sequence"},
        {"[entry]\npath = \"/a\"\n", "expected a sequence"},
        {"entry = [\n", "TOML parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_index(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().to_string().find(c.message), std::string::npos)
            << r.error().to_string();
    }
    // Keys are matched whole: `mtime2` is an unknown key, not a second `mtime`.
    EXPECT_TRUE(parse_index(good + "mtime2 = 1\n").ok());
}

// The writer's own form is read directly; a text that departs from it in any byte goes to the
// TOML reader, which alone decides whether it is a valid index.
TEST(IndexFile, DirectReaderLeavesOtherFormsToTheTomlReader) {
    // Every variant below is built from these parts, so each text differs from the writer's own
    // form in one detail.
    const std::string head = "[[entry]]\npath = \"/a\"\n";
    // The fields after mtime, with `lines` where the optional unreadable and played_secs go.
    auto rest_with = [](std::string_view lines) {
        return "title = \"t\"\nsubtitle = \"\"\ncode = \"\"\nversion = 0\nsave = \"none\"\n"
               "rom_len = 0\n" +
               std::string(lines) + "last_played = 0\n";
    };
    const std::string rest = rest_with("played_secs = 0\n");
    const std::string written = head + "size = 1\nmtime = 2\n" + rest;
    // Checks that the unchanged form takes the direct path, so a variant that does not take it
    // does so because of its one changed detail.
    ASSERT_TRUE(parse_written_index(written).has_value());
    // Numbers in forms the writer never produces, whitespace and comments, escapes or raw
    // characters the writer avoids, extra or missing newlines, CRLF, fields out of order, extra or
    // missing fields, an out-of-range version and broken `unreadable` lines. The direct reader
    // must either read each one exactly as TOML does or decline it.
    const std::string texts[] = {
        head + "size = 01\nmtime = 2\n" + rest,                   // leading zero: refused
        head + "size = 1_000\nmtime = 2\n" + rest,                // underscores: accepted
        head + "size = +1\nmtime = 2\n" + rest,                   // sign on a count
        head + "size = 1\nmtime = -0\n" + rest,                   // minus zero
        head + "size = 1\nmtime = -9223372036854775808\n" + rest, // the least i64: read
        head + "size = 1\nmtime = -9223372036854775809\n" + rest,
        head + "size = 18446744073709551616\nmtime = 2\n" + rest,
        head + "size = 0x10\nmtime = 2\n" + rest,
        head + "size = 1 \nmtime = 2\n" + rest, // trailing blank
        head + "size = 1 # c\nmtime = 2\n" + rest,
        "[[entry]]\npath = \"/\\u00e9\"\nsize = 1\nmtime = 2\n" + rest, // an escape not written
        "[[entry]]\npath = \"/\\u001f\"\nsize = 1\nmtime = 2\n" + rest, // lower-case hex digits
        "[[entry]]\npath = \"/\\u001F\"\nsize = 1\nmtime = 2\n" + rest, // written form: direct
        "[[entry]]\npath = \"/\ta\"\nsize = 1\nmtime = 2\n" + rest,     // a raw tab
        "[[entry]]\npath = \"/\x01\"\nsize = 1\nmtime = 2\n" + rest,    // a raw control
        "[[entry]]\npath = \"/\xC3\"\nsize = 1\nmtime = 2\n" + rest,    // not UTF-8
        "[[entry]]\npath = '/a'\nsize = 1\nmtime = 2\n" + rest,
        written + "\n",
        written + "\n" + written,
        written + written,
        written.substr(0, written.size() - 1),
        head + "size = 1\r\nmtime = 2\n" + rest,
        head + "mtime = 2\nsize = 1\n" + rest,
        head + "size = 1\nmtime = 2\n" + rest + "extra = 1\n",
        "[[entry]]\npath = \"/a\"\nsize = 1\nmtime = 2\ntitle = \"t\"\n", // defaults only
        head + "size = 1\nmtime = 2\ntitle = \"t\"\nsubtitle = \"\"\ncode = \"\"\nversion = 256\n" +
            "save = \"none\"\nrom_len = 0\nplayed_secs = 0\nlast_played = 0\n",
        "entry = [ ]\n",
        // The optional line, read whole or not at all.
        head + "size = 1\nmtime = 2\n" + rest_with("unreadable = \"x\"\nplayed_secs = 0\n"),
        head + "size = 1\nmtime = 2\n" + rest_with("unreadable = \"x[\nplayed_secs = 0\n"),
        head + "size = 1\nmtime = 2\n" + rest_with("unreadable = \"x\\\nplayed_secs = 0\n"),
        head + "size = 1\nmtime = 2\n" + rest_with("unreadable = \"\\u00\nplayed_secs = 0\n"),
        head + "size = 1\nmtime = 2\n" + rest_with("unreadableplayed_secs = 5\n"),
    };
    // Counts the texts the direct reader accepts, so a change that makes it decline everything, or
    // accept too much, also fails.
    int direct = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto general = parse_index_toml(text);
        auto read = parse_index(text);
        // Whenever the direct reader answers, the TOML reader must accept the same text and give
        // the same records. This catches a direct read that TOML would reject or read differently.
        if (auto fast = parse_written_index(text)) {
            ++direct;
            ASSERT_TRUE(general.ok()) << general.error().to_string();
            EXPECT_EQ(*fast, *general);
        }
        // `parse_index` must match the TOML reader in success and in the error text itself, so
        // which reader ran cannot be seen from outside.
        ASSERT_EQ(read.ok(), general.ok());
        if (read.ok()) {
            EXPECT_EQ(*read, *general);
        } else {
            EXPECT_EQ(read.error().to_string(), general.error().to_string());
        }
    }
    // The least i64, the written \u001F, two records and a whole unreadable line.
    EXPECT_EQ(direct, 4);
}

// Random records in every field's range, with every character the writer escapes.
TEST(IndexFile, WrittenFormReadsBackDirectly) {
    // The fixed seed makes every round repeat the same records, so a failure can be reproduced.
    std::mt19937_64 rng(77);
    // The pieces are every character the writer escapes (quote, backslash, control bytes, NUL,
    // DEL), multi-byte UTF-8 sequences of two, three and four bytes, and the characters `'`, `#`,
    // `=` and a table header, which must stay inside the quoted string.
    const std::string_view pieces[] = {"a",
                                       "Z ",
                                       "\"",
                                       "\\",
                                       "\b",
                                       "\t",
                                       "\n",
                                       "\f",
                                       "\r",
                                       std::string_view("\0", 1),
                                       "\x1f",
                                       "\x7f",
                                       "\xC3\xA9",
                                       "\xE2\x80\xA8",
                                       "\xF0\x9F\x8E\xAE",
                                       "\xF4\x8F\xBD\x80",
                                       "'",
                                       "#",
                                       "=",
                                       "[[entry]]"};
    auto text = [&] {
        std::string s;
        // Up to five pieces are joined, so an empty string comes up in about one call in six.
        for (int n = int(rng() % 6); n > 0; --n) s += pieces[rng() % std::size(pieces)];
        return s;
    };
    // Half the draws are the extremes 0 and UINT64_MAX, a quarter are small, and a quarter use the
    // full range.
    auto u64 = [&]() -> uint64_t {
        switch (rng() % 4) {
        case 0: return 0;
        case 1: return UINT64_MAX;
        case 2: return rng() % 1000;
        default: return rng();
        }
    };
    // INT64_MIN and INT64_MAX each come up in a quarter of the draws; the rest reinterpret a
    // random u64, so negative values are common.
    auto i64 = [&]() -> int64_t {
        switch (rng() % 4) {
        case 0: return INT64_MIN;
        case 1: return INT64_MAX;
        default: return int64_t(rng());
        }
    };
    for (int round = 0; round < 200; ++round) {
        // Between one and four records per round, which exercises the blank line that separates
        // records.
        std::vector<IndexEntry> index(1 + rng() % 4);
        for (IndexEntry& e : index) {
            e.path = std::string("/").append(text());
            e.size = u64();
            e.mtime = i64();
            e.title = text();
            e.subtitle = text();
            e.code = text();
            // The cast keeps the low byte, which covers the whole 0 to 255 range.
            e.version = uint8_t(rng());
            e.save = text();
            e.rom_len = u64();
            // About half the records have `unreadable`, so the text is tested both with and
            // without the optional line.
            if (rng() % 2) e.unreadable = text();
            e.played_secs = u64();
            e.last_played = i64();
        }
        // Each rendered text must be read by the direct reader and by the TOML reader, and both
        // must return exactly the records written.
        const std::string written = render_index(index);
        auto fast = parse_written_index(written);
        ASSERT_TRUE(fast.has_value()) << written;
        EXPECT_EQ(*fast, index) << written;
        auto general = parse_index_toml(written);
        ASSERT_TRUE(general.ok()) << general.error().to_string() << "\n" << written;
        EXPECT_EQ(*general, index) << written;
    }
}

// `write_index` creates the missing folders `a` and `b`. A clean read gives back equal records,
// allows later writes and leaves no `.bad` copy.
TEST(IndexFile, WriteCreatesFoldersAndReadsBack) {
    TempFolder tmp;
    fs::path data = tmp.path() / "a" / "b";
    std::vector<IndexEntry> index = {sample(), sample()};
    index[1].played_secs = UINT64_MAX;
    ASSERT_TRUE(write_index(index, data).ok());
    IndexFile back = read_index(data);
    EXPECT_TRUE(back.may_write);
    EXPECT_EQ(back.index, index);
    EXPECT_FALSE(fs::exists(data / "index.toml.bad"));
}

// Each file fails in a different stage: a missing required field, broken TOML, and bytes that are
// not UTF-8.
TEST(IndexFile, BadFileIsKeptBesideIt) {
    const std::string bad_files[] = {
        "[[entry]]\npath = \"/a\"\nsize = 1\nmtime = 2\n",                   // one bad record
        "[[entry]\n",                                                        // no TOML
        "[[entry]]\npath = \"/\xE9\"\nsize = 1\nmtime = 2\ntitle = \"t\"\n", // not UTF-8
    };
    for (const std::string& bytes : bad_files) {
        TempFolder tmp;
        write_bytes(tmp.path() / "index.toml", bytes);
        write_bytes(tmp.path() / "index.toml.bad", "older copy");
        testing::internal::CaptureStderr();
        IndexFile got = read_index(tmp.path());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(got.index.empty());
        EXPECT_TRUE(got.may_write);
        // `rfind` with position 0 tests whether the warning starts with this prefix; the reason
        // follows it.
        EXPECT_EQ(err.rfind("warning: ignoring " + (tmp.path() / "index.toml").string() + ": ", 0),
                  0u)
            << err;
        // The older copy stays; this one goes beside it, once however often it is read.
        EXPECT_EQ(got.kept_as, tmp.path() / "index.toml.2.bad");
        EXPECT_EQ(read_bytes(tmp.path() / "index.toml.bad"), "older copy");
        EXPECT_EQ(read_bytes(tmp.path() / "index.toml.2.bad"), bytes);
        EXPECT_EQ(read_bytes(tmp.path() / "index.toml"), bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_index(tmp.path()).kept_as, tmp.path() / "index.toml.2.bad");
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(tmp.path() / "index.toml.3.bad"));
    }
}

// A missing file is an empty index that may be written.
TEST(IndexFile, MissingOrUnreadable) {
    TempFolder tmp;
    IndexFile missing = read_index(tmp.path());
    EXPECT_TRUE(missing.index.empty());
    EXPECT_TRUE(missing.may_write);
    // A folder where the file should be cannot be read, and must not be replaced.
    fs::create_directory(tmp.path() / "index.toml");
    // A folder at the file's path reads as no index with `may_write` false, and nothing is copied
    // aside.
    IndexFile folder = read_index(tmp.path());
    EXPECT_FALSE(folder.may_write);
    EXPECT_FALSE(fs::exists(tmp.path() / "index.toml.bad"));

    // Neither can a file larger than any index, which is not read into memory, nor replaced.
    TempFolder huge;
    write_bytes(huge.path() / "index.toml", "");
    // One byte over `TEXT_FILE_LIMIT`; the warning below shows that the limit is 16777216 bytes.
    fs::resize_file(huge.path() / "index.toml", TEXT_FILE_LIMIT + 1);
    testing::internal::CaptureStderr();
    IndexFile over = read_index(huge.path());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(over.may_write);
    EXPECT_TRUE(over.index.empty());
    EXPECT_EQ(err, "warning: ignoring " + (huge.path() / "index.toml").string() +
                       ": the file is larger than 16777216 bytes\n");
    // The oversized file is neither truncated nor rewritten.
    EXPECT_EQ(fs::file_size(huge.path() / "index.toml"), TEXT_FILE_LIMIT + 1);
}

// The parent path is a regular file, so the data folder cannot be created. The first item of the
// error chain names the folder that failed.
TEST(IndexFile, FolderThatCannotBeMadeWritesNothing) {
    TempFolder tmp;
    fs::path blocker = tmp.path() / "file";
    write_bytes(blocker, "x");
    auto r = write_index({sample()}, blocker / "data");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain().front(), "creating " + (blocker / "data").string());
}

// Lone bytes that are not valid UTF-8 are written so that the file still parses. On reading back,
// each lone byte becomes the three-byte replacement character.
TEST(IndexFile, TextThatIsNotUtf8StillWritesAReadableFile) {
    IndexEntry e = sample();
    e.path = "/games/\xE9t\xE9.z64";
    e.unreadable = "loading /games/\xE9t\xE9.z64: bad";
    auto back = parse_index(render_index({e}));
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ((*back)[0].unreadable, "loading /games/\xEF\xBF\xBDt\xEF\xBF\xBD.z64: bad");
}

// `record_play` takes the frames played, the frame rate and the current time. 59940 frames at
// 59.94005994 frames per second are exactly 1000 seconds, so 3600 + 1000 = 4600. The doubled slash
// still finds the existing record, and its title is kept.
TEST(IndexFile, RecordPlay) {
    std::vector<IndexEntry> index = {sample()};
    record_play(index, "/games//Robo (USA).z64", 59940, 59.94005994005994, 1800000000);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].played_secs, 3600u + 1000u);
    EXPECT_EQ(index[0].last_played, 1800000000);
    EXPECT_EQ(index[0].title, "Robo");

    // An unknown path adds a record. The title is derived from the file name ("Legend, The"
    // becomes "The Legend", the parenthesized part is dropped), and the negative time is stored as
    // 0.
    record_play(index, "/other/Legend, The (Europe).v64", 75, 50.0, -7);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1].path, "/other/Legend, The (Europe).v64");
    EXPECT_EQ(index[1].title, "The Legend");
    EXPECT_EQ(index[1].subtitle, "");
    EXPECT_EQ(index[1].save, "none");
    // 75 / 50 = 1.5 seconds, rounded up to 2.
    EXPECT_EQ(index[1].played_secs, 2u); // 1.5 rounds up
    EXPECT_EQ(index[1].last_played, 0);

    // Adding 10 seconds to UINT64_MAX - 1 saturates at UINT64_MAX instead of wrapping.
    index[1].played_secs = UINT64_MAX - 1;
    record_play(index, "/other/Legend, The (Europe).v64", 500, 50.0, 5);
    EXPECT_EQ(index[1].played_secs, UINT64_MAX);

    // Zero frames still create a record. A name that is wholly parenthesized keeps the entire file
    // name, extension included, as its title.
    record_play(index, "/other/(Beta).z64", 0, 50.0, 5);
    EXPECT_EQ(index[2].title, "(Beta).z64");
}

// Records of earlier builds, written as typed: each that can still be resolved is found under
// the one path the library now records, and its play time stays with the game.
TEST(IndexFile, OldRecordsAreResolvedToAbsolutePaths) {
    TempFolder dir;
    // Made canonical so that the expected absolute paths match what resolution produces.
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "work");
    fs::create_directories(root / "games");
    write_bytes(root / "games" / "Same.z64", "0123456789");
    write_bytes(root / "games" / "Changed.z64", "0123456789");
    // Seconds since the epoch of the file's write time, converted through `file_clock::to_sys`,
    // which is the form a record stores in `mtime`.
    const auto mtime_of = [](const fs::path& p) {
        return int64_t(
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch())
                .count());
    };
    const auto record = [](std::string path, uint64_t size, int64_t mtime, uint64_t played,
                           int64_t last) {
        IndexEntry e;
        e.path = std::move(path);
        e.title = "T";
        e.size = size;
        e.mtime = mtime;
        e.played_secs = played;
        e.last_played = last;
        return e;
    };
    const int64_t same = mtime_of(root / "games" / "Same.z64");
    const std::string games = (root / "games").string();
    std::vector<IndexEntry> index = {
        record(games + "/Same.z64", 10, same, 100, 5),
        // Play time recorded under the typed "../games/Same.z64" joins the record.
        record((root / "work" / ".." / "games" / "Same.z64").string(), 10, same, 20, 9),
        // The same file by a relative record: it still has the record's size and time.
        record("../games/Same.z64", 10, same, 3, 1),
        // A relative record of another file of that name (another working folder's).
        record("../games/Changed.z64", 10, same - 100, 7, 7),
        // Nothing there now: kept as written.
        record("../games/Gone.z64", 10, same, 1, 1),
        record(games + "/./Alone.z64", 0, 0, 4, 4),
    };
    // The first three records all name `games/Same.z64`, so they merge into one: played 100 + 20 +
    // 3 = 123, with the latest `last_played`, 9. Six records become four.
    resolve_record_paths(index, root / "work");
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index[0].path, games + "/Same.z64");
    EXPECT_EQ(index[0].played_secs, 123u);
    EXPECT_EQ(index[0].last_played, 9);
    // The file exists, but its modification time differs from the record's by 100 seconds, so the
    // relative record is left unresolved.
    EXPECT_EQ(index[1].path, "../games/Changed.z64");
    EXPECT_EQ(index[1].played_secs, 7u);
    EXPECT_EQ(index[2].path, "../games/Gone.z64");
    // An absolute record is normalized lexically even though no file `Alone.z64` exists.
    EXPECT_EQ(index[3].path, games + "/Alone.z64");

    // Without a working folder only absolute records are resolved.
    std::vector<IndexEntry> relative = {record("games/Same.z64", 10, same, 1, 1)};
    // An empty working folder leaves relative records untouched.
    resolve_record_paths(relative, "");
    EXPECT_EQ(relative[0].path, "games/Same.z64");
}

} // namespace
} // namespace orv
