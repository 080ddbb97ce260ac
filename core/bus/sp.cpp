// SP memory window, SP registers and SP DMA.

#include "base/endian.h"
#include "core/bus/blocks.h"
#include "core/bus/bus.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

// One (clear, set) pair of an SP_STATUS write: acts only when exactly one of the two is given.
void apply_pair(uint32_t& reg, uint32_t written, uint32_t clear, uint32_t set, uint32_t bit) {
    bool c = (written & clear) != 0;
    bool s = (written & set) != 0;
    if (c && !s) reg &= ~bit;
    if (s && !c) reg |= bit;
}

void write_status(Bus& bus, uint32_t v) {
    uint32_t& st = bus.sp.status;
    // Bits 0 and 1 clear and set halt. Bit 2 can only clear broke, since nothing sets it. Bits 5
    // to 8 pair up for single step and interrupt on break.
    apply_pair(st, v, 1u << 0, 1u << 1, SP_STATUS_HALT);
    if (v & (1u << 2)) st &= ~SP_STATUS_BROKE;
    apply_pair(st, v, 1u << 5, 1u << 6, SP_STATUS_SSTEP);
    apply_pair(st, v, 1u << 7, 1u << 8, SP_STATUS_INTR_BREAK);
    // Signal i takes written bits 9+2i (clear) and 10+2i (set) onto status bit 7+i. Setting signal
    // 7 is written bit 24 and lands on 0x4000.
    for (uint32_t i = 0; i < 8; ++i) {
        apply_pair(st, v, 1u << (9 + 2 * i), 1u << (10 + 2 * i), 1u << (7 + i));
    }
    // Bits 3 and 4 act on the SP interrupt in MI, not on SP status.
    apply_pair(bus.mi.intr, v, 1u << 3, 1u << 4, MI_INTR_SP);
}

} // namespace

uint32_t sp_read_register(Bus& bus, uint32_t offset) {
    Sp& sp = bus.sp;
    switch (offset & 0x1F) {
    case 0x00: return sp.mem_addr;
    case 0x04: return sp.dram_addr;
    case 0x08: return sp.rd_len;
    case 0x0C: return sp.wr_len;
    // Busy is never stored in status; it is derived from a pending dma_end, so a status write
    // cannot set it.
    case 0x10: return sp.status | (sp.dma_end != 0 ? SP_STATUS_DMA_BUSY : 0);
    case 0x14: return 0;
    case 0x18: return sp.dma_end != 0 ? 1 : 0;
    // Reached by 0x1C and also by any unaligned offset such as 0x1D.
    default: {
        // SP_SEMAPHORE: reading takes it.
        uint32_t v = sp.semaphore ? 1 : 0;
        sp.semaphore = true;
        return v;
    }
    }
}

uint32_t sp_read(Bus& bus, uint32_t addr) {
    uint32_t e = addr & 0xFFFFF;
    // The 256 KB window repeats the 8 KB memory, and the mask also word-aligns the offset: 0x3E010
    // reads byte 0x10.
    if (e < 0x40000) return load_be32(&bus.sp.mem[addr & 0x1FFC]);
    if (e < 0x50000) return sp_read_register(bus, addr & 0x1F);
    // PC window; only bits 2 to 11 of pc are visible.
    if (e >= 0x80000 && e < 0x90000) return bus.sp.pc & 0xFFC;
    return 0;
}

void sp_write(Bus& bus, uint32_t addr, uint32_t value) {
    uint32_t e = addr & 0xFFFFF;
    if (e < 0x40000) {
        uint32_t off = addr & 0x1FFC;
        store_be32(&bus.sp.mem[off], value);
        // Only writes at or above SP_IMEM_OFFSET clear imem_decoded; DMEM writes leave it as it
        // was.
        if (off >= SP_IMEM_OFFSET) bus.sp.imem_decoded = false;
    } else if (e < 0x50000) {
        bus.write_sp_register(addr & 0x1F, value);
    } else if (e >= 0x80000 && e < 0x90000) {
        bus.sp.pc = value & 0xFFC;
        bus.sp.pc_written = true;
    }
}

void Bus::write_sp_register(uint32_t offset, uint32_t value) {
    switch (offset & 0x1F) {
    // Both addresses are kept 8-byte aligned and wait in next_* until a length write starts a DMA.
    case 0x00: sp.next_mem_addr = value & 0x1FF8; break;
    case 0x04: sp.next_dram_addr = value & 0xFFFFF8; break;
    case 0x08: sp_dma(value, false); break;
    case 0x0C: sp_dma(value, true); break;
    case 0x10: write_status(*this, value); break;
    case 0x1C: sp.semaphore = false; break;
    default: break; // SP_DMA_FULL, SP_DMA_BUSY
    }
}

void Bus::sp_dma(uint32_t v, bool to_rdram) {
    // The registers read back the start while the transfer is busy.
    sp.mem_addr = sp.next_mem_addr;
    sp.dram_addr = sp.next_dram_addr;

    // Length is bits 0 to 11 rounded down to 8 plus 8, so 0x07 moves 8 bytes. There are count+1
    // rows, and skip is added to the RDRAM address between rows.
    const uint32_t length = (v & 0xFF8) + 8;
    const uint32_t count = (v >> 12) & 0xFF;
    const uint32_t skip = (v >> 20) & 0xFF8;
    // sel is 0 for DMEM and 0x1000 for IMEM. off stays inside that 4 KB half.
    const uint32_t sel = sp.next_mem_addr & SP_IMEM_OFFSET;
    uint32_t off = sp.next_mem_addr & 0xFF8;
    uint32_t dram = sp.next_dram_addr;

    // Only transfers into IMEM clear imem_decoded; copying IMEM out to RDRAM leaves it set.
    if (!to_rdram && sel != 0) sp.imem_decoded = false;

    uint8_t* half = sp.mem.data() + sel; // the SP side wraps inside its 4 KB half
    for (uint32_t row = 0; row <= count; ++row) {
        if (row != 0) dram += skip;
        const uint32_t index = dram & 0xFFFFFF;
        // The memcpy path runs only with rdram_flat and a row that fits inside rdram. Otherwise
        // every byte goes through read_rdram_byte or write_rdram_byte.
        if (rdram_flat && uint64_t(index) + length <= rdram.size()) {
            rdp_wait(index, length);
            uint8_t* ram = rdram.data() + index;
            // Rows are split at the end of the half. From off 0xFF0 with length 0x20, first is
            // 0x10, and the other 0x10 bytes use offset 0 of the same half.
            const uint32_t first = std::min(length, 0x1000 - off);
            if (to_rdram) {
                std::memcpy(ram, half + off, first);
                std::memcpy(ram + first, half, length - first);
            } else {
                std::memcpy(half + off, ram, first);
                std::memcpy(half, ram + first, length - first);
            }
            dram += length;
            off = (off + length) & 0xFFF;
        } else {
            for (uint32_t k = 0; k < length; ++k) {
                if (to_rdram) {
                    write_rdram_byte(dram & 0xFFFFFF, half[off]);
                } else {
                    half[off] = read_rdram_byte(dram & 0xFFFFFF);
                }
                dram += 1;
                off = (off + 1) & 0xFFF;
            }
        }
    }

    // After the transfer, the address registers hold the end position, not the start.
    sp.mem_addr = off | sel;
    sp.dram_addr = dram & 0xFFFFFF;
    // Count bits 12 to 19 read back as zero: 0x040010FF reads back as 0x04000FF8.
    sp.rd_len = sp.wr_len = (v & 0xFFF00000) | 0xFF8;
    // Busy lasts total bytes / 8 + 1 cycles. Two rows of 0x100 give 0x200/8 + 1 = 65.
    sp.dma_end = cycles + (uint64_t(count + 1) * length) / 8 + 1;
    reschedule();
}

} // namespace orv
