/*
 * Loads cartridge images from disk. read_rom_file picks the archive reader or the raw reader by
 * extension alone, and both are capped at RomImage::MAX_SIZE. RomImage::load then checks the
 * minimum size, finds the byte order from the first word, swaps the bytes in place to big-endian
 * order and parses the header from the result. For a .zip, open_zip_entry requires exactly one
 * entry whose name has an image extension and returns the archive and that entry open together, so
 * read_zip and read_rom_header share its checks and error contexts. read_rom_header repeats load's
 * checks on the first 64 bytes only.
 */
#include "core/cart/rom.h"

#include "base/file_read.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace orv {
namespace {

std::string os_message(int err) {
    return std::system_category().message(err);
}

// Compares byte by byte, folding only A-Z to lower case, so bytes outside ASCII must match
// exactly; strings of different lengths never match.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The extension of a path's last component, or nothing: the last component is what follows the
// last separator once trailing separators are dropped; it has no extension when it is "..", has
// no dot, or its last dot is its first character.
std::optional<std::string_view> extension(std::string_view path, std::string_view separators) {
    // For example "roms.zip/" is cut to "roms.zip" and gives "zip", and "a..zip" gives "zip" from
    // its last dot. ".zip" and "/roms/.zip" give nothing because the dot opens the component.
    size_t end = path.find_last_not_of(separators);
    if (end == std::string_view::npos) return std::nullopt;
    path = path.substr(0, end + 1);
    size_t start = path.find_last_of(separators);
    std::string_view last = start == std::string_view::npos ? path : path.substr(start + 1);
    if (last == "..") return std::nullopt;
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return last.substr(dot + 1);
}

// zip_discard closes an archive without writing anything back, which is all a read-only archive
// needs.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The image bytes of a capped read, or the refusal of an image that does not fit the ROM window.
Result<std::vector<uint8_t>> image_bytes(Result<CappedRead> read) {
    // A failed read passes through with its own text. Only a read that finished but hit the cap
    // becomes a TooLarge refusal, with length 0 when the size was never known.
    if (!read) return std::move(read).error();
    if (read->too_large) {
        return Error(RomError{RomError::Kind::TooLarge, read->size.value_or(0), {}}.message());
    }
    return std::move(read->bytes);
}

// An archive open for reading with its one image entry open in it.
struct ZipEntry {
    // Members are destroyed in reverse order, so the entry is closed before the archive that holds
    // it is discarded.
    std::unique_ptr<zip_t, ZipCloser> archive;
    std::unique_ptr<zip_file_t, ZipFileCloser> file;
    uint64_t index = 0;
    std::string where; // "reading {entry} in {path}"
};

Result<ZipEntry> open_zip_entry(const std::string& path) {
    if (Result<void> plain = refuse_special_file(path); !plain) {
        return std::move(plain).error().context(fmt::format("opening {}", path));
    }
    // "e": the descriptor is not inherited by programs the process starts.
    std::FILE* fp = std::fopen(path.c_str(), "rbe");
    if (!fp) return Error(os_message(errno)).context(fmt::format("opening {}", path));

    zip_error_t ze;
    zip_error_init(&ze);
    // The source owns the stream from here on and closes it; the archive owns the source once open.
    zip_source_t* source = zip_source_filep_create(fp, 0, -1, &ze);
    // Until the source exists the stream is still owned here, so it is closed at this point.
    if (!source) std::fclose(fp);
    std::unique_ptr<zip_t, ZipCloser> archive(source ? zip_open_from_source(source, ZIP_RDONLY, &ze)
                                                     : nullptr);
    if (!archive) {
        // A source the archive did not take is still owned here and must be freed; the error text
        // is taken before zip_error_fini releases it.
        if (source) zip_source_free(source);
        Error e(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return std::move(e).context(fmt::format("reading {} as a zip", path));
    }
    zip_error_fini(&ze);

    RomEntryNames names(archive.get());
    // Every matching entry is counted but only the first index is kept, so the refusal of several
    // images can report how many there were.
    size_t found = 0;
    uint64_t index = 0;
    while (names.next()) {
        if (found++ == 0) index = names.index();
    }
    if (found == 0) return Error::format("{} holds no .z64/.n64/.v64 image", path);
    if (found > 1) return Error::format("{} holds {} images, expected one", path, found);

    const std::string entry = zip_get_name(archive.get(), index, 0);
    std::string where = fmt::format("reading {} in {}", entry, path);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
    if (!file) return Error(zip_strerror(archive.get())).context(where);
    return ZipEntry{std::move(archive), std::move(file), index, std::move(where)};
}

Result<std::vector<uint8_t>> read_zip(const std::string& path) {
    Result<ZipEntry> opened = open_zip_entry(path);
    if (!opened) return std::move(opened).error();
    ZipEntry& z = *opened;
    // The size from the central directory, when it has one, lets read_capped refuse an oversized
    // entry before reading it.
    std::optional<uint64_t> declared;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.archive.get(), z.index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        declared = st.size;
    // Read until the reader reports the end: only then does it compare the CRC-32.
    auto read = [&](uint8_t* to, size_t n) -> Result<size_t> {
        const zip_int64_t got = zip_fread(z.file.get(), to, n);
        // A negative count is a reader failure, such as a damaged stream or a CRC mismatch, and
        // its text becomes the root of the error.
        if (got < 0) return Error(zip_file_strerror(z.file.get()));
        return size_t(got);
    };
    return image_bytes(read_capped(read, RomImage::MAX_SIZE, declared)).context(z.where);
}

// The byte order the image's first word names, if any.
std::optional<RomByteOrder> byte_order_of(const uint8_t* d) {
    // Looks for the .z64 first byte 0x80 where each swap leaves it: at index 0, at index 1 with
    // 0x37 before it, or at index 3 with 0x40 at index 0. Reads four bytes, so the caller must
    // have at least that many.
    if (d[0] == 0x80) return RomByteOrder::Z64;
    if (d[0] == 0x37 && d[1] == 0x80) return RomByteOrder::V64;
    if (d[0] == 0x40 && d[3] == 0x80) return RomByteOrder::N64;
    return std::nullopt;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

std::string RomError::message() const {
    switch (kind) {
    case Kind::TooSmall:
        return fmt::format("image is {} bytes, smaller than the 4 KB header and IPL3", length);
    case Kind::UnknownByteOrder:
        return fmt::format(
            "unrecognised first word {:02x}{:02x}{:02x}{:02x} (not a .z64/.v64/.n64 image)",
            first[0], first[1], first[2], first[3]);
    case Kind::TooLarge:
        // A length of 0 stands for a size that was never learnt, so the message leaves the number
        // out.
        if (length == 0) {
            return fmt::format("image is larger than the {} bytes of the cartridge ROM window",
                               RomImage::MAX_SIZE);
        }
        return fmt::format(
            "image is {} bytes, larger than the {} bytes of the cartridge ROM window", length,
            RomImage::MAX_SIZE);
    }
    return {};
}

RomEntryNames::RomEntryNames(zip* archive) : archive_(archive) {
    zip_int64_t n = zip_get_num_entries(archive, 0);
    // A negative count from libzip is taken as no entries, so next() then yields nothing.
    count_ = n > 0 ? uint64_t(n) : 0;
}

std::optional<std::string> RomEntryNames::next() {
    // index_ moves past each name as it is read, which is why index() subtracts one; entries with
    // no name are skipped.
    while (index_ < count_) {
        const char* name = zip_get_name(archive_, index_++, 0);
        if (name && is_rom_entry_name(name)) return std::string(name);
    }
    return std::nullopt;
}

void swap_byte_order(std::span<uint8_t> d, RomByteOrder order) {
    switch (order) {
    case RomByteOrder::Z64: break;
    // A trailing odd byte stays where it is. Likewise the last one to three bytes of an .n64 image
    // whose length is not a multiple of four stay put.
    case RomByteOrder::V64:
        for (size_t i = 0; i + 2 <= d.size(); i += 2) std::swap(d[i], d[i + 1]);
        break;
    case RomByteOrder::N64:
        for (size_t i = 0; i + 4 <= d.size(); i += 4) {
            std::swap(d[i], d[i + 3]);
            std::swap(d[i + 1], d[i + 2]);
        }
        break;
    }
}

bool is_rom_entry_name(const std::string& name) {
    // Entry names are split at both '/' and backslash, so roms\b.V64 is an image entry;
    // is_zip_path splits at '/' only.
    auto ext = extension(name, "/\\");
    return ext &&
           (ascii_iequal(*ext, "z64") || ascii_iequal(*ext, "n64") || ascii_iequal(*ext, "v64"));
}

bool is_zip_path(const std::string& path) {
    auto ext = extension(path, "/");
    return ext && ascii_iequal(*ext, "zip");
}

Result<std::vector<uint8_t>> read_rom_file(const std::string& path) {
    // The extension alone picks the reader; the file's contents play no part in the choice.
    if (is_zip_path(path)) return read_zip(path);
    return image_bytes(read_file_capped(path, RomImage::MAX_SIZE))
        .context(fmt::format("reading {}", path));
}

// Reads offsets 0x00-0x17 as big-endian words and 0x3B-0x3F as bytes, so the input must already be
// in .z64 order. The 20-byte name at 0x20 loses its trailing 0x00 and 0x20 bytes but keeps
// interior ones. Each name byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
RomHeader RomHeader::parse(const uint8_t* b) {
    RomHeader h;
    for (size_t i = 0; i < 4; ++i) h.words[i] = be32(b + 4 * i);
    h.crc = uint64_t(be32(b + 0x10)) << 32 | be32(b + 0x14);
    size_t len = 20;
    while (len > 0 && (b[0x20 + len - 1] == 0x00 || b[0x20 + len - 1] == 0x20)) --len;
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = b[0x20 + i];
        if (c < 0x80) {
            h.name += char(c);
        } else {
            h.name += char(0xC0 | c >> 6);
            h.name += char(0x80 | (c & 0x3F));
        }
    }
    h.media = b[0x3B];
    h.game_id = {b[0x3C], b[0x3D]};
    h.region = b[0x3E];
    h.version = b[0x3F];
    return h;
}

// The size check comes before byte_order_of, which reads four bytes, and before RomHeader::parse,
// which reads 64; MIN_SIZE covers both. Read failures return with their own context. Refusals
// after the read gain a 'loading' context.
Result<RomImage> RomImage::load(const std::string& path) {
    auto bytes = read_rom_file(path);
    if (!bytes) return std::move(bytes).error();
    std::vector<uint8_t> data = std::move(bytes).value();

    auto refuse = [&](const RomError& e) {
        return Error(e.message()).context(fmt::format("loading {}", path));
    };
    if (data.size() < MIN_SIZE) return refuse({RomError::Kind::TooSmall, data.size(), {}});

    const std::optional<RomByteOrder> found = byte_order_of(data.data());
    if (!found) {
        return refuse({RomError::Kind::UnknownByteOrder, 0, {data[0], data[1], data[2], data[3]}});
    }
    const RomByteOrder order = *found;
    swap_byte_order(data, order);

    RomImage image;
    image.header = RomHeader::parse(data.data());
    image.data = std::move(data);
    image.byte_order = order;
    return image;
}

// Checks only the one-image rule of an archive and the first 64 bytes. A file shorter than 64
// bytes is refused as TooSmall with the count actually read, under the same text load uses.
Result<std::array<uint8_t, RomHeader::SIZE>> read_rom_header(const std::string& path) {
    std::array<uint8_t, RomHeader::SIZE> header{};
    size_t got = 0;
    if (is_zip_path(path)) {
        Result<ZipEntry> opened = open_zip_entry(path);
        if (!opened) return std::move(opened).error();
        // zip_fread may return fewer bytes than asked, so reading repeats until 64 bytes are in or
        // the entry ends with 0.
        while (got < header.size()) {
            const zip_int64_t n =
                zip_fread(opened->file.get(), header.data() + got, header.size() - got);
            if (n < 0) return Error(zip_file_strerror(opened->file.get())).context(opened->where);
            if (n == 0) break;
            got += size_t(n);
        }
    } else {
        const std::string where = fmt::format("reading {}", path);
        if (Result<void> plain = refuse_special_file(path); !plain) {
            return std::move(plain).error().context(where);
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(std::fopen(path.c_str(), "rbe"),
                                                           &std::fclose);
        if (!fp) return Error(os_message(errno)).context(where);
        got = std::fread(header.data(), 1, header.size(), fp.get());
        // A short read without an error means the file ended; that is left to the size check
        // below.
        if (std::ferror(fp.get())) return Error("read error").context(where);
    }
    auto refuse = [&](const RomError& e) {
        return Error(e.message()).context(fmt::format("loading {}", path));
    };
    if (got < header.size()) return refuse({RomError::Kind::TooSmall, got, {}});
    const std::optional<RomByteOrder> order = byte_order_of(header.data());
    if (!order) {
        return refuse(
            {RomError::Kind::UnknownByteOrder, 0, {header[0], header[1], header[2], header[3]}});
    }
    swap_byte_order(header, *order);
    return header;
}

} // namespace orv
