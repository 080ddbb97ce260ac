/*
 * Keeps the game library: persistent index records with play times, the entries shown for the
 * configured folders, a map of per-game systems, and label art. `Library::open` reads the index
 * and the systems from the data folder, builds entries from records in the folders, then starts an
 * art-capture thread and a scan thread, each connected by channels. `update` is polled: it merges
 * scan messages into `index` and `entries`, and on the scan's final message it drops games that
 * are gone and writes the index and systems files when they differ on disk. It then stores
 * finished art in `pictures` and bumps `revision`. `close` drops the channels and stops and joins
 * both threads.
 */
#include "app/library/library.h"

#include "app/files.h"
#include "app/library/order.h"
#include "app/library/paths.h"
#include "platform/threads.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace orv {
namespace {

// Compares with `path_eq`, not string equality, so two spellings that `path_eq` treats as equal
// match.
bool is_one_of(std::string_view path, const std::vector<std::filesystem::path>& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::filesystem::path& f) { return path_eq(path, f.native()); });
}

// Whether the path's folder part is one of the folders.
bool in_folders(std::string_view path, const std::vector<std::filesystem::path>& folders) {
    // A path with no folder part is in no folder.
    auto folder = path_folder_part(path);
    return folder && is_one_of(*folder, folders);
}

// The first record of each path (text form), for lookups that keep the first-match rule.
std::map<std::string, size_t, PathLess> first_records(const std::vector<IndexEntry>& index) {
    // `emplace` does not overwrite, so with duplicate paths the lowest index wins. For records 0
    // and 3 of one path, the map holds 0.
    std::map<std::string, size_t, PathLess> out;
    for (size_t i = 0; i < index.size(); ++i) out.emplace(index[i].path, i);
    return out;
}

// Whether the file holds exactly `text`.
bool same_file(const std::filesystem::path& file, const std::string& text) {
    // Any status other than Ok, such as a missing or unreadable file, counts as different, so the
    // caller goes on to write.
    FileRead read = read_file(file);
    return read.status == FileRead::Status::Ok && read.bytes == text;
}

} // namespace

// Copies only what a scan determines; `played_secs` and `last_played` are untouched, so play
// history survives a rescan. The scan's `problem` becomes `unreadable`.
void IndexEntry::update_from(const LibraryEntry& scanned) {
    path = path_text(scanned.path);
    size = scanned.size;
    mtime = scanned.mtime;
    title = scanned.title;
    subtitle = scanned.subtitle;
    code = scanned.code;
    version = scanned.version;
    save = scanned.save;
    rom_len = scanned.rom_len;
    unreadable = scanned.problem;
}

// The console warning names the full path, while `index_warning_` keeps only the file name, or the
// brief form of a write error.
void Library::save_index() {
    if (!data_folder) return;
    if (!index_writable_) {
        const std::filesystem::path file = *data_folder / "index.toml";
        std::fprintf(stderr, "warning: library index: %s; it is left as it is\n",
                     index_left_as_it_is_.text(path_text(file)).c_str());
        index_warning_ = index_left_as_it_is_.text(path_text(file.filename()));
    } else if (auto r = write_index(index, *data_folder); !r) {
        std::fprintf(stderr, "warning: library index: %s\n", r.error().to_string().c_str());
        index_warning_ = r.error().brief();
    }
}

Library Library::open(std::vector<std::filesystem::path> folders,
                      std::optional<std::filesystem::path> data_folder,
                      std::shared_ptr<const LibrarySystem> system) {
    Library lib;
    if (data_folder) {
        // The index is read before `data_folder` is moved into `lib` below.
        IndexFile file = read_index(*data_folder);
        lib.index = std::move(file.index);
        // Records of earlier builds may name a file relative to some working folder, or by "..".
        resolve_record_paths(lib.index, working_folder());
        lib.index_writable_ = file.may_write;
        lib.index_kept_as_ = std::move(file.kept_as);
        lib.index_left_as_it_is_ = std::move(file.left_as_it_is);
        lib.systems = read_systems(*data_folder);
    }
    lib.folders = std::move(folders);
    lib.data_folder = std::move(data_folder);
    // Play times are not kept this run: the player is told now, not at the first one.
    if (!lib.index_writable_) lib.index_warning_ = lib.index_left_as_it_is_.text("index.toml");

    // Only records whose folder part is exactly one of the library folders become entries before
    // the scan reports anything.
    for (const IndexEntry& record : lib.index) {
        LibraryEntry e = LibraryEntry::from_index(record);
        if (in_folders(e.path.native(), lib.folders)) lib.entries.push_back(std::move(e));
    }
    sort_entries(lib.entries);
    // Needs `entries` and `index` already filled.
    lib.refresh_most_recent();
    lib.system = system;

    // Jobs go to the art thread and results come back; `update` drains the results.
    auto [job_tx, job_rx] = make_channel<ArtJob>();
    auto [result_tx, result_rx] = make_channel<ArtResult>();
    ArtWorker worker{std::move(job_rx), std::move(result_tx), std::nullopt, system};
    if (lib.data_folder) worker.capture_dir = *lib.data_folder / "captures";
    // If the thread cannot start, the library still opens; art jobs then go unanswered.
    try {
        lib.art_thread_ = std::jthread(
            [](std::stop_token stop, ArtWorker w) {
                platform::name_this_thread("library-art");
                capture_worker(std::move(w), std::move(stop));
            },
            std::move(worker));
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "warning: could not start the label-art thread: %s\n", e.what());
    }
    lib.capture_jobs = std::move(job_tx);
    lib.capture_results = std::move(result_rx);

    // Queues art for the entries built from records, before the scan's own entries arrive.
    lib.request_captures();

    lib.scanning = true;
    auto [scan_tx, scan_rx] = make_channel<ScanMessage>();
    ScanJob job{std::move(scan_tx), lib.folders, lib.index, {}, lib.system};
    // The scan receives the paths that already have a systems row, in native form.
    for (const auto& row : lib.systems) job.systems.insert(text_path(row.first).native());
    try {
        lib.scan_thread_ = std::jthread(
            [](std::stop_token stop, ScanJob j) {
                platform::name_this_thread("library-scan");
                scan_library(std::move(j), std::move(stop));
            },
            std::move(job));
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "warning: could not start the library scan: %s\n", e.what());
    }
    lib.scan_results = std::move(scan_rx);
    return lib;
}

Library::~Library() {
    close();
}

// Channel ends are dropped first, then each thread is asked to stop and joined. The `joinable`
// check lets `close` run again from the destructor, and it skips a thread that never started.
void Library::close() {
    capture_jobs.reset();
    capture_results.reset();
    scan_results.reset();
    for (std::jthread* t : {&art_thread_, &scan_thread_}) {
        t->request_stop();
        if (t->joinable()) t->join();
    }
}

// `requested` stops an entry from being queued twice across calls; entries with a problem get no
// art.
void Library::request_captures() {
    if (!capture_jobs || entries.empty()) return;
    for (const LibraryEntry& e : entries) {
        if (e.problem) continue;
        if (!requested.insert(e.path.native()).second) continue;
        // A job the thread cannot take is dropped; the path stays requested.
        capture_jobs.send(ArtJob{ArtJob::Capture{e.path, e.code}});
    }
}

// Picks the entry whose first record has the latest positive `last_played`. Records at 0 never
// win, and because of `>=` the later entry in `entries` wins a tie.
void Library::refresh_most_recent() {
    const auto records = first_records(index);
    const LibraryEntry* best = nullptr;
    int64_t best_time = 0;
    for (const LibraryEntry& e : entries) {
        auto it = records.find(path_text(e.path));
        if (it == records.end()) continue;
        int64_t t = index[it->second].last_played;
        if (t > 0 && t >= best_time) {
            best = &e;
            best_time = t;
        }
    }
    most_recent = best ? std::optional(best->path) : std::nullopt;
}

// Messages are read until the channel is empty or the scan's Done message arrives; Done ends the
// loop.
void Library::update() {
    bool changed = false;
    bool took = false;
    std::optional<ScanMessage::Done> done;

    if (scan_results) {
        // Built on the first message of the call; positions stay valid while merging, since
        // merging only replaces and appends.
        std::optional<std::map<std::string, size_t, PathLess>> record_at;
        std::map<std::string, size_t, PathLess> entry_at;
        ScanMessage msg;
        while (scan_results.try_recv(msg) == TryRecv::Value) {
            took = true;
            if (auto* d = std::get_if<ScanMessage::Done>(&msg.body)) {
                done = std::move(*d);
                break;
            }
            if (!record_at) {
                record_at = first_records(index);
                for (size_t i = 0; i < entries.size(); ++i)
                    entry_at.emplace(entries[i].path.native(), i);
            }
            auto& [e, sys] = std::get<ScanMessage::Entry>(msg.body);
            const std::string text = path_text(e.path);

            // A new row with an empty system is stored but does not count as a change; a differing
            // value replaces the row and does.
            if (sys) {
                auto row = systems.find(text);
                if (row == systems.end()) {
                    systems.emplace(text, *sys);
                    if (!sys->empty()) changed = true;
                } else if (row->second != *sys) {
                    row->second = *sys;
                    changed = true;
                }
            }

            // A path already in `index` updates its first record. Otherwise a record is appended
            // and mapped, so a later message for the same path in this call finds it.
            auto rec = record_at->find(text);
            if (rec != record_at->end()) {
                index[rec->second].update_from(e);
            } else {
                IndexEntry fresh;
                fresh.save.clear();
                fresh.update_from(e);
                index.push_back(std::move(fresh));
                record_at->emplace(text, index.size() - 1);
            }

            // Entries are keyed by native path. A replacement counts as a change only when
            // `same_as` reports a difference.
            auto at = entry_at.find(e.path.native());
            if (at == entry_at.end()) {
                entry_at.emplace(e.path.native(), entries.size());
                entries.push_back(std::move(e));
                changed = true;
            } else if (!entries[at->second].same_as(e)) {
                entries[at->second] = std::move(e);
                changed = true;
            }
        }
    }

    if (done) {
        scan_results.reset();
        scanning = false;
        PathSet found;
        for (const auto& p : done->paths) found.insert(p.native());
        // A folder that did not list completely keeps its games: they are not known to be gone.
        auto keeps = [&](std::string_view path) {
            auto folder = path_folder_part(path);
            return folder && is_one_of(*folder, done->unlisted);
        };
        const size_t before = entries.size();
        // Entries not found by the scan are removed, unless their folder is one the scan could not
        // fully list.
        std::erase_if(entries, [&](const LibraryEntry& e) {
            return !found.count(e.path.native()) && !keeps(e.path.native());
        });
        if (entries.size() != before) changed = true;
        // Records outside the library folders stay, so play time kept for other folders is not
        // lost.
        std::erase_if(index, [&](const IndexEntry& r) {
            const std::string native = text_path(r.path).native();
            return !found.count(native) && in_folders(native, folders) && !keeps(native);
        });
        const auto left = first_records(index);
        // Systems rows whose path no longer has any record are dropped.
        std::erase_if(systems, [&](const auto& row) { return !left.count(row.first); });

        if (data_folder && same_file(*data_folder / "index.toml", render_index(index))) {
            // Already on the disk as it would be written: no write and no flush.
        } else {
            save_index();
        }
        // With no data folder, `write_systems` is still called, with the empty optional.
        if (!data_folder || !same_file(*data_folder / "systems.toml", render_systems(systems)))
            write_systems(data_folder, systems);
    }

    // Sorting runs after `refresh_most_recent`, which keeps a pointer only while it runs and
    // stores a path, not a position.
    if (changed) {
        refresh_most_recent();
        sort_entries(entries);
        request_captures();
    }

    if (capture_results) {
        std::vector<ArtResult> got;
        ArtResult r;
        while (capture_results.try_recv(r) == TryRecv::Value) got.push_back(std::move(r));
        if (!got.empty()) took = true;
        for (ArtResult& a : got) {
            auto it = pictures.find(a.path.native());
            if (it != pictures.end()) {
                it->second = std::move(a.picture);
            } else {
                pictures.emplace(a.path.native(), std::move(a.picture));
            }
        }
    }
    // `revision` rises whenever any message or result was taken, even if nothing visible changed.
    if (took) ++revision;
}

// A linear search that returns the first entry matching under `path_eq`, or null.
const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries,
                               const std::filesystem::path& path) {
    for (const LibraryEntry& e : entries) {
        if (path_eq(e.path.native(), path.native())) return &e;
    }
    return nullptr;
}

} // namespace orv
