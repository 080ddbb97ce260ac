/*
 * Reads, writes and updates the records of index.toml. parse_index first tries
 * parse_written_index, a strict line-by-line reader of exactly the text render_index writes. On
 * any mismatch it falls back to the TOML parser, and IndexEntry::decode maps the parsed values
 * onto fields through the FIELDS table, by key for a table or by position for an array.
 * record_play and resolve_record_paths change records in memory, and play time saturates instead
 * of overflowing. read_index and write_index move the list to and from data_folder, and a damaged
 * file is set aside before it may be replaced.
 */
#include "app/library/index.h"

#include "app/files.h"
#include "app/library/paths.h"
#include "app/library/written_form.h"
#include "platform/files.h"
#include "platform/listing.h"

#include "app/library/title.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace orv {
namespace {

Error invalid_type(const toml::Value& v, std::string_view expected) {
    return Error::format("invalid type: {}, expected {}", toml::describe(v), expected);
}

Result<std::string> read_text(const toml::Value& v) {
    if (auto s = toml::get_string(v)) return *s;
    return invalid_type(v, "a string");
}

// A value that get_u64 refuses but that is still an int64, such as -1, is reported as a wrong
// value; any other kind, such as a string, as a wrong type.
Result<uint64_t> read_u64(const toml::Value& v) {
    if (auto u = toml::get_u64(v)) return *u;
    if (v.get<int64_t>())
        return Error::format("invalid value: {}, expected u64", toml::describe(v));
    return invalid_type(v, "u64");
}

// A BigUnsigned holds an integer too large for int64, so it is reported as a wrong value.
Result<int64_t> read_i64(const toml::Value& v) {
    if (auto i = v.get<int64_t>()) return *i;
    if (v.get<toml::BigUnsigned>()) {
        return Error::format("invalid value: {}, expected i64", toml::describe(v));
    }
    return invalid_type(v, "i64");
}

// Integers outside 0..255, such as 300 or -1, are reported as wrong values rather than wrong
// types.
Result<uint8_t> read_u8(const toml::Value& v) {
    if (auto i = toml::get_int(v, 0, 255)) return static_cast<uint8_t>(*i);
    if (v.get<int64_t>() || v.get<toml::BigUnsigned>()) {
        return Error::format("invalid value: {}, expected u8", toml::describe(v));
    }
    return invalid_type(v, "u8");
}

// The twelve fields in declared order: name, whether required, and how a value is stored.
using FieldReader = Result<void> (*)(IndexEntry&, const toml::Value&);

// Read parses the value, and only on success is the result moved into the member that Member
// points at; after a failed read that member keeps its value.
template <auto Member, auto Read> Result<void> store(IndexEntry& e, const toml::Value& v) {
    auto r = Read(v);
    if (!r) return std::move(r).error();
    e.*Member = std::move(*r);
    return {};
}

struct Field {
    std::string_view name;
    bool required;
    FieldReader read;
};

// This order is the positional order of the array form and the order in which fields are checked;
// only the first four are required.
const std::array<Field, 12> FIELDS = {{
    {"path", true, store<&IndexEntry::path, read_text>},
    {"size", true, store<&IndexEntry::size, read_u64>},
    {"mtime", true, store<&IndexEntry::mtime, read_i64>},
    {"title", true, store<&IndexEntry::title, read_text>},
    {"subtitle", false, store<&IndexEntry::subtitle, read_text>},
    {"code", false, store<&IndexEntry::code, read_text>},
    {"version", false, store<&IndexEntry::version, read_u8>},
    {"save", false, store<&IndexEntry::save, read_text>},
    {"rom_len", false, store<&IndexEntry::rom_len, read_u64>},
    {"unreadable", false, store<&IndexEntry::unreadable, read_text>},
    {"played_secs", false, store<&IndexEntry::played_secs, read_u64>},
    {"last_played", false, store<&IndexEntry::last_played, read_i64>},
}};

void line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
}

} // namespace

Result<IndexEntry> IndexEntry::decode(const toml::Value& element) {
    IndexEntry e;
    // In the table form, known keys are read in FIELDS order and unknown keys are ignored; a bad
    // value fails before any missing field is checked, so a table with a bad "size" and no "path"
    // reports the size.
    if (auto table = element.get<toml::Table>()) {
        std::array<bool, FIELDS.size()> seen{};
        for (size_t f = 0; f < FIELDS.size(); ++f) {
            auto it = table->find(FIELDS[f].name);
            if (it == table->end()) continue;
            seen[f] = true;
            auto r = FIELDS[f].read(e, it->second);
            if (!r) return std::move(r).error().context(fmt::format("field `{}`", FIELDS[f].name));
        }
        // Required fields are checked only now, and the first missing one in FIELDS order is
        // named.
        for (size_t f = 0; f < FIELDS.size(); ++f) {
            if (FIELDS[f].required && !seen[f]) {
                return Error::format("missing field `{}`", FIELDS[f].name);
            }
        }
        return e;
    }
    if (auto array = element.get<toml::Array>()) {
        // The array form needs at least the four required fields, so ["p", 1, 2] fails with
        // "invalid length 3". Elements past the twelfth are ignored, and absent optional ones keep
        // their defaults.
        if (array->size() < 4) {
            return Error::format("invalid length {}, expected struct IndexEntry with 12 elements",
                                 array->size());
        }
        for (size_t f = 0; f < FIELDS.size() && f < array->size(); ++f) {
            auto r = FIELDS[f].read(e, (*array)[f]);
            if (!r) return std::move(r).error().context(fmt::format("field `{}`", FIELDS[f].name));
        }
        return e;
    }
    // A date-time value is reported as lacking "path" rather than as a wrong type.
    if (element.get<toml::DateTime>()) return Error("missing field `path`");
    return invalid_type(element, "struct IndexEntry");
}

namespace {

// Play time adds up to the largest count and stays there.
void add_played(uint64_t& secs, uint64_t add) {
    // Compares against the room left so the sum cannot overflow: secs = UINT64_MAX - 5 plus 10
    // gives UINT64_MAX.
    secs = add > UINT64_MAX - secs ? UINT64_MAX : secs + add;
}

} // namespace

void record_play(std::vector<IndexEntry>& index, const std::filesystem::path& game, uint64_t fields,
                 double field_rate, int64_t now) {
    // Matching uses path_eq on path_text, so only the first equal record is updated.
    std::string path = path_text(game);
    auto it = std::find_if(index.begin(), index.end(),
                           [&](const IndexEntry& e) { return path_eq(e.path, path); });
    if (it == index.end()) {
        IndexEntry e;
        e.path = path;
        // A new record takes its title from clean_title of the file name, or the bare name when
        // that fails.
        std::string name = path_text(game.filename());
        auto clean = clean_title(name);
        e.title = clean ? clean->title : name;
        index.push_back(std::move(e));
        it = index.end() - 1;
    }
    // For example, 216000 fields at 60 fields a second rounds to 3600 seconds.
    double secs = std::round(static_cast<double>(fields) / field_rate);
    // The literal rounds to 2^64, the first double beyond uint64_t. Anything at or above it,
    // infinity included, saturates instead of being converted.
    uint64_t add = secs >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(secs);
    add_played(it->played_secs, add);
    // Times before 1970 are stored as 0.
    it->last_played = std::max<int64_t>(now, 0);
}

void resolve_record_paths(std::vector<IndexEntry>& index,
                          const std::filesystem::path& working_folder) {
    // First pass: records that are already absolute and free of "." and ".." are registered by
    // path_key. The rest wait in `old`, in list order.
    std::unordered_map<std::string, size_t> at; // path_key -> record
    std::vector<size_t> old;
    for (size_t i = 0; i < index.size(); i++) {
        const std::filesystem::path p = text_path(index[i].path);
        const bool dotted = std::any_of(p.begin(), p.end(), [](const std::filesystem::path& c) {
            return c == "." || c == "..";
        });
        if (p.is_absolute() && !dotted) {
            at.emplace(path_key(index[i].path), i);
        } else {
            old.push_back(i);
        }
    }
    std::vector<bool> gone(index.size(), false);
    for (size_t i : old) {
        IndexEntry& record = index[i];
        const std::filesystem::path p = text_path(record.path);
        // A relative path with no working folder to resolve it from is left unchanged.
        if (!p.is_absolute() && working_folder.empty()) continue;
        const std::filesystem::path resolved = absolute_normal_path(p, working_folder);
        // Absolute paths with dotted parts are normalised without a check. Relative ones must
        // still find a regular file with the same size and mtime.
        if (!p.is_absolute()) {
            // Written from some working folder, maybe another one: only the same file will do.
            const std::optional<platform::FileStat> now = platform::regular_file_stat(resolved);
            if (!now || now->size != record.size || now->mtime != record.mtime) continue;
        }
        std::string text = path_text(resolved);
        // The first record to claim a key keeps it, whether it was clean from the start or
        // resolved earlier in this loop. For example, "/g/./a.z64" that follows "/g/a.z64" merges
        // into it.
        const auto [there, added] = at.emplace(path_key(text), i);
        if (added) {
            record.path = std::move(text);
            continue;
        }
        IndexEntry& kept = index[there->second];
        // When merging, play times add with saturation and the later last_played wins; the kept
        // record's other fields stay as they are.
        add_played(kept.played_secs, record.played_secs);
        kept.last_played = std::max(kept.last_played, record.last_played);
        gone[i] = true;
    }
    // Compacts the list in place, keeping the remaining records in their order.
    size_t out = 0;
    for (size_t i = 0; i < index.size(); i++) {
        if (gone[i]) continue;
        if (out != i) index[out] = std::move(index[i]);
        out++;
    }
    index.resize(out);
}

Result<std::vector<IndexEntry>> decode_index(const toml::Table& document) {
    std::vector<IndexEntry> out;
    auto it = document.find("entry");
    // A document with no "entry" key is an empty index, not an error.
    if (it == document.end()) return out;
    auto array = it->second.get<toml::Array>();
    if (!array) return invalid_type(it->second, "a sequence").context("key `entry`");
    out.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        auto e = IndexEntry::decode((*array)[i]);
        // Entries are counted from 1 in errors, around the field context from decode.
        if (!e) return std::move(e).error().context(fmt::format("entry {}", i + 1));
        out.push_back(std::move(*e));
    }
    return out;
}

namespace {

// The lines must come in exactly the order render_index writes them. A version above 255 rejects
// the whole text, and only the "unreadable" line may be absent.
bool written_entry(WrittenForm& in, IndexEntry& e) {
    uint64_t version = 0;
    if (!in.literal("[[entry]]\n") || !in.string_line("path", e.path) ||
        !in.u64_line("size", e.size) || !in.i64_line("mtime", e.mtime) ||
        !in.string_line("title", e.title) || !in.string_line("subtitle", e.subtitle) ||
        !in.string_line("code", e.code) || !in.u64_line("version", version) || version > 255 ||
        !in.string_line("save", e.save) || !in.u64_line("rom_len", e.rom_len)) {
        return false;
    }
    e.version = static_cast<uint8_t>(version);
    std::string unreadable;
    if (in.string_line("unreadable", unreadable)) e.unreadable = std::move(unreadable);
    return in.u64_line("played_secs", e.played_secs) && in.i64_line("last_played", e.last_played);
}

} // namespace

std::optional<std::vector<IndexEntry>> parse_written_index(std::string_view text) {
    std::vector<IndexEntry> out;
    // The empty index is written as this single line, which the loop below would not accept.
    if (text == "entry = []\n") return out;
    WrittenForm in(text);
    // About 250 bytes a record.
    out.reserve(text.size() / 200 + 1);
    do {
        // Every record after the first must be preceded by the blank line that render_index puts
        // between records.
        if (!out.empty() && !in.literal("\n")) return std::nullopt;
        // The record is filled in place. Any failure discards the whole list, and the caller then
        // tries the TOML reader.
        if (!written_entry(in, out.emplace_back())) return std::nullopt;
    } while (!in.done());
    return out;
}

Result<std::vector<IndexEntry>> parse_index_toml(std::string_view text) {
    // big_unsigned is set so that unsigned fields written above 2^63 - 1 parse.
    auto doc = toml::parse(text, {.big_unsigned = true});
    if (!doc) return std::move(doc).error();
    return decode_index(*doc);
}

Result<std::vector<IndexEntry>> parse_index(std::string_view text) {
    // Any text the strict reader refuses, such as a hand-edited file, goes through the TOML
    // reader.
    if (auto written = parse_written_index(text)) return std::move(*written);
    return parse_index_toml(text);
}

std::string render_index(const std::vector<IndexEntry>& index) {
    if (index.empty()) return "entry = []\n";
    std::string out;
    for (const IndexEntry& e : index) {
        // Puts a blank line between records, as parse_written_index expects.
        if (!out.empty()) out += '\n';
        out += "[[entry]]\n";
        line(out, "path", toml::quote(stored_path_text(e.path)));
        line(out, "size", std::to_string(e.size));
        line(out, "mtime", std::to_string(e.mtime));
        line(out, "title", toml::quote_lossy(e.title));
        line(out, "subtitle", toml::quote_lossy(e.subtitle));
        line(out, "code", toml::quote_lossy(e.code));
        line(out, "version", std::to_string(e.version));
        line(out, "save", toml::quote_lossy(e.save));
        line(out, "rom_len", std::to_string(e.rom_len));
        // The "unreadable" line is written only when set; it is the one line written_entry treats
        // as optional.
        if (e.unreadable) line(out, "unreadable", toml::quote_lossy(*e.unreadable));
        line(out, "played_secs", std::to_string(e.played_secs));
        line(out, "last_played", std::to_string(e.last_played));
    }
    return out;
}

IndexFile read_index(const std::filesystem::path& data_folder) {
    std::filesystem::path file = data_folder / "index.toml";
    FileRead read = read_file(file);
    // A missing file gives an empty index that may be written.
    if (read.status == FileRead::Status::Missing) return {};
    if (read.status == FileRead::Status::Unreadable) {
        std::fprintf(stderr, "warning: ignoring %s: %s\n", file.c_str(), read.error.c_str());
        // A file that cannot be read must not be replaced, so may_write is false and the reason is
        // carried in left_as_it_is.
        return {{}, false, std::nullopt, {read.error, false}};
    }
    auto index = parse_index(read.bytes);
    if (!index) {
        std::fprintf(stderr, "warning: ignoring %s: %s\n", file.c_str(),
                     index.error().to_string().c_str());
        // The next write replaces the file; the play history stays in the copy. Without the copy
        // the file is left as it is.
        Result<std::filesystem::path> kept = keep_bad_copy(file, read.bytes);
        if (!kept) {
            LeftAsItIs left{kept.error().root(), true};
            std::fprintf(stderr, "warning: %s; it is left as it is\n",
                         left.text(file.string()).c_str());
            return {{}, false, std::nullopt, std::move(left)};
        }
        // Once the copy is made, the empty index may replace the file, and kept_as tells where the
        // old text went.
        return {{}, true, std::move(*kept), {}};
    }
    return {std::move(*index), true, std::nullopt, {}};
}

Result<void> write_index(const std::vector<IndexEntry>& index,
                         const std::filesystem::path& data_folder) {
    // Creates the data folder before writing; an error from that step is returned as it is.
    if (auto r = create_folders(data_folder); !r) return r;
    return platform::write_atomic(data_folder / "index.toml", render_index(index),
                                  platform::AtLink::Follow);
}

} // namespace orv
