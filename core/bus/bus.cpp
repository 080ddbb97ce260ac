/*
 * Decodes the physical address space by range: RDRAM, the RDRAM module registers, the RCP window,
 * the cartridge domains and PIF RAM. Anything else reads 0 and drops writes. RDRAM is indexed by
 * the address itself when rdram_flat is set, and otherwise through rdram_index, which places each
 * module by its device_id. write_rdram_regs changes those ids and always recomputes rdram_flat.
 * Every direct RDRAM access calls rdp_wait first, so bytes on pages the RDP has marked are not
 * touched before it is done with them. Cartridge reads and writes share pi.latch.
 */
#include "core/bus/bus.h"
#include "base/endian.h"

#include "base/utf8.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

// Sizes 1, 2 and 4 are handled explicitly; any other size is read as 8 bytes.
inline uint64_t load_be(const uint8_t* p, unsigned size) {
    switch (size) {
    case 1: return p[0];
    case 2: return uint64_t(p[0]) << 8 | p[1];
    case 4: return load_be32(p);
    default: return load_be64(p);
    }
}

inline void store_be(uint8_t* p, uint64_t value, unsigned size) {
    switch (size) {
    case 1: p[0] = uint8_t(value); break;
    case 2:
        p[0] = uint8_t(value >> 8);
        p[1] = uint8_t(value);
        break;
    case 4: store_be32(p, uint32_t(value)); break;
    default: store_be64(p, value); break;
    }
}

// The data of a sub-word store placed in its byte lanes of a 32-bit word, zeros elsewhere.
inline uint32_t lane_word(uint32_t addr, uint64_t value, uint8_t size) {
    if (size == 8) return uint32_t(value >> 32);
    // The data's last byte is put at its big-endian lane. A byte at addr & 3 = 1 gets shift 16
    // (bits 23 to 16), a half at addr & 3 = 2 gets shift 0, and a doubleword keeps its first four
    // bytes.
    int shift = 32 - 8 * int((addr & 3) + size);
    return shift > 0 ? uint32_t(value << shift) : uint32_t(value);
}

constexpr uint32_t RDRAM_REGS_BASE = 0x03F00000;
constexpr uint32_t RCP_BASE = 0x04000000;
constexpr uint32_t CART_BASE = 0x05000000;
constexpr uint32_t PIF_ROM_BASE = 0x1FC00000;
constexpr uint32_t PIF_RAM_BASE = 0x1FC007C0;
constexpr uint32_t PIF_RAM_END = 0x1FC007FF;

// A module is readable unless MODE (as written) has bit 31 clear with bits 15 and 23 set.
inline bool module_readable(const RdramModule& m) {
    // The registers are kept byte-swapped, so MODE is swapped back before its bits are tested.
    uint32_t mode = __builtin_bswap32(m.regs[3]);
    return (mode & 0x80000000) || (mode & 0x00808000) != 0x00808000;
}

inline bool in_debug_port(uint32_t addr) {
    return (addr & 0x1FFF0000) == DEBUG_PORT_BASE;
}

} // namespace

Bus::Bus(RomImage rom_image, bool expansion_pak, const RdpOptions& rdp_options)
    : rdram(RDRAM_MODULE_SIZE * (expansion_pak ? 4 : 2), 0), rdram_modules(expansion_pak ? 4 : 2),
      rom(std::move(rom_image)), rdp(rdram.size(), rdp_options), debug_port(DEBUG_PORT_SIZE, 0) {
    // Only controller 0 starts connected.
    controllers[0].connected = true;
}

// ---- RDRAM ----

int64_t Bus::rdram_index(uint32_t addr, bool for_read) const {
    uint64_t mb = addr >> 20;
    const RdramModule* first = nullptr;
    size_t first_i = 0;
    bool readable = false;
    for (size_t i = 0; i < rdram_modules.size(); ++i) {
        const RdramModule& m = rdram_modules[i];
        uint64_t id = m.device_id;
        // A module covers the 2 MB starting at its device_id in MB. 0xFFFFFFFF marks a module with
        // no id.
        if (m.device_id == 0xFFFFFFFF || mb < id || mb >= id + 2) continue;
        if (!first) {
            first = &m;
            first_i = i;
        }
        if (module_readable(m)) readable = true;
        // Writes take the first covering module. Reads scan on until some covering module is
        // readable, yet still index into the first one.
        if (!for_read || readable) break;
    }
    if (!first || (for_read && !readable)) return -1;
    // For example, module 1 with device_id 2 maps 0x250000 to 1 × RDRAM_MODULE_SIZE + 0x50000.
    return int64_t(first_i * RDRAM_MODULE_SIZE + (addr - uint64_t(first->device_id) * 0x100000));
}

void Bus::rdp_wait(uint64_t index, uint64_t len) {
    if (!rdp.any_page_marked()) return;
    // Pages are 4 KB. A range inside one unmarked page skips the wait. len must be at least 1.
    if ((index >> 12) == ((index + len - 1) >> 12) && !rdp.page_marked(uint32_t(index >> 12)))
        return;
    rdp.wait_range(uint32_t(index), uint32_t(index + len), RdramSpan(rdram.data(), rdram.size()));
}

uint64_t Bus::read_rdram(uint32_t addr, uint8_t size) {
    uint64_t index;
    if (rdram_flat) {
        index = addr;
    } else {
        int64_t i = rdram_index(addr, true);
        if (i < 0) return 0;
        index = uint64_t(i);
    }
    // Unmapped or out-of-range reads give 0, and such writes are dropped.
    if (index + size > rdram.size()) return 0;
    rdp_wait(index, size);
    return load_be(&rdram[index], size);
}

void Bus::write_rdram(uint32_t addr, uint64_t value, uint8_t size) {
    uint64_t index;
    if (rdram_flat) {
        index = addr;
    } else {
        int64_t i = rdram_index(addr, false);
        if (i < 0) return;
        index = uint64_t(i);
    }
    if (index + size > rdram.size()) return;
    rdp_wait(index, size);
    store_be(&rdram[index], value, size);
}

uint8_t Bus::read_rdram_byte(uint32_t addr) {
    return uint8_t(read_rdram(addr, 1));
}

void Bus::write_rdram_byte(uint32_t addr, uint8_t byte) {
    write_rdram(addr, byte, 1);
}

void Bus::write_rdram_block(uint32_t addr, const uint8_t* bytes, size_t len) {
    if (len == 0) return;
    uint32_t base = addr & 0xFFFFFF;
    // The address wraps to 24 bits. If the block leaves RDRAM or the map is not flat, each byte is
    // mapped and wrapped on its own.
    if (rdram_flat && base + len <= rdram.size()) {
        rdp_wait(base, len);
        std::memcpy(&rdram[base], bytes, len);
        return;
    }
    for (size_t i = 0; i < len; ++i) write_rdram_byte(uint32_t(addr + i) & 0xFFFFFF, bytes[i]);
}

// MI init mode: one write repeats its data through a run of bytes inside its 2 KB block.
void Bus::init_mode_repeat(uint32_t addr, uint64_t value, uint8_t size) {
    // The flag is cleared first, so init mode covers exactly one write.
    mi.mode &= ~MI_MODE_INIT;
    uint32_t placed = uint32_t(value);
    if (size == 1) placed = uint32_t(value << ((3 - (addr & 3)) * 8));
    if (size == 2) placed = uint32_t(value << ((16 - 8 * (addr & 3)) % 32));
    // The run goes from addr up to the 8-byte-aligned start plus MODE's low 7 bits plus 1. For
    // addr 0x1004 with 7 it writes 0x1004 to 0x1007, wrapping inside the 2 KB block.
    uint64_t last = uint64_t(addr & 0x3FFFFF8) + (mi.mode & 0x7F) + 1;
    for (uint64_t a = addr; a < last; ++a) {
        uint8_t lane = size == 8 ? uint8_t(value >> ((7 - (a & 7)) * 8))
                                 : uint8_t(placed >> ((3 - (a & 3)) * 8));
        write_rdram_byte(uint32_t(a & 0x7FF) | (addr & 0x3FFF800), lane);
    }
}

// ---- RDRAM module registers ----

uint64_t Bus::read_rdram_regs(uint32_t addr, uint8_t size) const {
    // Offsets below 0x80000 address one module by id. The broadcast range, unmatched ids and
    // registers past 9 read 0.
    uint32_t off = addr & 0xFFFFF, n = (addr >> 2) & 0xFF, id = (addr >> 10) & 0x1FF;
    uint32_t word = 0;
    if (off < 0x80000) {
        for (const RdramModule& m : rdram_modules) {
            if (m.device_id != id) continue;
            if (n == 0)
                word = 0xB4190010;
            else if (n == 9)
                word = 0x00000500;
            else if (n == 3) {
                word = __builtin_bswap32(m.regs[3]);
                // With bit 31 set, MODE reads back with bits 0x00C0C0C0 flipped.
                if (word & 0x80000000) word ^= 0x00C0C0C0;
            } else if (n < 10)
                word = __builtin_bswap32(m.regs[n]);
            break;
        }
    }
    switch (size) {
    case 1: return (word >> ((3 - (addr & 3)) * 8)) & 0xFF;
    case 2: return (addr & 2) == 0 ? word >> 16 : word & 0xFFFF;
    case 4: return word;
    // A doubleword read puts the word high and 0 low.
    default: return uint64_t(word) << 32;
    }
}

void Bus::write_rdram_regs(uint32_t addr, uint64_t value) {
    uint32_t off = addr & 0xFFFFF, n = (addr >> 2) & 0xFF, id = (addr >> 10) & 0x1FF;
    uint32_t v = uint32_t(value);
    auto apply = [&](RdramModule& m) {
        m.regs[n] = __builtin_bswap32(v);
        if (n == 1) {
            // Register 1 builds device_id from scattered bits of the value: bits 26 to 31, 23, 8
            // to 15 and 7.
            m.device_id = ((v >> 26) & 0x3F) | ((v >> 23) & 1) << 6 | ((v >> 8) & 0xFF) << 7 |
                          ((v >> 7) & 1) << 15;
        }
    };
    // Only registers 1 to 8 are writable. The broadcast range writes every module.
    if (n != 0 && n < 9) {
        if (off >= 0x80000) {
            for (RdramModule& m : rdram_modules) apply(m);
        } else {
            RdramModule* target = nullptr;
            for (RdramModule& m : rdram_modules) {
                if (m.device_id == id) {
                    target = &m;
                    break;
                }
            }
            // Id 0x1FF with no matching module goes to the first module that has no id.
            if (!target && id == 0x1FF) {
                for (RdramModule& m : rdram_modules) {
                    if (m.device_id == 0xFFFFFFFF || m.device_id == 0x1FF) {
                        target = &m;
                        break;
                    }
                }
            }
            if (target) apply(*target);
        }
    }
    for (RdramModule& m : rdram_modules)
        if (m.device_id == 0x1FF) m.device_id = 0xFFFFFFFF;
    recompute_rdram_flat();
}

void Bus::recompute_rdram_flat() {
    bool flat = true;
    for (size_t k = 0; k < rdram_modules.size(); ++k) {
        const RdramModule& m = rdram_modules[k];
        // Flat only while module k has device_id 2k and is readable. Any other layout sends
        // accesses through rdram_index.
        if (m.device_id != 2 * k || !module_readable(m)) {
            flat = false;
            break;
        }
    }
    rdram_flat = flat;
}

// ---- RCP window ----

uint64_t Bus::read_rcp_window(uint32_t addr, uint8_t size) {
    // Every read through the window charges RCP_READ_STALL.
    stall_cycles += RCP_READ_STALL;
    // Word reads and anything at 0x04040000 or above go to read_rcp as an aligned word; a
    // doubleword repeats it in both halves. Narrower reads below that come byte by byte from SP
    // memory, clipped at its end.
    if (addr >= 0x04040000 || size == 4) {
        uint64_t w = read_rcp(addr & 0x7FFFFFC);
        return size == 8 ? (w << 32 | w) : w;
    }
    uint32_t off = addr & 0x1FFF;
    uint32_t n = std::min<uint32_t>(size, SP_MEM_SIZE - off);
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | sp.mem[off + i];
    return v;
}

void Bus::write_rcp_window(uint32_t addr, uint64_t value, uint8_t size) {
    // read_rcp-side registers take whole words, so the lanes outside the store are written as
    // zeros.
    write_rcp(addr & 0x7FFFFFC, lane_word(addr, value, size));
}

// ---- PIF RAM ----

uint64_t Bus::read_pif(uint32_t addr, uint8_t size) const {
    // The address is folded to one of the 16 words of PIF RAM.
    uint32_t word = uint32_t(load_be(&pif_ram[addr & 0x3C], 4));
    switch (size) {
    case 1: return (word >> ((3 - (addr & 3)) * 8)) & 0xFF;
    case 2: return (addr & 2) == 0 ? word >> 16 : word & 0xFFFF;
    case 4: return word;
    default: return uint64_t(word) << 32 | word;
    }
}

void Bus::write_pif(uint32_t addr, uint64_t value, uint8_t size) {
    store_be(&pif_ram[addr & 0x3C], lane_word(addr, value, size), 4);
    // A write to the last word starts command parsing.
    if ((addr & 0x3C) == 0x3C) parse_pif_commands();
}

// ---- Cartridge domains ----

uint8_t Bus::read_cart_byte(uint32_t a) const {
    // Addresses whose bits 27 and 28 equal 1 go to the save chip. ROM reads past the image give 0.
    if (((a >> 27) & 3) == 1) return save.read_byte(a);
    if ((a & 0x1FFF0000) == DEBUG_PORT_BASE) return debug_port[a - DEBUG_PORT_BASE];
    uint64_t off = uint64_t(a) - 0x10000000;
    if (a >= 0x10000000 && off < 0x0FC00000 && off < rom.data.size()) return rom.data[off];
    return 0;
}

uint64_t Bus::read_cart(uint32_t addr, uint8_t size) {
    save.cpu_read_detect(addr);
    auto word_at = [&](uint32_t a) {
        return uint32_t(read_cart_byte(a)) << 24 | uint32_t(read_cart_byte(a + 1)) << 16 |
               uint32_t(read_cart_byte(a + 2)) << 8 | read_cart_byte(a + 3);
    };
    if (!in_debug_port(addr)) {
        // Any read outside the debug port uses up the latch. Within 200 cycles of the write, it
        // returns the written word instead of the cartridge.
        std::optional<CartLatch> latch = pi.latch;
        pi.latch.reset();
        if (latch && cycles < latch->until) {
            switch (size) {
            case 1: return latch->value >> 24;
            case 2: return latch->value >> 16;
            case 4: return latch->value;
            default: return uint64_t(latch->value) << 32 | word_at((addr & 0x1FFFFFF8) + 4);
            }
        }
    }
    if (size <= 2) {
        // Sub-word reads take the half at addr + 2 rounded down to 4. For addr ...1 that is bytes
        // 0 and 1, and the low one is returned.
        uint32_t base = (addr + 2) & ~3u;
        uint32_t half = uint32_t(read_cart_byte(base)) << 8 | read_cart_byte(base + 1);
        if (size == 2) return half;
        return (addr & 1) ? half & 0xFF : half >> 8;
    }
    uint32_t base = addr & 0x1FFFFFFC;
    if (size == 4) return word_at(base);
    return uint64_t(word_at(base)) << 32 | word_at(base + 4);
}

void Bus::write_cart(uint32_t addr, uint64_t value, uint8_t size) {
    bool debug = in_debug_port(addr);
    // A new latch is taken only when none is live, and it holds for 200 cycles.
    if (!debug && (!pi.latch || cycles >= pi.latch->until))
        pi.latch = CartLatch{lane_word(addr, value, size), cycles + 200};
    // Only word stores reach the save chip or the debug port.
    if (size != 4) return;
    if (addr >= 0x08000000 && addr <= 0x0FFFFFFF) {
        save.write_word(addr, uint32_t(value));
    } else if (debug) {
        uint32_t p = (addr & 0x1FFFFFFC) - DEBUG_PORT_BASE;
        if (p == 0x14) {
            // Writing offset 0x14 appends that many bytes from offset 0x20, capped at 0xFFE0, to
            // debug_text as lossy UTF-8.
            size_t n = std::min<uint64_t>(uint32_t(value), 0xFFE0);
            append_utf8_lossy(debug_text, &debug_port[0x20], n);
        }
        store_be(&debug_port[p], uint32_t(value), 4);
    }
}

// ---- Dispatch ----

uint64_t Bus::read(uint32_t addr, uint8_t size) {
    if (addr < RDRAM_REGS_BASE) return read_rdram(addr, size);
    if (addr < RCP_BASE) return read_rdram_regs(addr, size);
    if (addr < CART_BASE) return read_rcp_window(addr, size);
    if (addr < PIF_ROM_BASE) return read_cart(addr, size);
    if (addr >= PIF_RAM_BASE && addr <= PIF_RAM_END) return read_pif(addr, size);
    return 0;
}

void Bus::write(uint32_t addr, uint64_t value, uint8_t size) {
    if (addr < RDRAM_REGS_BASE) {
        // While MI init mode is set, every RDRAM write goes through init_mode_repeat instead.
        if (mi.mode & MI_MODE_INIT)
            init_mode_repeat(addr, value, size);
        else
            write_rdram(addr, value, size);
    } else if (addr < RCP_BASE) {
        write_rdram_regs(addr, value);
    } else if (addr < CART_BASE) {
        write_rcp_window(addr, value, size);
    } else if (addr < PIF_ROM_BASE) {
        write_cart(addr, value, size);
    } else if (addr >= PIF_RAM_BASE && addr <= PIF_RAM_END) {
        write_pif(addr, value, size);
    }
}

} // namespace orv
