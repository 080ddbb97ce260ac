#include "app/saves.h"

#include "core/machine.h"
#include "tests/support/cart.h"
#include "tests/support/oversize.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>

namespace orv::test {
namespace {

using namespace orv::app;

namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}

std::string text_of(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// A field's new save memory: port 1's Controller Pak, or a 4 Kbit EEPROM.
FieldResult game_writes(bool pak) {
    FieldResult r;
    if (pak) {
        r.paks[0] = bytes_of(PAK_FILE_SIZE, 0x22);
    } else {
        r.save = bytes_of(512, 0x11);
        r.save_extension = "eep";
    }
    return r;
}

TEST(GameKey, ByCodeCrcOrImageHash) {
    struct Case {
        uint8_t media;
        const char* id;
        uint8_t region;
        uint64_t crc;
        const char* key; // nullptr: the image hash
    };
    const Case cases[] = {
        {'N', "SM", 'E', 0x0123ABCD'55667788ull, "nsme-0123abcd"},
        {'C', "z9", 'j', 0xFFFFFFFF'00000000ull, "cz9j-ffffffff"},
        {'N', "S ", 'E', 0x0123ABCD'55667788ull, "n64-0123abcd55667788"},
        {0xC3, "SM", 'E', 0x00000000'00000001ull, "n64-0000000000000001"},
        {'N', "S-", 'E', 0, nullptr},
    };
    for (const Case& c : cases) {
        RomImage rom =
            CartBuilder(4096).media(c.media).game_id(c.id).region(c.region).crc(c.crc).image();
        const std::string expected = c.key ? c.key : fmt::format("n64-{:016x}", fnv1a_64(rom.data));
        EXPECT_EQ(game_key(rom), expected) << c.id;
    }
    EXPECT_EQ(fnv1a_64(std::span<const uint8_t>()), 0xCBF29CE484222325ull);
    const uint8_t a = 'a';
    EXPECT_EQ(fnv1a_64(std::span<const uint8_t>(&a, 1)), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(
        printable_code(CartBuilder(4096).media(0x20).game_id("A\x7F").region('E').image().header),
        "?A?E");
}

TEST(GameKey, RegionRatesAndPlaySeconds) {
    for (char r : std::string("DFIPSUXY")) EXPECT_DOUBLE_EQ(field_rate(uint8_t(r)), 50.0) << r;
    for (char r : std::string("EJBAC\x01")) EXPECT_NEAR(field_rate(uint8_t(r)), 59.94006, 1e-5);
    EXPECT_EQ(play_seconds(0, 50.0), 0u);
    EXPECT_EQ(play_seconds(25, 50.0), 1u); // 0.5 rounds away from zero
    EXPECT_EQ(play_seconds(24, 50.0), 0u);
    EXPECT_EQ(play_seconds(3596, 60000.0 / 1001.0), 60u);
    EXPECT_EQ(play_seconds(UINT64_MAX, 1e-9), UINT64_MAX);
}

TEST(SaveMigration, MovesStemFilesAndKeepsClashes) {
    TempFolder dir;
    write_bytes(dir / "Mario Kart.eep", "old eep");
    write_bytes(dir / "Mario Kart.p3.mpk", "old pak 3");
    write_bytes(dir / "Mario Kart.mpk", "old pak 1");
    write_bytes(dir / "nkte-01234567.mpk", "new pak 1");
    fs::create_directories(dir / "Mario Kart.sra"); // a folder is not a save file

    auto msgs = migrate_saves(dir.path(), "/games/Mario Kart.z64", "nkte-01234567");
    const std::string d = dir.path().string();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0],
              fmt::format("save migration: {0}/Mario Kart.eep -> {0}/nkte-01234567.eep", d));
    EXPECT_EQ(msgs[1], fmt::format("save migration: kept {0}/Mario Kart.mpk ({0}/nkte-01234567.mpk "
                                   "exists)",
                                   d));
    EXPECT_EQ(msgs[2],
              fmt::format("save migration: {0}/Mario Kart.p3.mpk -> {0}/nkte-01234567.p3.mpk", d));
    EXPECT_EQ(read_bytes(dir / "nkte-01234567.eep"), "old eep");
    EXPECT_EQ(read_bytes(dir / "nkte-01234567.mpk"), "new pak 1");
    EXPECT_EQ(read_bytes(dir / "Mario Kart.mpk"), "old pak 1");
    EXPECT_TRUE(migrate_saves(dir.path(), "/games/nkte-01234567.z64", "nkte-01234567").empty());
}

TEST(SaveKindProbe, FirstMatchingSizeDecides) {
    struct Case {
        const char* file;
        size_t size;
        std::optional<SaveKind> kind;
    };
    const Case cases[] = {
        {"k.eep", 512, SaveKind::Eeprom4k},  {"k.eep", 2048, SaveKind::Eeprom16k},
        {"k.sra", 32768, SaveKind::Sram32k}, {"k.fla", 131072, SaveKind::Flash1m},
        {"k.sra", 2048, std::nullopt},       {"k.eep", 100, std::nullopt},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        write_bytes(dir / c.file, std::string(c.size, '\xFF'));
        auto probed = probe_save_kind(dir / "k.eep");
        ASSERT_EQ(probed.has_value(), c.kind.has_value()) << c.file << " " << c.size;
        if (probed) {
            EXPECT_EQ(probed->kind, *c.kind);
            EXPECT_EQ(probed->path, dir / c.file);
        }
    }
}

Machine machine_for(const char* game_id) {
    return Machine(CartBuilder(4096 * 4).game_id(game_id).image(),
                   MachineOptions{.expansion_pak = false, .rdp = {}});
}

TEST(OpenSaveFiles, LoadsTheSaveAndPaksIntoTheMachine) {
    TempFolder dir;
    write_bytes(dir / "key.eep", std::string(2048, '\x5A')); // probe: a 16 Kbit EEPROM
    write_bytes(dir / "key.p3.mpk", std::string(32768, '\x33'));
    write_bytes(dir / "key.p2.mpk", std::string(100, '\x22')); // wrong length: not loaded
    Machine m = machine_for("OT");
    ASSERT_EQ(m.save_memory().kind, SaveKind::Unknown);
    m.controllers()[0].pak_memory.assign(32768, 0); // port 1's Controller Pak, plugged
    m.controllers()[1].pak_dirty = true;

    SaveFiles f = open_save_files(m, dir.path(), "key");
    EXPECT_EQ(m.save_memory().kind, SaveKind::Eeprom16k);
    EXPECT_EQ(f.save.path, dir / "key.eep");
    ASSERT_TRUE(f.save_bytes.has_value());
    EXPECT_EQ(*f.save_bytes, bytes_of(2048, 0x5A));
    EXPECT_FALSE(m.save_memory().dirty);
    EXPECT_TRUE(f.saved_at.has_value());
    EXPECT_EQ(f.paks[0].target.path, dir / "key.mpk");
    EXPECT_EQ(f.paks[2].target.path, dir / "key.p3.mpk");
    EXPECT_EQ(f.paks[0].image, bytes_of(32768, 0));
    EXPECT_FALSE(f.paks[1].image.has_value());
    EXPECT_FALSE(m.controllers()[1].pak_dirty);
    EXPECT_EQ(f.paks[2].image, bytes_of(32768, 0x33));
    EXPECT_EQ(m.controllers()[2].pak_memory, bytes_of(32768, 0x33));
    for (const PakFile& p : f.paks) EXPECT_FALSE(p.target.dirty);

    // Nothing changed: nothing is written.
    f.flush_saves();
    EXPECT_EQ(f.save.writes, 0u);
}

TEST(OpenSaveFiles, WrongLengthIsNotLoadedAndKeptAsBakWhenReplaced) {
    TempFolder dir;
    write_bytes(dir / "key.eep", std::string(100, 'x'));
    Machine m = machine_for("SM"); // a 4 Kbit EEPROM
    SaveFiles f = open_save_files(m, dir.path(), "key");
    EXPECT_EQ(f.save_bytes, bytes_of(512, 0xFF)) << "the machine keeps its blank memory";

    FieldResult r;
    r.save = bytes_of(512, 0x11);
    r.save_extension = "eep";
    f.take_field_saves(r);
    f.flush_saves();
    EXPECT_EQ(read_bytes(dir / "key.eep"), std::string(512, '\x11'));
    EXPECT_EQ(read_bytes(dir / "key.eep.bak"), std::string(100, 'x'));
}

// Save and pak files of the wrong length: the warning names both lengths, nothing larger than the
// expected length is read, and the file is kept aside (never copied, never written through a
// link, an earlier .bak kept) when the next write replaces it.
TEST(OpenSaveFiles, WrongLengthFilesAreNamedKeptAsideAndNeverRead) {
    struct Case {
        const char* what;
        const char* game; // "SM" knows a 4 Kbit EEPROM, "OT" learns its save kind later
        const char* file;
        uint64_t size;
        const char* at_bak; // "" nothing, "file" an earlier .bak, "link" a link to elsewhere
        std::string warning;
    } cases[] = {
        {"short", "SM", "key.eep", 100, "",
         "warning: a 100-byte save is not this cartridge's 512 bytes; not loaded\n"},
        {"huge", "SM", "key.eep", 1ull << 30, "",
         "warning: a 1073741824-byte save is not this cartridge's 512 bytes; not loaded\n"},
        {"kind not known", "OT", "key.eep", 1000, "",
         "warning: a 1000-byte save is not this cartridge's 512 or 2048 bytes; not loaded\n"},
        {"earlier .bak", "SM", "key.eep", 100, "file",
         "warning: a 100-byte save is not this cartridge's 512 bytes; not loaded\n"},
        {"a link as .bak", "SM", "key.eep", 100, "link",
         "warning: a 100-byte save is not this cartridge's 512 bytes; not loaded\n"},
        {"huge pak", "SM", "key.mpk", 1ull << 30, "",
         "warning: a 1073741824-byte Controller Pak file is not 32768 bytes; not loaded\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const fs::path file = dir / c.file;
        fs::path bak = file;
        bak += ".bak";
        const fs::path outside = dir / "outside";
        write_bytes(outside, "precious");
        write_bytes(file, "x");
        fs::resize_file(file, c.size);
        if (std::string_view(c.at_bak) == "file") write_bytes(bak, "earliest");
        if (std::string_view(c.at_bak) == "link") fs::create_symlink(outside, bak);

        Machine m = machine_for(c.game);
        m.controllers()[0].pak_memory.assign(PAK_FILE_SIZE, 0);
        testing::internal::CaptureStderr();
        size_t largest = 0;
        SaveFiles f;
        {
            LargestAllocation probe;
            f = open_save_files(m, dir.path(), "key");
            largest = probe.bytes();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_LT(largest, size_t(1) << 20);

        FieldResult r = game_writes(std::string_view(c.file) == "key.mpk");
        f.take_field_saves(r);
        f.flush_saves();
        EXPECT_EQ(fs::file_size(file), std::string_view(c.file) == "key.mpk" ? PAK_FILE_SIZE : 512);
        EXPECT_EQ(read_bytes(outside), "precious");
        if (std::string_view(c.at_bak) == "") {
            EXPECT_EQ(fs::file_size(bak), c.size);
        }
        if (std::string_view(c.at_bak) == "file") {
            EXPECT_EQ(read_bytes(bak), "earliest");
        }
        if (std::string_view(c.at_bak) == "link") {
            EXPECT_TRUE(fs::is_symlink(bak));
        }
    }
}

// A file of another length is kept under the first free name of KEY.eep.bak, KEY.eep.2.bak...
// as the game opens (when it cannot be the game's) or at the first write: nothing
// that already has such a name is replaced or written through, a name the file already has is
// used again, and the player learns where it went, once.
TEST(OpenSaveFiles, EveryFileOfAnotherLengthIsKeptUnderAFreeName) {
    struct Case {
        const char* what;
        const char* game; // "SM" knows a 4 Kbit EEPROM, "OT" learns its save kind at the write
        const char* file;
        std::vector<const char*> taken; // kept names already there: files, or "->" links
        const char* kept;               // the name the wrong-length file gets
        bool told_at_open;
        bool plugged = true; // port 1's Controller Pak as the game opens
    } cases[] = {
        {"first", "SM", "key.eep", {}, "key.eep.bak", true},
        {"an earlier .bak", "SM", "key.eep", {"key.eep.bak"}, "key.eep.2.bak", true},
        {"two earlier", "SM", "key.eep", {"key.eep.bak", "key.eep.2.bak"}, "key.eep.3.bak", true},
        {"a link to elsewhere as .bak", "SM", "key.eep", {"->outside"}, "key.eep.2.bak", true},
        {"a link to the save as .bak", "SM", "key.eep", {"->key.eep"}, "key.eep.2.bak", true},
        {"kind not known yet", "OT", "key.eep", {"key.eep.bak"}, "key.eep.2.bak", true},
        {"pak", "SM", "key.mpk", {"key.mpk.bak"}, "key.mpk.2.bak", true},
        {"pak plugged later", "SM", "key.mpk", {"key.mpk.bak"}, "key.mpk.2.bak", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const fs::path file = dir / c.file;
        write_bytes(dir / "outside", "precious");
        write_bytes(file, std::string(100, 'w'));
        std::vector<std::string> earlier;
        for (size_t i = 0; i < c.taken.size(); i++) {
            const fs::path name = dir / (std::string(c.file) + (i == 0 ? ".bak" : ".2.bak"));
            const std::string_view t = c.taken[i];
            if (t.substr(0, 2) == "->") {
                fs::create_symlink(t.substr(2), name);
            } else {
                earlier.push_back(fmt::format("earlier {}", i));
                write_bytes(name, earlier.back());
            }
        }
        const fs::path kept = dir / c.kept;
        const bool pak = std::string_view(c.file) == "key.mpk";
        const std::string told = fmt::format("{} of another length (100 bytes) kept as {}",
                                             pak ? "Controller Pak 1 file" : "Save", kept.string());

        // Opened twice before anything is written: one kept name, told each time.
        for (int open = 0; open < 2; open++) {
            Machine m = machine_for(c.game);
            if (c.plugged) m.controllers()[0].pak_memory.assign(PAK_FILE_SIZE, 0);
            testing::internal::CaptureStderr();
            SaveFiles f = open_save_files(m, dir.path(), "key");
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(f.take_kept_aside(),
                      c.told_at_open ? std::vector<std::string>{told} : std::vector<std::string>{});
            EXPECT_EQ(f.take_kept_aside(), std::vector<std::string>{}) << "told once";
            if (open == 0) continue;

            FieldResult r = game_writes(pak);
            f.take_field_saves(r);
            f.flush_saves();
            EXPECT_FALSE(f.failure_notice());
            EXPECT_EQ(f.take_kept_aside(),
                      c.told_at_open ? std::vector<std::string>{} : std::vector<std::string>{told});
        }
        EXPECT_EQ(fs::file_size(file), pak ? PAK_FILE_SIZE : 512);
        EXPECT_EQ(read_bytes(kept), std::string(100, 'w'));
        EXPECT_EQ(read_bytes(dir / "outside"), "precious");
        for (size_t i = 0; i < c.taken.size(); i++) {
            const fs::path name = dir / (std::string(c.file) + (i == 0 ? ".bak" : ".2.bak"));
            if (std::string_view(c.taken[i]).substr(0, 2) == "->") {
                EXPECT_TRUE(fs::is_symlink(name)) << name;
            }
        }
        for (size_t i = 0; i < earlier.size(); i++) {
            const fs::path name = dir / (std::string(c.file) + (i == 0 ? ".bak" : ".2.bak"));
            EXPECT_EQ(read_bytes(name), earlier[i]) << name;
        }
        // Nothing else was made: the file, the names there before, the one it went to.
        const size_t entries =
            size_t(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
        EXPECT_EQ(entries, 3 + c.taken.size()) << "outside, the file, the names, the kept one";
    }
}

enum class Change { None, Replaced, InPlace, Appeared, Vanished };

// Puts another file of `bytes` at `file` as `change` says: one moved over it, or its own bytes
// rewritten in place (same file, another modification time), or one where none was; or takes
// the file away.
void change_file(const fs::path& file, Change change, const std::string& bytes) {
    switch (change) {
    case Change::None: break;
    case Change::Replaced:
    case Change::Appeared: {
        fs::path moved = file;
        moved += ".moved";
        write_bytes(moved, bytes);
        fs::rename(moved, file);
        break;
    }
    case Change::InPlace: {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                      std::chrono::sys_seconds(std::chrono::seconds(978307200))));
        break;
    }
    case Change::Vanished: fs::remove(file); break;
    }
}

// A save or pak file that is no longer the one the game read as it opened, or last wrote (another
// file, another length, another time; one where none was), is kept under a free name before
// the write replaces it, beside the file a link leads to, and the player is told where it went. A
// file that went away, or that nobody touched, is simply written.
TEST(SaveFiles, AFileChangedOnDiskIsKeptAsideBeforeTheWrite) {
    struct Case {
        const char* what;
        const char* file; // "key.eep" (512 bytes) or "key.mpk"
        Change change;
        size_t length = 0;          // of the file the change puts there; 0: the game's
        bool after_a_write = false; // the game wrote the file once before the change
        bool linked = false;        // the name is a link to synced/<file>
        bool earlier_bak = false;   // "<file>.bak" holds an earlier copy
        const char* kept = "";      // where the file found at the write went; "" nowhere
        const char* told = "";      // how the player is told, after "... kept as <kept>"
    } cases[] = {
        {"untouched", "key.eep", Change::None},
        {"untouched after a write", "key.eep", Change::None, 0, true},
        {"moved over it", "key.eep", Change::Replaced, 0, false, false, false, "saves/key.eep.bak",
         "Save changed on disk"},
        {"copied over it", "key.eep", Change::InPlace, 0, false, false, false, "saves/key.eep.bak",
         "Save changed on disk"},
        {"copied over the game's own write", "key.eep", Change::InPlace, 0, true, false, false,
         "saves/key.eep.bak", "Save changed on disk"},
        {"where none was", "key.eep", Change::Appeared, 0, false, false, false, "saves/key.eep.bak",
         "Save changed on disk"},
        {"beside an earlier copy", "key.eep", Change::Replaced, 0, false, false, true,
         "saves/key.eep.2.bak", "Save changed on disk"},
        {"of another length", "key.eep", Change::Replaced, 600, false, false, false,
         "saves/key.eep.bak", "Save of another length (600 bytes)"},
        {"gone", "key.eep", Change::Vanished},
        {"through a link", "key.eep", Change::Replaced, 0, true, true, false, "synced/key.eep.bak",
         "Save changed on disk"},
        {"a link's file gone", "key.eep", Change::Vanished, 0, false, true},
        {"pak moved over it", "key.mpk", Change::Replaced, 0, false, false, false,
         "saves/key.mpk.bak", "Controller Pak 1 file changed on disk"},
        {"pak copied over it", "key.mpk", Change::InPlace, 0, true, false, false,
         "saves/key.mpk.bak", "Controller Pak 1 file changed on disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const bool pak = std::string_view(c.file) == "key.mpk";
        const size_t size = pak ? PAK_FILE_SIZE : 512;
        fs::create_directories(dir / "saves");
        const fs::path name = dir / "saves" / c.file;
        fs::path file = name;
        if (c.linked) {
            fs::create_directories(dir / "synced");
            file = dir / "synced" / c.file;
            fs::create_symlink(file, name);
        }
        if (c.change != Change::Appeared) write_bytes(file, std::string(size, 'a'));
        if (c.earlier_bak) write_bytes(file.string() + ".bak", "earlier");

        Machine m = machine_for("SM");
        m.controllers()[0].pak_memory.assign(PAK_FILE_SIZE, 0);
        SaveFiles f = open_save_files(m, dir / "saves", "key");
        ASSERT_EQ(f.take_kept_aside(), std::vector<std::string>{});
        FieldResult r = game_writes(pak);
        if (c.after_a_write) {
            f.take_field_saves(r);
            f.flush_saves();
            r = game_writes(pak);
        }
        const std::string theirs(c.length ? c.length : size, 'f');
        change_file(file, c.change, theirs);
        f.take_field_saves(r);
        f.flush_saves();
        EXPECT_FALSE(f.failure_notice());

        EXPECT_EQ(read_bytes(name), std::string(size, pak ? '\x22' : '\x11'));
        std::vector<std::string> told;
        if (*c.kept) {
            EXPECT_EQ(read_bytes(dir / c.kept), theirs);
            told.push_back(fmt::format("{} kept as {}", c.told, (dir / c.kept).string()));
        }
        EXPECT_EQ(f.take_kept_aside(), told);
        if (c.earlier_bak) {
            EXPECT_EQ(read_bytes(file.string() + ".bak"), "earlier");
        }
        size_t expected = 1 + (c.earlier_bak ? 1 : 0) + (*c.kept ? 1 : 0);
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(file.parent_path()),
                                       fs::directory_iterator())),
                  expected)
            << "the file, an earlier copy, the one kept";
        if (c.linked) {
            EXPECT_TRUE(fs::is_symlink(name));
        }
    }
}

// Reads as the platform does, except that `denied` fails as a file of another user does.
ReadHead denying(const fs::path& denied) {
    return [denied](const fs::path& p, size_t n, bool* missing) -> Result<platform::FileHead> {
        if (p != denied) return platform::read_file_head(p, n, missing);
        if (missing) *missing = false;
        return Error("Permission denied");
    };
}

enum class Unreadable { Pipe, Denied, LinkToNowhere };

// Puts at `file` something that is there but cannot be read: a pipe, a file of another user
// (`denied` reads it so), or a link into a folder that is not there yet ("far/<name>").
void make_unreadable(const fs::path& file, Unreadable kind) {
    switch (kind) {
    case Unreadable::Pipe: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
    case Unreadable::Denied: write_bytes(file, std::string(512, 'p')); break;
    case Unreadable::LinkToNowhere:
        fs::create_symlink(file.parent_path() / "far" / file.filename(), file);
        break;
    }
}

// The player's file shows up at the end of a link that led nowhere as the game opened (a synced
// folder mounted late).
void link_end_shows_up(const fs::path& link, size_t size) {
    const fs::path end = fs::read_symlink(link);
    fs::create_directories(end.parent_path());
    write_bytes(end, std::string(size, 'p'));
}

// A save or pak file that is there but cannot be read (a pipe is not waited on; a link that
// leads nowhere is not written through, also once its file shows up) is left as it is for the
// whole run, whatever the game writes; the other files are written as usual.
TEST(OpenSaveFiles, AFileThatCannotBeReadIsNeverWrittenOver) {
    struct Case {
        const char* file;
        Unreadable kind;
        std::string notice;
    } cases[] = {
        {"key.eep", Unreadable::Pipe,
         "Save not kept this run: key.eep could not be read (not a regular file)"},
        {"key.eep", Unreadable::Denied,
         "Save not kept this run: key.eep could not be read (Permission denied)"},
        {"key.p2.mpk", Unreadable::Pipe,
         "Controller Pak 2 not kept this run: key.p2.mpk could not be read (not a regular file)"},
        {"key.eep", Unreadable::LinkToNowhere,
         "Save not kept this run: key.eep could not be read (its link leads to no file)"},
        {"key.p2.mpk", Unreadable::LinkToNowhere,
         "Controller Pak 2 not kept this run: key.p2.mpk could not be read (its link leads to no "
         "file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        TempFolder dir;
        const fs::path file = dir / c.file;
        make_unreadable(file, c.kind);
        const bool pak = std::string_view(c.file) != "key.eep";
        Machine m = machine_for("SM");
        for (Controller& pad : m.controllers()) pad.pak_memory.assign(PAK_FILE_SIZE, 0);
        testing::internal::CaptureStderr();
        SaveFiles f = open_save_files(m, dir.path(), "key",
                                      denying(c.kind == Unreadable::Denied ? file : fs::path()));
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("warning: reading save ", 0), 0u);
        EXPECT_EQ(f.save_bytes, bytes_of(512, 0xFF)) << "the game plays a blank chip";
        EXPECT_EQ(f.failure_notice(), c.notice);
        if (c.kind == Unreadable::LinkToNowhere) link_end_shows_up(file, pak ? PAK_FILE_SIZE : 512);

        FieldResult r;
        r.save = bytes_of(512, 0x11);
        r.save_extension = "eep";
        r.paks[0] = bytes_of(PAK_FILE_SIZE, 1);
        r.paks[1] = bytes_of(PAK_FILE_SIZE, 2);
        f.take_field_saves(r);
        testing::internal::CaptureStderr();
        f.flush_saves();
        f.flush_saves();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "told once, at the start";
        EXPECT_EQ(f.write_save_now().ok(), std::string_view(c.file) != "key.eep");
        EXPECT_EQ(f.failure_notice(), c.notice);

        if (c.kind == Unreadable::Pipe) {
            EXPECT_TRUE(fs::is_fifo(file));
        } else {
            EXPECT_EQ(read_bytes(file),
                      std::string(pak && c.kind != Unreadable::Denied ? PAK_FILE_SIZE : 512, 'p'));
        }
        EXPECT_FALSE(fs::exists(dir / (std::string(c.file) + ".bak")));
        EXPECT_FALSE(fs::exists(dir / "far" / (std::string(c.file) + ".bak")));
        if (c.kind == Unreadable::LinkToNowhere) {
            EXPECT_TRUE(fs::is_symlink(file));
        }
        EXPECT_EQ(read_bytes(dir / "key.mpk"), std::string(PAK_FILE_SIZE, '\x01'));
        if (std::string_view(c.file) == "key.eep") {
            EXPECT_EQ(read_bytes(dir / "key.p2.mpk"), std::string(PAK_FILE_SIZE, '\x02'));
        } else {
            EXPECT_EQ(read_bytes(dir / "key.eep"), std::string(512, '\x11'));
        }
    }
}

// An unreadable Controller Pak file of a port with no pak plugged is no news at the start, but a
// pak plugged later in the run is still not written over it.
TEST(OpenSaveFiles, AnUnreadablePakFileStaysWhenAPakIsPluggedLater) {
    struct Case {
        Unreadable kind;
        const char* why;
    } cases[] = {
        {Unreadable::Pipe, "not a regular file"},
        {Unreadable::LinkToNowhere, "its link leads to no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempFolder dir;
        const fs::path file = dir / "key.p3.mpk";
        make_unreadable(file, c.kind);
        Machine m = machine_for("SM");
        testing::internal::CaptureStderr();
        SaveFiles f = open_save_files(m, dir.path(), "key");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.failure_notice(), std::nullopt);
        EXPECT_FALSE(f.any_not_kept());
        if (c.kind == Unreadable::LinkToNowhere) link_end_shows_up(file, PAK_FILE_SIZE);

        FieldResult r;
        r.paks[2] = bytes_of(PAK_FILE_SIZE, 3);
        f.take_field_saves(r);
        f.flush_paks();
        if (c.kind == Unreadable::Pipe) {
            EXPECT_TRUE(fs::is_fifo(file));
        }
        if (c.kind == Unreadable::LinkToNowhere) {
            EXPECT_EQ(read_bytes(file), std::string(PAK_FILE_SIZE, 'p'));
        }
        EXPECT_EQ(f.failure_notice(),
                  fmt::format("Controller Pak 3 not kept this run: key.p3.mpk could not be read "
                              "({})",
                              c.why));
        EXPECT_TRUE(f.any_not_kept());
    }
}

// A save kind learned while the game runs writes under its own name, where the game read nothing:
// a link there that leads nowhere as the kind is learned is not written through, and a file put
// there since the game opened is kept aside first.
TEST(SaveFiles, TheNameOfASaveKindLearnedLaterIsLookedAtFirst) {
    struct Case {
        const char* what;
        bool link; // its file shows up once the kind is known; else a file of the kind's
                   // length is put there after the game opened
        std::optional<std::string> notice;
        const char* kept;
    } cases[] = {
        {"a link that leads nowhere", true,
         "Save not kept this run: key.sra could not be read (its link leads to no file)", ""},
        {"a file put there", false, std::nullopt, "key.sra.bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const fs::path file = dir / "key.sra";
        if (c.link) make_unreadable(file, Unreadable::LinkToNowhere);
        Machine m = machine_for("OT"); // the save kind is not known yet
        SaveFiles f = open_save_files(m, dir.path(), "key");
        ASSERT_EQ(f.save.path, dir / "key.eep");
        if (!c.link) write_bytes(file, std::string(32768, 'p'));

        FieldResult r;
        r.save = bytes_of(32768, 0x33);
        r.save_extension = "sra";
        f.take_field_saves(r);
        if (c.link) link_end_shows_up(file, 32768);
        testing::internal::CaptureStderr();
        f.flush_saves();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.failure_notice(), c.notice);
        if (c.link) {
            EXPECT_EQ(read_bytes(file), std::string(32768, 'p'));
            EXPECT_TRUE(f.take_kept_aside().empty());
        } else {
            EXPECT_EQ(read_bytes(file), std::string(32768, '\x33'));
            EXPECT_EQ(read_bytes(dir / c.kept), std::string(32768, 'p'));
            EXPECT_EQ(f.take_kept_aside(),
                      std::vector<std::string>{
                          fmt::format("Save changed on disk kept as {}", (dir / c.kept).string())});
        }
    }
}

// A save kept in another folder through a symbolic link (a synced folder) is written there: the
// link stays, the file it leads to is replaced in its own folder without a stray temporary, and
// a file of another length is kept aside beside that file, never through a link at its .bak.
TEST(SaveFiles, ALinkedSaveIsWrittenWhereItLeads) {
    struct Case {
        const char* what;
        const char* name;
        size_t old_size;
        bool link_at_bak; // the target's .bak is a link to a file elsewhere
    } cases[] = {
        {"save", "k.eep", 512, false},
        {"pak", "k.mpk", PAK_FILE_SIZE, false},
        {"save of another length", "k.eep", 100, false},
        {"another length, a link at .bak", "k.eep", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        fs::create_directories(dir / "saves");
        fs::create_directories(dir / "synced");
        const fs::path link = dir / "saves" / c.name;
        const fs::path target = dir / "synced" / c.name;
        write_bytes(target, std::string(c.old_size, 'o'));
        fs::create_symlink("../synced/" + std::string(c.name), link);
        write_bytes(dir / "outside", "precious");
        if (c.link_at_bak) fs::create_symlink(dir / "outside", dir / "synced" / "k.eep.bak");

        SaveFiles f;
        f.save.path = dir / "saves" / "k.eep";
        for (PakFile& p : f.paks) p.target.path = dir / "saves" / "k.mpk";
        FieldResult r;
        const bool pak = std::string_view(c.name) == "k.mpk";
        const size_t size = pak ? PAK_FILE_SIZE : 512;
        if (pak) {
            r.paks[0] = bytes_of(size, 0x44);
        } else {
            r.save = bytes_of(size, 0x44);
            r.save_extension = "eep";
        }
        f.take_field_saves(r);
        f.flush_saves();
        EXPECT_FALSE(f.failure_notice());

        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(read_bytes(target), std::string(size, '\x44'));
        EXPECT_EQ(read_bytes(dir / "outside"), "precious");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "synced"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{c.name};
        if (c.link_at_bak) expected.push_back(std::string(c.name) + ".2.bak");
        if (c.old_size != size) expected.push_back(std::string(c.name) + ".bak");
        EXPECT_EQ(names, expected) << "no stray temporary";
        if (c.old_size != size) {
            // Beside the link at .bak, under the next name.
            const char* kept = c.link_at_bak ? "k.eep.2.bak" : "k.eep.bak";
            EXPECT_EQ(read_bytes(dir / "synced" / kept), std::string(c.old_size, 'o'));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "saves"), fs::directory_iterator()),
                  1);
    }
}

// The saves folder removed while the game runs is made again by the next write.
TEST(SaveFiles, ARemovedSavesFolderIsMadeAgain) {
    TempFolder dir;
    Machine m = machine_for("SM");
    m.controllers()[0].pak_memory.assign(PAK_FILE_SIZE, 0);
    SaveFiles f = open_save_files(m, dir / "saves", "key");
    fs::remove_all(dir / "saves");
    FieldResult r;
    r.save = bytes_of(512, 0x21);
    r.save_extension = "eep";
    r.paks[0] = bytes_of(PAK_FILE_SIZE, 0x22);
    f.take_field_saves(r);
    f.flush_saves();
    EXPECT_FALSE(f.failure_notice());
    EXPECT_EQ(read_bytes(dir / "saves" / "key.eep"), std::string(512, '\x21'));
    EXPECT_EQ(read_bytes(dir / "saves" / "key.mpk"), std::string(PAK_FILE_SIZE, '\x22'));
}

// Saves in a folder no later run reads: told only for a game that has something to keep.
TEST(SaveFiles, AFolderNotKeptIsToldOnlyWithSomethingToKeep) {
    SaveFiles files;
    files.folder_not_kept = "no home folder";
    EXPECT_EQ(files.failure_notice(), std::nullopt) << "no save memory, no Controller Pak";
    files.paks[1].image = std::vector<uint8_t>(PAK_FILE_SIZE);
    EXPECT_EQ(files.failure_notice(), "Saves not kept: no home folder");
    files.paks[1].image.reset();
    files.save_bytes = std::vector<uint8_t>(512);
    EXPECT_EQ(files.failure_notice(), "Saves not kept: no home folder");
}

TEST(OpenSaveFiles, NoSaveFileForAGameThatNeverSaved) {
    TempFolder dir;
    Machine m = machine_for("SM");
    SaveFiles f = open_save_files(m, dir / "saves", "key");
    EXPECT_TRUE(fs::is_directory(dir / "saves"));
    EXPECT_FALSE(f.saved_at.has_value());
    FieldResult nothing;
    f.take_field_saves(nothing);
    f.flush_saves();
    EXPECT_TRUE(fs::is_empty(dir / "saves"));
}

TEST(SaveFiles, WritesTheNewestImageOnceAndFollowsTheExtension) {
    TempFolder dir;
    SaveFiles f;
    f.save.path = dir / "k.eep";
    for (auto& p : f.paks) p.target.path = dir / "k.mpk";
    f.paks[1].target.path = dir / "k.p2.mpk";

    FieldResult a, b;
    a.save = bytes_of(512, 1);
    a.save_extension = "eep";
    b.save = bytes_of(512, 2);
    b.save_extension = "";
    b.paks[1] = bytes_of(32768, 7);
    f.take_field_saves(a);
    f.take_field_saves(b);
    EXPECT_FALSE(a.save.has_value());
    EXPECT_FALSE(b.paks[1].has_value());
    EXPECT_EQ(f.save.path, dir / "k.eep") << "an empty extension keeps the path";
    f.flush_saves();
    f.flush_saves();
    EXPECT_EQ(f.save.writes, 1u);
    EXPECT_EQ(read_bytes(dir / "k.eep"), std::string(512, '\x02'));
    EXPECT_EQ(read_bytes(dir / "k.p2.mpk"), std::string(32768, '\x07'));
    EXPECT_EQ(f.paks[1].target.writes, 1u);
    EXPECT_TRUE(f.saved_at.has_value());

    FieldResult c;
    c.save = bytes_of(32768, 3);
    c.save_extension = "sra";
    f.take_field_saves(c);
    EXPECT_EQ(f.save.path, dir / "k.sra");
    EXPECT_EQ(f.save.writes, 0u);
    f.flush_saves();
    EXPECT_EQ(f.save.writes, 1u);
    EXPECT_EQ(read_bytes(dir / "k.sra").size(), 32768u);
    EXPECT_EQ(read_bytes(dir / "k.eep"), std::string(512, '\x02')) << "the old name stays";
}

TEST(SaveFiles, AFailedWriteStaysDirtyAndIsRetried) {
    TempFolder dir;
    write_bytes(dir / "missing", "a file where the folder goes");
    SaveFiles f;
    f.save.path = dir / "missing" / "k.eep";
    f.paks[0].target.path = dir / "missing" / "k.mpk";
    f.paks[1].target.path = dir / "k.p2.mpk";
    f.paks[2].target.path = dir / "k.p3.mpk";
    FieldResult r;
    r.save = bytes_of(512, 9);
    r.paks[0] = bytes_of(32768, 1);
    r.paks[1] = bytes_of(32768, 2);
    r.paks[2] = bytes_of(32768, 3);
    f.take_field_saves(r);
    f.flush_saves();
    EXPECT_TRUE(f.save.dirty);
    EXPECT_EQ(f.save.writes, 0u);
    EXPECT_TRUE(f.paks[0].target.dirty);
    EXPECT_FALSE(f.paks[1].target.dirty) << "a failing port does not stop the others";
    EXPECT_FALSE(f.paks[2].target.dirty);
    EXPECT_FALSE(f.saved_at.has_value());
    // The notice names the step and its file, and the cause.
    const std::string folder = (dir / "missing").string();
    EXPECT_EQ(f.failure_notice(), "Save not written: creating " + folder + ": Not a directory");
    EXPECT_EQ(f.failure_cause(), "Save not written: Not a directory");
    f.save.path = dir / "k.eep";
    f.flush_saves();
    EXPECT_EQ(f.failure_notice(),
              "Controller Pak 1 not written: creating " + folder + ": Not a directory");

    fs::remove(dir / "missing");
    fs::create_directories(dir / "missing");
    f.save.path = dir / "missing" / "k.eep";
    f.save.dirty = true;
    f.flush_saves();
    EXPECT_FALSE(f.failure_notice());
    EXPECT_FALSE(f.save.dirty);
    EXPECT_EQ(read_bytes(dir / "missing" / "k.eep"), std::string(512, '\x09'));
    EXPECT_EQ(read_bytes(dir / "missing" / "k.mpk"), std::string(32768, '\x01'));
}

TEST(SaveFiles, SaveHotkeyWritesEvenWhenCleanAndReportsNothingWithoutMemory) {
    TempFolder dir;
    SaveFiles f;
    f.save.path = dir / "k.eep";
    auto none = f.write_save_now();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(dir / "k.eep"));
    f.save_bytes = bytes_of(512, 4);
    auto written = f.write_save_now();
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(*written);
    EXPECT_EQ(text_of(*f.save_bytes), read_bytes(dir / "k.eep"));

    // A clean save the key could not write is written again by the next flush.
    write_bytes(dir / "gone", "a file where the folder goes");
    f.save.path = dir / "gone" / "k.eep";
    EXPECT_FALSE(f.write_save_now().ok());
    EXPECT_TRUE(f.save.dirty);
    fs::remove(dir / "gone");
    fs::create_directories(dir / "gone");
    f.flush_saves();
    EXPECT_EQ(text_of(*f.save_bytes), read_bytes(dir / "gone" / "k.eep"));
}

} // namespace
} // namespace orv::test
