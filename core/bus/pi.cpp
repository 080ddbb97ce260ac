// Peripheral interface: registers and the DMA between RDRAM and the cartridge bus.

#include "core/bus/blocks.h"
#include "core/bus/bus.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

constexpr uint32_t ROM_BASE = 0x10000000;
constexpr uint32_t ROM_WINDOW = 0x0FC00000;

bool is_save_addr(uint32_t c) {
    return (c & 0xF8000000) == 0x08000000;
}
bool is_debug_addr(uint32_t c) {
    return (c & 0xFFFF0000) == DEBUG_PORT_BASE;
}

// A cartridge byte as the PI reads it: the regions are told apart on the full 32-bit address.
uint8_t pi_cart_byte(const Bus& bus, uint32_t c) {
    if (is_save_addr(c) || is_debug_addr(c)) return bus.read_cart_byte(c);
    uint32_t o = c - ROM_BASE;
    if (o < ROM_WINDOW && o < bus.rom.data.size()) return bus.rom.data[o];
    return 0;
}

void pi_cart_read(const Bus& bus, uint32_t cart, uint8_t* dst, uint32_t len) {
    uint32_t o = cart - ROM_BASE;
    uint64_t rom_end = std::min<uint64_t>(ROM_WINDOW, bus.rom.data.size());
    if (!is_debug_addr(cart) && !is_debug_addr(cart + len - 1) && uint64_t(o) + len <= rom_end) {
        std::memcpy(dst, bus.rom.data.data() + o, len);
        return;
    }
    for (uint32_t i = 0; i < len; ++i) dst[i] = pi_cart_byte(bus, cart + i);
}

// Cartridge to RDRAM in blocks of at most 128 bytes that stop at 2 KB RDRAM boundaries.
void cart_to_rdram(Bus& bus, uint32_t n) {
    // 128 bytes staged, plus room for the halfword rounding past an odd block end.
    uint8_t buf[136] = {};
    uint32_t dram = bus.pi.dram_addr;
    uint32_t cart = bus.pi.cart_addr;
    uint32_t remaining = n;
    bool first = true;
    uint32_t carry = 0;
    while (remaining != 0) {
        const uint32_t misalign = dram & 7;
        const uint32_t r = first ? misalign : carry;
        const uint32_t room = std::min(128 - r, 0x800 - (dram & 0x7FF));
        const uint32_t x = std::min(room, remaining);
        const uint32_t e = (x + 1) & 0x1FE;
        if (e != 0) pi_cart_read(bus, cart, buf + r, e);
        if (first) {
            const uint32_t end = e < room ? x : e;
            if (end > misalign) bus.write_rdram_block(dram, buf + misalign, end - misalign);
            carry = (x + misalign < 9 && room < remaining) ? misalign : 0;
            dram = (dram + ((std::max(end, misalign) + 7) & 0xFFFFF8)) & 0xFFFFF8;
        } else {
            bus.write_rdram_block(dram, buf + carry, e);
            carry = 0;
            dram = (dram + ((x + 7) & 0x1F8)) & 0xFFFFFF;
        }
        cart += e;
        remaining -= x;
        first = false;
    }
    bus.pi.cart_addr = cart;
    bus.pi.dram_addr = dram;
}

// RDRAM to cartridge, byte by byte: the debug port and the save chip take bytes, ROM drops them.
void rdram_to_cart(Bus& bus, uint32_t n) {
    uint32_t dram = bus.pi.dram_addr;
    uint32_t cart = bus.pi.cart_addr;
    for (uint32_t i = 0; i < n; ++i) {
        if (is_debug_addr(cart)) {
            bus.debug_port[cart - DEBUG_PORT_BASE] = bus.read_rdram_byte(dram);
        } else if (is_save_addr(cart)) {
            bus.save.pi_write_byte(cart, bus.read_rdram_byte(dram));
        }
        cart += 1;
        dram = (dram + 1) & 0xFFFFFF;
    }
    bus.pi.cart_addr = cart;
    bus.pi.dram_addr = dram;
}

} // namespace

void Bus::pi_dma(uint32_t v, bool to_rdram) {
    save.pi_dma_detect(pi.cart_addr); // SRAM when the save chip is still undetermined
    const uint32_t n = (v & 0xFFFFFF) + 1;
    if (to_rdram) {
        cart_to_rdram(*this, n);
    } else {
        rdram_to_cart(*this, n);
    }
    pi.dma_end = cycles + std::max<uint64_t>(1, (uint64_t(n) * 19) >> 2);
    reschedule();
}

uint32_t pi_read(const Bus& bus, uint32_t addr) {
    const Pi& pi = bus.pi;
    uint32_t e = addr & 0xFFFFF;
    switch (e) {
    case 0x00: return pi.dram_addr;
    case 0x04: return pi.cart_addr;
    case 0x08:
    case 0x0C: return 0x7F;
    case 0x10: {
        uint32_t v = pi.dma_end != 0 ? 1 : 0;
        if (pi.latch && bus.cycles < pi.latch->until) v |= 2;
        if (bus.mi.intr & MI_INTR_PI) v |= 8;
        return v;
    }
    default:
        if (e >= 0x14 && e <= 0x30) return pi.domain[(e - 0x14) >> 2];
        return 0;
    }
}

void pi_write(Bus& bus, uint32_t addr, uint32_t value) {
    Pi& pi = bus.pi;
    uint32_t e = addr & 0xFFFFF;
    switch (e) {
    case 0x00: pi.dram_addr = value & 0xFFFFFE; break;
    case 0x04: pi.cart_addr = value & 0xFFFFFFFE; break;
    case 0x08: bus.pi_dma(value, false); break;
    case 0x0C: bus.pi_dma(value, true); break;
    case 0x10:
        if (value & 2) bus.mi.intr &= ~MI_INTR_PI;
        if (value & 1) pi.dma_end = 0; // the transfer's end and interrupt are dropped
        break;
    default:
        if (e >= 0x14 && e <= 0x30) pi.domain[(e - 0x14) >> 2] = value & 0xFF;
        break;
    }
}

} // namespace orv
