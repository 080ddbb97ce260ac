#include "app/file_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

namespace orv {
namespace {

// A short seeded mutation loop; the fuzz targets run the same checks for much longer.
constexpr int CASES_PER_SEED = 800;

const std::array<std::string_view, 14> TOKENS = {
    "[",       "]", "[[", "]]", "=", "\"", "'''", "{", "}", ",", "\n", "#", "18446744073709551615",
    "\xC3\xA9"};

std::string mutate(std::string text, std::mt19937& rng) {
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 5) {
        case 0:
            if (at < text.size()) text[at] = static_cast<char>(rng());
            break;
        case 1: text.insert(at, TOKENS[rng() % TOKENS.size()]); break;
        case 2: text.erase(at, rng() % 8); break;
        case 3: text.resize(at); break;
        default: {
            size_t from = text.empty() ? 0 : rng() % text.size();
            text.insert(at, text.substr(from, rng() % 40));
        }
        }
    }
    return text;
}

void run_loop(const std::function<std::string(std::string_view)>& check,
              std::initializer_list<std::string_view> seeds) {
    std::mt19937 rng(1234);
    for (std::string_view seed : seeds) {
        ASSERT_EQ(check(seed), "") << seed;
        for (int i = 0; i < CASES_PER_SEED; ++i) {
            std::string input = mutate(std::string(seed), rng);
            std::string failure = check(input);
            ASSERT_EQ(failure, "") << "input: " << input;
        }
    }
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A table header 5,000 deep: the reader used to recurse once per level and overflow the stack.
const std::string DEEP_HEADER = "[" + repeat("a.", 4999) + "a]\nk = 1\n";
// A document just at the nesting limit, which the mutations push past it.
const std::string AT_THE_LIMIT = "[" + repeat("a.", 97) + "a]\nk = [1]\nt = {}\n";
// The parser skips a leading byte-order mark, which the depth scan used to read as a key: then
// a header 30,000 deep (60 KB) overflowed the stack.
const std::string BOM = "\xEF\xBB\xBF";
const std::string MARKED_DEEP_HEADER = BOM + "[" + repeat("a.", 29999) + "a]\nk = 1\n";
const std::string MARKED_AT_THE_LIMIT = BOM + AT_THE_LIMIT;

TEST(FileChecks, SettingsReaderSurvivesMutations) {
    run_loop(file_checks::settings_case,
             {"picture = 3\nscreen = \"fill\"\nvolume = 7\nlibrary_folders = [\"/a\", \"b\"]\n"
              "audio_device = \"x\"\nautosave_frames = 0\nwindow = [1, 2]\ntheme = 1.5\n"
              "gamepad_ports = [\"00ff\"]\nwhen = 1979-05-27T07:32:00Z\n"
              "[keymap]\nA = \"Q\"\n[hotkeys]\nfast_forward = \"Esc\"\n[hotkeys.keys]\n"
              "reset = \"F9\"\n[[shelf]]\nname = 'x'\n[gamepad]\nB = \"East\"\n",
              "x = { a = [1, { b = \"\"\"\nq\"\"\" }], 'c d' = -0.0 }\ny = [[1], [\"a\"]]\n",
              DEEP_HEADER, AT_THE_LIMIT, MARKED_DEEP_HEADER, MARKED_AT_THE_LIMIT});
}

TEST(FileChecks, IndexReaderSurvivesMutations) {
    run_loop(file_checks::index_case,
             {"[[entry]]\npath = \"/g/a.z64\"\nsize = 18446744073709551615\nmtime = -5\n"
              "title = \"A\"\nsubtitle = \"\"\ncode = \"NAAE\"\nversion = 255\nsave = \"none\"\n"
              "rom_len = 9223372036854775808\nunreadable = \"x\"\nplayed_secs = 1\n"
              "last_played = 2\n\n[[entry]]\npath = \"/g/b.z64\"\nsize = 1\nmtime = 2\n"
              "title = \"B\"\n",
              "entry = [[\"/a\", 1, 2, \"t\"], { path = \"/b\", size = 1, mtime = 2, title = "
              "\"u\" }]\n",
              DEEP_HEADER, MARKED_DEEP_HEADER, MARKED_AT_THE_LIMIT});
}

TEST(FileChecks, IndexDirectReaderAgreesWithTheTomlReader) {
    run_loop(file_checks::index_form_case,
             {"[[entry]]\npath = \"/g/it's \\\"a\\\"\\\\b\\u001F\\t\xC3\xA9.z64\"\nsize = "
              "18446744073709551615\nmtime = -9223372036854775808\ntitle = \"A\\n\"\n"
              "subtitle = \"\"\ncode = \"NAAE\"\nversion = 255\nsave = \"none\"\n"
              "rom_len = 9223372036854775808\nunreadable = \"x\"\nplayed_secs = 10\n"
              "last_played = 20\n\n[[entry]]\npath = \"/g/b.z64\"\nsize = 1\nmtime = 0\n"
              "title = \"B\\r\\f\\b\"\nsubtitle = \"(USA)\"\ncode = \"\"\nversion = 0\n"
              "save = \"eeprom4k\"\nrom_len = 0\nplayed_secs = 0\nlast_played = -1\n",
              "entry = []\n"});
}

TEST(FileChecks, SystemsReaderSurvivesMutations) {
    run_loop(file_checks::systems_case,
             {"[[rom]]\npath = \"/g/b.z64\"\nsystem = \"n64\"\n\n[[rom]]\npath = \"/g//b.z64\"\n"
              "[[rom]]\npath = \"/g/A.z64\"\nsystem = \"n64\"\n",
              "rom = [[\"/a\", \"n64\"], [\"./b\"], { path = \"c\\\\d\" }]\n", DEEP_HEADER,
              MARKED_DEEP_HEADER, MARKED_AT_THE_LIMIT});
}

TEST(FileChecks, SystemsDirectReaderAgreesWithTheTomlReader) {
    run_loop(file_checks::systems_form_case,
             {"[[rom]]\npath = \"/g/a\\\"b\\\\c\\u0001\xC3\xA9.z64\"\nsystem = \"n64\"\n\n"
              "[[rom]]\npath = \"/g//a.z64\"\nsystem = \"\"\n\n[[rom]]\npath = \"/g/b.z64\"\n"
              "system = \"n64\\t\"\n",
              "rom = []\n"});
}

} // namespace
} // namespace orv
