#pragma once
// How deep a TOML document may nest, checked before it is parsed: toml++ builds one table per
// key segment and frees them recursively, and our value tree is read, written, compared and freed
// recursively too, so a document nested a few thousand levels deep would end the program on its
// stack. Kept apart from formats/toml.h for the file that talks to toml++ directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orv {

// The depth counts each key segment (of a table header, of a dotted key, and of a key inside an
// inline table) and each inline array a value opens: far beyond what the program's files need.
// A table counts once however it is spelled; braces add nothing, since each one follows a key or
// an array's bracket that counted. A value tree of such a document is at most twice as deep (an
// array of tables adds a level), and toml++ nests at most 101 inline arrays and tables (its own
// limit is 256).
inline constexpr size_t TOML_MAX_NESTING = 100;

// The error text for a document nested deeper, after its place.
inline constexpr std::string_view TOML_TOO_DEEP = "nested deeper than 100 levels";

// A UTF-8 byte-order mark. toml++ skips one at the start of a document, and the places in its
// errors (and in ours) start after it.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// The text as the parser reads it: after one leading UTF8_BOM.
inline std::string_view without_bom(std::string_view text) {
    if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
    return text;
}

// A place in a text: line and column (in characters), both from 1.
struct TextPlace {
    uint32_t line = 0;
    uint32_t column = 0;
    bool operator==(const TextPlace&) const = default;
};

// The place of byte `offset` of `text` (at most its length); columns count characters, so
// UTF-8 continuation bytes do not start one.
TextPlace place_of(std::string_view text, size_t offset);

// The start of the first key segment or bracket that nests deeper than TOML_MAX_NESTING, or
// nothing. A scan of the text's structure, without parsing it; where the text is not TOML the
// scan goes on as best it can (the parser stops there), so it never tells less than the depth
// of what the parser would build. A leading UTF8_BOM is skipped as the parser skips it.
std::optional<TextPlace> toml_too_deep(std::string_view text);

} // namespace orv
