#pragma once
// The VR4300 CPU: registers, COP0, TLB and FPU state.

#include "core/cpu/block.h"
#include "core/cpu/fpu.h"
#include "core/cpu/lockstep.h"
#include "core/saved.h"

#include <array>
#include <cstdint>
#include <vector>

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

// Memory access kinds for address translation.
constexpr uint8_t ACCESS_FETCH = 0, ACCESS_LOAD = 1, ACCESS_STORE = 2;
// Translation status of a success; any other status is an exception code.
constexpr uint32_t TRANSLATE_OK = 255;

struct Translation {
    uint32_t status = TRANSLATE_OK; // TRANSLATE_OK, or an ExceptionKind possibly with TLB_REFILL
    uint32_t paddr = 0;
    bool ok() const { return status == TRANSLATE_OK; }
};

struct QuickTranslation {
    bool handled = false;
    uint32_t paddr = 0;
};

// Extra cycles of MULT .. DDIVU, indexed by funct - 24.
constexpr std::array<uint32_t, 8> MULDIV_EXTRA_CYCLES = {3, 3, 36, 36, 6, 6, 67, 67};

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

    // Status bits.
    static constexpr uint64_t STATUS_IE = 1ull << 0, STATUS_EXL = 1ull << 1, STATUS_ERL = 1ull << 2,
                              STATUS_UX = 1ull << 5, STATUS_SX = 1ull << 6, STATUS_KX = 1ull << 7,
                              STATUS_BEV = 1ull << 22, STATUS_RE = 1ull << 25,
                              STATUS_FR = 1ull << 26, STATUS_CU0 = 1ull << 28,
                              STATUS_CU1 = 1ull << 29, STATUS_CU2 = 1ull << 30;
    // The status bits that decide how an instruction address translates: EXL, ERL, KSU, UX, SX,
    // KX, RE.
    static constexpr uint64_t FETCH_STATUS_BITS = 0x020000FE;
    // Cause bits.
    static constexpr uint64_t CAUSE_IP2 = 0x400, CAUSE_IP7 = 0x8000, CAUSE_BD = 1ull << 31;

    // MFC0/DMFC0 value of register `reg`.
    uint64_t read(uint32_t reg) const;
    // MTC0/DMTC0 of `value` into register `reg` (the write latch is the caller's).
    void write(uint32_t reg, uint64_t value);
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
    std::vector<BlockEntry> blocks; // the block cache, allocated on the executor's first run
    BlockStop block_stop;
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
    // Runs blocks for at most `budget` cycles, starting no instruction once `limit` cycles have
    // run; with `lockstep` that unit (the RSP) runs after every instruction. Returns the cycles
    // run, 0 when nothing ran (the caller then steps).
    uint64_t run_block(Bus& bus, uint64_t budget, uint64_t limit, const LockstepUnit* lockstep);
    // Decodes and runs one instruction word.
    void execute(Bus& bus, uint32_t word);
    // COP1 instructions other than loads and stores.
    void execute_cop1(Bus& bus, uint32_t word);
    // Exception entry: the kind in bits 0-7, TLB_REFILL, the coprocessor number from bit 32.
    void raise_exception(uint64_t code, uint64_t vaddr);

    // Virtual to physical translation; never changes state.
    Translation translate(uint64_t vaddr, uint8_t access) const;
    // Look-ahead translation without exceptions; not handled when it would need one.
    QuickTranslation quick_translate(uint64_t vaddr, bool is_store) const;
    // True when the fetch cache holds the page of `vaddr` under the current mode and ASID.
    bool fetch_cache_valid(uint64_t vaddr) const;
    // Instruction fetch translation through the fetch cache, refilling it on success.
    Translation translate_fetch(uint64_t vaddr);
    // TLBR, TLBWI/TLBWR (entry index & 31) and TLBP.
    void tlb_read();
    void tlb_write(uint64_t index);
    void tlb_probe();

    // COP0 instructions (opcode 16).
    void execute_cop0(uint32_t word);
    // A branch or jump: delay slot, likely skipping and the idle-loop hint.
    void branch(bool taken, uint64_t target, bool likely);
    // SWL, SWR, SDL and SDR.
    void store_partial(Bus& bus, uint64_t vaddr, uint64_t aligned, uint64_t data, uint64_t mask,
                       uint8_t size);
    // SC and SCD.
    void store_conditional(Bus& bus, uint64_t vaddr, uint32_t rt, uint8_t size);

    // Kernel mode: EXL or ERL set, or KSU = 0.
    bool kernel_mode() const { return (cop0.status & 6) != 0 || (cop0.status & 0x18) == 0; }
    // 64-bit operations allowed in the current mode.
    bool allows_64bit() const {
        uint64_t s = cop0.status;
        if ((s & 6) != 0) return true;
        switch ((s >> 3) & 3) {
        case 0: return true;
        case 1: return (s & Cop0::STATUS_SX) != 0;
        default: return (s & Cop0::STATUS_UX) != 0;
        }
    }
    // Reverse-endian user mode: RE set, KSU = 2, EXL and ERL clear.
    bool reverse_endian() const { return (cop0.status & 0x0200001E) == 0x02000010; }

    static constexpr std::array<uint64_t, 8> all_ones() {
        std::array<uint64_t, 8> a{};
        for (auto& v : a) v = ~0ull;
        return a;
    }
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<Cop0> C> void visit(V& v, C& c) {
    v(c.index);
    v(c.entry_lo0);
    v(c.entry_lo1);
    v(c.context);
    v(c.page_mask);
    v(c.wired);
    v(c.bad_vaddr);
    v(c.count);
    v(c.count_half);
    v(c.entry_hi);
    v(c.compare);
    v(c.status);
    v(c.cause);
    v(c.epc);
    v(c.config);
    v(c.ll_addr);
    v(c.watch_lo);
    v(c.watch_hi);
    v(c.xcontext);
    v(c.parity_error);
    v(c.tag_lo);
    v(c.tag_hi);
    v(c.error_epc);
    v(c.random);
    v(c.write_latch);
}

template <class V, StateRecord<TlbEntry> T> void visit(V& v, T& e) {
    v(e.page_mask);
    v(e.entry_hi);
    v(e.asid);
    v(e.global);
    v(e.entry_lo0);
    v(e.entry_lo1);
}

template <class V, StateRecord<Cpu> C> void visit(V& v, C& c) {
    v(c.gpr);
    v(c.hi);
    v(c.lo);
    v(c.pc);
    v(c.next_pc);
    v(c.next_is_delay_slot);
    v(c.ll_bit);
    v(c.cop2_latch);
    v(c.cop0);
    v(c.tlb);
    v(c.fpu);
    v(c.instructions);
}

} // namespace orv
