/*
 * Builds the list of games in the library folders. ScanDir walks one folder listing and keeps
 * regular files with a game extension. On the way it removes stale save-state temporaries.
 * scan_library gathers each folder's files sorted by name bytes. It sends files whose index record
 * still matches in size and time and that have a systems row, taken straight from the index. It
 * then identifies the remaining files one by one and ends with a Done message. A failed send, or a
 * stop request between identifications, ends the scan before Done is sent.
 */
#include "app/library/scan.h"

#include "app/files.h"
#include "app/library/title.h"
#include "base/utf8.h"
#include "platform/files.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace orv {
namespace {

// Only 'A' to 'Z' are folded; bytes above 0x7F pass through unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Title preference: the title cleaned from the file name, then the trimmed header title, then the
// raw file name. `system` is set to empty text when identification found a problem, and to
// info.system otherwise.
LibraryEntry identified_entry(const ScannedFile& file, const RomInfo& info,
                              std::optional<std::string>& system) {
    LibraryEntry e;
    e.path = file.path;
    e.size = file.size;
    e.mtime = file.mtime;
    e.rom_len = info.rom_len;
    // File names need not be UTF-8, so the name is converted lossily before it can serve as a
    // title.
    const std::string name = utf8_lossy(file.path.filename().native());
    // With a problem, code, save and version are not copied, so save keeps its default "none".
    if (info.problem) {
        e.title = name;
        e.problem = info.problem;
        system = std::string();
        return e;
    }
    if (auto clean = clean_title(name)) {
        e.title = std::move(clean->title);
        e.subtitle = std::move(clean->subtitle);
    } else {
        e.title = std::string(trim_white_space(info.title));
        // A header title of only white space also falls back to the file name.
        if (e.title.empty()) e.title = name;
    }
    e.code = info.code;
    e.save = info.save;
    e.version = info.version;
    system = info.system;
    return e;
}

// Any exception from identify becomes an entry with the UNDECODABLE problem; the other fields keep
// their defaults, so rom_len is 0.
RomInfo guarded_identify(const LibrarySystem& system, const std::filesystem::path& path) {
    try {
        return system.identify(path);
    } catch (...) {
        RomInfo info;
        info.problem = UNDECODABLE;
        return info;
    }
}

} // namespace

LibraryEntry LibraryEntry::from_index(const IndexEntry& e) {
    LibraryEntry out;
    // The index stores paths as text, and text_path turns that text back into the native bytes.
    out.path = text_path(e.path);
    out.title = e.title;
    out.subtitle = e.subtitle;
    out.code = e.code;
    out.save = e.save;
    out.problem = e.unreadable;
    out.size = e.size;
    out.mtime = e.mtime;
    out.rom_len = e.rom_len;
    out.version = e.version;
    return out;
}

bool LibraryEntry::same_as(const LibraryEntry& o) const {
    // Paths are compared with path_eq, so "/r//a.z64" and "/r/a.z64" count as the same.
    return path_eq(path.native(), o.path.native()) && title == o.title && subtitle == o.subtitle &&
           code == o.code && save == o.save && problem == o.problem && size == o.size &&
           mtime == o.mtime && rom_len == o.rom_len && version == o.version;
}

bool has_game_extension(std::string_view name, const std::vector<std::string>& extensions) {
    size_t dot = name.rfind('.');
    // The extension is the text after the last dot. A name whose only dot comes first, such as
    // ".z64", is rejected, and so is "game.", which has an empty extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    // Examples: "a.b.v64" gives "v64" and is kept, "game.z64.bak" gives "bak", and "game.z64 "
    // gives "z64 " with its space, so both are rejected.
    if (ext.empty() || !valid_utf8(ext)) return false;
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const std::string& e) { return ascii_iequal(ext, e); });
}

std::optional<ScannedFile> ScanDir::next() {
    while (auto name = listing_.next_name()) {
        // The name test comes first: it needs no access to the file.
        if (!has_game_extension(*name, extensions_)) {
            // A save state's temporary that a killed run left beside its cartridge.
            if (name->ends_with(".tmp")) {
                // Only names ending in ".tmp" are offered to the remover, which decides by
                // is_state_file_name.
                platform::remove_if_stale_temporary(folder_, *name, is_state_file_name);
            }
            continue;
        }
        auto stat = listing_.regular_file(*name);
        // Entries that regular_file gives nothing for are skipped; the tests expect a folder named
        // "roms.zip" and a symbolic link to be among them.
        if (!stat) continue;
        return ScannedFile{folder_ / *name, stat->size, stat->mtime};
    }
    return std::nullopt;
}

void scan_library(ScanJob job, std::stop_token stop) {
    // ScanDir keeps only a reference to the extension list, so this local copy must outlive every
    // ScanDir built below.
    const std::vector<std::string> extensions = job.system->extensions();

    std::vector<ScannedFile> files;
    ScanMessage::Done done;
    for (const std::filesystem::path& folder : job.folders) {
        auto listing = platform::FolderListing::open(folder);
        if (!listing) {
            done.unlisted.push_back(folder);
            continue;
        }
        ScanDir dir(std::move(*listing), folder, extensions);
        // One folder's files share its part, so path order is the byte order of their names.
        std::vector<std::pair<std::string, ScannedFile>> found;
        while (auto f = dir.next()) found.emplace_back(f->path.filename().native(), std::move(*f));
        // A listing that broke off still contributes the files it gave, but its folder is also
        // reported in unlisted.
        if (dir.failed()) done.unlisted.push_back(folder);
        // Names sort by byte, so "(Beta)" comes before "B", then "a", then "a0". A folder listed
        // twice is scanned twice, and its files appear twice.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& f : found) files.push_back(std::move(f.second));
    }

    // Of records with equal paths the later one is found.
    std::unordered_map<std::string, const IndexEntry*> known;
    // Keys from path_key let an index record written "r//a.z64" match the scanned "r/a.z64".
    for (const IndexEntry& e : job.index)
        known.insert_or_assign(path_key(text_path(e.path).native()), &e);
    std::unordered_set<std::string> systems;
    for (const std::string& p : job.systems) systems.insert(path_key(p));

    done.paths.reserve(files.size());
    // Done.paths holds every kept file, including those whose entry is never sent because the scan
    // stopped early.
    for (const ScannedFile& f : files) done.paths.push_back(f.path);

    std::vector<const ScannedFile*> changed;
    for (const ScannedFile& f : files) {
        const std::string key = path_key(f.path.native());
        auto it = known.find(key);
        // Index data is reused only when size, time and a systems row all match; anything else is
        // identified again.
        if (it != known.end() && it->second->size == f.size && it->second->mtime == f.mtime &&
            systems.count(key)) {
            ScanMessage m{ScanMessage::Entry{LibraryEntry::from_index(*it->second), std::nullopt}};
            // A failed send means the receiver is gone; the scan returns without sending Done.
            if (!job.sender.send(std::move(m))) return;
        } else {
            changed.push_back(&f);
        }
    }

    // Identification happens only after every index entry has been sent, so index entries always
    // arrive first.
    for (const ScannedFile* f : changed) {
        // Stop requests are checked only here, once before each identification.
        if (stop.stop_requested()) return;
        RomInfo info = guarded_identify(*job.system, f->path);
        ScanMessage::Entry m;
        m.entry = identified_entry(*f, info, m.system);
        if (!job.sender.send(ScanMessage{std::move(m)})) return;
    }
    // Done is sent only when every entry before it was delivered; the result of this last send is
    // not used.
    job.sender.send(ScanMessage{std::move(done)});
}

} // namespace orv
