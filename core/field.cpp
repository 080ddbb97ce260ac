// The field loop: runs the CPU and the RSP through one video field, skips idle loops, and
// handles the timed events (DMA ends, AI buffers, VI lines).

#include "core/machine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace orv {

namespace {

constexpr uint64_t LOOP_WINDOW = 63;      // a watched loop lies within 63 bytes of its start
constexpr uint32_t LOOP_LENGTH = 16;      // the most instructions run while watching a loop
constexpr uint64_t LOOP_MARGIN = 16;      // cycles a loop examination needs before any limit
constexpr uint64_t SKIP_CAP = 0xFFFFFFFF; // the most one skip advances
constexpr uint64_t SELF_BRANCH_LIMIT = 0x03EFFFF9; // both words of the branch below 0x03F00000

// --- RSP and block executor -------------------------------------------------------------------
// How the field loop advances the RSP (catch-up, lead, idle skip) and runs CPU slices through the
// block executor; a slice that runs nothing falls back to a single step.

bool rsp_halted(const Bus& bus) {
    return (bus.sp.status & SP_STATUS_HALT) != 0;
}

// Grants the RSP the time of `cycles` CPU cycles (consuming its lead first). While it is halted
// its time budget stays empty.
void rsp_catch_up(Machine& m, uint64_t cycles) {
    if (rsp_halted(m.bus))
        m.rsp.budget = 0;
    else
        m.rsp.run_cycles(m.bus, uint32_t(cycles));
}

// True when a lead is outstanding and the instruction at `pc` may touch what it changed.
bool rsp_lead_conflicts(const Machine& m) {
    return m.rsp.lead != 0 && cpu_conflicts_with_lead(m.cpu, m.bus);
}

// Rewinds an outstanding lead to the CPU's current time.
void rsp_resolve_lead(Machine& m) {
    m.rsp.resolve_lead(m.bus);
}

// Runs the RSP ahead for a slice of `budget` CPU cycles; the result limits the CPU's slice.
std::optional<uint64_t> rsp_run_lead(Machine& m, uint64_t budget) {
    return m.rsp.run_lead(m.bus, budget);
}

// The branch-to-self skip while the RSP runs: advances time one RSP instruction at a time, up
// to `n` cycles, and returns the cycles taken (0: nothing was skipped).
uint64_t rsp_idle_skip(Machine& m, uint64_t n) {
    Bus& bus = m.bus;
    Rsp& rsp = m.rsp;
    if (bus.sp.pc_written) {
        bus.sp.pc_written = false;
        rsp.branch_target.reset();
    }
    const bool irq = (bus.mi.intr & bus.mi.mask) != 0;
    const uint64_t event = bus.next_event;
    uint64_t total = 0;
    while (total < n) {
        // Lockstep: 1.5 CPU cycles an RSP instruction, as 2 then 1.
        const uint64_t c = rsp.budget == 0 ? 2 : 1;
        if (total + c > n) {
            const uint64_t r = n - total;
            bus.cycles += r;
            rsp.budget += 2 * r;
            total = n;
            break;
        }
        bus.cycles += c;
        rsp.budget = rsp.budget + 2 * c - 3;
        total += c;
        if (rsp.lead != 0) {
            if (--rsp.lead == 0) {
                if (rsp.check) rsp.check_lead(bus);
                rsp.since_snapshot = 0;
            }
        } else {
            rsp.advance(bus);
        }
        if (rsp_halted(bus)) {
            rsp.budget = 0;
            break;
        }
        if (((bus.mi.intr & bus.mi.mask) != 0) != irq || bus.next_event != event) break;
    }
    return total;
}

// The block executor: runs up to `budget` cycles (starting no instruction once `limit` cycles
// have run), stepping the RSP with every instruction when `with_rsp`; returns the cycles run.
uint64_t run_blocks(Machine& m, uint64_t budget, std::optional<uint64_t> limit, bool with_rsp) {
    if (!with_rsp) return m.cpu.run_block(m.bus, budget, limit.value_or(UINT64_MAX), nullptr);
    const LockstepUnit rsp = m.rsp.lockstep();
    return m.cpu.run_block(m.bus, budget, limit.value_or(UINT64_MAX), &rsp);
}

// Sends the RDP batch collected during the field to the workers.
void submit_rdp_batch(Machine& m) {
    m.bus.rdp.submit(RdramSpan(m.bus.rdram.data(), m.bus.rdram.size()));
}

// --- Helpers ----------------------------------------------------------------------------------

uint64_t sat_sub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// Cycles after which Count reaches Compare, less one.
uint64_t timer_headroom(const Cop0& c) {
    return 2 * uint64_t(uint32_t(c.compare - c.count - 1)) + (c.count_half ? 0 : 1);
}

// The most cycles a skip may advance: before the next event, within the field, before the timer.
uint64_t idle_span(const Machine& m, uint64_t deadline) {
    const Bus& bus = m.bus;
    return std::min({sat_sub(sat_sub(bus.next_event, bus.cycles), 1), sat_sub(deadline, bus.cycles),
                     timer_headroom(m.cpu.cop0), SKIP_CAP});
}

// Sets Cause.IP2 from MI as a step would; true when the next step takes an interrupt.
bool interrupt_due(Cpu& cpu, const Bus& bus) {
    if (bus.mi.intr & bus.mi.mask) {
        cpu.cop0.cause |= Cop0::CAUSE_IP2;
    } else {
        cpu.cop0.cause &= ~Cop0::CAUSE_IP2;
    }
    const uint64_t status = cpu.cop0.status;
    return (status & 7) == 1 && (status & cpu.cop0.cause & 0xFF00) != 0;
}

// The RDRAM index of the instruction at `vaddr` when the fetch translation cache holds its page,
// the CPU is not in reverse-endian user mode and RDRAM is addressed directly.
std::optional<uint64_t> cached_fetch(const Cpu& cpu, const Bus& bus, uint64_t vaddr) {
    if (!cpu.fetch_cache_valid(vaddr) || cpu.reverse_endian() || !bus.rdram_flat) {
        return std::nullopt;
    }
    return uint64_t((vaddr & 0xFFC) | cpu.fetch_cache.frame);
}

uint32_t rdram_word(const Bus& bus, uint64_t index) {
    const uint8_t* p = bus.rdram.data() + index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t next_random(uint64_t random, uint64_t wired) {
    return random == wired ? 31 : (random - 1) & 63;
}

// Random as after `n` steps. Every value reaches 31 within 65 steps; from there it cycles.
void advance_random(Cop0& c, uint64_t n) {
    uint64_t r = c.random;
    for (int i = 0; i < 65 && n > 0 && r != 31; i++, n--) r = next_random(r, c.wired);
    if (n > 0 && r == 31) {
        uint64_t period = 0;
        uint64_t x = r;
        do {
            x = next_random(x, c.wired);
            period++;
        } while (x != 31 && period < 128);
        if (x == 31) n %= period;
    }
    for (; n > 0; n--) r = next_random(r, c.wired);
    c.random = r;
}

// Accounts `n` skipped instructions that took `cycles` cycles: Random, Count, the instruction
// counters.
void skip_time(Cpu& cpu, uint64_t n, uint64_t cycles) {
    Cop0& c = cpu.cop0;
    advance_random(c, n);
    const uint64_t t = cycles + (c.count_half ? 1 : 0);
    c.count_half = (t & 1) != 0;
    const uint64_t ticks = t / 2;
    if (ticks != 0) {
        const uint32_t old = c.count;
        c.count = uint32_t(old + ticks);
        if (uint32_t(c.compare - old - 1) < ticks) c.cause |= Cop0::CAUSE_IP7;
    }
    cpu.instructions += n;
    cpu.skipped_instructions += n;
}

// --- Idle loop A: a branch to itself with a NOP in its delay slot -----------------------------

bool skip_self_branch(Machine& m, uint64_t deadline) {
    Cpu& cpu = m.cpu;
    Bus& bus = m.bus;
    const uint64_t pc = cpu.pc;
    if (pc != cpu.self_branch_pc || m.reference || cpu.next_is_delay_slot || cpu.next_pc != pc + 4)
        return false;
    const std::optional<uint64_t> phys = cached_fetch(cpu, bus, pc);
    if (!phys || (cpu.next_pc >> 12) != (pc >> 12)) return false;
    const uint64_t p = *phys;
    if (p + 8 > bus.rdram.size() || bus.rdp.write_in_flight(uint32_t(p), uint32_t(p + 8)))
        return false;

    const uint32_t word = rdram_word(bus, p);
    const uint32_t op = word >> 26;
    const bool beq_self =
        op == 4 && ((word >> 21) & 31) == ((word >> 16) & 31) && (word & 0xFFFF) == 0xFFFF;
    const bool j_self =
        op == 2 && ((cpu.next_pc & 0xFFFFFFFFF0000000) | uint64_t(word & 0x3FFFFFF) << 2) == pc;
    if (!(beq_self || j_self) || p >= SELF_BRANCH_LIMIT) return false;
    if (rdram_word(bus, p + 4) != 0) return false;
    if (interrupt_due(cpu, bus)) return false;

    uint64_t n = idle_span(m, deadline);
    if (rsp_halted(bus)) {
        n &= ~uint64_t(1);
        if (n == 0) return false;
        bus.cycles += n;
    } else {
        n = rsp_idle_skip(m, n);
        if (n == 0) return false;
    }
    skip_time(cpu, n, n);
    if ((n & 1) == 0) {
        // Back at the branch; its delay slot ran last.
        cpu.current_pc = pc + 4;
        cpu.current_in_delay_slot = true;
    } else {
        // The branch ran last; its delay slot is next.
        cpu.current_pc = pc;
        cpu.current_in_delay_slot = false;
        cpu.pc = pc + 4;
        cpu.next_pc = pc;
        cpu.next_is_delay_slot = true;
    }
    return true;
}

// --- Idle loop B: a short loop that changes no register ---------------------------------------

// Size of the load `word` makes when it may be run under watch, 0 for other loads.
uint32_t load_size(uint32_t op) {
    switch (op) {
    case 32: // LB
    case 36: // LBU
        return 1;
    case 33: // LH
    case 37: // LHU
        return 2;
    case 35: // LW
    case 39: // LWU
        return 4;
    case 55: // LD
        return 8;
    default: return 0;
    }
}

constexpr uint64_t bit_set(std::initializer_list<int> bits) {
    uint64_t set = 0;
    for (int b : bits) set |= uint64_t(1) << b;
    return set;
}

// SPECIAL functions that only read and write general registers: the shifts, MFHI, MFLO, the
// 32- and 64-bit additions, subtractions, logic operations and comparisons.
constexpr uint64_t WATCHED_SPECIAL =
    bit_set({0,  2,  3,  4,  6,  7,  16, 18, 20, 22, 23, 33, 35, 36,
             37, 38, 39, 42, 43, 45, 47, 56, 58, 59, 60, 62, 63});
// Opcodes of the conditional branches (plain and likely) and the immediate arithmetic.
constexpr uint64_t WATCHED_OPS =
    bit_set({4, 5, 6, 7, 20, 21, 22, 23, 9, 10, 11, 12, 13, 14, 15, 25});

// True when the instruction can run under watch: register-only integer operations, branches,
// and loads of RDRAM through KSEG0 or KSEG1 that no queued RDP work writes.
bool watchable(const Cpu& cpu, const Bus& bus, uint32_t word) {
    const uint32_t op = word >> 26;
    if (op == 0) return (WATCHED_SPECIAL >> (word & 63)) & 1;
    if (op == 1) return ((word >> 16) & 31) <= 3; // BLTZ, BGEZ, BLTZL, BGEZL
    if ((WATCHED_OPS >> op) & 1) return true;
    const uint32_t size = load_size(op);
    if (size == 0) return false;
    const uint64_t addr = cpu.gpr[(word >> 21) & 31] + uint64_t(int64_t(int16_t(word & 0xFFFF)));
    if (addr < 0xFFFFFFFF80000000 || addr > 0xFFFFFFFFBFFFFFFF || !bus.rdram_flat) return false;
    const uint64_t phys = addr & 0x1FFFFFFF;
    return phys + size <= bus.rdram.size() &&
           !bus.rdp.write_in_flight(uint32_t(phys), uint32_t(phys + size));
}

// True for a word load of a VI register through KSEG0 or KSEG1: the VI registers change only
// with line events and writes, and reading them changes nothing.
bool vi_register_load(const Cpu& cpu, uint32_t word) {
    if ((word >> 26) != 35) return false; // LW
    const uint64_t addr = cpu.gpr[(word >> 21) & 31] + uint64_t(int64_t(int16_t(word & 0xFFFF)));
    if (addr < 0xFFFFFFFF80000000 || addr > 0xFFFFFFFFBFFFFFFF || (addr & 3) != 0) return false;
    return ((addr & 0x1FFFFFFF) >> 20) == (VI_REGS_BASE >> 20);
}

void refuse_loop(Cpu& cpu) {
    cpu.loop_checked = true;
    std::copy_backward(cpu.loop_rejects.begin(), cpu.loop_rejects.end() - 1,
                       cpu.loop_rejects.end());
    cpu.loop_rejects[0] = cpu.loop_candidate;
}

// Runs the loop at `loop_candidate` once under watch and skips it when it proved idle: it
// changed no register. A loop that polls a VI register may change them in its first pass (the
// register changed at the last line event); it is watched a second time and is idle when that
// pass changed nothing. Skipped passes take the time of the last watched one.
// Returns false when the iteration goes on (not examined, or refused before running anything).
bool examine_loop(Machine& m, uint64_t deadline) {
    Cpu& cpu = m.cpu;
    Bus& bus = m.bus;
    const uint64_t start = cpu.pc;
    if (start != cpu.loop_candidate || cpu.loop_checked || m.reference) return false;
    if (cpu.next_is_delay_slot || cpu.next_pc != start + 4) return false;
    if (!rsp_halted(bus)) return false;
    const uint64_t limit = std::min(deadline, bus.next_event);
    if (sat_sub(limit, bus.cycles) <= LOOP_MARGIN || timer_headroom(cpu.cop0) <= LOOP_MARGIN) {
        return false;
    }
    if (interrupt_due(cpu, bus)) return false;

    std::array<uint64_t, 32> gpr = cpu.gpr;
    uint64_t hi = cpu.hi, lo = cpu.lo;
    uint32_t executed = 0;
    uint32_t pass_steps = 0;  // instructions of the current pass
    uint64_t pass_cycles = 0; // and their cycles
    bool polls_vi = false;    // the loop loads a VI register
    bool second_pass = false;
    const auto refuse = [&] {
        refuse_loop(cpu);
        return executed != 0;
    };
    while (true) {
        if (pass_steps == LOOP_LENGTH) return true; // no verdict
        const std::optional<uint64_t> phys = cached_fetch(cpu, bus, cpu.pc);
        if (!phys || *phys + 4 > bus.rdram.size() ||
            bus.rdp.write_in_flight(uint32_t(*phys), uint32_t(*phys + 4)))
            return refuse();
        const uint32_t word = rdram_word(bus, *phys);
        const bool vi_load = vi_register_load(cpu, word);
        if (!vi_load && !watchable(cpu, bus, word)) return refuse();
        const uint64_t cost = vi_load ? 1 + RCP_READ_STALL : 1;
        // The first pass of 1-cycle instructions fits in the margin; past that, every step
        // keeps clear of the next event and the timer.
        if ((vi_load || second_pass) && (sat_sub(limit, bus.cycles) <= cost + LOOP_MARGIN ||
                                         timer_headroom(cpu.cop0) <= cost + LOOP_MARGIN)) {
            return executed != 0; // no verdict
        }
        polls_vi = polls_vi || vi_load;
        const uint64_t before = bus.cycles;
        cpu.step(bus);
        executed++;
        pass_steps++;
        pass_cycles += cost;
        if (bus.cycles != before + cost) return refuse();
        if (cpu.pc == start && !cpu.next_is_delay_slot && cpu.next_pc == start + 4) {
            if (cpu.gpr == gpr && cpu.hi == hi && cpu.lo == lo) break;
            if (!polls_vi || second_pass) return refuse();
            second_pass = true;
            gpr = cpu.gpr;
            hi = cpu.hi;
            lo = cpu.lo;
            pass_steps = 0;
            pass_cycles = 0;
            continue;
        }
        if (cpu.pc - start > LOOP_WINDOW) return true; // no verdict
    }

    const uint64_t passes = idle_span(m, deadline) / pass_cycles;
    if (passes != 0) {
        bus.cycles += passes * pass_cycles;
        skip_time(cpu, passes * pass_steps, passes * pass_cycles);
    }
    return true;
}

// --- Steps and slices -------------------------------------------------------------------------

void single_step(Machine& m) {
    if (rsp_lead_conflicts(m)) rsp_resolve_lead(m);
    const uint64_t before = m.bus.cycles;
    m.cpu.step(m.bus);
    rsp_catch_up(m, m.bus.cycles - before);
}

void run_slice(Machine& m, uint64_t deadline) {
    Bus& bus = m.bus;
    const uint64_t budget =
        std::min({sat_sub(deadline, bus.cycles), sat_sub(sat_sub(bus.next_event, bus.cycles), 1),
                  timer_headroom(m.cpu.cop0)});
    uint64_t ran;
    if (rsp_halted(bus)) {
        ran = run_blocks(m, budget, std::nullopt, false);
    } else if (!m.rsp_slices) {
        ran = run_blocks(m, budget, std::nullopt, true);
    } else {
        const std::optional<uint64_t> limit = rsp_run_lead(m, budget);
        ran = run_blocks(m, budget, limit, false);
        if (ran > 0) rsp_catch_up(m, ran);
    }
    if (ran == 0) single_step(m);
}

} // namespace

// Field loop

void Machine::run_iteration(uint64_t deadline) {
    if (skip_self_branch(*this, deadline)) return;
    if (examine_loop(*this, deadline)) return;
    if (reference) {
        single_step(*this);
    } else {
        run_slice(*this, deadline);
    }
}

void Machine::run_field() {
    bus.field_done = false;
    cpu.loop_rejects = Cpu::all_ones();
    const uint64_t start = bus.cycles;
    if (start <= UINT64_MAX - FIELD_CYCLE_LIMIT) {
        const uint64_t deadline = start + FIELD_CYCLE_LIMIT;
        do {
            run_iteration(deadline);
        } while (!bus.field_done && bus.cycles < deadline);
    }
    rsp_resolve_lead(*this);
    submit_rdp_batch(*this);
    fields_run += 1;
}

} // namespace orv
