#pragma once
// The RSP's lead over the CPU: the state saved when a lead starts, and the test that tells
// whether the CPU's next instruction may touch what lead steps have changed.

#include "core/rsp/vu.h"

#include <array>
#include <cstdint>
#include <optional>

namespace orv {

struct Bus;
struct Cpu;

constexpr uint32_t RSP_DMEM_SIZE = 4096;

// Everything a lead step can change, as it stood when the lead started.
struct RspSnapshot {
    std::optional<uint32_t> branch_target;
    std::array<uint8_t, RSP_DMEM_SIZE> dmem{};
    std::array<uint32_t, 32> scalar{};
    uint64_t steps = 0;
    VectorUnit vu;
    uint32_t sp_pc = 0;
    uint32_t next_mem_addr = 0;
    uint32_t next_dram_addr = 0;
    bool semaphore = false;
};

// True when the instruction at the CPU's pc may read or write what a lead step changed (SP
// memory, SP_PC, the semaphore, DMA busy), or when that cannot be ruled out cheaply. Changes
// nothing.
bool cpu_conflicts_with_lead(const Cpu& cpu, const Bus& bus);

} // namespace orv
