/*
 * Tests InputScript with googletest. Covers parsing of keys, defaults and both step forms, and the
 * exact messages and rendered places of load errors, both through parse and through load of real
 * files in a temporary directory. Also covers the deferred unknown-pak error and the evaluation of
 * single, repeating and combined presses per port. Small helpers wrap parse, input_for and error
 * extraction, so each case reduces to comparing strings, words or lists of fields.
 */
#include "frontend/input_script.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// Records any parse error with its full text, then returns an empty script so the rest of the test
// still runs and reports its own mismatches.
InputScript parsed(std::string_view text) {
    Result<InputScript> r = InputScript::parse(text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? std::move(r).value() : InputScript{};
}

// The message of a load error: its last line (the lines before place it in the script).
std::string load_error(std::string_view text) {
    // Returns "(loaded)" on success, so an unexpected success shows up readably in EXPECT_EQ. For
    // a one-line error, rfind gives npos and npos + 1 wraps to 0, so the whole text is returned.
    Result<InputScript> r = InputScript::parse(text);
    if (r.ok()) return "(loaded)";
    const std::string all = r.error().to_string();
    return all.substr(all.rfind('\n') + 1);
}

// A key of `n` segments: "a.a.a".
std::string dotted(size_t n) {
    // Gives 2n - 1 characters; dotted(101) is 201 characters and names a table nested 101 deep,
    // one past the depth limit.
    std::string key = "a";
    for (size_t i = 1; i < n; ++i) key += ".a";
    return key;
}

// Records any evaluation error and returns a fixed sentinel word, so a failing case also shows a
// visibly wrong value.
ControllerWord word(const InputScript& s, uint32_t field, uint8_t port = 1) {
    Result<ControllerWord> r = s.input_for(field, port);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? *r : 0xdeadbeef;
}

// The fields below `limit` at which port 1 holds A.
std::vector<uint32_t> fields_with_a(const InputScript& s, uint32_t limit) {
    // 0x8000 is A's bit, so this lists the fields where port 1 presses A.
    std::vector<uint32_t> out;
    for (uint32_t f = 0; f < limit; ++f)
        if (word(s, f) & 0x8000) out.push_back(f);
    return out;
}

// Half-open: range(3, 7) is 3, 4, 5, 6.
std::vector<uint32_t> range(uint32_t first, uint32_t end) {
    std::vector<uint32_t> out;
    for (uint32_t f = first; f < end; ++f) out.push_back(f);
    return out;
}

TEST(InputScript, KeysAndDefaults) {
    // Root keys such as title, and step keys such as extra, must be ignored. The first step shows
    // every default. Port 9 is kept even though no port query matches it, and the stick's third
    // value 99 is dropped.
    InputScript s = parsed(R"(
players = 3
pak = "rumble"
title = "ignored, like every other key"

[[step]]
at = 7

[[step]]
at = 1
buttons = ["A", "z"]
stick = [-128, 127, 99]
frames = 4
every = 10
until = 50
port = 9
extra = { anything = true }
)");
    EXPECT_EQ(s.players, 3);
    EXPECT_EQ(s.pak, "rumble");
    ASSERT_EQ(s.step.size(), 2u);
    const Step& a = s.step[0];
    EXPECT_EQ(a.at, 7u);
    EXPECT_TRUE(a.buttons.empty());
    EXPECT_FALSE(a.stick || a.every || a.until);
    EXPECT_EQ(a.frames, 1u);
    EXPECT_EQ(a.port, 1);
    const Step& b = s.step[1];
    EXPECT_EQ(b.buttons, (std::vector<std::string>{"A", "z"}));
    EXPECT_EQ(b.stick, (std::array<int8_t, 2>{-128, 127}));
    EXPECT_EQ(b.frames, 4u);
    EXPECT_EQ(b.every, 10u);
    EXPECT_EQ(b.until, 50u);
    EXPECT_EQ(b.port, 9);

    // Empty text is valid TOML and yields the InputScript defaults.
    InputScript empty = parsed("");
    EXPECT_EQ(empty.players, 0);
    EXPECT_FALSE(empty.pak);
    EXPECT_TRUE(empty.step.empty());
}

TEST(InputScript, InlineAndPositionalSteps) {
    // Mixes an inline table (with a trailing comma) and positional arrays of six, seven and nine
    // elements. Six leaves port at 1, and the string at index 7 of the last array is never read.
    InputScript s = parsed(R"(step = [
    { at = 2, buttons = ["B"], },
    [3, ["L"], [1, 2], 5, 0, 0],
    [4, ["R"], [0, 0], 1, 0, 0, 2],
    [5, [], [0, 0], 1, 0, 0, 3, "ignored", 8],
])");
    ASSERT_EQ(s.step.size(), 4u);
    EXPECT_EQ(s.step[0].at, 2u);
    EXPECT_EQ(s.step[1].at, 3u);
    EXPECT_EQ(s.step[1].stick, (std::array<int8_t, 2>{1, 2}));
    EXPECT_EQ(s.step[1].frames, 5u);
    EXPECT_EQ(s.step[1].every, 0u);
    EXPECT_EQ(s.step[1].port, 1);
    EXPECT_EQ(s.step[2].port, 2);
    EXPECT_EQ(s.step[3].port, 3);
}

TEST(InputScript, ValueErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each case compares only the last line of the rendered error, the reason, so the places do
    // not need to be spelled out here.
    const Case cases[] = {
        {"[step]\nat = 1", "invalid type: map, expected a sequence"},
        {"step = 3", "invalid type: integer `3`, expected a sequence"},
        {"step = [5]", "invalid type: integer `5`, expected struct Step"},
        {"step = [\"x\"]", "invalid type: string \"x\", expected struct Step"},
        {"[[step]]\nat = \"5\"", "invalid type: string \"5\", expected u32"},
        {"[[step]]\nat = 1.5", "invalid type: floating point `1.5`, expected u32"},
        {"[[step]]\nat = 2.0", "invalid type: floating point `2.0`, expected u32"},
        {"[[step]]\nat = true", "invalid type: boolean `true`, expected u32"},
        {"[[step]]\nat = -1", "invalid value: integer `-1`, expected u32"},
        {"[[step]]\nat = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"[[step]]\nat = 0\nframes = -2", "invalid value: integer `-2`, expected u32"},
        {"[[step]]\nat = 0\nport = 256", "invalid value: integer `256`, expected u8"},
        {"players = 256", "invalid value: integer `256`, expected u8"},
        {"players = \"2\"", "invalid type: string \"2\", expected u8"},
        {"pak = 5", "invalid type: integer `5`, expected a string"},
        {"[[step]]\nat = 0\nbuttons = \"A\"", "invalid type: string \"A\", expected a sequence"},
        {"[[step]]\nat = 0\nbuttons = [\"A\", 1]", "invalid type: integer `1`, expected a string"},
        {"[[step]]\nat = 0\nstick = [200, 0]", "invalid value: integer `200`, expected i8"},
        {"[[step]]\nat = 0\nstick = [0, -129]", "invalid value: integer `-129`, expected i8"},
        {"[[step]]\nat = 0\nstick = [1]", "invalid length 1, expected an array of length 2"},
        {"[[step]]\nat = 0\nstick = 1", "invalid type: integer `1`, expected an array of length 2"},
        {"[[step]]\nbuttons = [\"A\"]", "missing field `at`"},
        {"step = [{}]", "missing field `at`"},
        {"step = [[]]", "invalid length 0, expected struct Step with 7 elements"},
        {"step = [[1]]", "invalid length 1, expected struct Step with 7 elements"},
        {"step = [[1, []]]", "invalid length 2, expected struct Step with 7 elements"},
        {"step = [[1, [], [0, 0], 1]]", "invalid length 4, expected struct Step with 7 elements"},
        {"step = [[1, [], [0, 0], 1, 2]]",
         "invalid length 5, expected struct Step with 7 elements"},
        // Element types are checked before the length.
        {"step = [[1, 2]]", "invalid type: integer `2`, expected a sequence"},
        {"step = [[1, [], [0, 0], 1, 2, 3, 300]]", "invalid value: integer `300`, expected u8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(load_error(c.text), c.message);
    }
}

TEST(InputScript, ErrorsShowTheOffendingLine) {
    Result<InputScript> r = InputScript::parse("[[step]]\nat = 1\nstick = [200, 0]\n");
    ASSERT_FALSE(r.ok());
    // parse adds no context layer; load adds the one with the path.
    EXPECT_EQ(r.error().chain().size(), 1u);
    EXPECT_EQ(r.error().to_string(), "TOML parse error at line 3, column 10\n"
                                     "  |\n"
                                     "3 | stick = [200, 0]\n"
                                     "  |          ^^^\n"
                                     "invalid value: integer `200`, expected i8");

    // The reader's own errors, a key defined twice among them, take the same form.
    for (const char* text : {"players = 1\nplayers = 2\n", "[[step]]\nat = \n"}) {
        Result<InputScript> bad = InputScript::parse(text);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().to_string().rfind("TOML parse error at line 2, column ", 0), 0u)
            << bad.error().to_string();
    }
}

class ScriptFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id plus this fixture's address names a directory per test, so parallel runs
        // do not share files.
        dir_ = fs::temp_directory_path() /
               fmt::format("orv-script-{}-{}", getpid(), reinterpret_cast<uintptr_t>(this));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // remove_all takes an error_code, so a cleanup problem in TearDown does not throw.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path write(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / name;
        // Binary mode keeps the bytes exact, including byte-order marks and invalid UTF-8. The
        // temporary stream is closed at the end of the statement, so the file is complete before
        // load reads it.
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return p;
    }
    fs::path dir_;
};

TEST_F(ScriptFile, LoadsAFile) {
    fs::path p = write("s.toml", "[[step]]\nat = 5\nbuttons = [\"A\"]\n");
    Result<InputScript> r = InputScript::load(p);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(word(*r, 5), 0x8000u);
}

TEST_F(ScriptFile, ReadFailuresNameThePathAsWritten) {
    // Both texts come from the file reader behind the context. A missing file and a directory give
    // the system's messages.
    fs::path missing = dir_ / "none.toml";
    Result<InputScript> r = InputScript::load(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "reading input script " + missing.string() + ": No such file or directory");

    Result<InputScript> d = InputScript::load(dir_);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().to_string(), "reading input script " + dir_.string() + ": Is a directory");
}

// Every error of a script file names it (the outer context) and the place where the script
// goes wrong: the offending value's line and column, shown under them.
TEST_F(ScriptFile, LoadErrorsNameTheScriptAndTheLine) {
    // Every case must give a two-part chain: the path context, then the rendered place and reason.
    // For one-line errors, place and last are the same string.
    const struct Case {
        const char* name;
        std::string text;
        std::string place; // the line under the context, up to the shown line
        std::string last;  // the reason (the whole error when it is one line)
    } cases[] = {
        {"wrong type", "players = 1\n\n[[step]]\nat = \"x\"\n",
         "TOML parse error at line 4, column 6", "invalid type: string \"x\", expected u32"},
        {"unknown button",
         "[[step]]\nat = 0\n\n[[step]]\nat = 5\nbuttons = [\"A\", \"\xC3\x84\"]\n",
         "TOML parse error at line 6, column 17", "unknown button \xC3\x84"},
        {"unknown button, positional step",
         "step = [\n  [0, [\"A\"], [0, 0], 1, 0, 0],\n"
         "  [1, [\"B\", \"Q\"], [0, 0], 1, 0, 0],\n]\n",
         "TOML parse error at line 3, column 13", "unknown button Q"},
        {"missing field", "[[step]]\nat = 0\n[[step]]\nframes = 2\n",
         "TOML parse error at line 3, column 1", "missing field `at`"},
        {"no TOML", "[[step]]\nat = 0\n\n\n= 1\n", "TOML parse error at line 5, column 1",
         "Error while parsing root table: expected keys, tables, whitespace or comments, saw '='"},
        {"nested too deep after a byte-order mark", "\xEF\xBB\xBF[" + dotted(101) + "]\n",
         "TOML parse error at line 1, column 202", "nested deeper than 100 levels"},
        {"wrong type after a byte-order mark", "\xEF\xBB\xBFplayers = \"2\"\n",
         "TOML parse error at line 1, column 11", "invalid type: string \"2\", expected u8"},
        {"invalid UTF-8", "players = 1\npak = \"caf\xE9\"\n",
         "stream did not contain valid UTF-8 at line 2, column 11",
         "stream did not contain valid UTF-8 at line 2, column 11"},
        {"invalid UTF-8 after a byte-order mark and a letter", "\xEF\xBB\xBF# \xC3\xA9\xC3\n",
         "stream did not contain valid UTF-8 at line 1, column 4",
         "stream did not contain valid UTF-8 at line 1, column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = write("s.toml", c.text);
        Result<InputScript> r = InputScript::load(p);
        ASSERT_FALSE(r.ok());
        const std::vector<std::string>& chain = r.error().chain();
        ASSERT_EQ(chain.size(), 2u) << r.error().to_string();
        EXPECT_EQ(chain[0], "reading input script " + p.string());
        const std::string& inner = chain[1];
        EXPECT_EQ(inner.substr(0, inner.find('\n')), c.place) << inner;
        EXPECT_EQ(inner.substr(inner.rfind('\n') + 1), c.last) << inner;
        // render is given the text without the mark, so it never shows up in a displayed line.
        EXPECT_EQ(inner.find("\xEF\xBB\xBF"), std::string::npos) << "the mark is not shown";
    }
}

// A pak the runs do not know still loads (only a run that plugs the pak in reads it), and the
// error it gives there names the script and the place, as the load errors do.
TEST_F(ScriptFile, AnUnknownPakIsToldWithTheScriptAndTheLine) {
    // Each known pak name loads with no deferred error.
    for (const char* known : {"none", "controller", "rumble"}) {
        Result<InputScript> r =
            InputScript::load(write("k.toml", fmt::format("pak = \"{}\"\n", known)));
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r->pak_error) << known;
    }
    // The extra spaces before = move the value to column 9. Its region includes both quotes, so
    // "transfer" gets ten carets, and the trailing TOML comment stays on the shown line.
    const fs::path p = write("s.toml", "players = 1\n\npak   = \"transfer\" # mine\n");
    Result<InputScript> r = InputScript::load(p);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->pak, "transfer");
    ASSERT_TRUE(r->pak_error);
    EXPECT_EQ(r->pak_error->to_string(),
              "reading input script " + p.string() +
                  ": TOML parse error at line 3, column 9\n  |\n3 | pak   = \"transfer\" # mine\n"
                  "  |         ^^^^^^^^^^\nunknown pak transfer");
}

TEST(InputScript, NoStepsGiveZero) {
    // A [[press]] table is an unknown root key, so its A never appears. Ports 0 to 5 and fields up
    // to the largest u32 all give 0.
    for (const char* text : {"", "players = 4\n", "[[press]]\nat = 0\nbuttons = [\"A\"]\n"}) {
        InputScript s = parsed(text);
        for (uint8_t port = 0; port <= 5; ++port)
            for (uint32_t f : {0u, 1u, 1000u, 4294967295u}) EXPECT_EQ(word(s, f, port), 0u);
    }
    EXPECT_EQ(word(InputScript{}, 3), 0u);
}

TEST(InputScript, SinglePresses) {
    // A step with no buttons and no stick adds nothing even while active.
    EXPECT_EQ(word(parsed("[[step]]\nat = 5"), 5), 0u);
    InputScript a = parsed("[[step]]\nat = 5\nbuttons = [\"A\"]");
    EXPECT_EQ(fields_with_a(a, 20), (std::vector<uint32_t>{5}));

    struct Case {
        const char* keys;
        std::vector<uint32_t> active; // fields below 40
    };
    // Every case writes the keys after buttons = ["A"], so the active fields are the fields where
    // A is held.
    const Case cases[] = {
        {"at = 3\nframes = 4", range(3, 7)},
        {"at = 3\nframes = 0", {}},
        {"at = 3\nframes = 0\nevery = 10\nuntil = 30", {}},
        // A single press unless both every and until are there and every is not 0.
        {"at = 3\nframes = 2\nevery = 10", range(3, 5)},
        {"at = 3\nframes = 2\nuntil = 30", range(3, 5)},
        {"at = 3\nframes = 2\nevery = 0\nuntil = 30", range(3, 5)},
        {"at = 0\nframes = 4294967295", range(0, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        InputScript s = parsed(fmt::format("[[step]]\nbuttons = [\"A\"]\n{}\n", c.keys));
        EXPECT_EQ(fields_with_a(s, 40), c.active);
    }

    // at + frames beyond 32 bits holds to the last field.
    InputScript held = parsed("[[step]]\nat = 10\nframes = 4294967295\nbuttons = [\"A\"]");
    EXPECT_EQ(word(held, 9), 0u);
    EXPECT_EQ(word(held, 10), 0x8000u);
    EXPECT_EQ(word(held, 4294967295u), 0x8000u);
}

TEST(InputScript, RepeatingPresses) {
    struct Case {
        const char* keys;
        std::vector<uint32_t> active; // fields below 120
    };
    // Three periods of five fields each, starting at 10, 40 and 70; the next would start at 100,
    // which until excludes.
    std::vector<uint32_t> periods = range(10, 15);
    for (uint32_t f : range(40, 45)) periods.push_back(f);
    for (uint32_t f : range(70, 75)) periods.push_back(f);
    // until 12 cuts the second period after 10 and 11. frames of 3 or 7 with every 3 hold every
    // field from 4 to 8. until equal to or below at gives nothing.
    const Case cases[] = {
        {"at = 10\nevery = 30\nframes = 5\nuntil = 100", periods},
        {"at = 0\nevery = 10\nframes = 5\nuntil = 12", {0, 1, 2, 3, 4, 10, 11}},
        {"at = 4\nevery = 3\nframes = 3\nuntil = 9", range(4, 9)},
        {"at = 4\nevery = 3\nframes = 7\nuntil = 9", range(4, 9)},
        {"at = 20\nevery = 3\nframes = 2\nuntil = 20", {}},
        {"at = 20\nevery = 3\nframes = 2\nuntil = 5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        InputScript s = parsed(fmt::format("[[step]]\nbuttons = [\"A\"]\n{}\n", c.keys));
        EXPECT_EQ(fields_with_a(s, 120), c.active);
    }
}

TEST(InputScript, StepsCombinePerPort) {
    // Ports 1, 3 and 0 each get their own steps. The first step lists A twice, which ORs to the
    // same bit.
    InputScript s = parsed(R"(
[[step]]
at = 0
frames = 10
buttons = ["A", "A", "b"]
stick = [-1, 2]

[[step]]
at = 2
frames = 4
buttons = ["A", "START"]
stick = [100, -100]

[[step]]
at = 3
frames = 1
buttons = ["R"]

[[step]]
at = 0
frames = 10
port = 3
buttons = ["Z"]
stick = [5, 5]

[[step]]
at = 0
port = 0
buttons = ["L"]
)");
    EXPECT_EQ(word(s, 0), 0x02ffc000u); // x -1 in bits 16-23, y 2 in bits 24-31, A|B
    // 100 and -100 become the bytes 0x64 and 0x9c in bits 16-23 and 24-31.
    EXPECT_EQ(word(s, 2), 0x9c64d000u); // the later stick wins; A|B|START
    EXPECT_EQ(word(s, 3), 0x9c64d010u); // a later step without a stick keeps it; R added
    // At field 6 the second step has ended (2 + 4), so the first step's stick and A|B are back.
    EXPECT_EQ(word(s, 6), 0x02ffc000u);
    // The first step covers fields 0 to 9, so field 10 has nothing.
    EXPECT_EQ(word(s, 10), 0u);
    EXPECT_EQ(word(s, 0, 3), 0x05052000u);
    // Port 2 has no steps; the port 0 step matches only a query for port 0.
    EXPECT_EQ(word(s, 0, 2), 0u);
    EXPECT_EQ(word(s, 0, 0), 0x0020u); // the runs never ask for port 0
}

TEST(InputScript, ButtonNames) {
    for (const ButtonBit& b : SCRIPT_BUTTON_NAMES) EXPECT_EQ(button_bit(b.name), b.bit);
    EXPECT_EQ(button_bit("c-up"), 0x0008);
    EXPECT_EQ(button_bit("Start"), 0x1000);
    EXPECT_EQ(button_bit("c_Right"), 0x0001);
    EXPECT_EQ(button_bit("C-LEFT"), 0x0002);
    // Only case and '-' are forgiven. Surrounding spaces are not trimmed, the underscore cannot be
    // left out, an empty name matches nothing, and non-ASCII letters are not folded.
    for (const char* bad : {" A", "A ", "", "C UP", "CUP", "\xc3\xa1"})
        EXPECT_FALSE(button_bit(bad));

    uint16_t all = 0;
    for (const ButtonBit& b : SCRIPT_BUTTON_NAMES) all |= b.bit;
    // The OR of all fourteen bits leaves exactly the two unnamed bits clear.
    EXPECT_EQ(all, 0xff3f); // 0x0080 and 0x0040 have no name
}

TEST(InputScript, UnknownButtonsAreRefusedWhenLoaded) {
    // Wherever the step sits, even one that never becomes active, and in either step form.
    // The error shows the name's place.
    const char* scripts[][3] = {
        {"[[step]]\nat = 100\nbuttons = [\"A\", \"Stat\"]\n", "unknown button Stat",
         "line 3, column 17"},
        {"[[step]]\nat = 0\nport = 9\nbuttons = [\"a\", \" B\"]\n", "unknown button  B",
         "line 4, column 17"},
        {"step = [[4294967295, [\"\"], [0, 0], 1, 0, 0]]\n", "unknown button ",
         "line 1, column 23"},
        {"[[step]]\nat = 0\nbuttons = [\"c-up\"]\n[[step]]\nat = 9\nbuttons = [\"C_UPP\"]\n",
         "unknown button C_UPP", "line 6, column 12"},
    };
    for (const auto& [text, message, place] : scripts) {
        Result<InputScript> r = InputScript::parse(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(load_error(text), message);
        EXPECT_EQ(
            r.error().to_string().rfind(std::string("TOML parse error at ") + place + "\n", 0), 0u)
            << r.error().to_string();
    }
}

TEST(InputScript, UnknownButtonsFailWhenTheirStepIsActive) {
    // Steps built in code are not checked by loading; evaluation still refuses their names.
    InputScript s = parsed(R"(
[[step]]
at = 0
frames = 4294967295
buttons = ["A"]
)");
    // Steps pushed straight into the vector bypass read_buttons, so only input_for sees their
    // names.
    auto add = [&s](uint32_t at, std::vector<std::string> buttons, uint8_t port) {
        Step step;
        step.at = at;
        step.buttons = std::move(buttons);
        step.port = port;
        s.step.push_back(step);
    };
    add(100, {"A", "Stat"}, 1);
    add(0, {"a", " B"}, 2);
    add(50, {""}, 3);
    // The step at 100 has the default frames of 1, so fields 0 to 99 on port 1 see only the A from
    // the loaded step.
    for (uint32_t f = 0; f < 100; ++f) EXPECT_EQ(word(s, f), 0x8000u);
    Result<ControllerWord> r = s.input_for(100, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "unknown button Stat");
    // The bad step is active only at field 100, so field 101 evaluates normally again.
    EXPECT_EQ(word(s, 101), 0x8000u);

    Result<ControllerWord> spaced = s.input_for(0, 2);
    ASSERT_FALSE(spaced.ok());
    EXPECT_EQ(spaced.error().to_string(), "unknown button  B");
    Result<ControllerWord> empty = s.input_for(50, 3);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().to_string(), "unknown button ");
    // The port 3 step starts at 50, so field 49 still gives 0 while field 50 is refused.
    EXPECT_EQ(word(s, 49, 3), 0u);
}

} // namespace
} // namespace orv
