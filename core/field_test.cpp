#include "core/machine.h"
#include "tests/support/cart.h"
#include "tests/support/mips.h"
#include "tests/support/options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace orv {
namespace {

using namespace mips;
constexpr uint32_t NOP = 0;

constexpr uint64_t KSEG0 = 0xFFFFFFFF80000000;
constexpr uint64_t CODE = KSEG0 + 0x1000;
constexpr uint64_t ALL_ONES = ~uint64_t(0);

class FieldLoop : public ::testing::Test {
  public:
    void SetUp() override { build('E'); }

    void build(uint8_t region) {
        m = std::make_unique<Machine>(test::CartBuilder().region(region).image(),
                                      test::options_with_pak(false));
        m->bus.rdram_flat = true;
    }

    // Big-endian words at a physical RDRAM address.
    void place(uint32_t phys, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            for (int i = 0; i < 4; i++) m->bus.rdram[phys++] = uint8_t(w >> (24 - 8 * i));
        }
    }

    // Puts the CPU at `vaddr` (KSEG0) with the fetch translation cache holding its page.
    void start_at(uint64_t vaddr) {
        Cpu& cpu = m->cpu;
        cpu.pc = vaddr;
        cpu.next_pc = vaddr + 4;
        cpu.next_is_delay_slot = false;
        cpu.fetch_cache = {vaddr >> 12, cpu.cop0.status & 0x020000FE, uint32_t(vaddr & 0x1FFFF000),
                           cpu.tlb_generation, uint8_t(cpu.cop0.entry_hi & 0xFF)};
    }

    void at_cycle(uint64_t cycles, uint64_t next_event) {
        m->bus.cycles = cycles;
        m->bus.next_event = next_event;
        m->bus.vi.next_line = next_event;
    }

    // Runs line events until the VI wraps; returns the number of line events.
    int run_lines_to_field_end() {
        Bus& bus = m->bus;
        bus.field_done = false;
        int lines = 0;
        while (!bus.field_done) {
            bus.cycles = bus.next_event;
            bus.run_events();
            lines++;
        }
        return lines;
    }

    std::unique_ptr<Machine> m;
};

// --- Field timing and VI lines ----------------------------------------------------------------

TEST_F(FieldLoop, FirstFieldEndsAtTheLastLineOfTheStandard) {
    struct Case {
        uint8_t region;
        bool reference;
        uint64_t end;
    };
    for (const Case c : {Case{'E', true, 1'567'041}, Case{'E', false, 1'567'041},
                         Case{'P', true, 1'877'989}, Case{'P', false, 1'877'989}}) {
        SCOPED_TRACE(testing::Message() << c.region << " reference " << c.reference);
        build(c.region);
        m->reference = c.reference;
        // The CPU waits in a jump to itself: skipped over, or stepped in reference mode.
        place(0x1000, {j(CODE), NOP});
        start_at(CODE);
        m->cpu.self_branch_pc = CODE;
        m->run_field();
        EXPECT_EQ(m->bus.cycles, c.end);
        EXPECT_TRUE(m->bus.field_done);
        EXPECT_EQ(m->bus.vi.regs[VI_V_CURRENT], 0u);
        EXPECT_EQ(m->fields_run, 1u);
        EXPECT_EQ(m->cpu.instructions, c.end); // one cycle per instruction, skipped or not
        EXPECT_EQ(m->cpu.skipped_instructions != 0, !c.reference);
    }
}

TEST_F(FieldLoop, FieldStopsAtTheCycleBudget) {
    m->reference = true;
    m->bus.vi.regs[VI_V_SYNC] = 0x3FF; // 512 lines of 7888 cycles: longer than the budget
    m->bus.vi.regs[VI_H_SYNC] = 0xFFF;
    place(0x1000, {j(CODE), NOP});
    start_at(CODE);
    m->run_field();
    EXPECT_EQ(m->bus.cycles, 3'750'000u);
    EXPECT_FALSE(m->bus.field_done);
    EXPECT_EQ(m->fields_run, 1u);
}

TEST_F(FieldLoop, FieldNearTheEndOfTimeRunsNothing) {
    start_at(CODE);
    at_cycle(UINT64_MAX - 3'749'999, UINT64_MAX);
    m->cpu.loop_rejects[3] = 0x1234;
    m->run_field();
    EXPECT_EQ(m->bus.cycles, UINT64_MAX - 3'749'999);
    EXPECT_EQ(m->cpu.instructions, 0u);
    EXPECT_EQ(m->fields_run, 1u);
    EXPECT_EQ(m->cpu.loop_rejects, Cpu::all_ones());
}

TEST_F(FieldLoop, LineTimingCarriesTheFraction) {
    // NTSC: 390,485,382 / 65,536 = 5958 + 21,894 / 65,536 cycles per line.
    Bus& bus = m->bus;
    EXPECT_EQ(bus.vi.next_line, 5958u);
    EXPECT_EQ(bus.vi.line_frac, 21'894u);
    bus.cycles = 5958;
    bus.run_events();
    EXPECT_EQ(bus.vi.regs[VI_V_CURRENT], 2u);
    EXPECT_EQ(bus.vi.next_line, 11'916u);
    EXPECT_EQ(bus.vi.line_frac, 43'788u);
    EXPECT_EQ(bus.next_event, 11'916u);
    bus.cycles = 11'916;
    bus.run_events();
    EXPECT_EQ(bus.vi.next_line, 17'875u); // the fraction carried over a whole cycle
    EXPECT_EQ(bus.vi.line_frac, 146u);

    // H_SYNC's low 12 bits set the line length; a late call catches up line by line.
    bus.vi.regs[VI_H_SYNC] = 0xF000 | 999; // 1000 VI clocks: 1925.77 cycles
    bus.cycles = 21'726;                   // lines due at 17,875, 19,800 and 21,726
    bus.run_events();
    EXPECT_EQ(bus.vi.regs[VI_V_CURRENT], 10u);
    EXPECT_EQ(bus.vi.next_line, 23'652u);
    EXPECT_EQ(bus.vi.line_frac, 20'568u);
}

TEST_F(FieldLoop, SerrateFieldsAlternate) {
    m->bus.vi.regs[VI_CONTROL] = 0x40;
    EXPECT_EQ(run_lines_to_field_end(), 263);
    EXPECT_EQ(m->bus.vi.field, 1u);
    EXPECT_EQ(m->bus.vi.regs[VI_V_CURRENT], 1u);
    EXPECT_EQ(run_lines_to_field_end(), 263); // 3, 5, ... 525, then the wrap
    EXPECT_EQ(m->bus.vi.field, 0u);
    EXPECT_EQ(m->bus.vi.regs[VI_V_CURRENT], 0u);

    m->bus.vi.regs[VI_CONTROL] = 0;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(run_lines_to_field_end(), 263);
        EXPECT_EQ(m->bus.vi.field, 0u);
        EXPECT_EQ(m->bus.vi.regs[VI_V_CURRENT], 0u);
    }

    m->bus.vi.regs[VI_V_SYNC] = 9; // 9 half-lines: 0, 2, 4, 6, 8, wrap
    EXPECT_EQ(run_lines_to_field_end(), 5);
}

TEST_F(FieldLoop, VerticalInterruptOnItsLine) {
    struct Case {
        uint32_t v_intr;
        bool serrate;
        int line; // the line event, counted from 1 within the field, that raises it
    };
    for (const Case c : {Case{2, false, 1}, Case{2, true, 1}, Case{3, false, 1},
                         Case{0x202, false, 257}, Case{0, false, 263}, Case{0, true, 263}}) {
        SCOPED_TRACE(testing::Message() << "V_INTR " << c.v_intr << " serrate " << c.serrate);
        build('E');
        Bus& bus = m->bus;
        bus.vi.regs[VI_V_INTR] = c.v_intr;
        bus.vi.regs[VI_CONTROL] = c.serrate ? 0x40 : 0;
        for (int field = 0; field < 2; field++) {
            bus.field_done = false;
            std::vector<int> raised;
            for (int line = 1; !bus.field_done; line++) {
                bus.mi.intr = 0;
                bus.cycles = bus.next_event;
                bus.run_events();
                if (bus.mi.intr & MI_INTR_VI) raised.push_back(line);
            }
            // V_INTR 0 matches the new field's first half-line, raised by the wrapping event
            // (in an odd field too, since the low bit is ignored).
            EXPECT_EQ(raised, std::vector<int>{c.line}) << "field " << field;
        }
    }
}

TEST_F(FieldLoop, TransfersEndAtTheirTime) {
    Bus& bus = m->bus;
    bus.cycles = 1000;
    bus.pi.dma_end = 1000; // ends now
    bus.si.dma_end = 1001; // not yet
    bus.sp.dma_end = 999;
    bus.run_events();
    EXPECT_EQ(bus.pi.dma_end, 0u);
    EXPECT_EQ(bus.si.dma_end, 1001u);
    EXPECT_EQ(bus.sp.dma_end, 0u);
    EXPECT_EQ(bus.mi.intr, MI_INTR_PI); // the SP DMA end raises nothing
    EXPECT_EQ(bus.next_event, 1001u);

    bus.cycles = 1001;
    bus.run_events();
    EXPECT_EQ(bus.si.dma_end, 0u);
    EXPECT_EQ(bus.mi.intr, MI_INTR_PI | MI_INTR_SI);
    EXPECT_EQ(bus.next_event, bus.vi.next_line);

    // An end of 0 means no transfer.
    bus.mi.intr = 0;
    bus.run_events();
    EXPECT_EQ(bus.mi.intr, 0u);
}

TEST_F(FieldLoop, EndedAudioBufferStartsTheQueuedOneAtItsEnd) {
    Bus& bus = m->bus;
    bus.ai.dma_enabled = true;
    bus.ai.dacrate = 1000; // the queued buffer plays long past the current cycle
    bus.ai.current = AiBuffer{0x100000, 0x100, 0, 500};
    bus.ai.next = AiBuffer{0x200000, 0x100, 0, 0};
    bus.cycles = 700;
    bus.run_events();
    ASSERT_TRUE(bus.ai.current);
    EXPECT_EQ(bus.ai.current->start, 500u);
    EXPECT_FALSE(bus.ai.next);
    EXPECT_NE(bus.mi.intr & MI_INTR_AI, 0u);
    EXPECT_EQ(bus.next_event, std::min(bus.ai.current->end, bus.vi.next_line));
}

// --- Idle loop A: branch to itself --------------------------------------------------------------

TEST_F(FieldLoop, BranchToSelfIsSkippedToTheNextEvent) {
    for (const uint32_t branch : {beq(0, 0, -1), beq(T0, T0, -1), j(CODE)}) {
        SCOPED_TRACE(branch);
        build('E');
        place(0x1000, {branch, NOP});
        start_at(CODE);
        m->cpu.self_branch_pc = CODE;
        at_cycle(1000, 5958);
        m->run_iteration(1000 + 3'750'000);
        const Cpu& cpu = m->cpu;
        EXPECT_EQ(m->bus.cycles, 5956u); // 4957 rounded down to even
        EXPECT_EQ(cpu.instructions, 4956u);
        EXPECT_EQ(cpu.skipped_instructions, 4956u);
        EXPECT_EQ(cpu.pc, CODE);
        EXPECT_EQ(cpu.next_pc, CODE + 4);
        EXPECT_FALSE(cpu.next_is_delay_slot);
        EXPECT_EQ(cpu.current_pc, CODE + 4);
        EXPECT_TRUE(cpu.current_in_delay_slot);
        EXPECT_EQ(cpu.cop0.count, 2478u);
        EXPECT_FALSE(cpu.cop0.count_half);
    }
}

TEST_F(FieldLoop, SkipStopsBeforeTheTimerAndTheFieldEnd) {
    place(0x1000, {beq(0, 0, -1), NOP});
    start_at(CODE);
    Cpu& cpu = m->cpu;
    cpu.self_branch_pc = CODE;
    at_cycle(1000, 100'000);
    cpu.cop0.count = 100;
    cpu.cop0.compare = 200;
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->bus.cycles, 1000u + 198); // headroom 2 * 99 + 1, rounded down to even
    EXPECT_EQ(cpu.cop0.count, 199u);
    EXPECT_EQ(cpu.cop0.cause & 0x8000, 0u);

    // Compare = Count + 1: a headroom of 1, so single steps raise the timer interrupt.
    cpu.cop0.count_half = false;
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->bus.cycles, 1000u + 199);
    EXPECT_TRUE(cpu.cop0.count_half);
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->bus.cycles, 1000u + 200);
    EXPECT_EQ(cpu.cop0.count, 200u);
    EXPECT_NE(cpu.cop0.cause & 0x8000, 0u);
    EXPECT_EQ(cpu.skipped_instructions, 198u);

    // The field's deadline limits the skip as well.
    cpu.cop0.compare = cpu.cop0.count - 1;
    const uint64_t now = m->bus.cycles;
    m->run_iteration(now + 51);
    EXPECT_EQ(m->bus.cycles, now + 50);
}

TEST_F(FieldLoop, SkipMovesRandomAsSteppingWould) {
    for (const uint64_t wired : {0u, 5u, 31u, 40u}) {
        for (const uint64_t random : {31u, 7u, 50u}) {
            SCOPED_TRACE(testing::Message() << "wired " << wired << " random " << random);
            build('E');
            place(0x1000, {beq(0, 0, -1), NOP});
            start_at(CODE);
            m->cpu.self_branch_pc = CODE;
            m->cpu.cop0.wired = wired;
            m->cpu.cop0.random = random;
            at_cycle(0, 1'000'001);
            m->run_iteration(3'750'000);
            ASSERT_EQ(m->bus.cycles, 1'000'000u);
            uint64_t expected = random;
            for (int i = 0; i < 1'000'000; i++) {
                expected = expected == wired ? 31 : (expected - 1) & 63;
            }
            EXPECT_EQ(m->cpu.cop0.random, expected);
        }
    }
}

TEST_F(FieldLoop, BranchToSelfThatMustNotBeSkipped) {
    struct Case {
        const char* name;
        void (*setup)(FieldLoop&, Machine&);
    };
    const Case cases[] = {
        {"delay slot not a NOP", [](FieldLoop& f, Machine&) { f.place(0x1004, {addiu(0, 0, 1)}); }},
        {"not the hinted branch", [](FieldLoop&, Machine& m) { m.cpu.self_branch_pc = CODE + 8; }},
        {"reference mode", [](FieldLoop&, Machine& m) { m.reference = true; }},
        {"branch to elsewhere", [](FieldLoop& f, Machine&) { f.place(0x1000, {beq(0, 0, -2)}); }},
        {"BEQ of two registers",
         [](FieldLoop& f, Machine&) { f.place(0x1000, {beq(T0, T1, -1)}); }},
        {"J to elsewhere", [](FieldLoop& f, Machine&) { f.place(0x1000, {j(CODE + 8)}); }},
        {"fetch cache cold", [](FieldLoop&, Machine& m) { m.cpu.fetch_cache.vpn = 0; }},
        {"fetch cache stale", [](FieldLoop&, Machine& m) { m.cpu.tlb_generation++; }},
        {"RDRAM not flat", [](FieldLoop&, Machine& m) { m.bus.rdram_flat = false; }},
        {"event next cycle", [](FieldLoop&, Machine& m) { m.bus.next_event = 1002; }},
        {"reverse-endian user mode",
         [](FieldLoop&, Machine& m) { m.cpu.cop0.status = 0x02000010; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build('E');
        place(0x1000, {beq(0, 0, -1), NOP});
        start_at(CODE);
        m->cpu.self_branch_pc = CODE;
        at_cycle(1000, 5958);
        c.setup(*this, *m);
        m->cpu.fetch_cache.status_bits = m->cpu.cop0.status & 0x020000FE;
        m->run_iteration(1'000'000);
        EXPECT_EQ(m->cpu.skipped_instructions, 0u); // stepped or run in blocks, not skipped
        EXPECT_LT(m->bus.cycles, 5958u);
    }
}

TEST_F(FieldLoop, PendingInterruptIsTakenInsteadOfSkipping) {
    place(0x1000, {beq(0, 0, -1), NOP});
    start_at(CODE);
    Cpu& cpu = m->cpu;
    cpu.self_branch_pc = CODE;
    cpu.cop0.status = 0x34000401; // IE and IM2
    m->bus.mi.intr = MI_INTR_VI;
    m->bus.mi.mask = MI_INTR_VI;
    at_cycle(1000, 5958);
    m->run_iteration(1'000'000);
    EXPECT_EQ(cpu.skipped_instructions, 0u);
    EXPECT_EQ(m->bus.cycles, 1001u);
    EXPECT_EQ(cpu.exceptions, 1u);
    EXPECT_EQ(cpu.cop0.epc, CODE);
    EXPECT_EQ(cpu.pc, KSEG0 + 0x180);

    // Masked in Status: skipped, and Cause.IP2 shows the pending interrupt.
    build('E');
    place(0x1000, {beq(0, 0, -1), NOP});
    start_at(CODE);
    m->cpu.self_branch_pc = CODE;
    m->cpu.cop0.status = 0x34000001;
    m->bus.mi.intr = MI_INTR_VI;
    m->bus.mi.mask = MI_INTR_VI;
    at_cycle(1000, 5958);
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->cpu.skipped_instructions, 4956u);
    EXPECT_NE(m->cpu.cop0.cause & 0x400, 0u);
}

// --- Idle loop B: a short loop that changes no register ----------------------------------------

class IdleLoop : public FieldLoop {
  protected:
    // The loop at CODE, the CPU at its start with the hint set, cycle 1000, next event 5958.
    void loop(std::initializer_list<uint32_t> words) {
        place(0x1000, words);
        start_at(CODE);
        m->cpu.loop_candidate = CODE;
        m->cpu.loop_checked = false;
        at_cycle(1000, 5958);
    }
};

TEST_F(IdleLoop, PollingLoopIsWatchedOnceThenSkipped) {
    loop({lw(T0, 0, A0), beq(T0, 0, -2), NOP});
    m->cpu.gpr[A0] = KSEG0 + 0x2000; // reads a zero word
    m->run_iteration(1'000'000);
    const Cpu& cpu = m->cpu;
    // Three instructions under watch to cycle 1003, then 4954 rounded down to a multiple of 3.
    EXPECT_EQ(m->bus.cycles, 1003u + 4953);
    EXPECT_EQ(cpu.instructions, 3u + 4953);
    EXPECT_EQ(cpu.skipped_instructions, 4953u);
    EXPECT_EQ(cpu.pc, CODE);
    EXPECT_EQ(cpu.next_pc, CODE + 4);
    EXPECT_FALSE(cpu.loop_checked);
    EXPECT_EQ(cpu.loop_rejects, Cpu::all_ones());
}

TEST_F(IdleLoop, LoopThatChangesARegisterIsRefusedForTheField) {
    loop({addiu(T0, T0, -1), bne(T0, 0, -2), NOP});
    Cpu& cpu = m->cpu;
    cpu.gpr[T0] = 100;
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->bus.cycles, 1003u); // one pass ran
    EXPECT_EQ(cpu.gpr[T0], 99u);
    EXPECT_TRUE(cpu.loop_checked);
    EXPECT_EQ(cpu.loop_rejects[0], CODE);
    EXPECT_EQ(cpu.loop_rejects[1], ALL_ONES);

    // It runs the ordinary way from now on, without a second examination.
    for (int i = 0; i < 1000 && cpu.gpr[T0] != 0; i++) m->run_iteration(1'000'000);
    EXPECT_EQ(cpu.gpr[T0], 0u);
    EXPECT_GE(m->bus.cycles, 1300u);
    EXPECT_EQ(cpu.loop_rejects[0], CODE);
    EXPECT_EQ(cpu.loop_rejects[1], ALL_ONES);
    EXPECT_EQ(cpu.skipped_instructions, 0u);
}

TEST_F(IdleLoop, RejectsAreNewestFirst) {
    loop({addiu(T0, T0, 1), beq(0, 0, -2), NOP});
    m->cpu.loop_rejects = {1, 2, 3, 4, 5, 6, 7, 8};
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->cpu.loop_rejects, (std::array<uint64_t, 8>{CODE, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(IdleLoop, RefusedAtTheFirstForbiddenInstruction) {
    struct Case {
        const char* name;
        uint32_t word;
    };
    for (const Case c :
         {Case{"MULT", mult(T0, T1)}, Case{"store", sw(0, 0, A0)}, Case{"JAL", jal(CODE)},
          Case{"MFC0", mfc0(T0, 12)}, Case{"load of an SP register", lw(T0, 0x10, T1)},
          Case{"load beyond RDRAM", lw(T0, 0, T2)},
          Case{"load through a mapped address", lw(T0, 0, T3)}}) {
        SCOPED_TRACE(c.name);
        build('E');
        // One harmless instruction runs first, then the examination reaches the word.
        loop({addiu(T4, 0, 7), c.word, beq(0, 0, -3), NOP});
        Cpu& cpu = m->cpu;
        cpu.gpr[A0] = KSEG0 + 0x2000;
        cpu.gpr[T1] = 0xFFFFFFFFA4040000;   // SP registers
        cpu.gpr[T2] = KSEG0 + 0x400000 - 2; // the word's last bytes lie beyond RDRAM
        cpu.gpr[T3] = 0x2000;               // useg: not KSEG0 or KSEG1
        cpu.gpr[T4] = 7;
        m->run_iteration(1'000'000);
        EXPECT_EQ(m->bus.cycles, 1001u); // the first instruction stays executed
        EXPECT_EQ(cpu.pc, CODE + 4);
        EXPECT_TRUE(cpu.loop_checked);
        EXPECT_EQ(cpu.loop_rejects[0], CODE);
    }
}

TEST_F(IdleLoop, RefusedBeforeRunningAnythingTheIterationGoesOn) {
    loop({lw(T0, 0x10, T1), beq(T0, 0, -2), NOP});
    Cpu& cpu = m->cpu;
    cpu.gpr[T1] = 0xFFFFFFFFA4040000; // SP_STATUS: a load the step makes
    m->run_iteration(1'000'000);
    EXPECT_TRUE(cpu.loop_checked);
    EXPECT_EQ(cpu.loop_rejects[0], CODE);
    EXPECT_EQ(cpu.instructions, 1u); // the same iteration stepped the load
    EXPECT_EQ(cpu.pc, CODE + 4);
}

TEST_F(IdleLoop, NoVerdictWhenTheLoopDoesNotClose) {
    // A loop longer than 16 instructions: 16 run, nothing is decided.
    loop({NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP,
          beq(0, 0, -18), NOP});
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->bus.cycles, 1016u);
    EXPECT_FALSE(m->cpu.loop_checked);
    EXPECT_EQ(m->cpu.loop_rejects, Cpu::all_ones());

    // Leaving the 63-byte window ends the examination too.
    build('E');
    loop({beq(0, 0, 0x3F), NOP});
    place(0x1100, {j(CODE), NOP});
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->bus.cycles, 1002u);
    EXPECT_EQ(m->cpu.pc, CODE + 0x100);
    EXPECT_FALSE(m->cpu.loop_checked);
}

TEST_F(IdleLoop, NotExaminedWithoutItsEntryConditions) {
    struct Case {
        const char* name;
        void (*setup)(Machine&);
    };
    const Case cases[] = {
        {"already checked", [](Machine& m) { m.cpu.loop_checked = true; }},
        {"not the candidate", [](Machine& m) { m.cpu.loop_candidate = CODE + 4; }},
        {"reference mode", [](Machine& m) { m.reference = true; }},
        {"RSP running", [](Machine& m) { m.bus.sp.status = 0; }},
        {"event within 16 cycles", [](Machine& m) { m.bus.next_event = 1016; }},
        {"field end within 16 cycles",
         [](Machine& m) {
             m.bus.cycles = 1'000'000 - 16;
             m.bus.next_event = m.bus.vi.next_line = 2'000'000;
         }},
        {"timer within 16 cycles",
         [](Machine& m) {
             m.cpu.cop0.count = 0;
             m.cpu.cop0.compare = 8; // headroom 2 * 7 + 1
         }},
        {"interrupt pending",
         [](Machine& m) {
             m.cpu.cop0.status = 0x34000401;
             m.bus.mi.intr = m.bus.mi.mask = MI_INTR_SI;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build('E');
        loop({lw(T0, 0, A0), beq(T0, 0, -2), NOP});
        m->cpu.gpr[A0] = KSEG0 + 0x2000;
        c.setup(*m);
        const uint64_t before = m->bus.cycles;
        m->run_iteration(1'000'000);
        EXPECT_EQ(m->cpu.skipped_instructions, 0u);
        // A step, or a slice that stops when it comes back to the candidate.
        EXPECT_EQ(m->bus.cycles - before, m->cpu.instructions);
        EXPECT_LE(m->cpu.instructions, m->cpu.loop_checked ? 5000u : 3u);
        EXPECT_EQ(m->cpu.loop_rejects, Cpu::all_ones());
    }
}

// A loop waiting for a VI line: its first pass may load a new VI_V_CURRENT, the second loads
// the same; it is skipped to the next line event as stepping it would have run.
TEST_F(IdleLoop, ViPollIsSkippedAsSteppingWouldRunIt) {
    struct Outcome {
        uint64_t cycles, instructions, skipped, t0;
        uint32_t count, count_half, random;
    };
    const auto run = [&](bool reference, uint64_t first_t0) {
        build('E');
        loop({lw(T0, 0x10, T1), bne(T0, T2, -2), NOP});
        m->reference = reference;
        Cpu& cpu = m->cpu;
        cpu.gpr[T0] = first_t0;
        cpu.gpr[T1] = 0xFFFFFFFFA4400000; // VI registers; V_CURRENT at 0x10
        cpu.gpr[T2] = 0x1FE;              // a half-line that does not come before the event
        m->bus.vi.regs[VI_V_CURRENT] = 0x40;
        cpu.cop0.count = 0x1234;
        cpu.cop0.count_half = true;
        cpu.cop0.random = 17;
        cpu.cop0.wired = 5;
        m->run_iteration(1'000'000);
        if (reference) { // step to where the skip ended
            while (m->bus.cycles < 5950) m->run_iteration(1'000'000);
        }
        return Outcome{m->bus.cycles,
                       cpu.instructions,
                       cpu.skipped_instructions,
                       cpu.gpr[T0],
                       cpu.cop0.count,
                       uint32_t(cpu.cop0.count_half),
                       uint32_t(cpu.cop0.random)};
    };
    for (const uint64_t first_t0 : {uint64_t{0x40}, uint64_t{7}}) {
        SCOPED_TRACE(first_t0);
        const Outcome skipped = run(false, first_t0);
        // One pass (or two when the first loaded a new value) of 1 + 22 + 1 + 1 cycles under
        // watch, then whole passes up to the cycle before the event at 5958.
        const uint64_t watched = first_t0 == 0x40 ? 1 : 2;
        EXPECT_EQ(skipped.cycles, 1000 + 25 * (watched + (5957 - 1000 - 25 * watched) / 25));
        EXPECT_EQ(skipped.skipped, 3 * ((5957 - 1000 - 25 * watched) / 25));
        EXPECT_FALSE(m->cpu.loop_checked);
        const Outcome stepped = run(true, first_t0);
        EXPECT_EQ(skipped.cycles, stepped.cycles);
        EXPECT_EQ(skipped.instructions, stepped.instructions);
        EXPECT_EQ(stepped.skipped, 0u);
        EXPECT_EQ(skipped.t0, stepped.t0);
        EXPECT_EQ(skipped.count, stepped.count);
        EXPECT_EQ(skipped.count_half, stepped.count_half);
        EXPECT_EQ(skipped.random, stepped.random);
    }
}

TEST_F(IdleLoop, PollThatKeepsChangingIsRefused) {
    // The VI register's value is added up: every pass changes T3.
    loop({lw(T0, 0x10, T1), addu(T3, T3, T0), bne(T0, T2, -3), NOP});
    Cpu& cpu = m->cpu;
    cpu.gpr[T1] = 0xFFFFFFFFA4400000;
    cpu.gpr[T2] = 0x1FE;
    cpu.gpr[T3] = 0;
    m->bus.vi.regs[VI_V_CURRENT] = 0x40;
    m->run_iteration(1'000'000);
    EXPECT_EQ(m->bus.cycles, 1000u + 2 * 26); // two passes under watch
    EXPECT_EQ(cpu.gpr[T3], 0x80u);
    EXPECT_TRUE(cpu.loop_checked);
    EXPECT_EQ(cpu.loop_rejects[0], CODE);
    EXPECT_EQ(cpu.skipped_instructions, 0u);
}

TEST_F(IdleLoop, FieldStartForgetsRejects) {
    m->reference = true;
    place(0x1000, {j(CODE), NOP});
    start_at(CODE);
    m->cpu.loop_rejects[0] = CODE;
    m->run_field();
    EXPECT_EQ(m->cpu.loop_rejects, Cpu::all_ones());
}

} // namespace
} // namespace orv
