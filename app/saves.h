#pragma once
// A running game's cartridge save and Controller Pak files: the game key that names them, the
// move of older files named after the cartridge file, the save-kind probe, loading them into the
// machine, and writing the newest images the fields report.

#include "app/emu.h"
#include "base/error.h"
#include "base/hash.h"
#include "core/cart/rom.h"
#include "core/save/save.h"
#include "platform/files.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv {
class Machine;
}

namespace orv::app {

// A file kept under a second name beside it before a write replaced it: one of another length
// than the game's, or one that changed on disk since the game read or wrote it.
struct KeptAside {
    std::filesystem::path path; // "<name>.bak", "<name>.2.bak"...
    uint64_t size = 0;
    bool new_name = true; // false: the file already had that name (kept by an earlier open)
    bool changed = false; // of the game's length, but not the file the game read or wrote
};

// What a save target last saw at its name: the file the game read as it opened, or the one
// this target last wrote (none: no file was there).
struct SeenFile {
    std::optional<platform::FileIdentity> file;
};

// One written file.
struct SaveTarget {
    std::filesystem::path path;
    uint64_t writes = 0; // successful writes since the target was made or its path changed
    bool dirty = false;  // a newer image than the file holds is waiting
    // Why the last write failed; none once a write went through.
    std::optional<Error> failure;
    // Set when a file is at `path` that could not be read ("KEY.eep could not be read (...)"):
    // this run never writes over it.
    std::optional<std::string> not_kept;
    // A file that was at `path`, kept aside and not told yet.
    std::optional<KeptAside> kept_aside;
    // Set by open_save_files and by each write. A target made with a path alone has seen
    // nothing: its first write keeps aside only a file of another length.
    std::optional<SeenFile> seen;

    // Writes `bytes` over the file (atomically, through a symbolic link to the file it leads
    // to, making the missing folders of `path` first); true when written. Without bytes only
    // `dirty` clears. A failure keeps `writes`, records `failure` and leaves the target dirty. An
    // existing file of another length, or one that is not the file `seen` (another file, length
    // or modification time; one where none was), is first kept beside it under the first free
    // name of "<name>.bak", "<name>.2.bak"... (never replacing anything), recorded in
    // `kept_aside`. A file that went away is not missed. A target that is not kept is never
    // written: an error, and it stays dirty.
    Result<bool> write(const std::optional<std::vector<uint8_t>>& bytes);
};

struct PakFile {
    SaveTarget target;
    std::optional<std::vector<uint8_t>> image; // the newest 32 KB Controller Pak image
};

constexpr size_t PAK_FILE_SIZE = 32768;

// The cartridge save and the four Controller Pak files of a running game.
struct SaveFiles {
    SaveTarget save;
    std::optional<std::vector<uint8_t>> save_bytes; // the newest save memory image
    std::optional<std::chrono::system_clock::time_point> saved_at;
    std::array<PakFile, 4> paks; // port 1 first
    // Set when the saves folder is one that no later run reads ("no home folder; ..."): the
    // files are written there all the same, and the player is told they are not kept.
    std::optional<std::string> folder_not_kept;

    // Writes every dirty file, reporting each write and failure; a failing file stays dirty.
    // Files that are not kept are passed over (the player was told when the game opened).
    void flush_saves();
    // What keeps the cartridge save, else the first Controller Pak file, else the saves folder
    // from the disk, as the player is told it ("Save not kept this run: {}", "Save not written:
    // {}", "Saves not kept: {}"); none while every file is kept and written.
    std::optional<std::string> failure_notice() const;
    // The same with each failure's cause alone: a failed write names a temporary file of its
    // own, so this tells whether a failure is one already told.
    std::optional<std::string> failure_cause() const;
    // Whether the cartridge save or a plugged Controller Pak's file is not kept this run.
    bool any_not_kept() const;
    // Where files kept aside went, as the player is told it ("Save of another length (100
    // bytes) kept as {}", "Save changed on disk kept as {}"), once each.
    std::vector<std::string> take_kept_aside();
    void flush_paks();
    // The save hotkey: writes the save image whether dirty or not, then the dirty paks. True
    // when the save image was written.
    Result<bool> write_save_now();
    // Moves a field's save data into the files (the result keeps none of it).
    void take_field_saves(FieldResult& result);

  private:
    std::optional<std::string> failure_text(bool brief) const;
};

// "abcd-0123abcd" for a letters-and-digits game code, else "n64-" and the 64-bit CRC (or the
// image's FNV-1a hash when the CRC is 0) in sixteen hex digits.
std::string game_key(const RomImage& rom);
// The four code bytes with anything outside '!'..'~' shown as '?'.
std::string printable_code(const RomHeader& header);

// 50 Hz region bytes, and the field rate they give.
bool pal_region(uint8_t region);
double field_rate(uint8_t region);
// Whole seconds of `fields` at `rate`: rounded half away from zero, clamped to the u64 range.
uint64_t play_seconds(uint64_t fields, double rate);

// Moves save files named after the cartridge file's stem to the key's names; returns the
// messages in the order they arose (the caller prints them).
std::vector<std::string> migrate_saves(const std::filesystem::path& saves_folder,
                                       const std::filesystem::path& rom_path,
                                       const std::string& key);

// For a save kind that is not known yet: the first of key.eep/.sra/.fla whose size names a kind.
struct ProbedSave {
    SaveKind kind;
    std::filesystem::path path;
};
std::optional<ProbedSave> probe_save_kind(const std::filesystem::path& eep_path);

// Reads the first bytes of a file and its length, as platform::read_file_head; tests pass one
// that fails.
using ReadHead =
    std::function<Result<platform::FileHead>(const std::filesystem::path&, size_t, bool* missing)>;

// Opens the files of a game in the machine: the save path and kind, the save folder, the save
// and pak files loaded into the machine (reported on standard output and error), and the images
// the targets start from, and what each target saw at its name. A file that is there but cannot
// be read (a folder aside, which no write replaces), or a symbolic link that leads nowhere (into
// a folder not mounted yet), is not loaded and its target is not kept. A file of another length
// is not loaded, and one that cannot be the game's (a length no save memory of its kind has, or
// not the machine's; a plugged pak's) is kept aside now (`kept_aside`). The machine's paks must
// already be plugged.
SaveFiles open_save_files(Machine& machine, const std::filesystem::path& saves_folder,
                          const std::string& key, const ReadHead& read = platform::read_file_head);

} // namespace orv::app
