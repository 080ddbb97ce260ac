/*
 * Tests for the save-state slot files: path naming, the header reader's refusals and fields,
 * thumbnail packing and play-time rounding, listing and reading slots on disk, the slot table, a
 * seeded run of the shared fuzz case, and writing. The writing tests cover the side picture, the
 * choice of name by cartridge identity, links that are written through, and newer states kept
 * aside. Helpers build a valid file with encode_slot_file and then patch header bytes at fixed
 * offsets: 4 version, 8 header length, 20 saved time, 28 play seconds, 32 state format. Each disk
 * test uses its own TempDir, so no case sees another case's files.
 */
#include "app/slots.h"
#include "app/slots_fuzz.h"

#include "formats/png.h"
#include "platform/files.h"
#include "tests/support/cart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace orv::app {
namespace {

namespace fs = std::filesystem;

// Multiplying the index by 0x010307 and masking to 24 bits varies every channel across pixels. The
// picture is deterministic, so a thumbnail read back can be compared with
// pack_thumbnail(test_picture()).
std::vector<uint32_t> test_picture() {
    std::vector<uint32_t> rgb(THUMB_PIXELS);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = static_cast<uint32_t>(i * 0x010307u) & 0xFFFFFF;
    return rgb;
}

// The defaults give a body of 100 bytes of 0xAB, 777 fields, 13 play seconds and a saved time of
// 1,700,000,000 s, so the file is 98,347 bytes plus the body. SlotContents holds spans rather than
// vectors, so `rgb` and `state` must stay alive until encode_slot_file returns.
std::vector<uint8_t> slot_file(size_t body = 100, uint64_t fields = 777, uint64_t play = 13) {
    static const std::vector<uint32_t> rgb = test_picture();
    std::vector<uint8_t> state(body, 0xAB);
    SlotContents c;
    c.fields_run = fields;
    c.saved = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    c.play_seconds = play;
    c.thumbnail = rgb;
    c.machine_state = state;
    return encode_slot_file(c);
}

// Overwrites four bytes at `at` with v in the host's byte order, as the tests' memcpy reads do.
// `at + 4` must lie within f.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    std::memcpy(&f[at], &v, 4);
}

// Gives "ok" when the header parses, so a case that was expected to fail shows up as a readable
// mismatch rather than a crash.
std::string corrupt_text(std::span<const uint8_t> bytes) {
    auto r = parse_slot_header(bytes);
    if (auto* e = std::get_if<SlotError>(&r)) return e->text();
    return "ok";
}

// The stem drops only the last extension ("archive.tar.zip" keeps ".tar"). A name that is only a
// dotted name (".hidden") stays whole. A path without a file name, or one ending in "..", gets the
// stem "game". Slot 9, the resume point, is named like any other slot.
TEST(SlotPath, Stems) {
    struct Case {
        std::string image;
        uint8_t slot;
        std::string path;
    } cases[] = {
        {"Games/kart.v64", 3, "Games/kart.s3.state"},
        {"archive.tar.zip", 3, "archive.tar.s3.state"},
        {"/r/.hidden", 1, "/r/.hidden.s1.state"},
        {"/r/.hidden.z64", 1, "/r/.hidden.s1.state"},
        {"/r/noext", 9, "/r/noext.s9.state"},
        {"Games/", 2, "Games/game.s2.state"},
        {"/", 1, "/game.s1.state"},
        {"Games/..", 4, "Games/game.s4.state"},
        {"/r/\xff"
         "bad.z64",
         1,
         "/r/\xef\xbf\xbd"
         "bad.s1.state"},
    };
    // The image name is streamed on failure to tell the cases apart.
    for (const Case& c : cases) EXPECT_EQ(slot_path(c.image, c.slot).string(), c.path) << c.image;
}

// Each case changes one valid file so that it trips a single check, and the expected texts pin the
// order of the checks. "magic before version" breaks both fields and must report the magic.
TEST(SlotHeader, RefusalsInOrder) {
    const std::vector<uint8_t> good = slot_file();
    // 98,347 is 38 fixed bytes, plus 5 bytes of the writer text "1.0.0", plus 98,304 thumbnail
    // bytes. The 100-byte body follows.
    EXPECT_EQ(good.size(), 98347u + 100);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        std::string text;
    } cases[] = {
        {"empty", [](auto& f) { f.clear(); }, "corrupt state: file is 0 bytes, header needs 12"},
        {"11 bytes", [](auto& f) { f.resize(11); },
         "corrupt state: file is 11 bytes, header needs 12"},
        {"magic before version",
         [](auto& f) {
             // Offset 0 is the magic and offset 4 the header version.
             f[0] = 'X';
             f[4] = 9;
         },
         "corrupt state: bad magic"},
        {"version", [](auto& f) { f[4] = 2; }, "corrupt state: header version 2"},
        {"cut in thumbnail", [](auto& f) { f.resize(50000); },
         "corrupt state: file is 50000 bytes, header needs 98347"},
        {"declares more than the file", [](auto& f) { put32(f, 8, 0xFFFFFFF0u); },
         "corrupt state: file is 98447 bytes, header needs 4294967280"},
        {"length one more", [](auto& f) { put32(f, 8, 98348); },
         "corrupt state: header length mismatch"},
        {"short file, short length",
         [](auto& f) {
             f.resize(20);
             // A declared length of 12 is below the 38 fixed bytes, so the error names 38, not the
             // declared value.
             put32(f, 8, 12);
         },
         "corrupt state: file is 20 bytes, header needs 38"},
    };
    // Every case starts from a fresh copy of the valid file.
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        c.change(f);
        EXPECT_EQ(corrupt_text(f), c.text) << c.what;
    }
    // The header read back: thumbnail pixels masked to 15 bits on the way in.
    std::vector<uint8_t> f = good;
    // Pixel 0 starts after the 38 fixed bytes and the 5-byte writer text, at offset 43. Its second
    // byte, 44, holds its top bits, and 0x80 there is bit 15, which the reader must mask off.
    f[38 + 5 + 1] |= 0x80; // pixel 0, bit 15
    auto r = parse_slot_header(f);
    ASSERT_TRUE(std::holds_alternative<SlotHeader>(r));
    const SlotHeader& h = std::get<SlotHeader>(r);
    EXPECT_EQ(h.writer, "1.0.0");
    EXPECT_EQ(h.header_len, 98347u);
    EXPECT_EQ(h.fields_run, 777u);
    // The saved time is stored as seconds since the epoch.
    EXPECT_EQ(h.saved, 1'700'000'000u);
    EXPECT_EQ(h.play_seconds, 13u);
    EXPECT_EQ(h.state_format, 4u);
    // Equality with the packed picture shows the forced bit 15 was dropped.
    EXPECT_EQ(h.thumbnail, pack_thumbnail(test_picture()));
    EXPECT_EQ(h.thumbnail[0] >> 15, 0);
}

TEST(SlotHeader, WriterFieldsAndPacking) {
    // Packing keeps the top five bits of each channel. 0xF80000 gives red 0x001F; 0x07F800 gives
    // green 0x1F<<5 = 0x03E0, and red 0x07 has no top bits; 0x0000F8 gives 0x7C00; 0x070707 gives
    // 0.
    const Thumbnail packed =
        pack_thumbnail(std::vector<uint32_t>{0xFFFFFF, 0xF80000, 0x07F800, 0x0000F8, 0x070707});
    ASSERT_EQ(packed.size(), THUMB_PIXELS); // short pictures are padded with black
    // The sixth entry is black padding.
    EXPECT_EQ(Thumbnail(packed.begin(), packed.begin() + 6),
              (Thumbnail{0x7FFF, 0x001F, 0x03E0, 0x7C00, 0, 0}));
    SlotContents c;
    // 5,000,000,000 does not fit a u32, so it is saturated to 4,294,967,295 (checked below).
    c.play_seconds = 5'000'000'000ull;
    // A time before the epoch is written as 0.
    c.saved = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    const std::vector<uint32_t> rgb(THUMB_PIXELS, 0);
    c.thumbnail = rgb;
    std::vector<uint8_t> f = encode_slot_file(c);
    // With no machine state the file is the header and thumbnail alone.
    ASSERT_EQ(f.size(), 98347u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "ORVT");
    uint32_t play;
    uint64_t saved;
    // Play seconds is the u32 at offset 28; the saved time is the u64 at offset 20.
    std::memcpy(&play, &f[28], 4);
    std::memcpy(&saved, &f[20], 8);
    EXPECT_EQ(play, 4'294'967'295u);
    EXPECT_EQ(saved, 0u);
    struct Case {
        uint64_t fields;
        bool fifty;
        uint64_t seconds;
    } cases[] = {{3000, true, 60},   {25, true, 1},  {24, true, 0},
                 {5994, false, 100}, {30, false, 1}, {29, false, 0}};
    // Rounding is half away from zero. At 50 Hz, 25 fields are 0.5 s and give 1, while 24 fields
    // are 0.48 s and give 0. At 59.94 Hz, 30 fields are about 0.5005 s and give 1, 29 fields are
    // about 0.484 s and give 0, and 5994 fields give 100.
    for (const Case& k : cases) EXPECT_EQ(play_seconds(k.fields, k.fifty), k.seconds) << k.fields;
}

TEST(SlotFiles, ReadAndList) {
    test::TempDir dir;
    const fs::path image = dir / "kart.z64";
    // Writes at the slot's written name; an empty vector makes a zero-length file.
    auto put = [&](uint8_t slot, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(platform::write_atomic(slot_path(image, slot), bytes));
    };
    put(1, {});
    put(2, slot_file());
    // A file with a header and thumbnail but no machine encoding after them.
    std::vector<uint8_t> no_body = slot_file(0);
    put(3, no_body);
    std::vector<uint8_t> old = slot_file();
    // Offset 32 is the state format; 3 is older than this build's 4.
    put32(old, 32, 3);
    put(4, old);
    std::vector<uint8_t> far_future = slot_file();
    for (int i = 0; i < 8; i++) far_future[20 + i] = 0xFF; // top bit set: the epoch
    put(6, far_future);
    std::vector<uint8_t> late = slot_file();
    // The largest saved time with the top bit clear is kept as it is.
    const uint64_t big = 0x7FFFFFFFFFFFFFFFull;
    std::memcpy(&late[20], &big, 8);
    put(7, late);
    // A directory at slot 8's name cannot be read as a file.
    fs::create_directory(slot_path(image, 8)); // unreadable as a file

    // Only slots 1 and 8 warn. Slots 3 and 4 have problems found after their headers parsed, and
    // the missing slot 5 stays quiet.
    testing::internal::CaptureStderr();
    auto slots = list_slots(image);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: slot 1: corrupt state: file is 0 bytes, header needs 12\n"
              "warning: slot 8: Is a directory\n");

    // The placeholder keeps its defaults (empty writer, black thumbnail) apart from the problem
    // and the slot number.
    ASSERT_TRUE(slots[0]);
    EXPECT_EQ(slots[0]->problem, "corrupt state: file is 0 bytes, header needs 12");
    EXPECT_EQ(slots[0]->writer, "");
    EXPECT_EQ(slots[0]->thumbnail, Thumbnail(THUMB_PIXELS, 0));
    EXPECT_EQ(slots[0]->slot, 1);

    ASSERT_TRUE(slots[1]);
    const SlotInfo& good = *slots[1];
    EXPECT_FALSE(good.problem);
    EXPECT_EQ(good.path, dir / "kart.s2.state");
    EXPECT_EQ(good.writer, "1.0.0");
    EXPECT_EQ(good.fields_run, 777u);
    EXPECT_EQ(good.saved.time_since_epoch().count(), 1'700'000'000);
    EXPECT_EQ(good.play_seconds, 13u);
    // 98,447 is the 98,347-byte header plus the 100-byte body.
    EXPECT_EQ(good.file_len, 98447u);
    EXPECT_EQ(good.state_format, 4u);
    EXPECT_EQ(good.thumbnail, pack_thumbnail(test_picture()));

    // The header parsed, so the thumbnail is still shown beside the problem.
    EXPECT_EQ(slots[2]->problem, "no state body");
    EXPECT_EQ(slots[2]->thumbnail, good.thumbnail);
    EXPECT_EQ(slots[3]->problem, "saved with state format 3, this build reads 4");
    EXPECT_FALSE(slots[4]); // slot 5 missing: empty and quiet
    EXPECT_EQ(slots[5]->saved.time_since_epoch().count(), 0);
    EXPECT_EQ(slots[6]->saved.time_since_epoch().count(), 0x7FFFFFFFFFFFFFFFll);
    EXPECT_EQ(slots[7]->problem, "Is a directory");

    // A slot with no file reads as Kind::Empty.
    auto missing = read_slot(image, 5);
    ASSERT_TRUE(std::holds_alternative<SlotError>(missing));
    EXPECT_EQ(std::get<SlotError>(missing).text(), "empty slot");
    EXPECT_EQ((SlotError{SlotError::Kind::CantLoad, "no state body"}).text(),
              "can't load: no state body");
}

// Listing reads the header and the length only: a slot file of 4 GiB (sparse) lists at once.
TEST(SlotFiles, ListingDoesNotReadWholeFiles) {
    test::TempDir dir;
    const fs::path image = dir / "big.n64";
    ASSERT_TRUE(platform::write_atomic(slot_path(image, 1), slot_file()));
    // The length is taken from the file, not from bytes read. The zeros after the body are never
    // decoded, so no problem is reported.
    fs::resize_file(slot_path(image, 1), 4ull << 30);
    auto slots = list_slots(image);
    ASSERT_TRUE(slots[0]);
    EXPECT_FALSE(slots[0]->problem);
    EXPECT_EQ(slots[0]->file_len, 4ull << 30);
}

TEST(SlotTable, NewestUsableSlot) {
    struct Filled {
        uint8_t slot;
        int64_t saved;
        bool problem = false;
    };
    struct Case {
        const char* what;
        std::vector<Filled> filled;
        std::optional<uint8_t> newest;
    };
    // Each case fills the listed slots; a `true` third field gives the slot a problem, which makes
    // it unusable.
    const Case cases[] = {
        {"no states", {}, std::nullopt},
        {"only states that do not load", {{2, 500, true}, {7, 900, true}}, std::nullopt},
        {"one state saved at time zero", {{4, 0}}, 4},
        {"the newest wins over a later slot", {{2, 500}, {7, 100}}, 2},
        {"equal times: the later slot", {{2, 100}, {5, 100}, {3, 50}, {7, 900, true}}, 5},
        {"a newer state with a problem is passed over",
         {{1, 100}, {3, 300}, {6, 300}, {8, 900, true}},
         6},
        {"slot 8 alone", {{8, 1'700'000'000}}, 8},
    };
    for (const Case& c : cases) {
        std::array<std::optional<SlotInfo>, SLOT_COUNT> slots;
        for (const Filled& f : c.filled) {
            // Slots 1-8 sit at index slot - 1.
            SlotInfo& info = slots[f.slot - 1].emplace();
            info.slot = f.slot;
            info.saved = std::chrono::sys_seconds(std::chrono::seconds(f.saved));
            if (f.problem) info.problem = "no state body";
        }
        EXPECT_EQ(newest_usable_slot(slots), c.newest) << c.what;
    }
}

TEST(SlotTable, SetAndClear) {
    SlotTable table;
    SlotInfo info;
    info.slot = 3;
    info.fields_run = 5;
    // set places the info by its own slot number.
    table.set(info);
    ASSERT_TRUE(table.slots[2]);
    EXPECT_EQ(table.slots[2]->fields_run, 5u);
    info.slot = 9;
    // Slots 9 and 0 are outside 1-8, so set ignores them and only slot 3 stays filled. clear
    // ignores them too.
    table.set(info);
    info.slot = 0;
    table.set(info);
    int filled = 0;
    for (auto& s : table.slots) filled += s.has_value();
    EXPECT_EQ(filled, 1);
    table.clear(9);
    table.clear(0);
    EXPECT_TRUE(table.slots[2]);
    table.clear(3);
    EXPECT_FALSE(table.slots[2]);
}

// A short seeded run of the fuzz target's cases; the target itself goes deeper by hand.
TEST(SlotHeaderFuzz, SeededCases) {
    // An empty case takes the raw mode with an empty file.
    EXPECT_EQ(slots_fuzz::run_case({}), "");
    // The fixed seed makes any failure reproducible from the case number printed.
    std::mt19937 rng(2026);
    std::vector<uint8_t> c;
    for (int i = 0; i < 3000; i++) {
        // Cases are 0 to 63 bytes long.
        c.resize(rng() % 64);
        for (uint8_t& b : c) b = static_cast<uint8_t>(rng());
        // Mostly small changes to a valid file's header.
        if (!c.empty() && i % 4 != 0) {
            // Setting bit 0 selects the mode that XORs onto a valid file. Bytes 1 and 2 stay
            // random, so the cut length varies. Zeroing about three of every four XOR bytes leaves
            // most of the header valid, so the deeper checks are reached.
            c[0] |= 1;
            for (size_t k = 3; k < c.size(); k++) {
                if (rng() % 4) c[k] = 0;
            }
        }
        ASSERT_EQ(slots_fuzz::run_case(c), "") << "case " << i;
    }
}

} // namespace
} // namespace orv::app

namespace orv::app {
namespace {

// The same picture is used in both forms: packed for the thumbnail, and as 3 bytes per pixel (R,
// G, B) for the PNG.
TEST(SlotFiles, WriteSlotWithItsPicture) {
    test::TempDir dir;
    const fs::path image = dir / "kart.v64";
    const std::vector<uint32_t> rgb = test_picture();
    std::vector<uint8_t> picture(THUMB_PIXELS * 3);
    for (size_t i = 0; i < THUMB_PIXELS; i++) {
        picture[3 * i] = uint8_t(rgb[i] >> 16);
        picture[3 * i + 1] = uint8_t(rgb[i] >> 8);
        picture[3 * i + 2] = uint8_t(rgb[i]);
    }
    const std::vector<uint8_t> state(64, 7);
    SlotContents c;
    c.fields_run = 99;
    c.play_seconds = 2;
    c.saved = std::chrono::system_clock::now();
    c.thumbnail = rgb;
    c.machine_state = state;
    Result<SlotInfo> info = write_slot(image, 4, c, picture);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->slot, 4);
    EXPECT_EQ(info->fields_run, 99u);
    // The 98,347-byte header plus the 64-byte body.
    EXPECT_EQ(info->file_len, 98347u + 64);
    EXPECT_FALSE(info->problem);
    // The picture's name is the state's name with the extension swapped for png.
    EXPECT_EQ(slot_picture_path(image, 4), dir / "kart.s4.png");
    std::ifstream in(dir / "kart.s4.png", std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    Result<PngImage> decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->colour, PngColour::Rgb);
    EXPECT_EQ(decoded->width, 256u);
    // The PNG holds the full 8-bit picture, not the 15-bit thumbnail.
    EXPECT_EQ(decoded->pixels, picture);

    // A failed picture only warns; a failed state write fails the save.
    fs::create_directory(dir / "kart.s5.png");
    // A directory at the picture's name makes the picture write fail after the state is written.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(write_slot(image, 5, c, picture));
    // rfind(prefix, 0) == 0 checks only that the warning starts with the prefix; the reason after
    // "replacing " is not pinned.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "warning: slot picture " + (dir / "kart.s5.png").string() + ": replacing ", 0),
              0u);
    // The parent folder does not exist, so the state write fails and the whole save fails.
    Result<SlotInfo> failed = write_slot(dir / "absent" / "kart.v64", 1, c, picture);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain().front().rfind("writing ", 0), 0u);
}

// A state file as a build of `cart` writes it (the identity after the machine), or as an older
// build wrote it without one ('-'), saved at `saved` seconds.
std::vector<uint8_t> state_file_of(const test::CartBuilder* cart, int64_t saved, uint64_t fields) {
    // Overwrites the saved time at offset 20, so the lookup's choice of the newest state can be
    // steered.
    std::vector<uint8_t> f = slot_file(100, fields);
    std::memcpy(&f[20], &saved, 8);
    // Appends 72 bytes (CART_IDENTITY_BYTES): the cartridge's first 64 bytes from z64(), then 64
    // and the magic, each as a little-endian u32. A null cart appends nothing, as an older build
    // did.
    if (cart) {
        f.insert(f.end(), cart->z64().begin(), cart->z64().begin() + RomHeader::SIZE);
        for (uint32_t v : {uint32_t(RomHeader::SIZE), CART_IDENTITY_MAGIC})
            for (int i = 0; i < 4; i++) f.push_back(uint8_t(v >> (8 * i)));
    }
    return f;
}

// A cartridge's states stay with it while same-stem files come and go beside it: a slot is the
// newest of the states under either name that are this cartridge's.
TEST(SlotFiles, FollowTheCartridgeWhateverShares) {
    // Different names and game ids give the two cartridges different identities.
    const test::CartBuilder alpha = test::CartBuilder(4096).name("ALPHA").game_id("AL");
    const test::CartBuilder bravo = test::CartBuilder(4096).name("BRAVO").game_id("BR");
    auto cart_of = [&](char c) { return c == 'A' ? &alpha : c == 'B' ? &bravo : nullptr; };
    struct State {
        std::string file;
        char cart; // 'A', 'B', or '-' for a state without identity
        int64_t saved;
        uint64_t fields;
        int64_t file_time = 0; // the file's time, else the saved time
    };
    struct Case {
        const char* what;
        std::string carts; // Game.z64 holds the first letter, Game.v64 (byte-swapped) the second
        std::vector<State> states;
        std::string image;
        uint8_t slot;
        uint64_t fields; // of the state the slot shows, 0 when empty
        bool foreign = false;
    };
    // Game.v64 is written byte-swapped, yet its own state is still found (the case with fields 3).
    // This follows from identities being compared as CartridgeHeader bytes in big-endian order.
    const Case cases[] = {
        {"lone, an older build's state", "A-", {{"Game.s1.state", '-', 100, 1}}, "Game.z64", 1, 1},
        {"a same-stem file appears: the lone state stays",
         "AB",
         {{"Game.s9.state", 'A', 100, 1}},
         "Game.z64",
         9,
         1},
        {"and is not the newcomer's", "AB", {{"Game.s9.state", 'A', 100, 1}}, "Game.v64", 9, 0},
        {"an older build's lone-stem state while shared is no one's",
         "AB",
         {{"Game.s1.state", '-', 100, 1}},
         "Game.z64",
         1,
         0},
        {"two same-stem cartridges with their own states",
         "AB",
         {{"Game.z64.s2.state", 'A', 100, 2}, {"Game.v64.s2.state", 'B', 100, 3}},
         "Game.v64",
         2,
         3},
        {"shared: the older lone-stem state loses",
         "AB",
         {{"Game.s1.state", 'A', 100, 1}, {"Game.z64.s1.state", 'A', 200, 2}},
         "Game.z64",
         1,
         2},
        {"shared: a newer lone-stem state wins",
         "AB",
         {{"Game.s1.state", 'A', 300, 1}, {"Game.z64.s1.state", 'A', 200, 2}},
         "Game.z64",
         1,
         1},
        {"lone again: the newer whole-name state wins",
         "A-",
         {{"Game.s9.state", 'A', 100, 1}, {"Game.z64.s9.state", 'A', 200, 2}},
         "Game.z64",
         9,
         2},
        {"lone again: a newer lone-stem state wins",
         "A-",
         {{"Game.s9.state", 'A', 300, 4}, {"Game.z64.s9.state", 'A', 200, 2}},
         "Game.z64",
         9,
         4},
        {"lone again, an older build's whole-name state is this file's",
         "A-",
         {{"Game.z64.s3.state", '-', 100, 5}},
         "Game.z64",
         3,
         5},
        {"equal saved times: the later file",
         "A-",
         {{"Game.s1.state", 'A', 100, 1, 100}, {"Game.z64.s1.state", 'A', 100, 2, 150}},
         "Game.z64",
         1,
         2},
        {"the other cartridge, left alone, has its lone-stem state shown as not its own",
         "-B",
         {{"Game.s1.state", 'A', 100, 1}},
         "Game.v64",
         1,
         1,
         true},
        {"an image that cannot be read: the written name as it is",
         "--",
         {{"Game.s1.state", 'A', 100, 1}, {"Game.z64.s1.state", 'A', 200, 2}},
         "Game.z64",
         1,
         1},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // The first letter of `carts` puts a cartridge in Game.z64 and the second in Game.v64; '-'
        // leaves that file out, so "--" leaves no image to read.
        if (c.carts[0] != '-') {
            ASSERT_TRUE(cart_of(c.carts[0])->write(dir / "Game.z64"));
        }
        if (c.carts[1] != '-') {
            ASSERT_TRUE(cart_of(c.carts[1])->write(dir / "Game.v64", RomByteOrder::V64));
        }
        for (const State& st : c.states) {
            ASSERT_TRUE(platform::write_atomic(
                dir / st.file, state_file_of(cart_of(st.cart), st.saved, st.fields)));
            // Each file time is 1,600,000,000 plus file_time, or plus the saved time when
            // file_time is 0. The file order therefore follows the saved order, except in the tie
            // case, where the file time decides.
            const auto at = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                std::chrono::seconds(1'600'000'000 + (st.file_time ? st.file_time : st.saved))));
            fs::last_write_time(dir / st.file, at);
        }
        const fs::path image = dir / c.image;
        SlotResult<SlotInfo> read = read_slot(image, c.slot);
        const SlotInfo* info = std::get_if<SlotInfo>(&read);
        // An empty slot or a read error counts as fields 0.
        EXPECT_EQ(info ? info->fields_run : 0, c.fields) << c.what;
        if (!info) continue;
        EXPECT_EQ(info->problem.value_or(""), c.foreign ? "saved for another cartridge" : "")
            << c.what;
        EXPECT_EQ(slot_picture_path(image, c.slot), fs::path(info->path).replace_extension("png"))
            << c.what;
        // Listing covers slots 1-8 only, so the resume slot skips this check. A listed slot must
        // pick the same file and report the same problem as read_slot.
        if (c.slot <= SLOT_COUNT) {
            const auto listed = list_slots(image)[c.slot - 1];
            ASSERT_TRUE(listed) << c.what;
            EXPECT_EQ(listed->path, info->path) << c.what;
            EXPECT_EQ(listed->problem, info->problem) << c.what;
        }
    }
}

// A save never replaces a state recorded for another cartridge, whatever shares a name: the
// whole-name states of Game.z64 (beside Game.v64) go by the plain stem of Game.z64.n64 too. The
// save then takes a name of its own that the lookup finds, and deleting a slot would remove only
// the cartridge's own states.
TEST(SlotFiles, SavesNeverReplaceAnotherCartridgesState) {
    const test::CartBuilder alpha = test::CartBuilder(4096).name("ALPHA").game_id("AL");
    const test::CartBuilder bravo = test::CartBuilder(4096).name("BRAVO").game_id("BR");
    const test::CartBuilder charlie = test::CartBuilder(4096).name("CHARLIE").game_id("CH");
    // The plain stem of Game.z64.n64 is "Game.z64", which is also the whole name of Game.z64. So
    // Game.z64's whole-name states sit at the written name of the .n64's slots.
    const std::map<char, std::pair<std::string, const test::CartBuilder*>> files = {
        {'A', {"Game.z64", &alpha}},
        {'B', {"Game.v64", &bravo}},
        {'C', {"Game.z64.n64", &charlie}}};
    struct State {
        std::string file;
        char cart;  // 'A', 'B', 'C', or '-' for an older build's state without identity
        char owner; // whose it is: the cartridge recorded, or the one its name was written for
        uint64_t fields;
    };
    struct Case {
        const char* what;
        std::string carts; // which of the three files are there
        std::vector<State> states;
        char saver;
        bool tagged; // the save goes to a name of the saver's own, else to its written name
        // The fields each cartridge's slot shows after the save (0: none of its own).
        std::map<char, uint64_t> after;
    };
    // A field count that no earlier state uses marks the new save.
    const uint64_t NEW = 99;
    const Case cases[] = {
        {"the .n64's save leaves Game.z64's whole-name state",
         "ABC",
         {{"Game.z64.s1.state", 'A', 'A', 1}},
         'C',
         true,
         {{'A', 1}, {'B', 0}, {'C', NEW}}},
        {"Game.z64's save leaves the .n64's plain-stem state",
         "ABC",
         {{"Game.z64.s1.state", 'C', 'C', 1}},
         'A',
         true,
         {{'A', NEW}, {'B', 0}, {'C', 1}}},
        {"an older build's state under the shared name went by the plain stem: the .n64's",
         "ABC",
         {{"Game.z64.s1.state", '-', 'C', 1}},
         'A',
         true,
         {{'A', NEW}, {'B', 0}, {'C', 1}}},
        {"which the .n64 saves over",
         "ABC",
         {{"Game.z64.s1.state", '-', 'C', 1}},
         'C',
         false,
         {{'A', 0}, {'B', 0}, {'C', NEW}}},
        {"Game.z64 alone again: its whole-name state is not the .n64's to replace",
         "A-C",
         {{"Game.z64.s1.state", 'A', 'A', 1}},
         'C',
         true,
         {{'A', 1}, {'C', NEW}}},
        {"Game.z64's own state is found under its plain stem beside the .n64's",
         "ABC",
         {{"Game.z64.s1.state", 'C', 'C', 1}, {"Game.s1.state", 'A', 'A', 2}},
         'B',
         false,
         {{'A', 2}, {'B', NEW}, {'C', 1}}},
        {"a same-stem file's own state is replaced in place",
         "ABC",
         {{"Game.z64.s1.state", 'A', 'A', 1}, {"Game.s1.state", 'B', 'B', 2}},
         'A',
         false,
         {{'A', NEW}, {'B', 2}, {'C', 0}}},
        {"a lone file's plain-stem state of another cartridge (a file copied over)",
         "A--",
         {{"Game.s1.state", 'B', 'B', 2}},
         'A',
         true,
         {{'A', NEW}}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        for (char k : c.carts) {
            if (k == '-') continue;
            // Bravo alone is written byte-swapped.
            ASSERT_TRUE(files.at(k).second->write(
                dir / files.at(k).first, k == 'B' ? RomByteOrder::V64 : RomByteOrder::Z64));
        }
        std::map<std::string, std::string> before;
        std::map<std::string, char> owner;
        for (const State& st : c.states) {
            // Existing states are saved at 100 and the new one at 200, so the new save is the
            // newest wherever the lookup sees it.
            const std::vector<uint8_t> f =
                state_file_of(st.cart == '-' ? nullptr : files.at(st.cart).second, 100, st.fields);
            ASSERT_TRUE(platform::write_atomic(dir / st.file, f));
            // The exact bytes are kept for the byte-for-byte check after the save.
            before[st.file] = std::string(f.begin(), f.end());
            owner[st.file] = st.owner;
        }
        const fs::path saver = dir / files.at(c.saver).first;
        const std::vector<uint8_t> f = state_file_of(files.at(c.saver).second, 200, NEW);
        Result<SlotInfo> written =
            write_slot_file(saver, 1, f, std::vector<uint8_t>(THUMB_PIXELS * 3));
        ASSERT_TRUE(written) << c.what << ": " << written.error().to_string();
        // The name just written belongs to the saver, so later ownership checks accept it.
        const std::string name = written->path.filename().string();
        owner[name] = c.saver;
        const std::string whole = files.at(c.saver).first;
        // A tagged name is the whole file name, a dot, the tag, then ".s1.state", and it must be a
        // name that held no state before.
        if (c.tagged) {
            EXPECT_TRUE(name.starts_with(whole + ".") && name.ends_with(".s1.state") &&
                        !before.count(name))
                << c.what << ": " << name;
        } else {
            EXPECT_EQ(name, slot_path(saver, 1).filename()) << c.what;
        }
        // Every other state file is as it was, byte for byte.
        for (const auto& [file, bytes] : before) {
            if (file == name) continue;
            std::ifstream in(dir / file, std::ios::binary);
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes)
                << c.what << ": " << file;
        }
        for (const auto& [k, fields] : c.after) {
            const fs::path image = dir / files.at(k).first;
            SlotResult<SlotInfo> read = read_slot(image, 1);
            const SlotInfo* info = std::get_if<SlotInfo>(&read);
            // A state shown with a problem (another cartridge's) counts as 0, the same as none.
            EXPECT_EQ(info && !info->problem ? info->fields_run : 0, fields) << c.what << ": " << k;
            // `all` can include the written name when no file is there, so only existing paths are
            // checked for their owner.
            for (const fs::path& p : find_slot_files(image, 1).all) {
                if (!fs::exists(p)) continue;
                EXPECT_EQ(owner[p.filename().string()], k)
                    << c.what << ": deleting " << k << "'s slot removes " << p.filename();
            }
        }
    }
}

// A state file or picture that is a symbolic link (into a synced folder) is written through to
// the file it leads to; the link stays.
TEST(SlotFiles, LinkedStateAndPictureAreWrittenThrough) {
    test::TempDir dir;
    fs::create_directory(dir / "synced");
    const fs::path image = dir / "kart.z64";
    // Each target starts as the 3-byte text "old" in synced/. The slot's names, kart.s2.state and
    // kart.s2.png, are links to them.
    for (const char* ext : {"state", "png"}) {
        ASSERT_TRUE(platform::write_atomic(dir / "synced" / (std::string("kart.") + ext),
                                           std::string_view("old")));
        fs::create_symlink(dir / "synced" / (std::string("kart.") + ext),
                           dir / (std::string("kart.s2.") + ext));
    }
    const std::vector<uint8_t> f = slot_file(100, 5);
    ASSERT_TRUE(write_slot_file(image, 2, f, std::vector<uint8_t>(THUMB_PIXELS * 3)));
    for (const char* ext : {"state", "png"}) {
        const fs::path link = dir / (std::string("kart.s2.") + ext);
        EXPECT_TRUE(fs::is_symlink(link)) << ext;
        // A target larger than its 3 old bytes shows the write went through the link, and the link
        // itself stays a link.
        EXPECT_GT(fs::file_size(dir / "synced" / (std::string("kart.") + ext)), 3u) << ext;
    }
    // The read follows the link to the new state.
    SlotResult<SlotInfo> read = read_slot(image, 2);
    ASSERT_TRUE(std::holds_alternative<SlotInfo>(read));
    EXPECT_EQ(std::get<SlotInfo>(read).fields_run, 5u);
}

// A state that a newer build wrote (a higher header version or state format) cannot be read
// here; a save never replaces it without keeping it aside first, under a name that replaces
// nothing.
TEST(SlotFiles, ANewerStateIsKeptAsideBeforeASaveReplacesIt) {
    const std::vector<uint8_t> ours = slot_file(100, 5);
    std::vector<uint8_t> newer_header = slot_file(100, 1);
    // Header version 2 at offset 4 is above this build's 1.
    put32(newer_header, 4, 2);
    std::vector<uint8_t> newer_format = slot_file(100, 2);
    // State format 5 is above this build's 4; the older format 3 below is replaced without a keep.
    put32(newer_format, 32, 5);
    std::vector<uint8_t> older_format = slot_file(100, 3);
    put32(older_format, 32, 3);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* there;
        std::vector<std::string> taken; // names already in use beside it
        bool linked;                    // the state is a link into another folder
        std::string kept;               // where it goes, "" when replaced
    };
    const Case cases[] = {
        {"a newer header version", &newer_header, {}, false, "kart.s3.state.newer"},
        {"a newer state format", &newer_format, {}, false, "kart.s3.state.newer"},
        {"an older state format is replaced", &older_format, {}, false, ""},
        {"the keep-aside name taken",
         &newer_format,
         {"kart.s3.state.newer"},
         false,
         "kart.s3.state.newer-2"},
        {"a link: the file it leads to, in its own folder",
         &newer_header,
         {},
         true,
         "synced/real.state.newer"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const fs::path image = dir / "kart.z64";
        fs::path file = dir / "kart.s3.state";
        if (c.linked) {
            fs::create_directory(dir / "synced");
            // The real state sits in synced/, reached through a link at the slot's name.
            fs::create_symlink(dir / "synced" / "real.state", file);
            file = dir / "synced" / "real.state";
        }
        ASSERT_TRUE(platform::write_atomic(file, *c.there));
        // Names already taken hold other content, which must survive the keep untouched.
        for (const std::string& t : c.taken) {
            ASSERT_TRUE(platform::write_atomic(dir / t, std::string_view("someone else's")));
        }
        Result<SlotInfo> written =
            write_slot_file(image, 3, ours, std::vector<uint8_t>(THUMB_PIXELS * 3));
        ASSERT_TRUE(written) << c.what << ": " << written.error().to_string();
        EXPECT_EQ(written->fields_run, 5u) << c.what;
        // kept_aside is set exactly when a keep is expected.
        EXPECT_EQ(written->kept_aside.has_value(), !c.kept.empty()) << c.what;
        if (!c.kept.empty()) {
            std::error_code ec;
            // fs::equivalent is used because kept_aside may be another name of the same file. The
            // error_code form does not throw when a path is missing.
            EXPECT_TRUE(written->kept_aside &&
                        fs::equivalent(*written->kept_aside, dir / c.kept, ec))
                << c.what << ": " << written->kept_aside.value_or("none");
            // The kept file holds the newer state's original bytes.
            std::ifstream in(dir / c.kept, std::ios::binary);
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) ==
                        std::string(c.there->begin(), c.there->end()))
                << c.what;
        }
        for (const std::string& t : c.taken) {
            std::ifstream in(dir / t, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's")
                << c.what;
        }
    }
    // Kept once: a file already kept under one of the names is not kept again.
    test::TempDir dir;
    const fs::path state = dir / "kart.s3.state";
    ASSERT_TRUE(platform::write_atomic(state, newer_header));
    // A second keep of the same state returns the first keep's path and makes no ".newer-2".
    Result<std::optional<fs::path>> first = keep_newer_state(state);
    Result<std::optional<fs::path>> again = keep_newer_state(state);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*first, dir / "kart.s3.state.newer");
    EXPECT_EQ(*again, *first);
    EXPECT_FALSE(fs::exists(dir / "kart.s3.state.newer-2"));
    // A path that does not exist gives none rather than an error.
    EXPECT_EQ(*keep_newer_state(dir / "absent.s3.state"), std::nullopt);

    // A link at a keep-aside name that leads to the state is no copy of it: the save would leave
    // it leading to the new state. The state is kept under the next name.
    test::TempDir linked;
    const fs::path at = linked / "kart.s3.state";
    ASSERT_TRUE(platform::write_atomic(at, newer_header));
    // This link at ".newer" leads to the state itself, so it holds no separate copy and the keep
    // moves on to ".newer-2".
    fs::create_symlink(at, linked / "kart.s3.state.newer");
    Result<SlotInfo> saved =
        write_slot_file(linked / "kart.z64", 3, ours, std::vector<uint8_t>(THUMB_PIXELS * 3));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->kept_aside, linked / "kart.s3.state.newer-2");
    std::ifstream kept(linked / "kart.s3.state.newer-2", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(kept), {}) ==
                std::string(newer_header.begin(), newer_header.end()));
}

} // namespace
} // namespace orv::app
