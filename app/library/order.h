#pragma once
// The display order of the library: title, then subtitle, each lower-cased with the full
// Unicode mapping and compared by code point, then the path in path order.

#include "app/library/scan.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Full default lower-casing (root locale: no Turkish or Lithuanian rules, final sigma applied).
std::string fold_lower(std::string_view text);

struct EntrySortKey {
    std::string title;
    std::string subtitle;
    std::filesystem::path path;
};

EntrySortKey entry_sort_key(const LibraryEntry& e);
// True when a sorts strictly before b.
bool compare_entries(const LibraryEntry& a, const LibraryEntry& b);
// Stable sort by compare_entries.
void sort_entries(std::vector<LibraryEntry>& entries);

} // namespace orv
