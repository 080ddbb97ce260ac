// The RSP's lead over the CPU: the steps it stops before, the CPU limit it gives, rewinding to
// the CPU's time, the replay check, the CPU conflict test, and the field loop with and without
// leads.

#include "core/bus/bus.h"
#include "core/machine.h"
#include "core/rsp/lead.h"
#include "core/rsp/rsp.h"
#include "tests/support/cart.h"
#include "tests/support/mips.h"
#include "tests/support/options.h"

#include "base/panic.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace orv {
namespace {

using namespace mips;

constexpr uint32_t NOP = 0;

// Vector encodings: LQV/SQV with a 16-byte scaled offset, VADD with element 0.
constexpr uint32_t lqv(uint32_t vt, int32_t off16, uint32_t base) {
    return (50u << 26) | (base << 21) | (vt << 16) | (4u << 11) | (uint32_t(off16) & 0x7F);
}
constexpr uint32_t sqv(uint32_t vt, int32_t off16, uint32_t base) {
    return (58u << 26) | (base << 21) | (vt << 16) | (4u << 11) | (uint32_t(off16) & 0x7F);
}
constexpr uint32_t vadd(uint32_t vd, uint32_t vs, uint32_t vt) {
    return (18u << 26) | (1u << 25) | (vt << 16) | (vs << 11) | (vd << 6) | 0x10;
}
constexpr uint32_t mtc2(uint32_t rt, uint32_t vd, uint32_t e) {
    return (18u << 26) | (4u << 21) | (rt << 16) | (vd << 11) | (e << 7);
}

struct Rig {
    Bus bus{test::CartBuilder(RomImage::MIN_SIZE).image(), false};
    Rsp rsp;

    Rig() {
        bus.sp.status = 0; // running
        bus.cycles = 1000;
        bus.next_event = UINT64_MAX;
    }

    void imem(uint32_t offset, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            for (uint32_t i = 0; i < 4; i++) {
                bus.sp.mem[SP_IMEM_OFFSET + (offset & 0xFFC) + i] = uint8_t(w >> (24 - 8 * i));
            }
            offset += 4;
        }
        bus.sp.imem_decoded = false;
    }
    uint32_t dmem32(uint32_t addr) const {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; i++) v = v << 8 | bus.sp.mem[(addr + i) & 0xFFF];
        return v;
    }
};

// Everything the RSP and a lead can change.
void expect_same_rsp(const Rsp& a, const Bus& abus, const Rsp& b, const Bus& bbus) {
    EXPECT_EQ(a.scalar, b.scalar);
    EXPECT_EQ(a.branch_target, b.branch_target);
    EXPECT_EQ(a.vu.regs, b.vu.regs);
    EXPECT_EQ(a.vu.acc_low, b.vu.acc_low);
    EXPECT_EQ(a.vu.acc_high, b.vu.acc_high);
    EXPECT_EQ(a.vu.vco, b.vu.vco);
    EXPECT_EQ(a.vu.vcc, b.vu.vcc);
    EXPECT_EQ(a.vu.vce, b.vu.vce);
    EXPECT_EQ(a.budget, b.budget);
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(abus.sp.mem, bbus.sp.mem);
    EXPECT_EQ(abus.sp.pc, bbus.sp.pc);
    EXPECT_EQ(abus.sp.status, bbus.sp.status);
    EXPECT_EQ(abus.sp.semaphore, bbus.sp.semaphore);
    EXPECT_EQ(abus.sp.next_mem_addr, bbus.sp.next_mem_addr);
    EXPECT_EQ(abus.sp.next_dram_addr, bbus.sp.next_dram_addr);
    EXPECT_EQ(abus.sp.mem_addr, bbus.sp.mem_addr);
    EXPECT_EQ(abus.sp.dram_addr, bbus.sp.dram_addr);
    EXPECT_EQ(abus.sp.rd_len, bbus.sp.rd_len);
    EXPECT_EQ(abus.sp.dma_end, bbus.sp.dma_end);
    EXPECT_EQ(abus.mi.intr, bbus.mi.intr);
}

// ---- Running a lead ----

TEST(RspLead, BreakFirstRunsNothingAndLimitsTheCpu) {
    struct Case {
        uint64_t budget, limit;
    };
    for (const Case c : {Case{0, 2}, Case{1, 1}, Case{2, 1}}) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget);
        Rig rig;
        rig.imem(0, {break_()});
        rig.rsp.budget = c.budget;
        EXPECT_EQ(rig.rsp.run_lead(rig.bus, 1000), std::optional<uint64_t>(c.limit));
        EXPECT_EQ(rig.rsp.lead, 0u);
        EXPECT_EQ(rig.rsp.steps, 0u);
        EXPECT_EQ(rig.rsp.snapshots, 0u);
        EXPECT_EQ(rig.rsp.since_snapshot, 0u);
        EXPECT_EQ(rig.rsp.budget, c.budget);
        // The CPU runs up to the limit; the catch-up executes the BREAK at its own time.
        rig.rsp.run_cycles(rig.bus, uint32_t(c.limit));
        EXPECT_EQ(rig.rsp.steps, 1u);
        EXPECT_TRUE(rig.bus.sp.status & SP_STATUS_HALT);
    }
}

TEST(RspLead, StepsThatOthersCouldSeeStopTheLead) {
    struct Case {
        uint32_t word;
        bool stops;
    };
    const std::vector<Case> cases = {
        {break_(), true},
        // MTC0: the address registers, DMA_FULL, DMA_BUSY and the semaphore run ahead.
        {mtc0(1, 0), false},
        {mtc0(1, 1), false},
        {mtc0(1, 5), false},
        {mtc0(1, 6), false},
        {mtc0(1, 7), false},
        // RD_LEN and WR_LEN start a DMA, STATUS changes what the CPU sees, DP registers feed
        // the RDP.
        {mtc0(1, 2), true},
        {mtc0(1, 3), true},
        {mtc0(1, 4), true},
        {mtc0(1, 8), true},
        {mtc0(1, 11), true},
        {mtc0(1, 31), true},
        // MFC0: only DPC_CLOCK (and a busy read near the end of a DMA, below) stops.
        {mfc0(1, 0), false},
        {mfc0(1, 3), false},
        {mfc0(1, 4), false}, // no DMA in flight
        {mfc0(1, 6), false},
        {mfc0(1, 7), false},
        {mfc0(1, 11), false}, // DPC_STATUS
        {mfc0(1, 13), false}, // reads 0
        {mfc0(1, 12), true},
        {mfc0(1, 20), true},
        {mfc0(1, 28), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        Rig rig;
        rig.imem(0, {addiu(1, 0, 0x1230), c.word});
        // 30 cycles from budget 0: 20 steps fit.
        const std::optional<uint64_t> limit = rig.rsp.run_lead(rig.bus, 30);
        if (c.stops) {
            EXPECT_EQ(rig.rsp.lead, 1u);
            EXPECT_EQ(rig.bus.sp.pc, 4u);
            EXPECT_EQ(limit, std::optional<uint64_t>(3)); // the budget then covers two steps
        } else {
            EXPECT_EQ(rig.rsp.lead, 20u);
            EXPECT_EQ(limit, std::nullopt);
        }
        EXPECT_EQ(rig.rsp.steps, rig.rsp.lead);
        EXPECT_EQ(rig.rsp.since_snapshot, rig.rsp.lead);
        EXPECT_EQ(rig.rsp.lead_steps, rig.rsp.lead);
        EXPECT_EQ(rig.rsp.snapshots, 1u);
        EXPECT_EQ(rig.rsp.budget, 0u); // paid when consumed
    }
}

TEST(RspLead, BusyReadsRunAheadOnlyWellBeforeTheDmaEnds) {
    // The read is step 2 of the lead. From budget 1 at cycle 1000 it runs in lockstep at
    // 1000 + ceil((9 - 1) / 2) = 1004.
    constexpr uint64_t T = 1004;
    struct Case {
        uint32_t rd;
        uint64_t dma_end; // 0: none in flight
        bool stops;
        uint32_t value; // what the read gives, ahead or in lockstep
    };
    const std::vector<Case> cases = {
        {4, 0, false, 0},          {6, 0, false, 0},       {4, T + 200, false, 4},
        {6, T + 200, false, 1},    {6, T + 160, false, 1}, {6, T + 159, true, 1},
        {4, T + 100, true, 4},     {6, T + 100, true, 1},  {7, T + 100, false, 0},
        {0, T + 1, false, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rd " << c.rd << " end " << c.dma_end);
        Rig rig;
        rig.imem(0, {NOP, NOP, mfc0(1, c.rd)});
        rig.bus.sp.dma_end = c.dma_end;
        rig.bus.sp.mem_addr = 0x1234;
        rig.rsp.budget = 1;
        const std::optional<uint64_t> limit = rig.rsp.run_lead(rig.bus, 30);
        if (c.stops) {
            EXPECT_EQ(rig.rsp.lead, 2u);
            EXPECT_EQ(limit, std::optional<uint64_t>(4));
            rig.rsp.run_cycles(rig.bus, 4); // the lead, then the read in lockstep
            EXPECT_EQ(rig.rsp.lead, 0u);
            EXPECT_EQ(rig.rsp.steps, 3u);
        } else {
            EXPECT_EQ(rig.rsp.lead, 20u);
            EXPECT_EQ(limit, std::nullopt);
        }
        EXPECT_EQ(rig.rsp.scalar[1], c.value);
    }
}

TEST(RspLead, ExtendsAnOutstandingLeadWithoutANewSnapshot) {
    Rig rig;
    Rsp& rsp = rig.rsp;
    rsp.budget = 1;
    EXPECT_EQ(rsp.run_lead(rig.bus, 10), std::nullopt); // (20 + 1) / 3 = 7 steps
    EXPECT_EQ(rsp.lead, 7u);
    EXPECT_EQ(rsp.run_lead(rig.bus, 10), std::nullopt); // already covered
    EXPECT_EQ(rsp.run_lead(rig.bus, 4), std::nullopt);
    EXPECT_EQ(rsp.lead, 7u);
    EXPECT_EQ(rsp.run_lead(rig.bus, 20), std::nullopt); // 13 steps: 6 more
    EXPECT_EQ(rsp.lead, 13u);
    EXPECT_EQ(rsp.since_snapshot, 13u);
    EXPECT_EQ(rsp.lead_steps, 13u);
    EXPECT_EQ(rsp.steps, 13u);
    EXPECT_EQ(rsp.snapshots, 1u);
    EXPECT_EQ(rig.bus.sp.pc, 52u);

    // Consumed whole, then a new lead takes a new snapshot.
    rsp.run_cycles(rig.bus, 20);
    EXPECT_EQ(rsp.lead, 0u);
    EXPECT_EQ(rsp.since_snapshot, 0u);
    EXPECT_EQ(rsp.budget, 2u);
    EXPECT_EQ(rsp.steps, 13u);
    rsp.run_lead(rig.bus, 2);
    EXPECT_EQ(rsp.lead, 2u);
    EXPECT_EQ(rsp.snapshots, 2u);
    EXPECT_EQ(rsp.snapshot.steps, 13u);
    EXPECT_EQ(rsp.snapshot.sp_pc, 52u);
    EXPECT_EQ(rsp.lead_steps, 15u);
}

TEST(RspLead, HugeSliceSaturatesAndStopsAtTheBreak) {
    Rig rig;
    rig.imem(0x100, {break_()});
    rig.rsp.budget = 2;
    // 64 steps up to the BREAK; the budget covers 65 after (195 - 2 + 1) / 2 cycles.
    EXPECT_EQ(rig.rsp.run_lead(rig.bus, UINT64_MAX), std::optional<uint64_t>(97));
    EXPECT_EQ(rig.rsp.lead, 64u);
    rig.rsp.run_cycles(rig.bus, 97);
    EXPECT_EQ(rig.rsp.steps, 65u);
    EXPECT_TRUE(rig.bus.sp.status & SP_STATUS_HALT);
    EXPECT_EQ(rig.rsp.budget, 0u);
}

TEST(RspLead, WrittenPcCancelsThePendingDelaySlot) {
    Rig rig;
    rig.imem(0, {j(0x100), NOP});
    rig.rsp.advance(rig.bus);
    ASSERT_TRUE(rig.rsp.branch_target);
    rig.bus.sp.pc = 0x40;
    rig.bus.sp.pc_written = true;
    rig.rsp.run_lead(rig.bus, 3); // two steps
    EXPECT_FALSE(rig.bus.sp.pc_written);
    EXPECT_FALSE(rig.rsp.branch_target);
    EXPECT_EQ(rig.bus.sp.pc, 0x48u);
}

// ---- Rewinding ----

// Microcode that touches everything a lead may change: registers, DMEM, the vector unit, the
// DMA address registers, the semaphore, and delay slots.
void load_busy_microcode(Rig& rig) {
    rig.imem(0, {
                    addiu(5, 0, 0x40), // 000
                    mtc0(5, 0),        // 004 SP_MEM_ADDR
                    lqv(1, 4, 0),      // 008 DMEM 0x40
                    addiu(1, 1, 0x13), // 00C loop:
                    sw(1, 0x10, 0),    // 010
                    mtc2(1, 1, 2),     // 014
                    vadd(2, 1, 1),     // 018
                    sqv(2, 5, 0),      // 01C DMEM 0x50
                    mfc0(3, 7),        // 020 semaphore: old value, then taken
                    mtc0(1, 1),        // 024 SP_DRAM_ADDR
                    andi(4, 1, 4),     // 028
                    beq(4, 0, 2),      // 02C skip the release every other time
                    lw(6, 0x10, 0),    // 030 delay slot
                    mtc0(0, 7),        // 034 release
                    j(0x00C),          // 038
                    addu(7, 7, 6),     // 03C delay slot
                });
    for (uint32_t i = 0; i < 16; i++) rig.bus.sp.mem[0x40 + i] = uint8_t(i * 17);
}

TEST(RspLead, RewindLandsWhereLockstepWouldBe) {
    for (uint32_t consumed : {0u, 1u, 2u, 7u, 20u, 26u}) {
        SCOPED_TRACE(testing::Message() << "consumed cycles " << consumed);
        Rig lead, lockstep;
        load_busy_microcode(lead);
        load_busy_microcode(lockstep);
        lead.rsp.budget = lockstep.rsp.budget = 1;
        // 14 steps in lockstep: the lead starts in a delay slot, holding the semaphore.
        lead.rsp.run_cycles(lead.bus, 21);
        lockstep.rsp.run_cycles(lockstep.bus, 21);
        ASSERT_TRUE(lead.rsp.branch_target);

        // 18 steps: the lead releases the semaphore and moves SP_DRAM_ADDR.
        ASSERT_EQ(lead.rsp.run_lead(lead.bus, 27), std::nullopt);
        ASSERT_EQ(lead.rsp.lead, 18u);
        ASSERT_FALSE(lead.bus.sp.semaphore);
        if (consumed != 0) {
            lead.rsp.run_cycles(lead.bus, consumed);
            lockstep.rsp.run_cycles(lockstep.bus, consumed);
        }
        lead.rsp.resolve_lead(lead.bus);
        EXPECT_EQ(lead.rsp.lead, 0u);
        EXPECT_EQ(lead.rsp.since_snapshot, 0u);
        EXPECT_EQ(lead.rsp.rewinds, 1u);
        expect_same_rsp(lead.rsp, lead.bus, lockstep.rsp, lockstep.bus);

        // A rewind with no lead does nothing.
        lead.rsp.resolve_lead(lead.bus);
        EXPECT_EQ(lead.rsp.rewinds, 1u);

        // The discarded steps run again, ahead or not, with the same results.
        lead.rsp.run_lead(lead.bus, 30);
        lead.rsp.run_cycles(lead.bus, 30);
        lockstep.rsp.run_cycles(lockstep.bus, 30);
        expect_same_rsp(lead.rsp, lead.bus, lockstep.rsp, lockstep.bus);
    }
}

TEST(RspLead, UsedUpLeadPassesTheReplayCheck) {
    Rig lead, lockstep;
    load_busy_microcode(lead);
    load_busy_microcode(lockstep);
    lead.rsp.check = true;
    for (int slice = 0; slice < 5; slice++) {
        lead.rsp.run_lead(lead.bus, 50);
        lead.rsp.run_cycles(lead.bus, 20);
        lead.rsp.run_cycles(lead.bus, 30); // used up: checked
        lockstep.rsp.run_cycles(lockstep.bus, 50);
    }
    EXPECT_EQ(lead.rsp.snapshots, 5u);
    EXPECT_EQ(lead.rsp.lead_steps, lead.rsp.steps);
    expect_same_rsp(lead.rsp, lead.bus, lockstep.rsp, lockstep.bus);
}

using RspLeadCheckTest = ::testing::Test;

// The check raises a fatal internal error with its exact message.
void expect_panic(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
        EXPECT_EQ(std::string(p.what()), message);
    }
}

TEST_F(RspLeadCheckTest, LeadThatReplaysDifferentlyStopsTheProgram) {
    Rig rig;
    rig.imem(0, {lw(1, 0x100, 0), sw(1, 0x104, 0)});
    rig.rsp.check = true;
    rig.rsp.run_lead(rig.bus, 15); // 10 steps
    // DMEM changes behind the lead's back, as a CPU store that did not rewind would.
    rig.bus.sp.mem[0x103] = 1;
    expect_panic([&] { rig.rsp.run_cycles(rig.bus, 15); },
                 "ORVINTALE_RSP_CHECK: a lead of 10 steps replayed differently");
}

TEST_F(RspLeadCheckTest, ReplayedStepThatIsNotLocalStopsTheProgram) {
    Rig rig;
    rig.rsp.check = true;
    rig.rsp.run_lead(rig.bus, 15);
    rig.rsp.decoded[3] = DecodedInstr{break_(), uint8_t(RspOpClass::Break)};
    expect_panic([&] { rig.rsp.run_cycles(rig.bus, 15); },
                 "ORVINTALE_RSP_CHECK: step 3 of a lead (at 00c) was not local");
}

// ---- The CPU's conflict test ----

constexpr uint64_t KSEG0 = 0xFFFFFFFF80000000;
constexpr uint64_t KSEG1 = 0xFFFFFFFFA0000000;
constexpr uint64_t CODE = KSEG0 + 0x1000;

class LeadMachine : public ::testing::Test {
  public:
    void SetUp() override { m = make(); }

    static std::unique_ptr<Machine> make() {
        auto m =
            std::make_unique<Machine>(test::CartBuilder().image(), test::options_with_pak(false));
        m->bus.rdram_flat = true;
        m->cpu.cop0.status = 0x34000000; // kernel mode, interrupts off
        m->cpu.cop0.compare = 0xFFFFFFFF;
        return m;
    }

    static void place(Machine& mach, uint32_t phys, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            for (int i = 0; i < 4; i++) mach.bus.rdram[phys++] = uint8_t(w >> (24 - 8 * i));
        }
    }
    static void imem(Machine& mach, const std::vector<uint32_t>& words) {
        uint32_t at = SP_IMEM_OFFSET;
        for (uint32_t w : words) {
            for (int i = 0; i < 4; i++) mach.bus.sp.mem[at++] = uint8_t(w >> (24 - 8 * i));
        }
        mach.bus.sp.imem_decoded = false;
    }
    static void start_at(Machine& mach, uint64_t vaddr) {
        mach.cpu.pc = vaddr;
        mach.cpu.next_pc = vaddr + 4;
        mach.cpu.next_is_delay_slot = false;
    }

    std::unique_ptr<Machine> m;
};

TEST_F(LeadMachine, CpuInstructionsThatMeetTheLead) {
    struct Case {
        const char* what;
        uint32_t word;
        uint64_t base; // t0
        bool conflicts;
    };
    const uint64_t sp = KSEG1 + 0x04000000;
    const std::vector<Case> cases = {
        {"arithmetic", addiu(1, 8, 4), sp, false},
        {"load from RDRAM", lw(1, 0x10, 8), KSEG0, false},
        {"store to RDRAM", sw(1, 0x10, 8), KSEG1, false},
        {"load from DMEM", lw(1, 0x10, 8), sp, true},
        {"load from IMEM", lbu(1, 0x1000, 8), sp, true},
        {"load from an SP memory mirror", lw(1, 0, 8), sp + 0x32000, true},
        {"doubleword load from DMEM", ld(1, 0, 8), sp, true},
        {"LDL from DMEM", ldl(1, 0, 8), sp, true},
        {"LWC1 from DMEM", lwc1(1, 0, 8), sp, true},
        {"load of SP_MEM_ADDR", lw(1, 0, 8), sp + 0x40000, false},
        {"load of SP_STATUS", lw(1, 0x10, 8), sp + 0x40000, false},
        {"load of SP_DMA_BUSY", lw(1, 0x18, 8), sp + 0x40000, true},
        {"load of SP_SEMAPHORE", lw(1, 0x1C, 8), sp + 0x40000, true},
        {"load of a semaphore repeat", lw(1, 0x3C, 8), sp + 0x40000, true},
        {"load of an SP_STATUS repeat", lw(1, 0x30, 8), sp + 0x40000, false},
        {"load of SP_PC", lw(1, 0, 8), sp + 0x80000, true},
        {"load of DPC_STATUS", lw(1, 0xC, 8), sp + 0x100000, false},
        {"load of MI", lw(1, 8, 8), sp + 0x300000, false},
        {"store to DMEM", sb(1, 0x7, 8), sp, true},
        {"store to SP_STATUS", sw(1, 0x10, 8), sp + 0x40000, true},
        {"store to SP_PC", sw(1, 0, 8), sp + 0x80000, true},
        {"store to DPC_END", sw(1, 4, 8), sp + 0x100000, true},
        {"store to a DPC_STATUS repeat", sw(1, 0x2C, 8), sp + 0x100000, true},
        {"store to the DP span registers", sw(1, 0, 8), sp + 0x200000, false},
        {"store to MI", sw(1, 0, 8), sp + 0x300000, false},
        {"SD to DMEM", sd(1, 0, 8), sp, true},
        {"CACHE on a DMEM address", cache(0, 0, 8), sp, false},
        {"load that does not translate", lw(1, 0, 8), 0x1000, true},
        {"load outside 32-bit space", lw(1, 0, 8), 0x0000000100000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(*m, 0x1000, {c.word});
        start_at(*m, CODE);
        m->cpu.gpr[8] = c.base;
        EXPECT_EQ(cpu_conflicts_with_lead(m->cpu, m->bus), c.conflicts);
    }
}

TEST_F(LeadMachine, UnusualFetchesRewind) {
    place(*m, 0x1000, {NOP});
    start_at(*m, CODE);
    ASSERT_FALSE(cpu_conflicts_with_lead(m->cpu, m->bus));

    start_at(*m, CODE + 2);
    EXPECT_TRUE(cpu_conflicts_with_lead(m->cpu, m->bus)) << "unaligned pc";

    start_at(*m, 0x1000); // user segment, no TLB entry
    EXPECT_TRUE(cpu_conflicts_with_lead(m->cpu, m->bus)) << "pc that does not translate";

    start_at(*m, KSEG1 + 0x04001000);
    EXPECT_TRUE(cpu_conflicts_with_lead(m->cpu, m->bus)) << "code in IMEM";

    start_at(*m, KSEG0 + m->bus.rdram.size());
    EXPECT_TRUE(cpu_conflicts_with_lead(m->cpu, m->bus)) << "beyond RDRAM";

    start_at(*m, CODE);
    m->bus.rdram_flat = false;
    EXPECT_TRUE(cpu_conflicts_with_lead(m->cpu, m->bus)) << "RDRAM not flat";
    m->bus.rdram_flat = true;

    m->cpu.cop0.status = 0x02000010; // user mode, reversed endianness
    EXPECT_TRUE(cpu_conflicts_with_lead(m->cpu, m->bus)) << "reverse-endian user mode";
}

// ---- In the field loop ----

// The RSP counts in DMEM 0x10 forever.
const std::vector<uint32_t> COUNTER_MICROCODE = {
    addiu(1, 1, 1), // 000
    sw(1, 0x10, 0), // 004
    j(0),           // 008
    NOP,            // 00C
};

TEST_F(LeadMachine, CpuReadsOfDmemSeeTheLockstepState) {
    // Eight NOPs, a DMEM read, eight NOPs, an SP_STATUS read, a DMEM read, a jump to itself.
    std::vector<uint32_t> code(8, NOP);
    code.push_back(lui(16, 0xA400));
    code.push_back(lw(1, 0x10, 16));
    code.insert(code.end(), 8, NOP);
    code.push_back(lui(17, 0xA404));
    code.push_back(lw(2, 0x10, 17));
    code.push_back(lw(3, 0x10, 16));
    code.push_back(j(CODE + 4 * code.size()));
    code.push_back(NOP);

    std::unique_ptr<Machine> lockstep = make();
    lockstep->rsp_slices = false;
    for (Machine* mach : {m.get(), lockstep.get()}) {
        place(*mach, 0x1000, code);
        imem(*mach, COUNTER_MICROCODE);
        start_at(*mach, CODE);
        mach->bus.sp.status = 0;
    }

    const uint64_t deadline = m->bus.cycles + 3'750'000;
    auto run_to = [&](Machine& mach, uint64_t pc) {
        while (mach.cpu.pc != pc) mach.run_iteration(deadline);
    };
    run_to(*m, CODE + 4 * 9);
    EXPECT_NE(m->rsp.lead, 0u);
    run_to(*m, CODE + 4 * 10); // the DMEM read rewinds
    EXPECT_EQ(m->rsp.rewinds, 1u);
    run_to(*m, CODE + 4 * 19);
    EXPECT_NE(m->rsp.lead, 0u);
    run_to(*m, CODE + 4 * 20); // SP_STATUS does not
    EXPECT_EQ(m->rsp.rewinds, 1u);
    run_to(*m, CODE + 4 * 21);
    EXPECT_EQ(m->rsp.rewinds, 2u);

    run_to(*lockstep, CODE + 4 * 21);
    EXPECT_EQ(m->bus.cycles, lockstep->bus.cycles);
    EXPECT_NE(m->cpu.gpr[1], 0u);
    EXPECT_EQ(m->cpu.gpr[1], lockstep->cpu.gpr[1]);
    EXPECT_EQ(m->cpu.gpr[2], lockstep->cpu.gpr[2]);
    EXPECT_EQ(m->cpu.gpr[3], lockstep->cpu.gpr[3]);

    // The rest of the field: the CPU idles while the RSP counts; no lead outlives it.
    m->run_field();
    lockstep->run_field();
    EXPECT_EQ(m->rsp.lead, 0u);
    EXPECT_EQ(m->rsp.since_snapshot, 0u);
    expect_same_rsp(m->rsp, m->bus, lockstep->rsp, lockstep->bus);
    EXPECT_EQ(m->bus.cycles, lockstep->bus.cycles);
}

TEST_F(LeadMachine, NoLeadWithoutSlicesOrUnderTheReferenceInterpreter) {
    for (const bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference" : "slices off");
        std::unique_ptr<Machine> mach = make();
        if (reference)
            mach->reference = true;
        else
            mach->rsp_slices = false;
        place(*mach, 0x1000, {lui(16, 0xA400), lw(1, 0x10, 16), j(CODE + 8), NOP});
        imem(*mach, COUNTER_MICROCODE);
        start_at(*mach, CODE);
        mach->bus.sp.status = 0;
        mach->run_field();
        EXPECT_NE(mach->rsp.steps, 0u);
        EXPECT_EQ(mach->rsp.lead, 0u);
        EXPECT_EQ(mach->rsp.since_snapshot, 0u);
        EXPECT_EQ(mach->rsp.snapshots, 0u);
        EXPECT_EQ(mach->rsp.lead_steps, 0u);
        EXPECT_EQ(mach->rsp.rewinds, 0u);
    }
}

// A CPU and RSP program that talk through DMEM, SP_PC, SP_STATUS, the semaphore and an SP DMA
// long enough for busy reads to run ahead.
void load_conversation(Machine& mach) {
    const uint32_t S0 = 16, S1 = 17, S2 = 18, S3 = 19, S4 = 20, S5 = 21;
    const uint32_t T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14;
    LeadMachine::place(mach, 0x1000,
                       {
                           lui(S0, 0xA400),    // 00 DMEM
                           lui(S1, 0xA404),    // 01 SP registers
                           lui(S2, 0xA408),    // 02 SP_PC
                           addiu(S3, 0, 3),    // 03 rounds
                           addiu(S4, 0, 0),    // 04 checksum
                           lui(S5, 0x8000),    // 05 RDRAM
                           sw(S3, 0x2000, S5), // 06 round: the DMA source changes
                           sw(S4, 0x2404, S5), // 07
                           sw(0, 0, S2),       // 08 SP_PC = 0
                           addiu(T0, 0, 5),    // 09 clear halt and broke
                           sw(T0, 0x10, S1),   // 0A
                           addiu(T1, 0, 40),   // 0B
                           addiu(T1, T1, -1),  // 0C wait:
                           bne(T1, 0, -2),     // 0D
                           NOP,                // 0E
                           lw(T2, 0x1C, S1),   // 0F sem: take the semaphore
                           bne(T2, 0, -2),     // 10
                           NOP,                // 11
                           sw(S3, 0x100, S0),  // 12 the go word
                           sw(0, 0x1C, S1),    // 13 release
                           addiu(T1, 0, 2),    // 14
                           lw(T3, 0x104, S0),  // 15 partial results
                           addu(S4, S4, T3),   // 16
                           addiu(T1, T1, -1),  // 17
                           bne(T1, 0, -4),     // 18
                           NOP,                // 19
                           lw(T4, 0x10, S1),   // 1A poll SP_STATUS: does not rewind
                           andi(T4, T4, 1),    // 1B
                           beq(T4, 0, -3),     // 1C
                           NOP,                // 1D
                           lw(T5, 0x108, S0),  // 1E
                           addu(S4, S4, T5),   // 1F
                           lw(T6, 0x310, S0),  // 20 the vector result
                           addu(S4, S4, T6),   // 21
                           lw(T6, 0xA04, S0),  // 22 from the DMA
                           addu(S4, S4, T6),   // 23
                           addiu(S3, S3, -1),  // 24
                           bne(S3, 0, -32),    // 25 to round
                           NOP,                // 26
                           j(CODE + 4 * 0x27), // 27
                           NOP,                // 28
                       });
    LeadMachine::imem(mach, {
                                lw(2, 0x100, 0),     // 000 wait for the go word
                                beq(2, 0, -2),       // 004
                                NOP,                 // 008
                                sw(0, 0x100, 0),     // 00C
                                mfc0(3, 7),          // 010 take the semaphore
                                bne(3, 0, -2),       // 014
                                NOP,                 // 018
                                addiu(4, 0, 30),     // 01C
                                addiu(1, 0, 0),      // 020
                                addu(1, 1, 2),       // 024 loop:
                                sw(1, 0x104, 0),     // 028
                                addiu(4, 4, -1),     // 02C
                                bgtz(4, -4),         // 030
                                addu(1, 1, 4),       // 034 delay slot
                                sw(1, 0x108, 0),     // 038
                                mtc0(0, 7),          // 03C release
                                addiu(5, 0, 0x800),  // 040 DMA 2 KB to DMEM 0x800
                                mtc0(5, 0),          // 044
                                addiu(6, 0, 0x2000), // 048
                                mtc0(6, 1),          // 04C
                                addiu(7, 0, 0x7FF),  // 050
                                mtc0(7, 2),          // 054 starts it
                                mfc0(8, 6),          // 058 busy?
                                bne(8, 0, -2),       // 05C
                                NOP,                 // 060
                                lqv(1, 0, 5),        // 064
                                mtc2(2, 1, 4),       // 068
                                vadd(2, 1, 1),       // 06C
                                sqv(2, 0x31, 0),     // 070 DMEM 0x310
                                lw(9, 0x800, 0),     // 074
                                addu(9, 9, 2),       // 078
                                sw(9, 0xA04, 0),     // 07C
                                break_(),            // 080
                            });
    LeadMachine::start_at(mach, CODE);
}

TEST_F(LeadMachine, SameMachineWithAndWithoutLeads) {
    std::unique_ptr<Machine> lockstep = make();
    std::unique_ptr<Machine> reference = make();
    lockstep->rsp_slices = false;
    reference->reference = true;
    m->rsp.check = true;
    for (Machine* mach : {m.get(), lockstep.get(), reference.get()}) {
        load_conversation(*mach);
        for (int field = 0; field < 2; field++) mach->run_field();
    }

    // The conversation finished: three rounds, the RSP halted by its BREAK.
    EXPECT_EQ(m->cpu.gpr[19], 0u);
    EXPECT_NE(m->cpu.gpr[20], 0u);
    EXPECT_EQ(m->bus.sp.status & (SP_STATUS_HALT | SP_STATUS_BROKE),
              SP_STATUS_HALT | SP_STATUS_BROKE);
    EXPECT_NE(m->rsp.snapshots, 0u);
    EXPECT_NE(m->rsp.rewinds, 0u);
    EXPECT_NE(m->rsp.lead_steps, 0u);

    for (const Machine* other : {lockstep.get(), reference.get()}) {
        SCOPED_TRACE(other == reference.get() ? "reference" : "lockstep");
        EXPECT_EQ(m->cpu.gpr, other->cpu.gpr);
        EXPECT_EQ(m->cpu.pc, other->cpu.pc);
        EXPECT_EQ(m->cpu.instructions, other->cpu.instructions);
        EXPECT_EQ(m->cpu.cop0.count, other->cpu.cop0.count);
        EXPECT_EQ(m->cpu.cop0.random, other->cpu.cop0.random);
        EXPECT_EQ(m->bus.cycles, other->bus.cycles);
        EXPECT_EQ(m->bus.rdram, other->bus.rdram);
        expect_same_rsp(m->rsp, m->bus, other->rsp, other->bus);
    }
}

} // namespace
} // namespace orv
