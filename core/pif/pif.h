#pragma once
// The PIF: its 64 bytes of RAM, the joybus constants and the answers of the joybus devices.

#include "core/pif/controller.h"
#include "core/pif/pak.h"
#include "core/save/save.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace orv {

constexpr uint32_t PIF_RAM_SIZE = 64;
constexpr uint8_t PIF_CONTROL = 63; // the control byte, last of PIF RAM
constexpr uint8_t CONTROL_PARSE = 0x01;
constexpr uint8_t EEPROM_CHANNEL = 4; // channels 0-3 are the controller ports
constexpr uint8_t JOYBUS_ERROR = 0x80;

// A device's answer to one command: a reply of `len` bytes, or an error.
struct Reply {
    std::array<uint8_t, PAK_BLOCK_SIZE + 1> bytes{};
    uint8_t len = 0;
    bool error = false;

    static Reply failed() {
        Reply r;
        r.error = true;
        return r;
    }
    template <size_t N> static Reply of(const std::array<uint8_t, N>& data) {
        static_assert(N <= PAK_BLOCK_SIZE + 1);
        Reply r;
        std::copy(data.begin(), data.end(), r.bytes.begin());
        r.len = static_cast<uint8_t>(N);
        return r;
    }
};

// A byte of PIF RAM, 0 past its end.
inline uint8_t pif_byte_or_zero(const std::array<uint8_t, PIF_RAM_SIZE>& ram, size_t index) {
    return index < ram.size() ? ram[index] : 0;
}

// A controller port's answer to command `cmd`, whose send bytes start at PIF RAM index `send`.
Reply controller_command(Controller& c, const std::array<uint8_t, PIF_RAM_SIZE>& ram, uint8_t cmd,
                         size_t send);

// The cartridge EEPROM's answer on channel 4; an error when the cartridge saves in another chip.
Reply eeprom_command(SaveMemory& save, const std::array<uint8_t, PIF_RAM_SIZE>& ram, uint8_t cmd,
                     size_t send);

} // namespace orv
