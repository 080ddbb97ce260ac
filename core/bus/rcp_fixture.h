#pragma once
// Test fixture for the RCP interfaces: a bus over a synthetic cartridge with flat RDRAM.

#include "core/bus/bus.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orv::testing {

// Cartridge byte i is a pattern that differs between neighbouring bytes and halfwords.
inline uint8_t rom_pattern(uint32_t i) {
    return uint8_t(i * 7 + (i >> 8) + 3);
}

inline RomImage make_test_rom(size_t size, uint8_t region = 'E') {
    RomImage rom;
    rom.data.resize(size);
    for (size_t i = 0; i < size; ++i) rom.data[i] = rom_pattern(uint32_t(i));
    rom.header.region = region;
    return rom;
}

constexpr uint32_t kTestRomSize = 0x20000;

class RcpTest : public ::testing::Test {
  protected:
    RcpTest() : bus(make_test_rom(kTestRomSize), false) {
        bus.rdram_flat = true;
        bus.vi.next_line = 1'000'000;
        bus.next_event = bus.vi.next_line;
    }

    // RDRAM mapped through the module registers (ids 0 and 2) without the flat shortcut, so the
    // transfers take their byte-by-byte paths.
    void use_module_map() {
        bus.rdram_modules[0].device_id = 0;
        bus.rdram_modules[1].device_id = 2;
        bus.rdram_flat = false;
    }

    uint32_t rd(uint32_t addr) { return bus.read_rcp(addr); }
    void wr(uint32_t addr, uint32_t value) { bus.write_rcp(addr, value); }

    Bus bus;
};

} // namespace orv::testing
