/*
 * Builds the display order of library entries. fold_lower lower-cases text with a plain ASCII
 * mapping when every byte is ASCII, and with ICU's root case map otherwise. compare_entries
 * compares the folded title, then the folded subtitle, then the path by path_cmp. sort_entries
 * keeps the incoming order of entries whose keys are equal.
 */
#include "app/library/order.h"

#include "app/library/paths.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

namespace orv {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Read-only once built, so all threads may share it.
const UCaseMap* root_case_map() {
    // The map is built once, on first use; if ICU fails to open it, the pointer is null and
    // fold_lower falls back to ASCII.
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &err));
        if (U_FAILURE(err)) m.reset();
        return m;
    }();
    return map.get();
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

} // namespace

std::string fold_lower(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        return ascii_lower(text);
    const UCaseMap* map = root_case_map();
    // The size limit keeps size * 3 + 4 within int32_t, the length type ICU takes.
    if (!map || text.size() > INT32_MAX / 4) return ascii_lower(text);
    // Lower-casing grows a UTF-8 text by at most a factor of three; ask again if ICU says more.
    std::string out(text.size() * 3 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map, out.data(), int32_t(out.size()), text.data(),
                                         int32_t(text.size()), &err);
        // On overflow, n is the length ICU needs, so the second try is sized exactly. A second
        // failure falls through to the ASCII mapping.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(size_t(n), '\0');
            continue;
        }
        if (U_FAILURE(err)) break;
        out.resize(size_t(n));
        return out;
    }
    return ascii_lower(text);
}

EntrySortKey entry_sort_key(const LibraryEntry& e) {
    return {fold_lower(e.title), fold_lower(e.subtitle), e.path};
}

bool compare_entries(const LibraryEntry& a, const LibraryEntry& b) {
    const EntrySortKey ka = entry_sort_key(a);
    const EntrySortKey kb = entry_sort_key(b);
    // Comparing bytes of UTF-8 gives code point order.
    if (auto c = ka.title.compare(kb.title); c != 0) return c < 0;
    if (auto c = ka.subtitle.compare(kb.subtitle); c != 0) return c < 0;
    return path_cmp(ka.path.native(), kb.path.native()) < 0;
}

void sort_entries(std::vector<LibraryEntry>& entries) {
    if (entries.size() < 2) return;
    std::stable_sort(entries.begin(), entries.end(), compare_entries);
}

} // namespace orv
