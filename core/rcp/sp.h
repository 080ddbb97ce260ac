#pragma once
#include "core/saved.h"

#include <array>
#include <cstdint>

namespace orv {

// SP_STATUS bits.
constexpr uint32_t SP_STATUS_HALT = 0x01, SP_STATUS_BROKE = 0x02, SP_STATUS_DMA_BUSY = 0x04,
                   SP_STATUS_SSTEP = 0x20, SP_STATUS_INTR_BREAK = 0x40;

constexpr uint32_t SP_MEM_SIZE = 0x2000; // DMEM then IMEM
constexpr uint32_t SP_IMEM_OFFSET = 0x1000;

struct Sp {
    std::array<uint8_t, SP_MEM_SIZE> mem{};
    uint32_t mem_addr = 0;  // SP_MEM_ADDR as read: where the last DMA got to
    uint32_t dram_addr = 0; // SP_DRAM_ADDR as read
    uint32_t next_mem_addr = 0;
    uint32_t next_dram_addr = 0;
    uint32_t rd_len = 0;
    uint32_t wr_len = 0;
    uint32_t status = SP_STATUS_HALT;
    bool semaphore = false;
    uint32_t pc = 0;
    bool pc_written = false;
    uint64_t dma_end = 0;
    // Not saved: the RSP's pre-decoded IMEM table is valid.
    bool imem_decoded = false;
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<Sp> S> void visit(V& v, S& s) {
    v.bytes(s.mem);
    v.masked(s.mem_addr, 0x1FFF, "a 13-bit SP_MEM_ADDR");
    v.masked(s.dram_addr, 0xFFFFFF, "a 24-bit SP_DRAM_ADDR");
    v.masked(s.next_mem_addr, 0x1FF8, "a 13-bit SP_MEM_ADDR");
    v.masked(s.next_dram_addr, 0xFFFFF8, "a 24-bit SP_DRAM_ADDR");
    v(s.rd_len);
    v(s.wr_len);
    v.masked(s.status, 0x7FFF, "a 15-bit SP_STATUS");
    v(s.semaphore);
    v.masked(s.pc, 0xFFC, "a word address in IMEM");
    v(s.pc_written);
    v(s.dma_end);
}

} // namespace orv
