#pragma once
// Cartridge save memory: the save chip kinds, SRAM and FlashRAM.

#include "core/saved.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

enum class SaveKind : uint8_t {
    None = 0,
    Unknown = 1,
    Eeprom4k = 2,
    Eeprom16k = 3,
    Sram32k = 4,
    Flash1m = 5,
};

size_t save_size(SaveKind kind);
std::string_view save_kind_id(SaveKind kind);        // "none", "unknown", "eeprom4k", ...
std::string_view save_kind_extension(SaveKind kind); // "eep", "sra", "fla" or ""

enum class FlashMode : uint32_t { ReadArray = 0, Status = 1, SiliconId = 2, PageBuffer = 3 };

struct FlashRam {
    FlashMode mode = FlashMode::ReadArray;
    uint8_t status = 0x80;
    std::array<uint8_t, 128> page = filled_page();
    std::optional<std::pair<uint64_t, uint64_t>> erase; // (offset, length) for the next execute

    static constexpr std::array<uint8_t, 128> filled_page() {
        std::array<uint8_t, 128> p{};
        for (auto& b : p) b = 0xFF;
        return p;
    }
};

// The cartridge's save chip as the bus holds it.
struct SaveMemory {
    std::vector<uint8_t> data; // always save_size(kind) bytes
    SaveKind kind = SaveKind::None;
    bool dirty = false;
    bool detected = false;
    FlashRam flash;

    // Sets kind k with a fresh 0xFF buffer of its size and a reset FlashRAM; marks it detected.
    void decide(SaveKind k);
    // Decides SRAM for a CPU read of addr while the kind is Unknown and the address is in SRAM.
    void cpu_read_detect(uint32_t addr);
    // Decides SRAM for a PI DMA start while the kind is Unknown and cart_addr is in SRAM.
    void pi_dma_detect(uint32_t cart_addr);
    // Byte at addr in 0x08000000-0x0FFFFFFF (SRAM or FlashRAM by mode; 0 for other kinds).
    uint8_t read_byte(uint32_t addr) const;
    // CPU word write in 0x08000000-0x0FFFFFFF: detection while Unknown, then SRAM or FlashRAM.
    void write_word(uint32_t addr, uint32_t value);
    // A byte a PI transfer writes to cartridge address c (c & 0xF8000000 = 0x08000000).
    void pi_write_byte(uint32_t c, uint8_t value);
    // Runs the FlashRAM command in bits 24-31 of v; only for a Flash1m chip.
    void flash_command(uint32_t v);
    // EEPROM detection and growth for a channel-4 read or write of `block`; returns the block
    // reduced modulo the buffer's block count. Only for Unknown and the EEPROM kinds.
    uint32_t eeprom_block(uint32_t block);
};

// Save-state index range of the enumeration.
constexpr uint32_t variant_count(FlashMode) {
    return 4;
}
// FlashRAM array size: a pending erase must lie inside it.
constexpr uint64_t FLASH_ARRAY_SIZE = 0x20000;

// Save-state field list (core/saved.h).
template <class V, StateRecord<FlashRam> F> void visit(V& v, F& f) {
    v(f.mode);
    v(f.status);
    v.bytes(f.page);
    v(f.erase);
    v.require(
        [&] {
            return !f.erase || (f.erase->first <= FLASH_ARRAY_SIZE &&
                                f.erase->second <= FLASH_ARRAY_SIZE - f.erase->first);
        },
        [&] { return invalid_value(f.erase->second, "an erase inside the FlashRAM array"); });
}

} // namespace orv
