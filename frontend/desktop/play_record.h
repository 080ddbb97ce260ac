#pragma once
// What closing a game records in the library: the play time and the last-played time of its
// index entry, the index written, and a request for the game's newest state picture.

#include <cstdint>
#include <filesystem>

namespace orv {

struct Library;

// `fields` run at the cartridge's field rate (50 when `pal`, else 60000/1001) add their whole
// seconds to the entry of `rom` (appended when the index has none); `now_unix` becomes its
// last-played time.
void record_play(Library& library, const std::filesystem::path& rom, uint64_t fields, bool pal,
                 int64_t now_unix);

// The wall-clock time in whole seconds since 1970, 0 before it.
int64_t unix_now();

} // namespace orv
