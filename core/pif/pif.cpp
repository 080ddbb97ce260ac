// The PIF's joybus devices: each controller's and the EEPROM's answer to one command.

#include "core/pif/pif.h"

#include <algorithm>

namespace orv {

namespace {

// A send byte of a pak command: indices past the end continue at byte 0.
uint8_t pif_byte_wrapped(const std::array<uint8_t, PIF_RAM_SIZE>& ram, size_t index) {
    // Wrapping means a write command near the end of PIF RAM takes its later data bytes from the
    // start.
    return ram[index % PIF_RAM_SIZE];
}

} // namespace

Reply controller_command(Controller& c, const std::array<uint8_t, PIF_RAM_SIZE>& ram, uint8_t cmd,
                         size_t send) {
    if (!c.connected) return Reply::failed();
    switch (cmd) {
    case 0x00:
    case 0xFF: {
        // Bit 0 says a pak is present and bit 1 that it changed; with no pak, bit 1 alone is set.
        // Clearing pak_changed here is what lets later pak accesses pass access_valid.
        uint8_t s = c.pak != PakKind::None ? uint8_t(0x01 | (c.pak_changed ? 0x02 : 0x00)) : 0x02;
        c.pak_changed = false;
        return Reply::of(std::array<uint8_t, 3>{0x05, 0x00, s});
    }
    case 0x01:
        return Reply::of(std::array<uint8_t, 4>{uint8_t(c.buttons >> 8), uint8_t(c.buttons & 0xFF),
                                                static_cast<uint8_t>(c.stick_x),
                                                static_cast<uint8_t>(c.stick_y)});
    case 0x02:
    case 0x03: {
        // Two send bytes give the address high byte first, e.g. 0x80 then 0x01 give 0x8001.
        uint16_t addr =
            uint16_t(pif_byte_wrapped(ram, send) << 8 | pif_byte_wrapped(ram, send + 1));
        if (cmd == 0x02) return Reply::of(pak_read(c, addr));
        std::array<uint8_t, PAK_BLOCK_SIZE> data;
        // The 32 data bytes follow the two address bytes.
        for (size_t i = 0; i < data.size(); i++) data[i] = pif_byte_wrapped(ram, send + 2 + i);
        return Reply::of(std::array<uint8_t, 1>{pak_write(c, addr, data.data())});
    }
    default: return Reply::failed();
    }
}

Reply eeprom_command(SaveMemory& save, const std::array<uint8_t, PIF_RAM_SIZE>& ram, uint8_t cmd,
                     size_t send) {
    // Unknown is accepted alongside both EEPROM sizes; any other save kind makes channel 4 fail.
    if (save.kind != SaveKind::Unknown && save.kind != SaveKind::Eeprom4k &&
        save.kind != SaveKind::Eeprom16k) {
        return Reply::failed();
    }
    switch (cmd) {
    case 0x00:
    case 0xFF:
        return Reply::of(std::array<uint8_t, 3>{
            0x00, save.kind == SaveKind::Eeprom16k ? uint8_t(0xC0) : uint8_t(0x80), 0x00});
    case 0x04:
    case 0x05: {
        size_t offset = size_t(save.eeprom_block(pif_byte_or_zero(ram, send))) * 8;
        // A block past the end of save.data reads as eight zeros, and a write to it is dropped,
        // yet the write still replies 0x00.
        bool in_buffer = offset + 8 <= save.data.size();
        if (cmd == 0x04) {
            std::array<uint8_t, 8> block{};
            if (in_buffer) std::copy_n(save.data.begin() + offset, 8, block.begin());
            return Reply::of(block);
        }
        if (in_buffer) {
            for (size_t i = 0; i < 8; i++)
                save.data[offset + i] = pif_byte_or_zero(ram, send + 1 + i);
            save.dirty = true;
        }
        return Reply::of(std::array<uint8_t, 1>{0x00});
    }
    default: return Reply::failed();
    }
}

} // namespace orv
