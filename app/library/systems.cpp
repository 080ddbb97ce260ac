/*
 * Reads and writes the systems file, which maps a stored path text to a system name. parse_systems
 * first tries the exact layout that render_systems writes and falls back to a general TOML parse
 * with decode_row. read_systems warns on stderr when the file is unreadable or does not parse, and
 * returns an empty map in either case. write_systems creates the data folder and writes the
 * rendered text atomically.
 */
#include "app/library/systems.h"

#include "app/files.h"
#include "app/library/written_form.h"
#include "base/utf8.h"
#include "formats/toml.h"
#include "platform/files.h"

#include <cstdio>

namespace orv {
namespace {

// system stays empty when a row gives none.
struct Row {
    std::string path;
    std::string system;
};

Error invalid_type(const toml::Value& v, std::string_view expected) {
    return Error::format("invalid type: {}, expected {}", toml::describe(v), expected);
}

Result<std::string> row_text(const toml::Value& v, std::string_view field) {
    if (auto s = toml::get_string(v)) return *s;
    return invalid_type(v, "a string").context(fmt::format("field `{}`", field));
}

// Two row forms are accepted: a table with a required `path` and an optional `system`, or an array
// whose first element is the path and whose optional second element is the system. Elements past
// the second are ignored.
Result<Row> decode_row(const toml::Value& v) {
    Row row;
    if (auto t = v.get<toml::Table>()) {
        auto path = t->find("path");
        if (path == t->end()) return Error("missing field `path`");
        auto p = row_text(path->second, "path");
        if (!p) return std::move(p).error();
        row.path = std::move(*p);
        if (auto system = t->find("system"); system != t->end()) {
            auto s = row_text(system->second, "system");
            if (!s) return std::move(s).error();
            row.system = std::move(*s);
        }
        return row;
    }
    if (auto a = v.get<toml::Array>()) {
        if (a->empty()) return Error("invalid length 0, expected struct Row with 2 elements");
        auto p = row_text((*a)[0], "path");
        if (!p) return std::move(p).error();
        row.path = std::move(*p);
        if (a->size() > 1) {
            auto s = row_text((*a)[1], "system");
            if (!s) return std::move(s).error();
            row.system = std::move(*s);
        }
        return row;
    }
    return invalid_type(v, "struct Row");
}

} // namespace

std::optional<SystemsMap> parse_written_systems(std::string_view text) {
    SystemsMap out;
    // Exactly what render_systems writes for an empty map.
    if (text == "rom = []\n") return out;
    // Each record must be "[[rom]]", a path line and a system line, with records separated by one
    // blank line. Any other text gives nullopt, and parse_systems then falls back to the TOML
    // parser.
    WrittenForm in(text);
    Row row;
    bool first = true;
    do {
        if (!first && !in.literal("\n")) return std::nullopt;
        first = false;
        if (!in.literal("[[rom]]\n") || !in.string_line("path", row.path) ||
            !in.string_line("system", row.system)) {
            return std::nullopt;
        }
        // Erasing first lets a later row replace an earlier one; emplace on its own would keep the
        // first.
        out.erase(row.path);
        out.emplace(std::move(row.path), std::move(row.system));
    } while (!in.done());
    return out;
}

Result<SystemsMap> parse_systems(std::string_view text) {
    if (auto written = parse_written_systems(text)) return std::move(*written);
    return parse_systems_toml(text);
}

Result<SystemsMap> parse_systems_toml(std::string_view text) {
    auto doc = toml::parse(text);
    if (!doc) return std::move(doc).error();
    SystemsMap out;
    auto rom = doc->find("rom");
    if (rom == doc->end()) return out;
    auto rows = rom->second.get<toml::Array>();
    // A `rom` key that is not an array is an error, while a missing `rom` gives an empty map.
    if (!rows) return invalid_type(rom->second, "a sequence").context("key `rom`");
    for (const toml::Value& v : *rows) {
        auto row = decode_row(v);
        if (!row) return std::move(row).error().context("key `rom`");
        // The later row wins, path text included.
        out.erase(row->path);
        out.emplace(std::move(row->path), std::move(row->system));
    }
    return out;
}

std::string render_systems(const SystemsMap& systems) {
    if (systems.empty()) return "rom = []\n";
    std::string out;
    for (const auto& [path, system] : systems) {
        // The blank line between records is the separator parse_written_systems expects, so a
        // written file is read back by the exact-layout parser.
        if (!out.empty()) out += '\n';
        out += "[[rom]]\npath = ";
        out += toml::quote(stored_path_text(path));
        out += "\nsystem = ";
        // Paths go through stored_path_text before quoting, while system names are quoted lossily.
        out += toml::quote_lossy(system);
        out += '\n';
    }
    return out;
}

SystemsMap read_systems(const std::filesystem::path& data_folder) {
    std::filesystem::path file = data_folder / "systems.toml";
    FileRead read = read_file(file);
    // Only an unreadable file is reported here; when the file's status is not Ok, or its text is
    // not valid UTF-8, the result is an empty map without a warning.
    if (read.status == FileRead::Status::Unreadable)
        std::fprintf(stderr, "warning: ignoring %s: %s\n", file.c_str(), read.error.c_str());
    if (read.status != FileRead::Status::Ok || !valid_utf8(read.bytes)) return {};
    auto map = parse_systems(read.bytes);
    if (!map) {
        std::fprintf(stderr, "warning: ignoring %s: %s\n", file.c_str(),
                     map.error().to_string().c_str());
        return {};
    }
    return std::move(*map);
}

void write_systems(const std::optional<std::filesystem::path>& data_folder,
                   const SystemsMap& systems) {
    // Without a data folder nothing is written.
    if (!data_folder) return;
    Result<void> r = create_folders(*data_folder);
    if (r) {
        // Writing happens only when the folder exists or was created; a failure at either step
        // gives the same single warning.
        r = platform::write_atomic(*data_folder / "systems.toml", render_systems(systems),
                                   platform::AtLink::Follow);
    }
    if (!r) std::fprintf(stderr, "warning: library systems: %s\n", r.error().to_string().c_str());
}

} // namespace orv
