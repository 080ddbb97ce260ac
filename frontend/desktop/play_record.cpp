/*
 * Records a closed game in the library. The fields run become whole played seconds, added to the
 * game's index entry, which is made when the index has none. The last-played time is set, the
 * index is written when it can be, and a thumbnail job is sent. unix_now supplies the wall-clock
 * time callers pass in.
 */
#include "frontend/desktop/play_record.h"

#include "app/library/library.h"
#include "app/library/title.h"
#include "app/saves.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace orv {

namespace fs = std::filesystem;

void record_play(Library& lib, const fs::path& rom, uint64_t fields, bool pal, int64_t now_unix) {
    // 60000/1001 is the NTSC field rate; per the tests, 3600 NTSC fields give 60 s and 125 PAL
    // fields give 3 s.
    const uint64_t played = app::play_seconds(fields, pal ? 50.0 : 60000.0 / 1001.0);
    auto it = std::find_if(lib.index.begin(), lib.index.end(),
                           [&](const IndexEntry& e) { return fs::path(e.path) == rom; });
    if (it == lib.index.end()) {
        IndexEntry e;
        e.path = rom.string();
        const std::string name = rom.filename().string();
        const auto clean = clean_title(name);
        // When clean_title gives nothing, the bare file name is the title.
        e.title = clean ? clean->title : name;
        lib.index.push_back(std::move(e));
        // The iterator is taken again because push_back may reallocate the vector.
        it = lib.index.end() - 1;
    }
    const uint64_t room = std::numeric_limits<uint64_t>::max() - it->played_secs;
    // The addition saturates at UINT64_MAX instead of wrapping.
    it->played_secs += std::min(played, room);
    it->last_played = now_unix;
    lib.refresh_most_recent();
    // A write failure only prints a warning; the in-memory index keeps the change.
    if (lib.data_folder && lib.index_writable()) {
        if (auto r = write_index(lib.index, *lib.data_folder); !r) {
            fmt::print(stderr, "warning: library index: {}\n", r.error());
            std::fflush(stderr);
        }
    }
    (void)lib.capture_jobs.send(ArtJob{ArtJob::Thumbnail{rom}});
}

int64_t unix_now() {
    const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Times before 1970 are clamped to 0.
    return std::max<int64_t>(t.time_since_epoch().count(), 0);
}

} // namespace orv
