#pragma once
// The VR4300 CPU: registers, COP0, TLB and FPU state.

#include "core/cpu/fpu.h"

#include <array>
#include <cstdint>

namespace orv {

struct Bus;

enum class ExceptionKind : uint8_t {
    Interrupt = 0,
    TlbModified = 1,
    TlbLoad = 2,
    TlbStore = 3,
    AddressLoad = 4,
    AddressStore = 5,
    BusInstruction = 6,
    BusData = 7,
    Syscall = 8,
    Breakpoint = 9,
    ReservedInstruction = 10,
    ReservedInstructionCe = 11,
    CoprocessorUnusable = 12,
    Overflow = 13,
    Trap = 14,
    FloatingPoint = 15,
    Watch = 16,
};

// Set in an exception code when no TLB entry matched (TlbLoad and TlbStore only).
constexpr uint64_t TLB_REFILL = 0x100;

struct Cop0 {
    uint64_t index = 0;
    uint64_t entry_lo0 = 0;
    uint64_t entry_lo1 = 0;
    uint64_t context = 0;
    uint64_t page_mask = 0;
    uint64_t wired = 0;
    uint64_t bad_vaddr = 0;
    uint32_t count = 0;
    bool count_half = false; // an odd CPU cycle is pending for Count
    uint64_t entry_hi = 0;
    uint32_t compare = 0;
    uint64_t status = 0;
    uint64_t cause = 0;
    uint64_t epc = 0;
    uint64_t config = 0;
    uint64_t ll_addr = 0;
    uint64_t watch_lo = 0;
    uint64_t watch_hi = 0;
    uint64_t xcontext = 0;
    uint64_t parity_error = 0;
    uint64_t tag_lo = 0;
    uint64_t tag_hi = 0;
    uint64_t error_epc = 0;
    uint64_t random = 0;
    uint64_t write_latch = 0; // last value moved in by MTC0/DMTC0
};

struct TlbEntry {
    uint64_t page_mask = 0;
    uint64_t entry_hi = 0;
    uint8_t asid = 0;
    bool global = false;
    uint64_t entry_lo0 = 0;
    uint64_t entry_lo1 = 0;
};

// One-entry fetch translation cache.
struct FetchCache {
    uint64_t vpn = ~0ull;
    uint64_t status_bits = 0;
    uint32_t frame = 0;
    uint32_t generation = 0;
    uint8_t asid = 0;
};

struct Cpu {
    // Saved.
    std::array<uint64_t, 32> gpr{};
    uint64_t hi = 0;
    uint64_t lo = 0;
    uint64_t pc = 0;
    uint64_t next_pc = 0;
    bool next_is_delay_slot = false;
    bool ll_bit = false;
    uint64_t cop2_latch = 0;
    Cop0 cop0;
    std::array<TlbEntry, 32> tlb{};
    Fpu fpu;
    uint64_t instructions = 0;

    // Run time, not saved.
    uint64_t current_pc = 0;
    bool current_in_delay_slot = false;
    uint32_t tlb_generation = 0;
    FetchCache fetch_cache;
    uint64_t self_branch_pc = ~0ull;
    uint64_t loop_candidate = ~0ull;
    std::array<uint64_t, 8> loop_rejects = all_ones();
    bool loop_checked = false;
    uint64_t exceptions = 0;
    uint32_t extra_cycles = 0;
    uint64_t block_instructions = 0;
    uint64_t skipped_instructions = 0;
    bool fast_paths = true;

    // Power-on state: registers clear, Status ERL|BEV, the TLB filled with unmatchable entries.
    void cold_reset();

    // One instruction, or one pending interrupt, with its time.
    void step(Bus& bus);
    // Decodes and runs one instruction word.
    void execute(Bus& bus, uint32_t word);
    // COP1 instructions other than loads and stores.
    void execute_cop1(Bus& bus, uint32_t word);
    // Exception entry: the kind in bits 0-7, TLB_REFILL, the coprocessor number from bit 32.
    void raise_exception(uint64_t code, uint64_t vaddr);

    static constexpr std::array<uint64_t, 8> all_ones() {
        std::array<uint64_t, 8> a{};
        for (auto& v : a) v = ~0ull;
        return a;
    }
};

} // namespace orv
