#pragma once
// index.toml: one record per identified cartridge file, with its identity, what identification
// found and its play record. The file is written in one fixed form by our own writer (unsigned
// fields above 2^63 - 1 included); reading accepts any TOML that holds the same values.

#include "app/files.h"
#include "base/error.h"
#include "formats/toml.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct LibraryEntry;

struct IndexEntry {
    std::string path;
    uint64_t size = 0;
    int64_t mtime = 0;
    std::string title;
    std::string subtitle;
    std::string code;
    uint8_t version = 0;
    std::string save = "none";
    uint64_t rom_len = 0;
    std::optional<std::string> unreadable;
    uint64_t played_secs = 0;
    int64_t last_played = 0;

    // One element of the document's "entry" array: a table by key, or an array by position.
    static Result<IndexEntry> decode(const toml::Value& element);

    // Takes the identification fields of a scanned entry; the play record stays as it is.
    void update_from(const LibraryEntry& scanned);

    bool operator==(const IndexEntry&) const = default;
};

// When a game closes: adds its running time (fields / field_rate, rounded, saturating) to the
// first record with its path, appending a record first when there is none, and stamps it with
// `now` (seconds since 1970, 0 when earlier).
void record_play(std::vector<IndexEntry>& index, const std::filesystem::path& game, uint64_t fields,
                 double field_rate, int64_t now);

// Records written before every path was recorded absolute and without "." or "..": one with
// such parts takes the path absolute_normal_path gives it; a relative one takes the path it has
// from `working_folder` only while the file there still has the record's size and time. When a
// record already has that path, the old record's play time joins it and the old record goes.
// Records that cannot be resolved stay as they are.
void resolve_record_paths(std::vector<IndexEntry>& index,
                          const std::filesystem::path& working_folder);

// The records of a parsed document; one bad record fails the whole document.
Result<std::vector<IndexEntry>> decode_index(const toml::Table& document);
// Parses and decodes the text of index.toml: the writer's own form directly, anything else
// through the TOML reader.
Result<std::vector<IndexEntry>> parse_index(std::string_view text);
// The records of a text exactly in the form render_index writes, read without the TOML layer;
// none for any other text (it may still be a valid index, which only the TOML reader decides).
std::optional<std::vector<IndexEntry>> parse_written_index(std::string_view text);
// Parses and decodes any TOML text.
Result<std::vector<IndexEntry>> parse_index_toml(std::string_view text);
// The text of index.toml for the records, in list order.
std::string render_index(const std::vector<IndexEntry>& index);

struct IndexFile {
    std::vector<IndexEntry> index;
    // False when the file exists but could not be read, or is damaged and could not be kept
    // aside: it must not be replaced.
    bool may_write = true;
    // Where a damaged file was kept aside (keep_bad_copy); the index is then empty.
    std::optional<std::filesystem::path> kept_as;
    // When `may_write` is false, why: the file could not be read, or is damaged and could not be
    // kept aside.
    LeftAsItIs left_as_it_is;
};

// Reads data_folder/index.toml. A file that cannot be parsed or decoded (or is not UTF-8) is
// kept aside by keep_bad_copy ("index.toml.bad") and a warning goes to standard error; the index
// is then empty. When the copy cannot be made the file is not to be written either (`may_write`
// false).
IndexFile read_index(const std::filesystem::path& data_folder);

// Writes the whole index to data_folder/index.toml, creating the folder first.
Result<void> write_index(const std::vector<IndexEntry>& index,
                         const std::filesystem::path& data_folder);

} // namespace orv
