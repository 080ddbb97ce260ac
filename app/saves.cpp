#include "app/saves.h"

#include "app/files.h"
#include "core/machine.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

namespace orv::app {

namespace fs = std::filesystem;

namespace {

// The bytes after the last dot of the file name; none for "name", ".name", "" or "..".
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

fs::path with_extension(const fs::path& path, const std::string& ext) {
    fs::path p = path;
    p.replace_extension(ext);
    return p;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A save or Controller Pak file: its whole length, and its bytes when that length is `expected`
// (nothing larger is ever read).
struct SaveFileRead {
    uint64_t size = 0;
    std::optional<std::vector<uint8_t>> bytes;
};

// None when nothing is at `path`, or a folder (no write replaces one; the write fails and says
// so); an error when something is there that could not be read, a link that leads nowhere
// included.
Result<std::optional<SaveFileRead>> read_save_file(const fs::path& path, size_t expected,
                                                   const ReadHead& read) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::optional<SaveFileRead>();
    bool missing = false;
    Result<platform::FileHead> head = read(path, expected, &missing);
    if (!head) {
        if (!missing) return std::move(head).error();
        // A save kept elsewhere whose folder is not there yet (a synced folder mounted late): a
        // write through the link would replace it once the folder is back.
        if (fs::is_symlink(path, ec)) {
            return Error("its link leads to no file")
                .context(
                    fmt::format("following the link to {}", fs::read_symlink(path, ec).string()));
        }
        return std::optional<SaveFileRead>();
    }
    SaveFileRead out{head->size, std::nullopt};
    if (head->size == expected && head->bytes.size() == expected)
        out.bytes = std::move(head->bytes);
    return std::optional<SaveFileRead>(std::move(out));
}

std::string unreadable_text(const fs::path& path, const Error& e) {
    return fmt::format("{} could not be read ({})", path.filename().string(), e.root());
}

// A file of another length is kept beside it as "<name>.bak", then "<name>.2.bak"... up to
// this many names.
constexpr int KEPT_NAMES = 1000;

// What is at `path` now (through links). A name that cannot be looked at counts as no file, so
// that a file found there by a later write is kept aside.
SeenFile seen_at(const fs::path& path) {
    Result<std::optional<platform::FileIdentity>> now = platform::file_identity(path);
    return SeenFile{now ? *now : std::nullopt};
}

// Keeps the file at `path`, `size` bytes long, under the first free kept name, so that a
// replacing write never destroys data that belongs to another size of chip (or a file the user
// put there by mistake). Whatever has a kept name stays as it is; a name this very file already
// has (kept when the game opened, or by an earlier run) is used again. The bytes are not copied,
// so a link at a kept name is never written through and a huge file costs nothing. For a link at
// `path` the file it leads to is kept aside, in its own folder.
Result<KeptAside> keep_file_aside(const fs::path& path, uint64_t size) {
    std::error_code ec;
    const fs::path file = fs::canonical(path, ec);
    if (ec) return Error(ec.message()).context(fmt::format("following {}", path.string()));
    Result<platform::KeptUnder> kept = platform::keep_under_free_name(
        file, [&file](int number) { return platform::numbered_name(file, number, ".bak"); },
        KEPT_NAMES);
    if (!kept) return std::move(kept).error();
    return KeptAside{std::move(kept->path), size, kept->new_name};
}

// A file that cannot be the game's is kept aside as the game opens, so that the player learns
// where it is before any write replaces it.
void keep_at_open(SaveTarget& target, const fs::path& path, uint64_t size) {
    Result<KeptAside> kept = keep_file_aside(path, size);
    if (!kept) {
        fmt::print(stderr, "warning: {}\n", kept.error());
        return;
    }
    target.kept_aside = std::move(*kept);
}

// Before `length` bytes replace the file at the target's path: keeps aside a file of another
// length, or one that is not the file the target saw (put there, or changed, by someone else). A
// file that went away is no loss, and only regular files are kept (a write fails on a folder).
Result<void> keep_replaced_file(SaveTarget& target, uint64_t length) {
    Result<std::optional<platform::FileIdentity>> now = platform::file_identity(target.path);
    if (!now)
        return std::move(now).error().context(fmt::format("checking {}", target.path.string()));
    if (!*now || !(*now)->regular) return {};
    const bool other_length = (*now)->size != length;
    const bool changed = target.seen && target.seen->file != **now;
    if (!other_length && !changed) return {};
    Result<KeptAside> kept = keep_file_aside(target.path, (*now)->size);
    if (!kept) return std::move(kept).error();
    kept->changed = !other_length;
    if (kept->new_name) target.kept_aside = std::move(*kept);
    return {};
}

struct SizeRow {
    const char* ext;
    uintmax_t size;
    SaveKind kind;
};
constexpr SizeRow SAVE_SIZES[] = {
    {"eep", 512, SaveKind::Eeprom4k},
    {"eep", 2048, SaveKind::Eeprom16k},
    {"sra", 32768, SaveKind::Sram32k},
    {"fla", 131072, SaveKind::Flash1m},
};

// Whether `size` is the length of a save memory kind that the file's extension names.
bool any_save_length(const fs::path& path, uint64_t size) {
    return std::any_of(std::begin(SAVE_SIZES), std::end(SAVE_SIZES), [&](const SizeRow& row) {
        return extension_of(path) == std::optional<std::string>(row.ext) && row.size == size;
    });
}

// The save memory length a file must have: the machine's, or while its kind is not known, the
// lengths the file's extension can hold ("512 or 2048").
std::string expected_save_length(size_t memory_length, const fs::path& path) {
    if (memory_length != 0) return std::to_string(memory_length);
    std::string out;
    for (const SizeRow& row : SAVE_SIZES) {
        if (extension_of(path) != std::optional<std::string>(row.ext)) continue;
        out += fmt::format("{}{}", out.empty() ? "" : " or ", row.size);
    }
    return out.empty() ? "0" : out;
}

} // namespace

Result<bool> SaveTarget::write(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) {
        dirty = false;
        return false;
    }
    if (not_kept) {
        dirty = true;
        return Error(fmt::format("not written over: {}", *not_kept));
    }
    // The saves folder may have gone while the game ran.
    Result<void> w = path.has_parent_path() ? create_folders(path.parent_path()) : Result<void>();
    if (w) w = keep_replaced_file(*this, bytes->size());
    // A link is a save kept elsewhere (a synced folder): the file it leads to is replaced.
    if (w)
        w = platform::write_atomic(path, std::span<const uint8_t>(*bytes),
                                   platform::AtLink::Follow);
    if (!w) {
        // Tried again at the next flush, so that a failure the player was told of ends with a
        // write even when the game changes nothing more.
        failure = w.error();
        dirty = true;
        return std::move(w).error();
    }
    seen = seen_at(path);
    failure.reset();
    writes++;
    dirty = false;
    return true;
}

std::optional<std::string> SaveFiles::failure_text(bool brief) const {
    const auto why = [brief](const Error& e) { return brief ? e.brief() : e.root(); };
    if (save.not_kept) return fmt::format("Save not kept this run: {}", *save.not_kept);
    if (save.failure) return fmt::format("Save not written: {}", why(*save.failure));
    for (size_t port = 0; port < paks.size(); port++) {
        const SaveTarget& t = paks[port].target;
        // Told only for a plugged Controller Pak: nothing else would be written there.
        if (t.not_kept && paks[port].image)
            return fmt::format("Controller Pak {} not kept this run: {}", port + 1, *t.not_kept);
        if (t.failure)
            return fmt::format("Controller Pak {} not written: {}", port + 1, why(*t.failure));
    }
    // A cartridge without save memory and without a Controller Pak has nothing to lose.
    const bool keeps_something =
        save_bytes ||
        std::any_of(paks.begin(), paks.end(), [](const PakFile& p) { return p.image.has_value(); });
    if (folder_not_kept && keeps_something)
        return fmt::format("Saves not kept: {}", *folder_not_kept);
    return std::nullopt;
}

std::optional<std::string> SaveFiles::failure_notice() const {
    return failure_text(true);
}

std::optional<std::string> SaveFiles::failure_cause() const {
    return failure_text(false);
}

bool SaveFiles::any_not_kept() const {
    if (save.not_kept) return true;
    // A plugged Controller Pak whose file this run leaves alone.
    return std::any_of(paks.begin(), paks.end(),
                       [](const PakFile& p) { return p.target.not_kept && p.image; });
}

std::vector<std::string> SaveFiles::take_kept_aside() {
    std::vector<std::string> out;
    const auto take = [&out](SaveTarget& t, const std::string& what) {
        if (!t.kept_aside) return;
        if (t.kept_aside->changed) {
            out.push_back(
                fmt::format("{} changed on disk kept as {}", what, t.kept_aside->path.string()));
        } else {
            out.push_back(fmt::format("{} of another length ({} bytes) kept as {}", what,
                                      t.kept_aside->size, t.kept_aside->path.string()));
        }
        t.kept_aside.reset();
    };
    take(save, "Save");
    for (size_t port = 0; port < paks.size(); port++)
        take(paks[port].target, fmt::format("Controller Pak {} file", port + 1));
    return out;
}

void SaveFiles::flush_saves() {
    if (save.dirty && !save.not_kept) {
        auto w = save.write(save_bytes);
        if (!w.ok()) {
            fmt::print(stderr, "save failed: {}\n", w.error());
        } else if (*w) {
            saved_at = std::chrono::system_clock::now();
            fmt::print("save written: {}\n", save.path.string());
        }
    }
    flush_paks();
}

void SaveFiles::flush_paks() {
    for (PakFile& pak : paks) {
        if (!pak.target.dirty || pak.target.not_kept) continue;
        auto w = pak.target.write(pak.image);
        if (!w.ok()) {
            fmt::print(stderr, "controller pak save failed: {}\n", w.error());
        } else if (*w) {
            fmt::print("controller pak written: {}\n", pak.target.path.string());
        }
    }
}

Result<bool> SaveFiles::write_save_now() {
    auto w = save.write(save_bytes);
    if (w.ok() && *w) saved_at = std::chrono::system_clock::now();
    flush_paks();
    return w;
}

void SaveFiles::take_field_saves(FieldResult& result) {
    if (result.save) {
        const std::string& ext = result.save_extension;
        if (!ext.empty() && extension_of(save.path) != std::optional<std::string>(ext)) {
            save.path = with_extension(save.path, ext);
            save.writes = 0;
            save.dirty = false;
            save.failure.reset();
            save.not_kept.reset();
            // The game read no file of this name: one there is kept aside at the first write.
            save.seen = SeenFile{};
            auto there = read_save_file(save.path, 0, platform::read_file_head);
            if (!there) save.not_kept = unreadable_text(save.path, there.error());
        }
        save_bytes = std::move(result.save);
        result.save.reset();
        save.dirty = true;
    }
    for (size_t port = 0; port < 4; port++) {
        auto& image = result.paks[port];
        if (!image) continue;
        paks[port].image = std::move(image);
        image.reset();
        paks[port].target.dirty = true;
    }
}

namespace {

std::array<uint8_t, 4> code_bytes(const RomHeader& h) {
    return {h.media, h.game_id[0], h.game_id[1], h.region};
}

} // namespace

std::string game_key(const RomImage& rom) {
    const auto code = code_bytes(rom.header);
    bool plain = true;
    std::string lower;
    for (uint8_t c : code) {
        if (c >= 0x80 || !std::isalnum(c)) plain = false;
        lower += char(std::tolower(c));
    }
    if (plain) return fmt::format("{}-{:08x}", lower, uint32_t(rom.header.crc >> 32));
    const uint64_t crc = rom.header.crc;
    return fmt::format("n64-{:016x}", crc != 0 ? crc : fnv1a_64(rom.data));
}

std::string printable_code(const RomHeader& header) {
    std::string s;
    for (uint8_t c : code_bytes(header)) s += (c >= 0x21 && c <= 0x7E) ? char(c) : '?';
    return s;
}

bool pal_region(uint8_t region) {
    return VideoStandard::from_region(region).kind == VideoKind::Pal;
}

double field_rate(uint8_t region) {
    return pal_region(region) ? 50.0 : 60000.0 / 1001.0;
}

uint64_t play_seconds(uint64_t fields, double rate) {
    const double s = std::round(double(fields) / rate);
    if (!(s > 0)) return 0;
    if (s >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(s);
}

std::vector<std::string> migrate_saves(const fs::path& saves_folder, const fs::path& rom_path,
                                       const std::string& key) {
    std::vector<std::string> messages;
    if (!rom_path.has_filename()) return messages;
    const std::string stem = rom_path.stem().string();
    if (stem == key) return messages;
    for (const char* ending : {"eep", "sra", "fla", "mpk", "p2.mpk", "p3.mpk", "p4.mpk"}) {
        const fs::path old_path = saves_folder / fmt::format("{}.{}", stem, ending);
        const fs::path new_path = saves_folder / fmt::format("{}.{}", key, ending);
        if (!is_file(old_path)) continue;
        std::error_code ec;
        if (fs::exists(new_path, ec)) {
            messages.push_back(fmt::format("save migration: kept {} ({} exists)", old_path.string(),
                                           new_path.string()));
            continue;
        }
        fs::rename(old_path, new_path, ec);
        if (ec) {
            messages.push_back(
                fmt::format("save migration: {}: {}", old_path.string(), ec.message()));
        } else {
            messages.push_back(
                fmt::format("save migration: {} -> {}", old_path.string(), new_path.string()));
        }
    }
    return messages;
}

std::optional<ProbedSave> probe_save_kind(const fs::path& eep_path) {
    for (const char* ext : {"eep", "sra", "fla"}) {
        const fs::path candidate = with_extension(eep_path, ext);
        std::error_code ec;
        const auto status = fs::status(candidate, ec);
        if (ec || !fs::exists(status)) continue;
        const auto size = fs::is_regular_file(status) ? fs::file_size(candidate, ec) : 0;
        if (ec) continue;
        for (const SizeRow& row : SAVE_SIZES) {
            if (row.ext == std::string_view(ext) && row.size == size)
                return ProbedSave{row.kind, candidate};
        }
    }
    return std::nullopt;
}

SaveFiles open_save_files(Machine& machine, const fs::path& saves_folder, const std::string& key,
                          const ReadHead& read_head) {
    SaveFiles files;
    SaveMemory& mem = machine.save_memory();
    fs::path save_path = saves_folder / fmt::format("{}.eep", key);
    const fs::path pak_folder = save_path.parent_path();
    const std::string pak_stem = save_path.has_filename() ? save_path.stem().string() : "game";

    const std::string_view ext = save_kind_extension(mem.kind);
    if (!ext.empty()) {
        save_path = with_extension(save_path, std::string(ext));
    } else if (auto probed = probe_save_kind(save_path)) {
        mem.decide(probed->kind);
        save_path = probed->path;
    }

    std::error_code ec;
    fs::create_directories(save_path.parent_path(), ec);
    if (ec) fmt::print(stderr, "warning: {}: {}\n", save_path.parent_path().string(), ec.message());

    // Looked at before the read: a file put there meanwhile is kept aside, not written over.
    files.save.seen = seen_at(save_path);
    auto read = read_save_file(save_path, mem.data.size(), read_head);
    if (!read.ok()) {
        files.save.not_kept = unreadable_text(save_path, read.error());
        fmt::print(
            stderr, "warning: {}\n",
            std::move(read).error().context(fmt::format("reading save {}", save_path.string())));
    } else if (*read) {
        if ((*read)->bytes) {
            mem.data = std::move(*(*read)->bytes);
        } else {
            fmt::print(stderr,
                       "warning: a {}-byte save is not this cartridge's {} bytes; not "
                       "loaded\n",
                       (*read)->size, expected_save_length(mem.data.size(), save_path));
            // While the kind is not known, a length of another kind may still be this game's.
            if (!mem.data.empty() || !any_save_length(save_path, (*read)->size))
                keep_at_open(files.save, save_path, (*read)->size);
        }
        mem.dirty = false;
        fmt::print("save {}\n", save_path.string());
    }
    if (!mem.data.empty()) files.save_bytes = mem.data;
    files.save.path = save_path;

    for (size_t port = 0; port < 4; port++) {
        const fs::path pak_path = port == 0
                                      ? pak_folder / fmt::format("{}.mpk", pak_stem)
                                      : pak_folder / fmt::format("{}.p{}.mpk", pak_stem, port + 1);
        Controller& c = machine.controllers()[port];
        files.paks[port].target.seen = seen_at(pak_path);
        auto pak = read_save_file(pak_path, PAK_FILE_SIZE, read_head);
        if (!pak.ok()) {
            // Kept also while no Controller Pak is plugged: one plugged later is not written
            // over it either.
            files.paks[port].target.not_kept = unreadable_text(pak_path, pak.error());
            fmt::print(
                stderr, "warning: {}\n",
                std::move(pak).error().context(fmt::format("reading save {}", pak_path.string())));
        } else if (*pak) {
            if ((*pak)->bytes) {
                c.pak_memory = std::move(*(*pak)->bytes);
            } else {
                fmt::print(stderr,
                           "warning: a {}-byte Controller Pak file is not {} bytes; not "
                           "loaded\n",
                           (*pak)->size, PAK_FILE_SIZE);
                // Only a plugged Controller Pak would be written there.
                if (c.pak_memory.size() == PAK_FILE_SIZE)
                    keep_at_open(files.paks[port].target, pak_path, (*pak)->size);
            }
            c.pak_dirty = false;
            fmt::print("controller pak {}: {}\n", port + 1, pak_path.string());
        }
        files.paks[port].target.path = pak_path;
        if (c.pak_memory.size() == PAK_FILE_SIZE) files.paks[port].image = c.pak_memory;
    }

    if (auto t = fs::last_write_time(save_path, ec); !ec) {
        files.saved_at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(t));
    }
    return files;
}

} // namespace orv::app
