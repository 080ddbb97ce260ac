// The RSP's lead: it runs ahead of the CPU for a slice in one go, stops before every step that
// the rest of the machine could see or that depends on its exact time, and is rewound from a
// snapshot when the CPU is about to touch what the lead changed.

#include "base/panic.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu.h"
#include "core/rsp/rsp.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace orv {

namespace {

// An SP_STATUS or SP_DMA_BUSY read runs ahead only when the DMA in flight ends at least this
// many CPU cycles after the read's lockstep time.
constexpr uint64_t DMA_READ_MARGIN = 160;

constexpr uint32_t SP_MEM_BASE = 0x04000000;
constexpr uint32_t SP_MEM_END = 0x0403FFFF; // SP memory and its mirrors
constexpr uint32_t SP_REGS_BASE = 0x04040000;
constexpr uint32_t SP_REGS_END = 0x0404FFFF; // the eight registers repeat every 32 bytes
constexpr uint32_t SP_PC_BASE = 0x04080000;
constexpr uint32_t SP_PC_END = 0x040FFFFF;
constexpr uint32_t DP_REGS_END = 0x041FFFFF; // the DP command registers repeat likewise

uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// CPU cycles after which the RSP's budget, starting from `budget`, covers `count` steps.
uint64_t cycles_for_steps(uint64_t count, uint64_t budget) {
    const uint64_t units = 3 * count;
    return units <= budget ? 0 : (units - budget + 1) / 2;
}

// True when the instruction must not run as a lead step: it halts the RSP, starts a DMA,
// changes SP_STATUS or a DP register, reads DPC_CLOCK, or reads the busy state of a DMA that
// may end about when it runs. `time` gives the step's lockstep CPU time.
template <typename Time>
bool must_run_in_lockstep(const DecodedInstr& in, const Bus& bus, Time time) {
    const uint32_t rd = (in.word >> 11) & 31;
    switch (static_cast<RspOpClass>(in.op_class)) {
    case RspOpClass::Break: return true;
    case RspOpClass::Mfc0:
        if (rd >= 8) return (rd & 7) == 4;
        if (rd == 4 || rd == 6) {
            const uint64_t end = bus.sp.dma_end;
            return end != 0 && end < sat_add(time(), DMA_READ_MARGIN);
        }
        return false;
    case RspOpClass::Mtc0: return rd >= 8 || rd == 2 || rd == 3 || rd == 4;
    default: return false;
    }
}

void restore_snapshot(Rsp& rsp, Bus& bus) {
    const RspSnapshot& s = rsp.snapshot;
    rsp.branch_target = s.branch_target;
    rsp.scalar = s.scalar;
    rsp.vu = s.vu;
    rsp.steps = s.steps;
    bus.sp.pc = s.sp_pc;
    std::memcpy(bus.sp.mem.data(), s.dmem.data(), RSP_DMEM_SIZE);
    bus.sp.next_mem_addr = s.next_mem_addr;
    bus.sp.next_dram_addr = s.next_dram_addr;
    bus.sp.semaphore = s.semaphore;
}

void capture(RspSnapshot& s, const Rsp& rsp, const Bus& bus) {
    s.branch_target = rsp.branch_target;
    std::memcpy(s.dmem.data(), bus.sp.mem.data(), RSP_DMEM_SIZE);
    s.scalar = rsp.scalar;
    s.steps = rsp.steps;
    s.vu = rsp.vu;
    s.sp_pc = bus.sp.pc;
    s.next_mem_addr = bus.sp.next_mem_addr;
    s.next_dram_addr = bus.sp.next_dram_addr;
    s.semaphore = bus.sp.semaphore;
}

bool same_vu(const VectorUnit& a, const VectorUnit& b) {
    return a.regs == b.regs && a.acc_low == b.acc_low && a.acc_high == b.acc_high &&
           a.vco == b.vco && a.vcc == b.vcc && a.vce == b.vce && a.div_in == b.div_in &&
           a.div_out == b.div_out && a.div_in_loaded == b.div_in_loaded;
}

// What a lead step must leave alone: anything another part of the machine could see.
struct Outside {
    bool irq;
    uint64_t next_event;
    uint32_t sp_status;
    uint64_t dma_end;
    uint32_t dp_start, dp_end, dp_current, dp_status;

    explicit Outside(const Bus& bus)
        : irq((bus.mi.intr & bus.mi.mask) != 0), next_event(bus.next_event),
          sp_status(bus.sp.status), dma_end(bus.sp.dma_end), dp_start(bus.dp.start),
          dp_end(bus.dp.end), dp_current(bus.dp.current), dp_status(bus.dp.status) {}

    bool operator==(const Outside&) const = default;
};

} // namespace

std::optional<uint64_t> Rsp::run_lead(Bus& bus, uint64_t cpu_cycles) {
    Sp& sp = bus.sp;
    if (sp.pc_written) {
        sp.pc_written = false;
        branch_target.reset();
    }
    if (!sp.imem_decoded) decode_imem(bus);

    // Steps that fit in the slice in lockstep; the lead may already cover them.
    const uint64_t units =
        cpu_cycles > (UINT64_MAX - budget) / 2 ? UINT64_MAX : 2 * cpu_cycles + budget;
    const uint64_t fit = units / 3;
    if (fit <= lead) return std::nullopt;
    const uint64_t wanted = fit - lead;

    const uint64_t now = bus.cycles;
    uint64_t ran = 0;
    while (ran < wanted) {
        const DecodedInstr& in = decoded[(sp.pc & 0xFFC) >> 2];
        const auto time = [&] { return sat_add(now, cycles_for_steps(lead + ran + 1, budget)); };
        if (must_run_in_lockstep(in, bus, time)) break;
        if (lead == 0 && ran == 0) take_snapshot(bus);
        advance(bus); // counts `steps`
        ran++;
    }
    since_snapshot += ran;
    lead_steps += ran;
    lead += ran;
    if (ran == wanted) return std::nullopt;
    // The CPU stops where the budget covers the lead and the step it stopped before, so that
    // the catch-up consumes the lead and runs that step in lockstep.
    return cycles_for_steps(lead + 1, budget);
}

void Rsp::take_snapshot(const Bus& bus) {
    capture(snapshot, *this, bus);
    since_snapshot = 0;
    snapshots++;
}

void Rsp::resolve_lead(Bus& bus) {
    if (lead == 0) return;
    const uint64_t reached = since_snapshot - lead;
    restore_snapshot(*this, bus);
    lead = 0;
    since_snapshot = 0;
    rewinds++;
    for (uint64_t i = 0; i < reached; i++) advance(bus);
}

void Rsp::check_lead(Bus& bus) {
    RspSnapshot kept;
    capture(kept, *this, bus);
    restore_snapshot(*this, bus);

    for (uint64_t i = 0; i < since_snapshot; i++) {
        const Outside before(bus);
        const uint32_t pc = bus.sp.pc;
        advance(bus);
        if (!(Outside(bus) == before)) {
            panic(fmt::format("ORVINTALE_RSP_CHECK: step {} of a lead (at {:03x}) was not local", i,
                              pc));
        }
    }

    RspSnapshot replayed;
    capture(replayed, *this, bus);
    const bool same =
        replayed.scalar == kept.scalar && replayed.branch_target == kept.branch_target &&
        same_vu(replayed.vu, kept.vu) && replayed.semaphore == kept.semaphore &&
        replayed.next_dram_addr == kept.next_dram_addr &&
        replayed.next_mem_addr == kept.next_mem_addr && replayed.sp_pc == kept.sp_pc &&
        replayed.steps == kept.steps && replayed.dmem == kept.dmem;
    if (!same) {
        panic(fmt::format("ORVINTALE_RSP_CHECK: a lead of {} steps replayed differently",
                          since_snapshot));
    }
}

bool cpu_conflicts_with_lead(const Cpu& cpu, const Bus& bus) {
    const uint64_t pc = cpu.pc;
    if ((pc & 3) != 0 || cpu.reverse_endian()) return true;
    const QuickTranslation fetch = cpu.quick_translate(pc, false);
    if (!fetch.handled) return true;
    const uint64_t at = fetch.paddr;
    if (!bus.rdram_flat || at + 4 > bus.rdram.size() ||
        bus.rdp.write_in_flight(uint32_t(at), uint32_t(at + 4))) {
        return true;
    }
    const uint8_t* p = bus.rdram.data() + at;
    const uint32_t word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];

    const uint32_t op = word >> 26;
    // LDL and LDR read memory below the main load and store opcodes.
    const bool load =
        (op >= 0x20 && op <= 0x27) || (op >= 0x30 && op <= 0x37) || op == 0x1A || op == 0x1B;
    const bool store = (op >= 0x28 && op <= 0x2E) || op >= 0x38;
    if (!load && !store) return false;

    const uint64_t addr = cpu.gpr[(word >> 21) & 31] + uint64_t(int64_t(int16_t(word & 0xFFFF)));
    const QuickTranslation data = cpu.quick_translate(addr, store);
    if (!data.handled) return true;
    const uint32_t phys = data.paddr;
    // Every write to SP memory or to an SP or DP register may meet a lead step. Of the reads,
    // only SP_DMA_BUSY and SP_SEMAPHORE (offsets 0x18 to 0x1F of every 32-byte repeat) among
    // the registers can see what a lead step did.
    if (store) return phys >= SP_MEM_BASE && phys <= DP_REGS_END;
    return (phys >= SP_MEM_BASE && phys <= SP_MEM_END) ||
           (phys >= SP_REGS_BASE && phys <= SP_REGS_END && (phys & 0x1F) >= 0x18) ||
           (phys >= SP_PC_BASE && phys <= SP_PC_END);
}

} // namespace orv
