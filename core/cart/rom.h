#pragma once
// Cartridge images: raw files in three byte orders, or one image inside a .zip.

#include "base/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct zip; // libzip's archive handle

namespace orv {

enum class RomByteOrder : uint8_t { Z64 = 0, V64 = 1, N64 = 2 };

struct RomHeader {
    std::array<uint32_t, 4> words{}; // PI domain settings, clock rate, entry point, release
    uint64_t crc = 0;                // first checksum in the high half
    std::string name;                // UTF-8 of the ISO-8859-1 name, trailing 0x00/0x20 removed
    uint8_t media = 0;
    std::array<uint8_t, 2> game_id{};
    uint8_t region = 0;
    uint8_t version = 0;

    static constexpr size_t SIZE = 64;
    static RomHeader parse(const uint8_t* bytes); // reads exactly 64 bytes
};

struct RomImage {
    std::vector<uint8_t> data; // big-endian (.z64) order, at least 4096 bytes
    RomHeader header;
    RomByteOrder byte_order = RomByteOrder::Z64;

    static constexpr size_t MIN_SIZE = 4096;
    static constexpr size_t MAX_SIZE = 0x0FC00000; // the cartridge ROM window of the bus
    static Result<RomImage> load(const std::string& path);
};

// Why an image was refused after it was read.
struct RomError {
    enum class Kind : uint8_t { TooSmall, UnknownByteOrder, TooLarge };
    Kind kind = Kind::TooSmall;
    uint64_t length = 0; // TooSmall, TooLarge: length of the file or entry (TooLarge: 0 unknown)
    std::array<uint8_t, 4> first{}; // UnknownByteOrder: the first four bytes, in file order

    std::string message() const;
};

// Walks an open archive's entries in central-directory order and yields the full names of those
// whose name is_rom_entry_name accepts. The archive must outlive the walker.
class RomEntryNames {
  public:
    explicit RomEntryNames(zip* archive);
    std::optional<std::string> next();
    // Index of the entry that the last next() yielded.
    uint64_t index() const { return index_ - 1; }

  private:
    zip* archive_;
    uint64_t count_;
    uint64_t index_ = 0;
};

// The whole raw file, or the one .z64/.n64/.v64 image inside a .zip archive. An image larger than
// RomImage::MAX_SIZE is refused (TooLarge) without allocating more than that.
Result<std::vector<uint8_t>> read_rom_file(const std::string& path);

// The image's first 64 bytes in big-endian (.z64) order, read without the rest of the file or,
// for a .zip, of its one image: what a save state records of its cartridge. An image whose first
// word names no byte order is refused as RomImage::load refuses it.
Result<std::array<uint8_t, RomHeader::SIZE>> read_rom_header(const std::string& path);

// Turns image bytes between big-endian (.z64) order and `order`, in place: either way is the same
// swap of each 16-bit (.v64) or 32-bit (.n64) unit.
void swap_byte_order(std::span<uint8_t> bytes, RomByteOrder order);

// True when the entry name's last component has the extension z64, n64 or v64 (any ASCII case).
bool is_rom_entry_name(const std::string& name);

// True when the path's extension is "zip" in any ASCII case.
bool is_zip_path(const std::string& path);

} // namespace orv
