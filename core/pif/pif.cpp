// The PIF's command list and the joybus devices on channels 0-4.

#include "core/bus/bus.h"
#include "core/pif/pak.h"

#include <algorithm>
#include <array>

namespace orv {

namespace {

constexpr uint8_t PIF_CONTROL = 63;
constexpr uint8_t CONTROL_PARSE = 0x01;
constexpr uint8_t EEPROM_CHANNEL = 4;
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
uint8_t pif_byte_or_zero(const std::array<uint8_t, PIF_RAM_SIZE>& ram, size_t index) {
    return index < ram.size() ? ram[index] : 0;
}

// A send byte of a pak command: indices past the end continue at byte 0.
uint8_t pif_byte_wrapped(const std::array<uint8_t, PIF_RAM_SIZE>& ram, size_t index) {
    return ram[index % PIF_RAM_SIZE];
}

Reply controller_command(Controller& c, const std::array<uint8_t, PIF_RAM_SIZE>& ram, uint8_t cmd,
                         size_t send) {
    if (!c.connected) return Reply::failed();
    switch (cmd) {
    case 0x00:
    case 0xFF: {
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
        uint16_t addr =
            uint16_t(pif_byte_wrapped(ram, send) << 8 | pif_byte_wrapped(ram, send + 1));
        if (cmd == 0x02) return Reply::of(pak_read(c, addr));
        std::array<uint8_t, PAK_BLOCK_SIZE> data;
        for (size_t i = 0; i < data.size(); i++) data[i] = pif_byte_wrapped(ram, send + 2 + i);
        return Reply::of(std::array<uint8_t, 1>{pak_write(c, addr, data.data())});
    }
    default: return Reply::failed();
    }
}

Reply eeprom_command(SaveMemory& save, const std::array<uint8_t, PIF_RAM_SIZE>& ram, uint8_t cmd,
                     size_t send) {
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

} // namespace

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
            if (pos + 2 + tx + rx > PIF_RAM_SIZE) break;
            pif_commands.emplace_back(channel, static_cast<uint8_t>(pos));
            pos += 2 + tx + rx;
            channel++;
        }
    }
    pif_ram[PIF_CONTROL] &= uint8_t(~CONTROL_PARSE);
}

void Bus::run_joybus() {
    for (auto it = pif_commands.rbegin(); it != pif_commands.rend(); ++it) {
        auto [channel, k] = *it;
        if (channel > EEPROM_CHANNEL || k >= PIF_RAM_SIZE - 1) continue; // not from a parse
        uint8_t t = pif_ram[k];
        if (t & 0x80) continue;
        uint8_t rx = pif_ram[k + 1] & 0x3F;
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
        size_t n = std::min<size_t>(rx, reply.len);
        for (size_t i = 0; i < n && dest + i < PIF_RAM_SIZE; i++)
            pif_ram[dest + i] = reply.bytes[i];
    }
}

} // namespace orv
