// Joybus over the bus: the command list parsed in PIF RAM and answered by the devices of channels
// 0-4.

#include "core/bus/bus.h"

#include <algorithm>

namespace orv {

// Rebuilds pif_commands only when the parse bit is set; otherwise the last parsed list stays and
// run_joybus answers it again.
void Bus::parse_pif_commands() {
    if (!(pif_ram[PIF_CONTROL] & CONTROL_PARSE)) return;
    pif_commands.clear();
    size_t pos = 0;
    uint8_t channel = 0;
    while (pos <= 62 && channel < 5) {
        uint8_t b = pif_ram[pos];
        if (b == 0x00) {
            channel++;
            pos++;
        } else if (b == 0xFD || b == 0xFF) {
            pos++;
        } else if (b == 0xFE) {
            break;
        } else {
            size_t tx = b & 0x3F;
            size_t rx = pif_ram[pos + 1] & 0x3F;
            // A frame may end exactly at the end of PIF RAM, control byte included; one that would
            // run past it ends the parse and keeps the frames already found.
            if (pos + 2 + tx + rx > PIF_RAM_SIZE) break;
            // A frame with bit 7 of its send length set is still recorded and uses up a channel;
            // run_joybus passes over it.
            pif_commands.emplace_back(channel, static_cast<uint8_t>(pos));
            pos += 2 + tx + rx;
            channel++;
        }
    }
    pif_ram[PIF_CONTROL] &= uint8_t(~CONTROL_PARSE);
}

void Bus::run_joybus() {
    // The later of two frames on a channel is answered first, so a one-time report such as a pak
    // change goes to it.
    for (auto it = pif_commands.rbegin(); it != pif_commands.rend(); ++it) {
        auto [channel, k] = *it;
        if (channel > EEPROM_CHANNEL || k >= PIF_RAM_SIZE - 1) continue; // not from a parse
        uint8_t t = pif_ram[k];
        if (t & 0x80) continue;
        uint8_t rx = pif_ram[k + 1] & 0x3F;
        // Cutting bits 6 and 7 clears an error bit left by an earlier answer.
        pif_ram[k + 1] = rx;
        uint8_t cmd = pif_byte_or_zero(pif_ram, size_t(k) + 2);
        size_t send = size_t(k) + 3;
        Reply reply = channel == EEPROM_CHANNEL
                          ? eeprom_command(save, pif_ram, cmd, send)
                          : controller_command(controllers[channel], pif_ram, cmd, send);
        if (reply.error) {
            pif_ram[k + 1] |= JOYBUS_ERROR;
            continue;
        }
        size_t dest = size_t(k) + 2 + (t & 0x3F);
        // A reply shorter than the receive length leaves the remaining receive bytes as they were.
        size_t n = std::min<size_t>(rx, reply.len);
        for (size_t i = 0; i < n && dest + i < PIF_RAM_SIZE; i++)
            pif_ram[dest + i] = reply.bytes[i];
    }
}

} // namespace orv
