/*
 * Builds a synthetic cartridge image in data_, always in big-endian order, through setters that
 * write big-endian words or single bytes and grow the buffer with zeros when an offset runs past
 * the end. The constructor applies the header defaults through those same setters. stored and
 * write convert a copy to another byte order, while image wraps the unconverted bytes. TempDir
 * owns a fresh directory and deletes it with its contents.
 */
#include "tests/support/cart.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace orv::test {

// name and game_id index data_ without calling ensure, so they rely on this MIN_SIZE floor to stay
// in bounds.
CartBuilder::CartBuilder(size_t size) : data_(std::max<size_t>(size, RomImage::MIN_SIZE), 0) {
    pi_word(DEFAULT_PI_WORD);
    clock_rate(DEFAULT_CLOCK_RATE);
    entry_point(DEFAULT_ENTRY_POINT);
    name("ORVINTALE TEST");
    media('N');
    game_id("OT");
    region('E');
}

void CartBuilder::ensure(size_t end) {
    if (end > data_.size()) data_.resize(end, 0);
}

// The high half goes first: 0x1122334455667788 puts 0x11223344 at 0x10 and 0x55667788 at 0x14.
CartBuilder& CartBuilder::crc(uint64_t v) {
    word(0x10, uint32_t(v >> 32));
    return word(0x14, uint32_t(v));
}

CartBuilder& CartBuilder::name(std::string_view bytes) {
    // "AB" fills 0x20 and 0x21 and pads 0x22 through 0x33 with spaces; bytes past the twentieth
    // are dropped.
    for (size_t i = 0; i < 20; ++i) data_[0x20 + i] = i < bytes.size() ? uint8_t(bytes[i]) : ' ';
    return *this;
}

CartBuilder& CartBuilder::game_id(std::string_view two_chars) {
    // Missing characters become 0 here, not spaces as in name.
    data_[0x3C] = two_chars.size() > 0 ? uint8_t(two_chars[0]) : 0;
    data_[0x3D] = two_chars.size() > 1 ? uint8_t(two_chars[1]) : 0;
    return *this;
}

CartBuilder& CartBuilder::word(uint32_t offset, uint32_t value) {
    ensure(size_t(offset) + 4);
    data_[offset] = uint8_t(value >> 24);
    data_[offset + 1] = uint8_t(value >> 16);
    data_[offset + 2] = uint8_t(value >> 8);
    data_[offset + 3] = uint8_t(value);
    return *this;
}

CartBuilder& CartBuilder::words(uint32_t offset, std::span<const uint32_t> values) {
    // Growing once up front makes each word call's own ensure a no-op.
    ensure(size_t(offset) + 4 * values.size());
    for (uint32_t v : values) {
        word(offset, v);
        offset += 4;
    }
    return *this;
}

CartBuilder& CartBuilder::byte(uint32_t offset, uint8_t value) {
    ensure(size_t(offset) + 1);
    data_[offset] = value;
    return *this;
}

CartBuilder& CartBuilder::bytes(uint32_t offset, std::span<const uint8_t> values) {
    ensure(size_t(offset) + values.size());
    std::copy(values.begin(), values.end(), data_.begin() + offset);
    return *this;
}

uint32_t CartBuilder::word_at(uint32_t offset) const {
    // A read past the end returns 0, so it cannot be told apart from a stored zero word.
    if (size_t(offset) + 4 > data_.size()) return 0;
    return uint32_t(data_[offset]) << 24 | uint32_t(data_[offset + 1]) << 16 |
           uint32_t(data_[offset + 2]) << 8 | data_[offset + 3];
}

std::vector<uint8_t> CartBuilder::stored(RomByteOrder order) const {
    std::vector<uint8_t> out = data_;
    swap_byte_order(out, order);
    return out;
}

// The bytes stay in big-endian order whatever order is passed; only byte_order records it.
RomImage CartBuilder::image(RomByteOrder order) const {
    RomImage rom;
    rom.data = data_;
    rom.header = RomHeader::parse(rom.data.data());
    rom.byte_order = order;
    return rom;
}

bool CartBuilder::write(const std::filesystem::path& path, RomByteOrder order) const {
    return write_file(path, stored(order));
}

bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvintale-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer, so path_ is taken from pattern only after it
    // succeeds.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::system_category(), "creating a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(path_, ec);
}

} // namespace orv::test
