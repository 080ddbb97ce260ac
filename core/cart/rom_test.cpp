/*
 * Tests the cartridge loader through files it writes to temporary folders. It covers extension
 * rules for archives and entry names, byte-order detection and normalisation, and the text and
 * context of each refusal. It also covers the one-image rule and error paths for zip archives,
 * header-only reads, the size cap, descriptor release and header field parsing. Archives are built
 * with libzip through write_zip and sometimes damaged afterwards by flipping bytes at offsets
 * found from the local header. A seeded mutation loop runs the shared fuzz cases, so the fuzz
 * target's promises are also checked in ordinary test runs.
 */
#include "core/cart/rom.h"
#include "core/cart/rom_fuzz.h"
#include "tests/support/cart.h"
#include "tests/support/oversize.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace orv {
namespace {

using test::CartBuilder;
using test::TempDir;

// Reads the whole file; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory entry is added with zip_dir_add, and its data and method are ignored.
struct ZipEntry {
    std::string name;
    std::vector<uint8_t> data;
    int32_t method = ZIP_CM_DEFLATE;
    bool directory = false;
};

// Writes an archive with the entries in the given order.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << "zip_open error " << err;
    for (const ZipEntry& e : entries) {
        if (e.directory) {
            ASSERT_GE(zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
            continue;
        }
        // libzip reads the buffer only when zip_close writes the archive, so the caller's entries
        // must stay alive until then, which the const reference keeps true.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        ASSERT_NE(src, nullptr) << zip_strerror(za);
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // A source that zip_file_add did not take is still the caller's to free.
        if (idx < 0) zip_source_free(src);
        ASSERT_GE(idx, 0) << zip_strerror(za);
        ASSERT_EQ(zip_set_file_compression(za, uint64_t(idx), e.method, 0), 0) << zip_strerror(za);
    }
    // An archive with no entries is not written by libzip; such a file is an empty
    // end-of-central-directory record.
    if (entries.empty()) {
        zip_discard(za);
        static const uint8_t empty[22] = {0x50, 0x4B, 0x05, 0x06};
        ASSERT_TRUE(test::write_file(path, empty));
        return;
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// Offset of the first entry's data in an archive: after its local header, name and extra field.
size_t first_entry_data(const std::vector<uint8_t>& archive) {
    // Local file header fields, little-endian: name length at 26, extra-field length at 28, after
    // which comes a fixed part of 30 bytes. Only the first entry is located this way.
    size_t name_len = archive[26] | archive[27] << 8;
    size_t extra_len = archive[28] | archive[29] << 8;
    return 30 + name_len + extra_len;
}

// Counts this process's open descriptors through /proc, so the check needs Linux. The iterator's
// own descriptor is counted alike before and after.
size_t open_fds() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                std::filesystem::directory_iterator()));
}

// Fills byte i with (i*7+3) mod 256, then overwrites the start with `first`. With first = {0x80},
// byte 1 is 10 and byte 4 is 31.
std::vector<uint8_t> raw_image(size_t size, const std::vector<uint8_t>& first) {
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; ++i) d[i] = uint8_t(i * 7 + 3);
    std::copy(first.begin(), first.end(), d.begin());
    return d;
}

TEST(RomPaths, ZipPathByExtensionOfLastComponent) {
    struct Case {
        const char* path;
        bool zip;
    };
    // 'roms.zip/' drops its trailing separator and 'a..zip' uses its last dot. '.zip' and
    // '/roms/.zip' start with the dot, and 'roms.zip/..' ends in '..'.
    const Case cases[] = {
        {"GAME.ZIP", true},      {"/roms/game.Zip", true},
        {"roms.zip/", true},     {"a..zip", true},
        {"game.zip.v64", false}, {".zip", false},
        {"/roms/.zip", false},   {"roms.zip/..", false},
        {"zip", false},          {"roms.zip/game.z64", false},
        {"game.zipx", false},    {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_zip_path(c.path), c.zip) << c.path;
}

TEST(RomPaths, EntryNamesWithImageExtension) {
    struct Case {
        const char* name;
        bool rom;
    };
    // '..v64' has its last dot at index 1, not 0, so it counts. 'roms\.v64' splits at the
    // backslash, leaving '.v64', so it does not. 'x/y.z64/' loses its trailing '/'.
    const Case cases[] = {
        {"Game.Z64", true},    {"roms/a.n64", true}, {"roms\\b.V64", true},
        {"x/y.z64/", true},    {"a.b.z64", true},    {"..v64", true},
        {"readme.txt", false}, {".z64", false},      {"roms/.n64", false},
        {"roms\\.v64", false}, {"z64", false},       {"a.z645", false},
        {"a.z6", false},       {"a.z64/..", false},  {"", false},
        {"/", false},          {"a.z64.txt", false}, {"roms.z64/readme", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_rom_entry_name(c.name), c.rom) << c.name;
}

TEST(RomLoad, EveryByteOrderNormalisesToBigEndian) {
    TempDir dir;
    CartBuilder cart(8192);
    cart.name("BYTE ORDER").game_id("ZL").region('P').version(3).word(0x1000, 0x3C088000);
    for (RomByteOrder order : {RomByteOrder::Z64, RomByteOrder::V64, RomByteOrder::N64}) {
        // The '.bin' name names no byte order, so the order found must come from the file's first
        // bytes.
        auto path = dir / ("game" + std::to_string(int(order)) + ".bin");
        ASSERT_TRUE(cart.write(path, order));
        auto rom = RomImage::load(path);
        ASSERT_TRUE(rom.ok()) << rom.error().to_string();
        EXPECT_EQ(rom->byte_order, order);
        EXPECT_EQ(rom->data, cart.z64());
        EXPECT_EQ(rom->header.words[0], 0x80371240u);
        EXPECT_EQ(rom->header.words[2], 0x80001000u);
        EXPECT_EQ(rom->header.name, "BYTE ORDER");
        EXPECT_EQ(rom->header.game_id[0], 'Z');
        EXPECT_EQ(rom->header.region, 'P');
        EXPECT_EQ(rom->header.version, 3);
    }
}

TEST(RomLoad, ByteOrderFromFirstBytesAndTrailingBytesKept) {
    struct Case {
        std::vector<uint8_t> first;
        size_t size;
        RomByteOrder order;
        std::vector<uint8_t> normalised_first;
    };
    // Sizes of 4097 to 4099 leave a partial unit at the end, which exercises the bounds of the
    // swap loops.
    const Case cases[] = {
        {{0x80, 0x37, 0x12, 0x40}, 4096, RomByteOrder::Z64, {0x80, 0x37, 0x12, 0x40}},
        {{0x80, 0x00, 0x00, 0x00}, 4097, RomByteOrder::Z64, {0x80, 0x00, 0x00, 0x00}},
        {{0x40, 0x12, 0x37, 0x80}, 4096, RomByteOrder::N64, {0x80, 0x37, 0x12, 0x40}},
        {{0x37, 0x80, 0x40, 0x12}, 4096, RomByteOrder::V64, {0x80, 0x37, 0x12, 0x40}},
        {{0x37, 0x80, 0x40, 0x12}, 4097, RomByteOrder::V64, {0x80, 0x37, 0x12, 0x40}},
        {{0x40, 0x12, 0x37, 0x80}, 4097, RomByteOrder::N64, {0x80, 0x37, 0x12, 0x40}},
        {{0x40, 0x12, 0x37, 0x80}, 4098, RomByteOrder::N64, {0x80, 0x37, 0x12, 0x40}},
        {{0x40, 0x12, 0x37, 0x80}, 4099, RomByteOrder::N64, {0x80, 0x37, 0x12, 0x40}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " order " << int(c.order));
        std::vector<uint8_t> raw = raw_image(c.size, c.first);
        ASSERT_TRUE(test::write_file(dir / "x.rom", raw));
        auto rom = RomImage::load(dir / "x.rom");
        ASSERT_TRUE(rom.ok()) << rom.error().to_string();
        EXPECT_EQ(rom->byte_order, c.order);
        ASSERT_EQ(rom->data.size(), c.size);
        EXPECT_EQ(std::vector<uint8_t>(rom->data.begin(), rom->data.begin() + 4),
                  c.normalised_first);
        // Whole units are swapped everywhere, including the last whole one; a partial unit
        // at the end stays where it is.
        size_t unit = c.order == RomByteOrder::V64 ? 2 : c.order == RomByteOrder::N64 ? 4 : 1;
        size_t whole = c.size / unit * unit;
        for (size_t i = 0; i < c.size; ++i) {
            // For .n64 at 4099 bytes, whole is 4096: byte 5 comes from raw byte 6 (4 + 3 - 1), and
            // bytes 4096 to 4098 come from themselves.
            size_t src = i < whole ? i / unit * unit + (unit - 1 - i % unit) : i;
            ASSERT_EQ(rom->data[i], raw[src]) << "byte " << i;
        }
    }
}

TEST(RomLoad, RefusedImagesCarryLoadingContext) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string root;
    };
    // The first two cases have valid first words but too few bytes, since size is checked first.
    // 0x40 without 0x80 at index 3 and 0x37 without 0x80 at index 1 are refused. The four bytes
    // are printed in file order, lower case.
    const Case cases[] = {
        {raw_image(4095, {0x80, 0x37}),
         "image is 4095 bytes, smaller than the 4 KB header and IPL3"},
        {raw_image(100, {0x37, 0x80}), "image is 100 bytes, smaller than the 4 KB header and IPL3"},
        {{}, "image is 0 bytes, smaller than the 4 KB header and IPL3"},
        {raw_image(4096, {0x12, 0x34, 0x56, 0x78}),
         "unrecognised first word 12345678 (not a .z64/.v64/.n64 image)"},
        {raw_image(4096, {0x40, 0x12, 0x37, 0x00}),
         "unrecognised first word 40123700 (not a .z64/.v64/.n64 image)"},
        {raw_image(4096, {0x37, 0x00, 0x80, 0x80}),
         "unrecognised first word 37008080 (not a .z64/.v64/.n64 image)"},
        {raw_image(4096, {0xAB, 0xCD, 0xEF, 0x0A}),
         "unrecognised first word abcdef0a (not a .z64/.v64/.n64 image)"},
    };
    TempDir dir;
    // The '.v64' extension has no effect; every refusal comes from the contents.
    const std::string path = dir / "x.v64";
    for (const Case& c : cases) {
        ASSERT_TRUE(test::write_file(path, c.bytes));
        auto rom = RomImage::load(path);
        ASSERT_FALSE(rom.ok());
        EXPECT_EQ(fmt::format("{}", rom.error()), "loading " + path + ": " + c.root);
    }
}

TEST(RomLoad, UnreadableRawFileCarriesReadingContext) {
    TempDir dir;
    const std::string missing = dir / "missing.z64";
    auto r = RomImage::load(missing);
    ASSERT_FALSE(r.ok());
    // A raw file that cannot be read fails with a 'reading' context and the system's text, without
    // the 'loading' context of refusals.
    EXPECT_EQ(fmt::format("{}", r.error()), "reading " + missing + ": No such file or directory");

    auto d = read_rom_file(dir.path());
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(fmt::format("{}", d.error()), "reading " + dir.path().string() + ": Is a directory");

    // Only a .zip extension selects the archive reader; anything else is read whole.
    for (const char* name : {"game.zip.v64", ".zip"}) {
        const std::string path = dir / name;
        CartBuilder cart(4096);
        ASSERT_TRUE(cart.write(path, RomByteOrder::V64));
        auto rom = RomImage::load(path);
        ASSERT_TRUE(rom.ok()) << rom.error().to_string();
        EXPECT_EQ(rom->data, cart.z64());
    }
}

TEST(RomZip, LoadsTheOneImageStoredOrDeflated) {
    TempDir dir;
    CartBuilder cart(64 * 1024);
    cart.name("ZIPPED").word(0x1000, 0x24080001);
    for (uint32_t off = 0x1004; off < 0x8000; off += 4) cart.word(off, off * 2654435761u);
    struct Case {
        int32_t method;
        RomByteOrder order;
    };
    const Case cases[] = {
        {ZIP_CM_STORE, RomByteOrder::Z64},
        {ZIP_CM_DEFLATE, RomByteOrder::V64},
        {ZIP_CM_DEFLATE, RomByteOrder::N64},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "GAME.ZIP";
        // Only 'roms/Game.Z64' counts: 'docs/' and 'docs/readme.txt' have other extensions, and
        // 'notes.n64.txt' ends in '.txt'.
        write_zip(path, {{"docs/", {}, ZIP_CM_STORE, true},
                         {"docs/readme.txt", {'h', 'i'}, ZIP_CM_DEFLATE},
                         {"roms/Game.Z64", cart.stored(c.order), c.method},
                         {"notes.n64.txt", {'x'}, ZIP_CM_STORE}});
        auto raw = read_rom_file(path);
        ASSERT_TRUE(raw.ok()) << raw.error().to_string();
        // read_rom_file hands back the entry as stored, unswapped; load then normalises it.
        EXPECT_EQ(*raw, cart.stored(c.order));
        auto rom = RomImage::load(path);
        ASSERT_TRUE(rom.ok()) << rom.error().to_string();
        EXPECT_EQ(rom->byte_order, c.order);
        EXPECT_EQ(rom->data, cart.z64());
        EXPECT_EQ(rom->header.name, "ZIPPED");
    }
}

// The header a save state records, read without the rest of the image: the same bytes the
// loaded image starts with, whatever the byte order or the archive.
TEST(RomHeaderRead, FirstBytesOfEveryStoredForm) {
    TempDir dir;
    CartBuilder cart(64 * 1024);
    cart.name("HEADER ONLY").game_id("HO").version(2);
    for (uint32_t off = 0x40; off < 0x8000; off += 4) cart.word(off, off * 2654435761u);
    const std::vector<uint8_t> want(cart.z64().begin(), cart.z64().begin() + RomHeader::SIZE);
    for (RomByteOrder order : {RomByteOrder::Z64, RomByteOrder::V64, RomByteOrder::N64}) {
        // Raw files are named '.v64' whatever their order, so the order comes from their contents;
        // archives hold the image as 'Game.z64' after a readme.
        const std::string raw = dir / ("game" + std::to_string(int(order)) + ".v64");
        ASSERT_TRUE(cart.write(raw, order));
        const std::string zipped = dir / ("game" + std::to_string(int(order)) + ".zip");
        write_zip(zipped, {{"readme.txt", {'h', 'i'}}, {"Game.z64", cart.stored(order)}});
        for (const std::string& path : {raw, zipped}) {
            auto header = read_rom_header(path);
            ASSERT_TRUE(header.ok()) << header.error().to_string();
            EXPECT_EQ(std::vector<uint8_t>(header->begin(), header->end()), want) << path;
        }
    }
    // 63 bytes is one short of the header and is refused with that count, although the message
    // names the 4 KB minimum; 64 bytes of 0x12 fail on the first word.
    struct Refused {
        std::vector<uint8_t> bytes;
        std::string text;
    } refused[] = {
        {std::vector<uint8_t>(63, 0x80),
         "image is 63 bytes, smaller than the 4 KB header and IPL3"},
        {std::vector<uint8_t>(64, 0x12), "unrecognised first word 12121212"},
    };
    for (const Refused& r : refused) {
        const std::string path = dir / "bad.z64";
        ASSERT_TRUE(test::write_file(path, r.bytes));
        auto header = read_rom_header(path);
        ASSERT_FALSE(header.ok());
        EXPECT_NE(header.error().to_string().find(r.text), std::string::npos)
            << header.error().to_string();
    }
    EXPECT_FALSE(read_rom_header(dir / "missing.z64").ok());
}

TEST(RomZip, EntryNamesInCentralDirectoryOrder) {
    TempDir dir;
    const std::string path = dir / "a.zip";
    write_zip(
        path,
        {{"b.v64", {1}}, {"readme.txt", {2}}, {"x\\A.N64", {3}}, {".z64", {4}}, {"c.z64", {5}}});
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    RomEntryNames names(za);
    std::vector<std::string> got;
    std::vector<uint64_t> indices;
    while (auto n = names.next()) {
        got.push_back(*n);
        indices.push_back(names.index());
    }
    zip_discard(za);
    // Indices are central-directory positions. 'readme.txt' at 1 fails the extension test and
    // '.z64' at 3 has its dot first, so 0, 2 and 4 are yielded.
    EXPECT_EQ(got, (std::vector<std::string>{"b.v64", "x\\A.N64", "c.z64"}));
    EXPECT_EQ(indices, (std::vector<uint64_t>{0, 2, 4}));
}

TEST(RomZip, ArchiveErrors) {
    TempDir dir;
    const std::string path = dir / "set.zip";
    CartBuilder cart(4096);
    struct Case {
        std::vector<ZipEntry> entries;
        std::string message; // {} stands for the path
    };
    // Two images are refused even in different byte orders, and the empty archive is the
    // end-of-central-directory record alone. A chosen entry that is too small or has an unknown
    // first word gets load's 'loading' context. Archive-level refusals carry the path in their own
    // text with no context.
    const Case cases[] = {
        {{{"roms/a.n64", cart.stored(RomByteOrder::N64)}, {"b.v64", cart.z64()}},
         "{} holds 2 images, expected one"},
        {{{".z64", cart.z64()}}, "{} holds no .z64/.n64/.v64 image"},
        {{{"notes.txt", cart.z64()}}, "{} holds no .z64/.n64/.v64 image"},
        {{}, "{} holds no .z64/.n64/.v64 image"},
        // The chosen entry is judged like a raw file.
        {{{"small.z64", std::vector<uint8_t>(100, 0x80)}},
         "loading {}: image is 100 bytes, smaller than the 4 KB header and IPL3"},
        {{{"bad.z64", raw_image(4096, {0x12, 0x34, 0x56, 0x78})}},
         "loading {}: unrecognised first word 12345678 (not a .z64/.v64/.n64 image)"},
    };
    for (const Case& c : cases) {
        write_zip(path, c.entries);
        auto rom = RomImage::load(path);
        ASSERT_FALSE(rom.ok());
        EXPECT_EQ(fmt::format("{}", rom.error()), fmt::format(fmt::runtime(c.message), path));
    }
}

TEST(RomZip, UnopenableOrInvalidArchive) {
    TempDir dir;
    const std::string missing = dir / "missing.zip";
    auto r = read_rom_file(missing);
    ASSERT_FALSE(r.ok());
    // A missing archive fails in open_zip_entry, so its context is 'opening' rather than
    // 'reading'.
    EXPECT_EQ(fmt::format("{}", r.error()), "opening " + missing + ": No such file or directory");

    const std::string junk = dir / "junk.Zip";
    // Bytes with a valid .z64 first word but a '.Zip' name go to the archive reader. It refuses
    // them with libzip's own text under one context.
    ASSERT_TRUE(test::write_file(junk, raw_image(5000, {0x80, 0x37, 0x12, 0x40})));
    r = read_rom_file(junk);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().chain().size(), 2u);
    EXPECT_EQ(r.error().chain()[0], "reading " + junk + " as a zip");
    EXPECT_EQ(r.error().root(), "Not a zip archive");
}

// A damaged entry fails with the reader's own error and no context of the loader.
TEST(RomZip, DamagedEntryIsAnError) {
    TempDir dir;
    CartBuilder cart(16 * 1024);
    for (uint32_t off = 0x1000; off < 0x4000; off += 4) cart.word(off, off ^ 0x5A5A5A5A);
    struct Case {
        int32_t method;
        size_t flip_at; // offset into the entry's data in the archive
        uint8_t mask;
    };
    const Case cases[] = {
        {ZIP_CM_STORE, 0x2000, 0x01},        // CRC-32 mismatch on a stored entry
        {ZIP_CM_STORE, 16 * 1024 - 1, 0x80}, // last byte: found only when the read reaches the end
        {ZIP_CM_DEFLATE, 0, 0x06},           // bad deflate block type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " at " << c.flip_at);
        const std::string path = dir / "damaged.zip";
        write_zip(path, {{"game.z64", cart.z64(), c.method}});
        std::vector<uint8_t> archive = file_bytes(path);
        archive[first_entry_data(archive) + c.flip_at] ^= c.mask;
        ASSERT_TRUE(test::write_file(path, archive));
        auto raw = read_rom_file(path);
        ASSERT_FALSE(raw.ok());
        // The reader's own text, under the name of the entry and the archive.
        EXPECT_EQ(raw.error().chain(),
                  (std::vector<std::string>{"reading game.z64 in " + path, raw.error().root()}));
        auto rom = RomImage::load(path);
        ASSERT_FALSE(rom.ok());
        // RomImage::load returns a read failure unchanged, so its chain matches read_rom_file's
        // exactly.
        EXPECT_EQ(rom.error().chain(), raw.error().chain());
        // Only stored entries are sure to reach the CRC check; the text of the deflate failure is
        // left unchecked.
        if (c.method == ZIP_CM_STORE) {
            EXPECT_EQ(rom.error().root(), "CRC error");
        }
    }
}

TEST(RomZip, FileClosedOnEveryPath) {
    TempDir dir;
    CartBuilder cart(4096);
    const std::string good = dir / "good.zip", two = dir / "two.zip", junk = dir / "junk.zip",
                      damaged = dir / "damaged.zip";
    write_zip(good, {{"a.z64", cart.z64()}});
    write_zip(two, {{"a.z64", cart.z64()}, {"b.z64", cart.z64()}});
    ASSERT_TRUE(test::write_file(junk, cart.z64()));
    write_zip(damaged, {{"a.z64", cart.z64(), ZIP_CM_STORE}});
    std::vector<uint8_t> archive = file_bytes(damaged);
    archive[first_entry_data(archive) + 100] ^= 1;
    ASSERT_TRUE(test::write_file(damaged, archive));

    // Taken after every archive is written, so only descriptors opened by the reads can change the
    // count. Each path is read four times, so a descriptor kept per read would raise it.
    const size_t before = open_fds();
    for (const std::string& p : {good, two, junk, damaged}) {
        for (int i = 0; i < 4; ++i) (void)read_rom_file(p);
    }
    EXPECT_EQ(open_fds(), before);
}

TEST(RomLoad, ImagesLargerThanTheRomWindowAreRefusedUnread) {
    // Sizes known up front are refused before anything of their size is allocated or read.
    TempDir dir;
    const std::string over = dir / "over.n64";
    const std::string huge = dir / "huge.z64";
    const std::string zip = dir / "declared.zip";
    ASSERT_TRUE(test::write_sparse_cart(over, RomImage::MAX_SIZE + 1));
    ASSERT_TRUE(test::write_sparse_cart(huge, uint64_t(1) << 40));
    // The directory claims more than the window; the entry really holds 8 KB.
    ASSERT_TRUE(test::write_zip_bomb(zip, "a/Game.V64", 8192, RomImage::MAX_SIZE + 1));
    // 264241152 is RomImage::MAX_SIZE, 264241153 is one more, and 1099511627776 is 2 to the 40th.
    const std::string window = "larger than the 264241152 bytes of the cartridge ROM window";
    const std::vector<std::string> cases[] = {
        {over, "reading " + over, "image is 264241153 bytes, " + window},
        {huge, "reading " + huge, "image is 1099511627776 bytes, " + window},
        {zip, "reading a/Game.V64 in " + zip, "image is 264241153 bytes, " + window},
    };
    for (const auto& c : cases) {
        // The probe's largest allocation staying under 1 MiB shows the size was refused from the
        // known length, before any buffer of that size was made.
        test::LargestAllocation probe;
        Result<RomImage> rom = RomImage::load(c[0]);
        ASSERT_FALSE(rom.ok()) << c[0];
        // The archive case reports the size its directory declares, not the 8 KB it holds, under
        // the entry's 'reading' context.
        EXPECT_EQ(rom.error().chain(), (std::vector<std::string>{c[1], c[2]}));
        EXPECT_LT(probe.bytes(), 1u << 20);
    }
}

// ---- Mutations

#if defined(__SANITIZE_ADDRESS__)
constexpr int MUTATION_CASES = 150; // the fuzz target goes deeper under the sanitizers
#else
constexpr int MUTATION_CASES = 500;
#endif

TEST(RomFuzz, MutatedImagesAndArchivesLoadSafely) {
    // Seeds: an image in each byte order, and archives holding one stored or deflated.
    const std::vector<std::vector<uint8_t>> seeds = rom_fuzz::seeds();
    // Three raw seeds, one per byte order, and two archives, one stored and one deflated.
    ASSERT_EQ(seeds.size(), 5u);
    // Each loads, as the same image: a seed the loader refused would leave the loops short.
    TempDir dir;
    CartBuilder cart(8192);
    for (uint32_t off = 0x1000; off < 0x2000; off += 4) cart.word(off, off * 2654435761u);
    const char* const names[] = {"seed.zip", "seed.z64", "seed.v64", "seed.n64"};
    for (const auto& s : seeds) {
        ASSERT_EQ(rom_fuzz::run_case(s), "");
        // The mode byte indexes names: raw seeds use 1 plus the order and archives use 0, matching
        // the extensions run_case picks from bits 0-1.
        ASSERT_TRUE(test::write_file(dir / names[s[0]], std::span(s).subspan(1)));
        Result<RomImage> rom = RomImage::load((dir / names[s[0]]).string());
        ASSERT_TRUE(rom.ok()) << rom.error().to_string();
        // Every seed must load as the same 8 KB image that this CartBuilder builds with the same
        // body pattern.
        EXPECT_EQ(rom->data, cart.z64());
    }

    // A fixed seed keeps every run's cases the same, so a failing case number can be run again.
    std::mt19937 rng(20240917);
    for (int i = 0; i < MUTATION_CASES; ++i) {
        std::vector<uint8_t> c = seeds[rng() % seeds.size()];
        // A few flipped bytes, biased to the headers and directory records; sometimes cut,
        // lengthened, or moved to another extension.
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            // Half the flips land in indices 1 to min(size-1, 128) and half in the last 160 bytes.
            // For an 8193-byte case that is 1 to 128 or 8033 to 8192; the min keeps both ranges
            // inside short cases.
            const size_t at = rng() % 2 ? 1 + rng() % std::min<size_t>(c.size() - 1, 128)
                                        : c.size() - 1 - rng() % std::min<size_t>(c.size(), 160);
            c[at] ^= uint8_t(1u << (rng() % 8));
        }
        // One case in eight each is cut to between 1 and size-1 bytes, keeping the mode byte, has
        // 0 to 63 copies of one byte appended, or gets a new mode byte and so a new extension. The
        // other five in eight keep only their flips.
        switch (rng() % 8) {
        case 0: c.resize(1 + rng() % (c.size() - 1)); break;
        case 1: c.insert(c.end(), rng() % 64, uint8_t(rng())); break;
        case 2: c[0] = uint8_t(rng()); break;
        default: break;
        }
        const std::string failure = rom_fuzz::run_case(c);
        ASSERT_EQ(failure, "") << "case " << i;
    }
}

TEST(RomHeader, ParsesFieldsBigEndian) {
    uint8_t b[64];
    // Byte i holds 0xA0+i, so each field shows its offset: media at 0x3B reads 0xDB, and the
    // checksum spans 0x10 to 0x17.
    for (int i = 0; i < 64; ++i) b[i] = uint8_t(0xA0 + i);
    RomHeader h = RomHeader::parse(b);
    EXPECT_EQ(h.words[0], 0xA0A1A2A3u);
    EXPECT_EQ(h.words[1], 0xA4A5A6A7u);
    EXPECT_EQ(h.words[2], 0xA8A9AAABu);
    EXPECT_EQ(h.words[3], 0xACADAEAFu);
    EXPECT_EQ(h.crc, 0xB0B1B2B3B4B5B6B7ull);
    EXPECT_EQ(h.media, 0xDB);
    EXPECT_EQ(h.game_id[0], 0xDC);
    EXPECT_EQ(h.game_id[1], 0xDD);
    EXPECT_EQ(h.region, 0xDE);
    EXPECT_EQ(h.version, 0xDF);

    const uint8_t zero[64] = {};
    // An all-zero header gives an empty name, since every name byte is trimmed as padding.
    RomHeader z = RomHeader::parse(zero);
    EXPECT_EQ(z.name, "");
    EXPECT_EQ(z.words, (std::array<uint32_t, 4>{}));
    EXPECT_EQ(z.crc, 0u);
    EXPECT_EQ(z.media | z.game_id[0] | z.game_id[1] | z.region | z.version, 0);
}

TEST(RomHeader, NameTrimmedAndReadAsLatin1) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes; // the 20-byte field; shorter texts are padded with 0x00
        std::string name;
    };
    // Interior 0x00 bytes and leading spaces are kept; only the trailing run of 0x00 and 0x20
    // goes. A full 20-character name has nothing trimmed.
    const Case cases[] = {
        {"SUPER MARIO 64      ", "SUPER MARIO 64"},
        {"ABCDEFGHIJKLMN      ", "ABCDEFGHIJKLMN"},
        {"  \0 \0\0  \0"s, ""},
        {"", ""},
        {"  LEAD", "  LEAD"},
        {"A\0B \0 "s, "A\0B"s},
        {"POK\xE9MON", "POK\u00E9MON"},
        {"\x80\xFF\x7F", "\u0080\u00FF\x7F"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
    };
    for (const Case& c : cases) {
        uint8_t b[64] = {};
        std::copy(c.bytes.begin(), c.bytes.end(), b + 0x20);
        b[0x34] = 'X'; // bytes after the name field are not part of it
        EXPECT_EQ(RomHeader::parse(b).name, c.name) << c.bytes;
    }
}

TEST(CartBuilder, ImageMatchesLoadedFile) {
    TempDir dir;
    CartBuilder cart;
    cart.entry_point(0x80000400).words(0x40, {0x3C0DBFC0, 0x8DA807FC}).word(0x1000, 0x1234);
    // A default CartBuilder is 1 MiB. The .n64 round trip must give the same bytes and header
    // words as the image built in memory.
    EXPECT_EQ(cart.size(), 1u << 20);
    EXPECT_EQ(cart.word_at(0x44), 0x8DA807FCu);
    RomImage mem = cart.image();
    ASSERT_TRUE(cart.write(dir / "c.n64", RomByteOrder::N64));
    auto disk = RomImage::load(dir / "c.n64");
    ASSERT_TRUE(disk.ok()) << disk.error().to_string();
    EXPECT_EQ(disk->data, mem.data);
    EXPECT_EQ(disk->header.words, mem.header.words);
    EXPECT_EQ(mem.header.words[0], CartBuilder::DEFAULT_PI_WORD);
    EXPECT_EQ(mem.header.words[2], 0x80000400u);
    EXPECT_EQ(mem.header.name, "ORVINTALE TEST");
}

} // namespace
} // namespace orv
