/*
 * Models a cartridge save chip whose kind is either set up front or decided by the first access
 * that only one kind would make. decide installs a kind with a blank 0xFF buffer and a reset
 * FlashRAM state. The detection hooks, write_word and eeprom_block call it while the kind is
 * Unknown, then carry on with the access on the new chip. SRAM is a plain byte array; FlashRAM is
 * a command state machine whose mode selects what read_byte returns. Stores that change the array
 * set dirty.
 */
#include "core/save/save.h"

#include <algorithm>

namespace orv {

namespace {

// Read back in SiliconId mode; read_byte repeats these bytes every 8 addresses through addr & 7.
constexpr std::array<uint8_t, 8> SILICON_ID = {0x11, 0x11, 0x80, 0x01, 0x00, 0x32, 0x00, 0xF1};

// These masks reduce an address to a buffer offset, so SRAM repeats every 32 KB and the FlashRAM
// array every 128 KB.
constexpr uint32_t SRAM_MASK = 0x7FFF;
constexpr uint32_t FLASH_MASK = 0x1FFFF;
constexpr uint32_t FLASH_COMMAND_BIT = 0x10000;
constexpr uint32_t FLASH_PAGE_SIZE = 128;
constexpr uint32_t FLASH_SECTOR_SIZE = 0x4000;
// The 4 Kbit buffer holds 64 blocks of 8 bytes, so block numbers from 64 up need the 16 Kbit size.
constexpr uint32_t EEPROM_4K_BLOCKS = 64;

// Status bits 2 and 3 (erase and program done) are cleared by any data write.
constexpr uint8_t STATUS_CLEAR_MASK = 0xF3;

} // namespace

size_t save_size(SaveKind kind) {
    switch (kind) {
    case SaveKind::None:
    case SaveKind::Unknown: return 0;
    case SaveKind::Eeprom4k: return 512;
    case SaveKind::Eeprom16k: return 2048;
    case SaveKind::Sram32k: return 32768;
    case SaveKind::Flash1m: return 131072;
    }
    return 0;
}

std::string_view save_kind_id(SaveKind kind) {
    switch (kind) {
    case SaveKind::None: return "none";
    case SaveKind::Unknown: return "unknown";
    case SaveKind::Eeprom4k: return "eeprom4k";
    case SaveKind::Eeprom16k: return "eeprom16k";
    case SaveKind::Sram32k: return "sram32k";
    case SaveKind::Flash1m: return "flash1m";
    }
    return "none";
}

std::string_view save_kind_extension(SaveKind kind) {
    switch (kind) {
    case SaveKind::Eeprom4k:
    case SaveKind::Eeprom16k: return "eep";
    case SaveKind::Sram32k: return "sra";
    case SaveKind::Flash1m: return "fla";
    case SaveKind::None:
    case SaveKind::Unknown: return "";
    }
    return "";
}

void SaveMemory::decide(SaveKind k) {
    kind = k;
    // This replaces any earlier contents; dirty is left as it was, so an unsaved flag survives
    // detection.
    data.assign(save_size(k), 0xFF);
    flash = FlashRam{};
    detected = true;
}

void SaveMemory::cpu_read_detect(uint32_t addr) {
    // The mask drops the top three address bits, so 0xA8000000 also decides SRAM.
    if (kind == SaveKind::Unknown && (addr & 0x1FFF8000) == 0x08000000) decide(SaveKind::Sram32k);
}

void SaveMemory::pi_dma_detect(uint32_t cart_addr) {
    // All upper bits take part here, so 0x88000000 does not decide SRAM.
    if (kind == SaveKind::Unknown && (cart_addr & 0xFFFF8000) == 0x08000000) {
        decide(SaveKind::Sram32k);
    }
}

uint8_t SaveMemory::read_byte(uint32_t addr) const {
    switch (kind) {
    case SaveKind::Sram32k: {
        const uint32_t i = addr & SRAM_MASK;
        return i < data.size() ? data[i] : 0;
    }
    case SaveKind::Flash1m:
        switch (flash.mode) {
        case FlashMode::ReadArray: {
            const uint32_t i = addr & FLASH_MASK;
            return i < data.size() ? data[i] : 0xFF;
        }
        // Even addresses read 0 and odd ones read the status, so a word read of status 0x80 gives
        // 0x00800080.
        case FlashMode::Status: return (addr & 1) ? flash.status : 0;
        case FlashMode::SiliconId: return SILICON_ID[addr & 7];
        case FlashMode::PageBuffer: return flash.page[addr & (FLASH_PAGE_SIZE - 1)];
        }
        return 0;
    default: return 0;
    }
}

void SaveMemory::write_word(uint32_t addr, uint32_t value) {
    // Bit 16 decides FlashRAM and an address up to 0x08007FFF decides SRAM; any other write is
    // dropped. The write then runs on the new chip, so a detecting command takes effect at once.
    if (kind == SaveKind::Unknown) {
        if (addr & FLASH_COMMAND_BIT) {
            decide(SaveKind::Flash1m);
        } else if (addr <= 0x08007FFF) {
            decide(SaveKind::Sram32k);
        } else {
            return;
        }
    }

    if (kind == SaveKind::Sram32k) {
        // The word is stored big-endian at the aligned offset: 0x01020304 at 0x08000006 lands in
        // bytes 4..7 as 01 02 03 04.
        const uint32_t base = addr & (SRAM_MASK & ~3u);
        if (base + 4 > data.size()) return;
        for (uint32_t i = 0; i < 4; i++) data[base + i] = uint8_t(value >> (24 - 8 * i));
        dirty = true;
    } else if (kind == SaveKind::Flash1m) {
        if (addr & FLASH_COMMAND_BIT) {
            flash_command(value);
        } else if (flash.mode == FlashMode::Status) {
            flash.status &= STATUS_CLEAR_MASK;
        } else if (flash.mode == FlashMode::PageBuffer) {
            // Address bits 2-6 pick the word within the page; because writes are ANDed in, they
            // can only clear bits until the page is refilled.
            const uint32_t base = addr & 0x7C;
            for (uint32_t i = 0; i < 4; i++) flash.page[base + i] &= uint8_t(value >> (24 - 8 * i));
        }
    }
}

// There is no detection and no command-bit test here, so in Status mode even a byte aimed at the
// command register only clears the done bits.
void SaveMemory::pi_write_byte(uint32_t c, uint8_t value) {
    if (kind == SaveKind::Sram32k) {
        const uint32_t i = c & SRAM_MASK;
        if (i >= data.size()) return;
        data[i] = value;
        dirty = true;
    } else if (kind == SaveKind::Flash1m) {
        if (flash.mode == FlashMode::Status) {
            flash.status &= STATUS_CLEAR_MASK;
        } else if (flash.mode == FlashMode::PageBuffer) {
            flash.page[c & (FLASH_PAGE_SIZE - 1)] &= value;
        }
    }
}

void SaveMemory::flash_command(uint32_t v) {
    // Only the top byte selects the command; an unknown byte leaves the mode unchanged.
    switch (v >> 24) {
    case 0x3C: // erase chip
        flash.erase = std::pair<uint64_t, uint64_t>{0, 0x20000};
        break;
    case 0x4B: // erase the 16 KB sector holding page v & 0x3FF
        // Bits 7-9 of the page number pick the sector: page 0x80 gives 0x4000, and page 0x3FF
        // gives 0x1C000.
        flash.erase =
            std::pair<uint64_t, uint64_t>{((v >> 7) & 7) * FLASH_SECTOR_SIZE, FLASH_SECTOR_SIZE};
        break;
    case 0x78: // execute the pending erase
        flash.mode = FlashMode::Status;
        if (flash.erase) {
            auto [offset, length] = *flash.erase;
            flash.erase.reset();
            // A pending erase may come from a save state: keep it inside the buffer.
            const uint64_t size = data.size();
            // Offset 0x1FFFF with length UINT64_MAX erases one byte; an offset at or past the end
            // erases none, yet the status below is still set.
            const uint64_t begin = std::min(offset, size);
            const uint64_t count = std::min(length, size - begin);
            std::fill_n(data.begin() + ptrdiff_t(begin), ptrdiff_t(count), uint8_t(0xFF));
            flash.status = 0x88;
            dirty = true;
        }
        break;
    case 0xA5: { // program page: AND the page buffer into the array
        flash.mode = FlashMode::Status;
        // Page 0x3FF starts at 0x1FF80 and ends exactly at the array's end.
        const size_t base = size_t(v & 0x3FF) * FLASH_PAGE_SIZE;
        for (size_t i = 0; i < FLASH_PAGE_SIZE && base + i < data.size(); i++) {
            data[base + i] &= flash.page[i];
        }
        flash.page = FlashRam::filled_page();
        flash.status = 0x84;
        dirty = true;
        break;
    }
    case 0xB4: flash.mode = FlashMode::PageBuffer; break;
    case 0xD2: flash.mode = FlashMode::Status; break;
    case 0xE1: flash.mode = FlashMode::SiliconId; break;
    case 0xF0: flash.mode = FlashMode::ReadArray; break;
    default: break;
    }
}

uint32_t SaveMemory::eeprom_block(uint32_t block) {
    if (kind == SaveKind::Unknown) {
        decide(block >= EEPROM_4K_BLOCKS ? SaveKind::Eeprom16k : SaveKind::Eeprom4k);
    } else if (kind == SaveKind::Eeprom4k && detected && block >= EEPROM_4K_BLOCKS) {
        kind = SaveKind::Eeprom16k;
        data.resize(save_size(SaveKind::Eeprom16k), 0xFF);
        dirty = true;
    }
    const uint32_t blocks = uint32_t(data.size() / 8);
    // Blocks are 8 bytes, giving 64 blocks for 4 Kbit and 256 for 16 Kbit, so block 200 on a
    // preset 4 Kbit chip becomes 8. An empty buffer returns 0.
    return blocks ? block % blocks : 0;
}

} // namespace orv
