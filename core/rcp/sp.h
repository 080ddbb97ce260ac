#pragma once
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

} // namespace orv
