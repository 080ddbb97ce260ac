/*
 * Serves 32-byte Controller Pak and Rumble Pak accesses. pak_read and pak_write both first pass
 * access_valid, which needs a pak present, pak_changed clear, and the address's low five bits
 * matching pak_address_crc of its high bits. A rejected read returns zeros with 0xFF as its CRC,
 * and a rejected write returns the complemented data CRC. Accepted accesses use pak_memory for a
 * Controller Pak and the two rumble flags otherwise.
 */
#include "core/pif/pak.h"

#include <algorithm>

namespace orv {

namespace {

// Contribution of address bits 5 to 15 to the address CRC.
constexpr std::array<uint8_t, 11> ADDRESS_CRC_BITS = {
    0x15, 0x1F, 0x0B, 0x16, 0x19, 0x07, 0x0E, 0x1C, 0x0D, 0x1A, 0x01,
};

constexpr std::array<uint8_t, 256> make_data_crc_table() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned crc = i;
        // Bits shifted above bit 7 pile up in the unsigned but never reach the bit 7 test, and the
        // cast below drops them.
        for (int bit = 0; bit < 8; bit++) crc = (crc & 0x80) ? ((crc << 1) ^ 0x85) : (crc << 1);
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}

constexpr std::array<uint8_t, 256> DATA_CRC_TABLE = make_data_crc_table();

constexpr uint32_t PAK_MEMORY_END = 0x8000;
constexpr uint32_t RUMBLE_ARM_START = 0x8000;
constexpr uint32_t RUMBLE_MOTOR_START = 0xC000;
constexpr uint8_t RUMBLE_ARM_VALUE = 0x80;

bool access_valid(const Controller& c, uint16_t addr) {
    return c.pak != PakKind::None && !c.pak_changed && (addr & 0x1F) == pak_address_crc(addr);
}

// The Controller Pak bytes of the block at addr, when the memory holds them.
bool pak_block_in_memory(const Controller& c, uint16_t addr) {
    // addr & 0xFFE0 rounds down to the block start, so 0x0435 names the block 0x0420 to 0x043F; a
    // pak_memory shorter than 32 KB makes blocks past its end read as zeros and drop writes.
    return addr < PAK_MEMORY_END && size_t(addr & 0xFFE0) + PAK_BLOCK_SIZE <= c.pak_memory.size();
}

} // namespace

uint8_t pak_address_crc(uint16_t addr) {
    uint8_t crc = 0;
    for (unsigned bit = 0; bit < ADDRESS_CRC_BITS.size(); bit++) {
        // Each set address bit XORs in its own table entry, so an address's CRC is the XOR of its
        // bits' CRCs; bits 4 to 0 are skipped.
        if (addr & (1u << (bit + 5))) crc ^= ADDRESS_CRC_BITS[bit];
    }
    return crc;
}

uint8_t pak_data_crc(const uint8_t* data) {
    uint8_t crc = 0;
    for (size_t i = 0; i < PAK_BLOCK_SIZE; i++) crc = DATA_CRC_TABLE[crc ^ data[i]];
    return crc;
}

std::array<uint8_t, PAK_BLOCK_SIZE + 1> pak_read(const Controller& c, uint16_t addr) {
    std::array<uint8_t, PAK_BLOCK_SIZE + 1> reply{};
    if (!access_valid(c, addr)) {
        reply[PAK_BLOCK_SIZE] = 0xFF;
        return reply;
    }
    if (c.pak == PakKind::ControllerPak) {
        // A valid address at 0x8000 or above, or past the memory, leaves the data zero yet still
        // gets its true CRC, unlike a rejected read.
        if (pak_block_in_memory(c, addr)) {
            std::copy_n(c.pak_memory.begin() + (addr & 0xFFE0), PAK_BLOCK_SIZE, reply.begin());
        }
    } else {
        uint8_t fill = 0;
        if (addr >= RUMBLE_MOTOR_START) {
            fill = c.rumble_on ? 1 : 0;
        } else if (addr >= RUMBLE_ARM_START) {
            fill = c.rumble_armed ? RUMBLE_ARM_VALUE : 0;
        }
        std::fill_n(reply.begin(), PAK_BLOCK_SIZE, fill);
    }
    reply[PAK_BLOCK_SIZE] = pak_data_crc(reply.data());
    return reply;
}

uint8_t pak_write(Controller& c, uint16_t addr, const uint8_t* data) {
    uint8_t crc = pak_data_crc(data);
    if (!access_valid(c, addr)) return static_cast<uint8_t>(~crc);
    uint8_t last = data[PAK_BLOCK_SIZE - 1];
    if (c.pak == PakKind::ControllerPak) {
        if (pak_block_in_memory(c, addr)) {
            std::copy_n(data, PAK_BLOCK_SIZE, c.pak_memory.begin() + (addr & 0xFFE0));
            c.pak_dirty = true;
        }
    } else if (addr >= RUMBLE_MOTOR_START) {
        c.rumble_on = (last & 1) != 0;
    } else if (addr >= RUMBLE_ARM_START) {
        // Only an exact 0x80 in the last byte arms; any other value disarms.
        c.rumble_armed = last == RUMBLE_ARM_VALUE;
    }
    return crc;
}

} // namespace orv
