#pragma once
// Small synthetic cartridge images for tests: a .z64 byte image with a settable header and
// big-endian words placed at any offset, handed out in memory or written to a file.

#include "core/cart/rom.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test {

class CartBuilder {
  public:
    static constexpr uint32_t DEFAULT_PI_WORD = 0x80371240;
    static constexpr uint32_t DEFAULT_CLOCK_RATE = 0x0000000F;
    static constexpr uint32_t DEFAULT_ENTRY_POINT = 0x80001000;

    // An image of `size` bytes (at least 4096), zero except for the header: the default PI word,
    // clock rate and entry point, media 'N', name "ORVINTALE TEST", game id "OT" (no save chip
    // of its own), region 'E' (NTSC) and version 0.
    explicit CartBuilder(size_t size = 1u << 20);

    CartBuilder& pi_word(uint32_t v) { return word(0x00, v); }
    CartBuilder& clock_rate(uint32_t v) { return word(0x04, v); }
    CartBuilder& entry_point(uint32_t v) { return word(0x08, v); }
    CartBuilder& release(uint32_t v) { return word(0x0C, v); }
    CartBuilder& crc(uint64_t v);
    // Up to 20 bytes, taken as they are; the rest of the field is padded with spaces.
    CartBuilder& name(std::string_view bytes);
    CartBuilder& media(uint8_t v) { return byte(0x3B, v); }
    CartBuilder& game_id(std::string_view two_chars);
    CartBuilder& region(uint8_t v) { return byte(0x3E, v); }
    CartBuilder& version(uint8_t v) { return byte(0x3F, v); }

    // Big-endian 32-bit word(s) at a byte offset; the image grows (zero-filled) when needed.
    CartBuilder& word(uint32_t offset, uint32_t value);
    CartBuilder& words(uint32_t offset, std::span<const uint32_t> values);
    CartBuilder& words(uint32_t offset, std::initializer_list<uint32_t> values) {
        return words(offset, std::span<const uint32_t>(values.begin(), values.size()));
    }
    CartBuilder& byte(uint32_t offset, uint8_t value);
    CartBuilder& bytes(uint32_t offset, std::span<const uint8_t> values);

    uint32_t word_at(uint32_t offset) const;
    size_t size() const { return data_.size(); }

    // The image in big-endian (.z64) order.
    const std::vector<uint8_t>& z64() const { return data_; }
    // The image as a file in the given byte order stores it.
    std::vector<uint8_t> stored(RomByteOrder order) const;
    // The loaded image, built without touching the disk.
    RomImage image(RomByteOrder order = RomByteOrder::Z64) const;
    // Writes the image in the given byte order; false when the file cannot be written.
    bool write(const std::filesystem::path& path, RomByteOrder order = RomByteOrder::Z64) const;

  private:
    void ensure(size_t end);
    std::vector<uint8_t> data_;
};

// Writes bytes to a file; false when it cannot be written.
bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace orv::test
