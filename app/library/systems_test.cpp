/*
 * Tests the systems file end to end: table and inline rows, the direct reader for the writer's
 * exact form checked against the TOML reader, wrong shapes with their messages, writing to disk
 * and reading back, and the fallbacks to an empty map. Each disk test works in its own temporary
 * folder, and standard error is captured wherever a warning is or is not expected.
 */
#include "app/library/systems.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

TEST(SystemsFile, ReadsRowsInPathOrderLaterRowWins) {
    // Unknown top-level keys and extra row fields are accepted. "/r/b.z64" and "/r//b.z64" are
    // equal as paths, so the later row replaces the first and keeps its own path text. A row
    // without a system maps to an empty string.
    auto r = parse_systems("top = 1\n"
                           "[[rom]]\npath = \"/r/b.z64\"\nsystem = \"n64\"\nother = 5\n"
                           "[[rom]]\npath = \"/r/a.z64\"\n"
                           "[[rom]]\npath = \"/r//b.z64\"\nsystem = \"later\"\n");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    auto it = r->begin();
    // The map is in path order, so a.z64 comes first though it was written second.
    EXPECT_EQ(it->first, "/r/a.z64");
    EXPECT_EQ(it->second, "");
    ++it;
    EXPECT_EQ(it->first, "/r//b.z64");
    EXPECT_EQ(it->second, "later");

    // Rows may also be two-element arrays or inline tables, with the system optional in both.
    auto inline_rows = parse_systems("rom = [[\"/x\", \"n64\"], [\"/y\"], { path = \"/z\" }]\n");
    ASSERT_TRUE(inline_rows.ok()) << inline_rows.error().to_string();
    EXPECT_EQ(*inline_rows, (SystemsMap{{"/x", "n64"}, {"/y", ""}, {"/z", ""}}));
}

// The written form is read directly, later rows winning as in the TOML reader; any departure
// goes to the TOML reader.
TEST(SystemsFile, DirectReaderTakesOnlyTheWrittenForm) {
    const SystemsMap map = {
        {"/r/a \"x\".z64", "n64"}, {"/r/b.z64", ""}, {"/r/\xC3\xA9.z64", "n64"}};
    // Round trip through the writer: quotes and non-ASCII bytes in paths must come back unchanged
    // from the direct reader.
    const std::string written = render_systems(map);
    auto direct = parse_written_systems(written);
    ASSERT_TRUE(direct.has_value()) << written;
    EXPECT_EQ(*direct, map);
    auto twice = parse_written_systems("[[rom]]\npath = \"/r/b.z64\"\nsystem = \"a\"\n\n"
                                       "[[rom]]\npath = \"/r//b.z64\"\nsystem = \"b\"\n");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(*twice, (SystemsMap{{"/r//b.z64", "b"}}));
    // Each text is TOML close to the writer's form but not exactly it: a trailing blank line, a
    // missing system line, an extra field, a literal string, CRLF line ends, or an inline array.
    // The direct reader must refuse each, and parse_systems must then agree with the TOML reader
    // on both success and result.
    const std::string texts[] = {
        written + "\n",
        "[[rom]]\npath = \"/a\"\n",
        "[[rom]]\npath = \"/a\"\nsystem = \"n64\"\nother = 1\n",
        "[[rom]]\npath = \"/a\"\nsystem = 'n64'\n",
        "[[rom]]\r\npath = \"/a\"\r\nsystem = \"n64\"\r\n",
        "rom = [[\"/x\", \"n64\"]]\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_written_systems(text).has_value());
        auto read = parse_systems(text);
        auto general = parse_systems_toml(text);
        ASSERT_EQ(read.ok(), general.ok());
        if (read.ok()) {
            EXPECT_EQ(*read, *general);
        }
    }
}

TEST(SystemsFile, EmptyForms) {
    // An empty map is written as an explicit empty array, and both that and an empty text read
    // back as empty.
    EXPECT_EQ(render_systems({}), "rom = []\n");
    for (const char* text : {"", "rom = []\n"}) {
        auto r = parse_systems(text);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->empty());
    }
}

TEST(SystemsFile, RejectsWrongShapes) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message fragment is matched as a substring of the error text; a duplicate key in one
    // table fails in the TOML layer itself rather than in row decoding.
    const Case cases[] = {
        {"rom = 5\n", "expected a sequence"},
        {"rom = [5]\n", "expected struct Row"},
        {"rom = [[]]\n", "expected struct Row with 2 elements"},
        {"[[rom]]\nsystem = \"n64\"\n", "missing field `path`"},
        {"[[rom]]\npath = 5\n", "field `path`"},
        {"[[rom]]\npath = \"/a\"\nsystem = true\n", "field `system`"},
        {"[[rom]]\npath = \"/a\"\npath = \"/b\"\n", "TOML parse error"},
        {"rom = [[\"/a\", 5]]\n", "field `system`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_systems(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().to_string().find(c.message), std::string::npos)
            << r.error().to_string();
    }
}

TEST(SystemsFile, WriteAndReadBack) {
    TempFolder tmp;
    // The keys include an uppercase B, a quote and a backslash, so the expected bytes check
    // escaping, rows in path order and a blank line between rows.
    SystemsMap map{{"/r/b.z64", "n64"}, {"/r/a \"q\"\\.z64", "n64"}, {"/r/B.z64", ""}};
    write_systems(tmp / "data", map);
    EXPECT_EQ(read_bytes(tmp / "data" / "systems.toml"),
              "[[rom]]\npath = \"/r/B.z64\"\nsystem = \"\"\n\n"
              "[[rom]]\npath = \"/r/a \\\"q\\\"\\\\.z64\"\nsystem = \"n64\"\n\n"
              "[[rom]]\npath = \"/r/b.z64\"\nsystem = \"n64\"\n");
    EXPECT_EQ(read_systems(tmp / "data"), map);

    write_systems(tmp / "data", {});
    EXPECT_EQ(read_bytes(tmp / "data" / "systems.toml"), "rom = []\n");
    EXPECT_TRUE(read_systems(tmp / "data").empty());

    write_systems(std::nullopt, map); // no data folder: nothing happens
}

TEST(SystemsFile, BadFilesGiveAnEmptyMap) {
    TempFolder tmp;
    EXPECT_TRUE(read_systems(tmp.path()).empty()); // missing: silent

    // The second row lacks a path, so the whole document is rejected and the warning names the
    // file.
    write_bytes(tmp / "systems.toml", "[[rom]]\npath = \"/a\"\n[[rom]]\nsystem = \"n64\"\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_systems(tmp.path()).empty());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("warning: ignoring " + (tmp / "systems.toml").string() + ": ", 0), 0u)
        << err;

    write_bytes(tmp / "systems.toml", "rom = [[\"/\xE9\"]]\n"); // not UTF-8: silent
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_systems(tmp.path()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SystemsFile, WriteFailureWarns) {
    TempFolder tmp;
    write_bytes(tmp / "file", "x");
    testing::internal::CaptureStderr();
    // The data folder path is an ordinary file, so creating it fails and the warning begins with
    // the creating step and that path.
    write_systems(tmp / "file", {{"/a", "n64"}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("warning: library systems: creating " + (tmp / "file").string() + ": ", 0),
              0u)
        << err;
}

TEST(SystemsFile, NonUtf8NamesSurviveARoundTrip) {
    // path_text turns a path whose bytes are not UTF-8 into key text that must survive render and
    // parse and map back to the same native bytes.
    std::string key = path_text(std::filesystem::path("/r/\xE9t\xE9.z64"));
    auto back = parse_systems(render_systems({{key, "n64"}}));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->begin()->first, key);
    EXPECT_EQ(text_path(back->begin()->first).native(), "/r/\xE9t\xE9.z64");
}

} // namespace
} // namespace orv
