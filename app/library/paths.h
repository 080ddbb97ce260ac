#pragma once
// Paths as the library and the settings compare them: component by component on the native byte
// string, never through the file system. "/" is the only separator, "\" an ordinary byte; runs of
// "/" and "." components collapse, ".." stays a name. Case matters.
//
// Files and settings store paths as UTF-8 text. A Linux file name may hold any bytes, so the text
// form is reversible: each byte that is not part of valid UTF-8 becomes the private-use character
// U+10FD00 + byte, and a genuine character of that range is written byte by byte the same way.
// Valid UTF-8 names outside that range are stored unchanged; a rescan finds the same text again.

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

bool path_eq(std::string_view a, std::string_view b);
std::strong_ordering path_cmp(std::string_view a, std::string_view b);

// A text that is equal for two paths exactly when they are equal paths (the root and the
// components joined by "/"), for hashed lookups.
std::string path_key(std::string_view path);

// Orders maps and sets by path order; equal keys are equal paths.
struct PathLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return path_cmp(a, b) < 0; }
};

// The path without its last component (trailing separators and dropped "." components do not
// count); none when it has no component ("" or "/").
std::optional<std::string_view> path_folder_part(std::string_view path);

// The text form of a native path (always valid UTF-8) and back.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path text_path(std::string_view text);
// A stored path text as it goes to a file: unchanged when it is UTF-8, else (raw bytes that
// slipped in) its reversible text form.
std::string stored_path_text(std::string_view text);
// A path for people to read: the text form with escaped bytes shown as U+FFFD.
std::string path_display(std::string_view text);

} // namespace orv
