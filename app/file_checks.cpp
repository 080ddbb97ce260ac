#include "app/file_checks.h"

#include "app/library/index.h"
#include "app/library/systems.h"
#include "app/settings/settings.h"
#include "formats/toml.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace orv::file_checks {

namespace {

// How many values deep a document is (its top-level values are 1 deep), without recursing.
size_t depth(const toml::Table& table) {
    size_t deepest = 0;
    std::vector<std::pair<const toml::Value*, size_t>> todo;
    for (const auto& [key, value] : table) todo.emplace_back(&value, 1);
    while (!todo.empty()) {
        const auto [value, level] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, level);
        if (const auto* t = value->get<toml::Table>()) {
            for (const auto& [key, v] : *t) todo.emplace_back(&v, level + 1);
        } else if (const auto* a = value->get<toml::Array>()) {
            for (const toml::Value& v : *a) todo.emplace_back(&v, level + 1);
        }
    }
    return deepest;
}

} // namespace

std::string settings_case(std::string_view bytes) {
    auto read = Settings::from_text(bytes);
    if (!read) return {};
    // The settings keep the whole document: none may be deeper than the reader allows.
    if (depth(read->extra) > 2 * TOML_MAX_NESTING) return "a document nested too deep was read";
    auto text = encode_settings(*read);
    if (!text) return "encoding failed: " + text.error().to_string();
    auto again = Settings::from_text(*text);
    if (!again) return "the written file does not read back";
    auto text2 = encode_settings(*again);
    if (!text2 || *text2 != *text) return "a second save differs from the first";
    Settings a = *read, b = *again;
    a.extra.clear();
    b.extra.clear();
    if (!(a == b)) return "the record changed through a save";
    return {};
}

namespace {

// Parse, render, parse again: the second reading must equal the first.
template <typename Parse, typename Render>
std::string round_trip(std::string_view bytes, Parse parse, Render render, std::string_view what) {
    auto first = parse(bytes);
    if (!first) return {};
    auto again = parse(render(*first));
    if (!again) {
        return fmt::format("the written {} does not read back: {}", what,
                           again.error().to_string());
    }
    if (!(*again == *first)) return fmt::format("the {} changed through a write", what);
    return {};
}

} // namespace

std::string index_case(std::string_view bytes) {
    return round_trip(bytes, parse_index, render_index, "index");
}

namespace {

// Whatever the direct reader accepts, the TOML reader reads as the same value.
template <typename Direct, typename General>
std::string same_reading(std::string_view bytes, Direct direct_reader, General general_reader) {
    auto direct = direct_reader(bytes);
    if (!direct) return {};
    auto general = general_reader(bytes);
    if (!general) {
        return fmt::format("read directly, refused by the TOML reader: {}",
                           general.error().to_string());
    }
    if (!(*general == *direct)) return "the two readers give different values";
    return {};
}

} // namespace

std::string index_form_case(std::string_view bytes) {
    return same_reading(bytes, parse_written_index, parse_index_toml);
}

std::string systems_form_case(std::string_view bytes) {
    return same_reading(bytes, parse_written_systems, parse_systems_toml);
}

std::string systems_case(std::string_view bytes) {
    return round_trip(bytes, parse_systems, render_systems, "systems file");
}

namespace {

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Documents nested far too deep, and just at the limit, which mutations push past it. The deep
// ones stay under the fuzz targets' 64 KB inputs.
std::vector<std::string> deep_seeds() {
    const std::string bom = "\xEF\xBB\xBF";
    // A header 5,000 deep: the reader used to recurse once per level and overflow the stack.
    const std::string deep_header = fmt::format("[{}a]\nk = 1\n", repeat("a.", 4999));
    const std::string at_the_limit = fmt::format("[{}a]\nk = [1]\nt = {{}}\n", repeat("a.", 97));
    return {
        deep_header,
        at_the_limit,
        // The parser skips a leading byte-order mark, which the depth scan used to read as a key.
        fmt::format("{}[{}a]\nk = 1\n", bom, repeat("a.", 29999)),
        bom + at_the_limit,
        // Keys with '+' the depth scan used to end at the '+', missing the segments after it.
        fmt::format("[a+{}]\nk = 1\n", repeat(".a", 29999)),
        fmt::format("volume = 3\n{}+ = 1\n", repeat("+.", 29999)),
        fmt::format("volume = 3\n[notes.c+{}]\nk = [1]\nt = {{}}\n", repeat(".a", 96)),
        fmt::format("[{}c+]\nk = [1]\n", repeat("c+.", 97)),
    };
}

std::vector<std::string> with_deep(std::vector<std::string> seeds) {
    for (std::string& s : deep_seeds()) seeds.push_back(std::move(s));
    return seeds;
}

} // namespace

std::vector<std::string> settings_seeds() {
    std::vector<std::string> seeds =
        with_deep({"picture = 3\nscreen = \"fill\"\nvolume = 7\nlibrary_folders = [\"/a\", \"b\"]\n"
                   "audio_device = \"x\"\nautosave_frames = 0\nwindow = [1, 2]\ntheme = 1.5\n"
                   "gamepad_ports = [\"00ff\"]\nwhen = 1979-05-27T07:32:00Z\n"
                   "[keymap]\nA = \"Q\"\n[hotkeys]\nfast_forward = \"Esc\"\n[hotkeys.keys]\n"
                   "reset = \"F9\"\n[[shelf]]\nname = 'x'\n[gamepad]\nB = \"East\"\n",
                   "x = { a = [1, { b = \"\"\"\nq\"\"\" }], 'c d' = -0.0 }\ny = [[1], [\"a\"]]\n"});
    // Dotted keys of 49 segments in tables inside arrays: the writer spells those tables in
    // braces, which used to count a level each beside their keys, so its file was refused.
    seeds.push_back(fmt::format("x={{a=[1,{{b{}=\"\"}}]}}\n", repeat(".a", 48)));
    seeds.push_back(fmt::format("x=[[{{a{}=1}}]]\n", repeat(".a", 48)));
    return seeds;
}

std::vector<std::string> index_seeds() {
    return with_deep(
        {"[[entry]]\npath = \"/g/a.z64\"\nsize = 18446744073709551615\nmtime = -5\n"
         "title = \"A\"\nsubtitle = \"\"\ncode = \"NAAE\"\nversion = 255\nsave = \"none\"\n"
         "rom_len = 9223372036854775808\nunreadable = \"x\"\nplayed_secs = 1\n"
         "last_played = 2\n\n[[entry]]\npath = \"/g/b.z64\"\nsize = 1\nmtime = 2\n"
         "title = \"B\"\n",
         "entry = [[\"/a\", 1, 2, \"t\"], { path = \"/b\", size = 1, mtime = 2, title = "
         "\"u\" }]\n"});
}

std::vector<std::string> index_form_seeds() {
    // An entry's lines before its optional unreadable one, each with its least value.
    const std::string least_entry = "[[entry]]\npath = \"\"\nsize = 0\nmtime = 0\ntitle = \"\"\n"
                                    "subtitle = \"\"\ncode = \"\"\nversion = 0\nsave = \"\"\n"
                                    "rom_len = 0\n";
    return {"[[entry]]\npath = \"/g/it's \\\"a\\\"\\\\b\\u001F\\t\xC3\xA9.z64\"\nsize = "
            "18446744073709551615\nmtime = -9223372036854775808\ntitle = \"A\\n\"\n"
            "subtitle = \"\"\ncode = \"NAAE\"\nversion = 255\nsave = \"none\"\n"
            "rom_len = 9223372036854775808\nunreadable = \"x\"\nplayed_secs = 10\n"
            "last_played = 20\n\n[[entry]]\npath = \"/g/b.z64\"\nsize = 1\nmtime = 0\n"
            "title = \"B\\r\\f\\b\"\nsubtitle = \"(USA)\"\ncode = \"\"\nversion = 0\n"
            "save = \"eeprom4k\"\nrom_len = 0\nplayed_secs = 0\nlast_played = -1\n",
            "entry = []\n",
            // An optional line that fails part way: the direct reader used to go on from where it
            // failed, past an unterminated string's newline or into the next line's key.
            least_entry + "unreadable = \"\nplayed_secs = 0\nlast_played = 0\n",
            least_entry + "unreadableplayed_secs = 1\nlast_played = 0\n"};
}

std::vector<std::string> systems_seeds() {
    return with_deep(
        {"[[rom]]\npath = \"/g/b.z64\"\nsystem = \"n64\"\n\n[[rom]]\npath = \"/g//b.z64\"\n"
         "[[rom]]\npath = \"/g/A.z64\"\nsystem = \"n64\"\n",
         "rom = [[\"/a\", \"n64\"], [\"./b\"], { path = \"c\\\\d\" }]\n"});
}

std::vector<std::string> systems_form_seeds() {
    return {"[[rom]]\npath = \"/g/a\\\"b\\\\c\\u0001\xC3\xA9.z64\"\nsystem = \"n64\"\n\n"
            "[[rom]]\npath = \"/g//a.z64\"\nsystem = \"\"\n\n[[rom]]\npath = \"/g/b.z64\"\n"
            "system = \"n64\\t\"\n",
            "rom = []\n"};
}

} // namespace orv::file_checks
