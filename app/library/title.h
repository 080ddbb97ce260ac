#pragma once
// Shelf titles from cartridge file names: the extension and bracketed tags come off, tags that
// only name languages, revisions or versions are dropped and the others go to the subtitle, a
// trailing article moves to the front, and " - " splits title from further parts.

#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct CleanTitle {
    std::string title; // never empty
    std::string subtitle;
    bool operator==(const CleanTitle&) const = default;
};

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// None when nothing of the name is left to show.
std::optional<CleanTitle> clean_title(std::string_view file_name);

// The parts of a collapsed title between " - " separators, each trimmed, with a trailing
// ", The" (or ", A", ", An") moved to the front; empty parts are skipped.
class TitleParts {
  public:
    explicit TitleParts(std::string_view text) : text_(text) {}
    std::optional<std::string> next();

  private:
    std::string_view text_;
    size_t pos_ = 0;
    bool done_ = false;
};

} // namespace orv
