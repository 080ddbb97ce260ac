#pragma once
// Controller Pak and Rumble Pak accesses through a controller port.

#include "core/pif/controller.h"

#include <array>
#include <cstdint>

namespace orv {

constexpr size_t PAK_BLOCK_SIZE = 32;

// CRC-5 (polynomial 0x15) of address bits 15-5; a valid address carries it in bits 4-0.
uint8_t pak_address_crc(uint16_t addr);

// CRC-8 (polynomial 0x85) of a 32-byte data block.
uint8_t pak_data_crc(const uint8_t* data);

// Pak read: 32 data bytes followed by their data CRC.
std::array<uint8_t, PAK_BLOCK_SIZE + 1> pak_read(const Controller& c, uint16_t addr);

// Pak write of 32 bytes; returns the data CRC, or its complement when the access is invalid.
uint8_t pak_write(Controller& c, uint16_t addr, const uint8_t* data);

} // namespace orv
