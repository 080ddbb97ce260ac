// Address translation, the TLB instructions and the fetch translation cache.

#include "core/cpu/cpu.h"
#include "tests/support/cpu_rig.h"
#include "tests/support/mips.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace mips;

// Checks translate, the TLB instructions, the fetch cache and quick_translate against tables of
// cases, each run on a CpuRig whose Cop0 registers the test sets directly. Entries go in through
// map, which executes TLBWI. Expected results are the numeric exception codes that translate
// places in Translation::status, with the refill flag ORed in for misses.
constexpr uint64_t KX = Cop0::STATUS_KX, SX = Cop0::STATUS_SX, UX = Cop0::STATUS_UX;
constexpr uint64_t EXL = Cop0::STATUS_EXL, ERL = Cop0::STATUS_ERL;
// KSU values 1, 2 and 3 in bits 4:3, as mode_of reads them. Value 3 is the user form that may
// still reach sseg and xksseg.
constexpr uint64_t SUP = 0x08, USR = 0x10, KSU3 = 0x18;

constexpr uint32_t OK = TRANSLATE_OK;
// These are the values ExceptionKind converts to, the MIPS codes for Mod, TLBL, TLBS, AdEL and
// AdES.
constexpr uint32_t ADEL = 4, ADES = 5, MOD = 1;
constexpr uint32_t TLBL = 2, TLBS = 3, REFILL = static_cast<uint32_t>(TLB_REFILL);

// EntryLo with PFN = paddr >> 12 and the given flag bits.
constexpr uint64_t lo(uint64_t paddr, uint64_t flags) {
    // The PFN lands at bit 6, so lo(0x200000, V) is 0x8002, which tlb_lookup turns back with its
    // shift left by 6.
    return ((paddr >> 12) << 6) | flags;
}
// Bit positions as tlb_lookup and tlb_write test them: V is bit 1, D is bit 2 and G is bit 0.
constexpr uint64_t V = 2, D = 4, G = 1;

// Writes TLB entry `index` through TLBWI.
void map(CpuRig& r, uint32_t index, uint64_t entry_hi, uint64_t lo0, uint64_t lo1,
         uint64_t page_mask = 0) {
    Cop0& c = r.cpu.cop0;
    uint64_t status = c.status, old_hi = c.entry_hi;
    c.status = 0;
    c.index = index;
    c.entry_hi = entry_hi;
    c.entry_lo0 = lo0;
    c.entry_lo1 = lo1;
    c.page_mask = page_mask;
    r.cpu.execute(r.bus, tlbwi());
    // Status and EntryHi go back to the caller's values so mode and ASID survive; Index, EntryLo
    // and PageMask keep what was written here.
    c.status = status;
    c.entry_hi = old_hi;
}

TEST(Translate, SegmentsAndModesWithAnEmptyTlb) {
    struct Case {
        uint64_t status;
        uint64_t vaddr;
        uint8_t access;
        uint32_t status_out;
        uint32_t paddr;
    };
    const uint8_t L = ACCESS_LOAD, S = ACCESS_STORE, F = ACCESS_FETCH;
    // Only Status changes between cases, so each outcome comes from segment and mode alone. For
    // example, 0x0000000080000000 is not a sign-extended 32-bit value: without KX it is AdEL, and
    // with KX it is an xkuseg miss. 0x9000000112345678 fails because bit 32 is set inside xkphys.
    const Case cases[] = {
        // Kernel, 32-bit addresses.
        {0, 0x0000000000001234ull, L, TLBL | REFILL, 0},
        {0, 0x0000000000001234ull, S, TLBS | REFILL, 0},
        {0, 0x000000007FFFFFFCull, F, TLBL | REFILL, 0},
        {0, 0xFFFFFFFF80001234ull, L, OK, 0x1234},
        {0, 0xFFFFFFFF9FFFFFFFull, S, OK, 0x1FFFFFFF},
        {0, 0xFFFFFFFFA4001234ull, F, OK, 0x04001234},
        {0, 0xFFFFFFFFC0000000ull, L, TLBL | REFILL, 0},
        {0, 0xFFFFFFFFE0000000ull, L, TLBL | REFILL, 0},
        // Kernel, 64-bit addresses.
        {0, 0x0000000080000000ull, L, ADEL, 0},
        {0, 0x0000000080000000ull, S, ADES, 0},
        {KX, 0x0000000080000000ull, L, TLBL | REFILL, 0},
        {KX, 0x000000FFFFFFF000ull, L, TLBL | REFILL, 0},
        {KX, 0x0000010000000000ull, L, ADEL, 0},
        {0, 0x9000000012345678ull, L, ADEL, 0},
        {KX, 0x9000000012345678ull, L, OK, 0x12345678},
        {KX, 0xB800000012345678ull, S, OK, 0x12345678},
        {KX, 0x9000000112345678ull, L, ADEL, 0},
        {KX, 0x9800000000000000ull, F, OK, 0},
        {KX, 0x4000000000001000ull, L, TLBL | REFILL, 0},
        {KX, 0x4000010000000000ull, S, ADES, 0},
        {KX, 0xC000000000000000ull, L, TLBL | REFILL, 0},
        {KX, 0xC00000FF7FFFE000ull, L, TLBL | REFILL, 0},
        {KX, 0xC00000FF80000000ull, L, ADEL, 0},
        {KX, 0xC000010000000000ull, L, ADEL, 0},
        // EXL or ERL make any KSU kernel.
        {USR | EXL, 0xFFFFFFFF80001234ull, L, OK, 0x1234},
        {USR | ERL, 0xFFFFFFFFA0001234ull, S, OK, 0x1234},
        // Supervisor.
        {SUP, 0x0000000000001000ull, L, TLBL | REFILL, 0},
        {SUP, 0xFFFFFFFF80001234ull, L, ADEL, 0},
        {SUP, 0xFFFFFFFFA0001234ull, S, ADES, 0},
        {SUP, 0xFFFFFFFFC0000000ull, L, TLBL | REFILL, 0},
        {SUP, 0xFFFFFFFFE0000000ull, L, ADEL, 0},
        {SUP, 0x0000000100000000ull, L, ADEL, 0},
        {SUP | SX, 0x0000000100000000ull, L, TLBL | REFILL, 0},
        {SUP | SX, 0x4000000000001000ull, L, TLBL | REFILL, 0},
        {SUP | SX, 0x9000000012345678ull, L, ADEL, 0},
        {SUP | SX, 0xC000000000000000ull, L, ADEL, 0},
        {SUP | KX | UX, 0x4000000000001000ull, L, ADEL, 0},
        // User.
        {USR, 0x0000000000001000ull, S, TLBS | REFILL, 0},
        {USR, 0xFFFFFFFF80001234ull, L, ADEL, 0},
        {USR, 0xFFFFFFFFA0001234ull, L, ADEL, 0},
        {USR, 0xFFFFFFFFC0000000ull, L, ADEL, 0},
        {USR, 0xFFFFFFFFE0000000ull, S, ADES, 0},
        {USR, 0x0000000100000000ull, L, ADEL, 0},
        {USR | UX, 0x0000000100000000ull, L, TLBL | REFILL, 0},
        {USR | UX, 0x4000000000001000ull, L, ADEL, 0},
        {USR | UX, 0x9000000000001000ull, L, ADEL, 0},
        // KSU = 3 is user but may use sseg.
        {KSU3, 0xFFFFFFFFC0000000ull, L, TLBL | REFILL, 0},
        {KSU3, 0xFFFFFFFF80000000ull, L, ADEL, 0},
        {KSU3 | UX, 0x4000000000001000ull, L, TLBL | REFILL, 0},
    };
    CpuRig r;
    for (const Case& c : cases) {
        r.cpu.cop0.status = c.status;
        Translation t = r.cpu.translate(c.vaddr, c.access);
        EXPECT_EQ(t.status, c.status_out) << std::hex << "status " << c.status << " vaddr "
                                          << c.vaddr << " access " << int(c.access);
        if (c.status_out == OK) {
            EXPECT_EQ(t.paddr, c.paddr) << std::hex << c.vaddr;
        }
    }
}

TEST(Translate, TlbPagesValidDirtyAndAsid) {
    CpuRig r;
    // Entry 3 has a clean odd page. Entry 4 is not global, since tlb_write needs G in both halves,
    // and its even half is invalid. Entries 6 and 7 use 16 KB and 16 MB page pairs, and entries 8
    // and 9 sit in kseg3 and xkuseg.
    map(r, 3, 0x00010000 | 0x05, lo(0x200000, V | D), lo(0x300000, V));
    map(r, 4, 0x00020000, lo(0x400000, 0), lo(0x500000, V | D | G)); // G in one half only
    map(r, 5, 0x00030000 | 0x09, lo(0x600000, V | D | G), lo(0x700000, V | D | G));
    map(r, 6, 0x00040000, lo(0x800000, V | D), lo(0x80C000, V | D), 0x6000);       // 16 KB pages
    map(r, 7, 0x02000000, lo(0x1000000, V | D), lo(0x2000000, V | D), 0x01FFE000); // 16 MB
    map(r, 8, 0xFFFFFFFFE0000000ull, lo(0x3000, V | D | G), lo(0x5000, V | D | G));
    map(r, 9, 0x000000FF00000000ull, lo(0x7000, V | D | G), lo(0x9000, V | D | G));

    struct Case {
        uint64_t status;
        uint8_t asid;
        uint64_t vaddr;
        uint8_t access;
        uint32_t status_out;
        uint32_t paddr;
    };
    const uint8_t L = ACCESS_LOAD, S = ACCESS_STORE;
    // For the 16 MB pair, half is 0x1000000, so 0x02ABCDEF takes EntryLo0 and keeps the offset
    // 0xABCDEF, giving 0x01ABCDEF. 0x04000000 is past the pair and misses. The invalid-half cases
    // carry no REFILL flag because an entry did match.
    const Case cases[] = {
        {0, 5, 0x10123, L, OK, 0x200123},
        {0, 5, 0x10123, S, OK, 0x200123},
        {0, 5, 0x11FFC, L, OK, 0x300FFC},
        {0, 5, 0x11456, S, MOD, 0},
        {0, 6, 0x10123, L, TLBL | REFILL, 0}, // other ASID
        {USR, 5, 0x10123, L, OK, 0x200123},
        {0, 3, 0x20010, L, TLBL | REFILL, 0}, // G in one half only: not global
        {0, 3, 0x21010, S, TLBS | REFILL, 0},
        {0, 0, 0x20010, L, TLBL, 0}, // invalid half
        {0, 0, 0x20010, S, TLBS, 0},
        {0, 0, 0x21010, S, OK, 0x500010},
        {0, 0, 0x30010, S, OK, 0x600010}, // global, any ASID
        {0, 9, 0x31010, L, OK, 0x700010},
        {0, 0, 0x40000, L, OK, 0x800000},
        {0, 0, 0x43FFC, L, OK, 0x803FFC},
        {0, 0, 0x44000, L, OK, 0x80C000},
        {0, 0, 0x47FFC, S, OK, 0x80FFFC},
        {0, 0, 0x48000, L, TLBL | REFILL, 0},
        {0, 0, 0x02ABCDEF, L, OK, 0x01ABCDEF},
        {0, 0, 0x02000000, L, OK, 0x01000000},
        {0, 0, 0x03FFFFFC, S, OK, 0x02FFFFFC},
        {0, 0, 0x04000000, L, TLBL | REFILL, 0},
        {0, 0, 0xFFFFFFFFE0000010ull, L, OK, 0x3010},
        {0, 0, 0xFFFFFFFFE0001010ull, S, OK, 0x5010},
        {0, 0, 0x00000000E0000010ull, L, ADEL, 0},
        {KX, 0, 0x00000000E0000010ull, L, TLBL | REFILL, 0}, // region bits take part
        {KX, 0, 0x000000FF00000010ull, L, OK, 0x7010},
        {KX, 0, 0x400000FF00000010ull, L, TLBL | REFILL, 0},
    };
    for (const Case& c : cases) {
        r.cpu.cop0.status = c.status;
        // tlb_lookup reads only the low byte of EntryHi, so this sets just the ASID.
        r.cpu.cop0.entry_hi = c.asid;
        Translation t = r.cpu.translate(c.vaddr, c.access);
        EXPECT_EQ(t.status, c.status_out) << std::hex << c.vaddr << " asid " << int(c.asid);
        if (c.status_out == OK) {
            EXPECT_EQ(t.paddr, c.paddr) << std::hex << c.vaddr;
        }
    }
}

TEST(Tlb, LowestNumberedMatchWinsForLookupAndProbe) {
    CpuRig r;
    // Both entries are global with the same VPN2; entry 10 must win although it was written
    // second.
    map(r, 12, 0x00050000, lo(0x100000, V | D | G), lo(0x100000, V | D | G));
    map(r, 10, 0x00050000, lo(0x200000, V | D | G), lo(0x200000, V | D | G));
    EXPECT_EQ(r.cpu.translate(0x50004, ACCESS_LOAD).paddr, 0x200004u);
    // No entry has ASID 0x33, so the probe finds entry 10 only because that entry is global.
    r.cpu.cop0.entry_hi = 0x00050000 | 0x33;
    r.cpu.execute(r.bus, tlbp());
    EXPECT_EQ(r.cpu.cop0.index, 10u);
}

TEST(Tlb, ProbeHonoursAsidAndReportsMisses) {
    CpuRig r;
    map(r, 2, 0x00060000 | 0x07, lo(0x1000, V), lo(0x2000, V));
    map(r, 6, 0x00080000 | 0x01, lo(0x1000, V), lo(0x2000, V), 0x6000);
    struct Case {
        uint64_t entry_hi;
        uint64_t index;
    };
    // Entry 2 lacks G, so its ASID 7 must match. 0x80060000 misses because bit 31 lies inside
    // VPN2_MASK and entry 2 stored it as zero.
    const Case cases[] = {
        {0x00060000 | 0x07, 2},          {0x00061000 | 0x07, 2}, // the odd page of the same pair
        {0x00060000 | 0x08, 0x80000000}, {0x00086000 | 0x01, 6}, // inside the 32 KB pair
        {0x00088000 | 0x01, 0x80000000}, {0x80060000 | 0x07, 0x80000000},
    };
    for (const Case& c : cases) {
        // Presetting 0x1F shows that a miss replaces the index bits rather than only setting bit
        // 31.
        r.cpu.cop0.index = 0x1F;
        r.cpu.cop0.entry_hi = c.entry_hi;
        r.cpu.execute(r.bus, tlbp());
        EXPECT_EQ(r.cpu.cop0.index, c.index) << std::hex << c.entry_hi;
    }
    r.cpu.cop0.entry_hi = 0x00070000;
    r.cpu.execute(r.bus, tlbp());
    r.cpu.execute(r.bus, mfc0(T0, 0));
    // The expectation shows MFC0 giving the probe-miss bit sign-extended from bit 31.
    EXPECT_EQ(r.cpu.gpr[T0], 0xFFFFFFFF80000000ull);
}

TEST(Tlb, WriteNormalisesAndReadShowsTheStoredEntry) {
    struct Case {
        uint64_t page_mask;
        uint64_t stored_mask;
    };
    // 0xA000 sets only even bits of the pairs and keeps nothing; 0x14000 keeps bits 14 and 16 and
    // spreads them to 0x1E000.
    const Case cases[] = {
        {0x2000, 0}, {0x4000, 0x6000},   {0x6000, 0x6000}, {0x1FFE000, 0x1FFE000},
        {0xA000, 0}, {0x14000, 0x1E000},
    };
    for (const Case& c : cases) {
        CpuRig r;
        // EntryLo0 carries G, bits 3 to 5 and bits above the PFN field, which the write must
        // strip. EntryLo1 lacks G, so the entry is not global and TLBR returns both halves without
        // bit 0.
        map(r, 1, 0xC00000FFFFFFE0ABull, lo(0x12345000, V | D | G) | 0x38 | 0xFFFFFFFFC0000000ull,
            lo(0x6789A000, V), c.page_mask);
        const TlbEntry& e = r.cpu.tlb[1];
        EXPECT_EQ(e.page_mask, c.stored_mask);
        EXPECT_EQ(e.entry_hi, 0xC00000FFFFFFE000ull & ~c.stored_mask);
        EXPECT_EQ(e.asid, 0xAB);
        EXPECT_FALSE(e.global);
        r.cpu.cop0.index = 1;
        r.cpu.execute(r.bus, tlbr());
        EXPECT_EQ(r.cpu.cop0.page_mask, c.stored_mask);
        EXPECT_EQ(r.cpu.cop0.entry_hi, (0xC00000FFFFFFE000ull & ~c.stored_mask) | 0xAB);
        EXPECT_EQ(r.cpu.cop0.entry_lo0, (lo(0x12345000, V | D) | 0x38) & 0x3FFFFFE);
        EXPECT_EQ(r.cpu.cop0.entry_lo1, lo(0x6789A000, V) & 0x3FFFFFE);
    }
    // Global entries read back with G in both halves.
    CpuRig r;
    // G in both halves makes the entry global. TLBR then restores bit 0 in each half, turning the
    // stored 0 and 2 into 1 and 3.
    map(r, 0, 0x1000, lo(0, G), lo(0, G | V));
    r.cpu.cop0.index = 0;
    r.cpu.execute(r.bus, tlbr());
    EXPECT_EQ(r.cpu.cop0.entry_lo0, 1u);
    EXPECT_EQ(r.cpu.cop0.entry_lo1, 3u);
}

TEST(Tlb, WriteRandomUsesRandomAndBumpsTheGeneration) {
    CpuRig r;
    r.cpu.cop0.random = 45; // only the low five bits select
    r.cpu.cop0.entry_hi = 0x3000;
    r.cpu.cop0.entry_lo0 = lo(0x5000, V);
    uint32_t gen = r.cpu.tlb_generation;
    r.cpu.execute(r.bus, tlbwr());
    // 45 & 31 selects entry 13, and VPN2_MASK drops bit 12 of 0x3000, leaving 0x2000.
    EXPECT_EQ(r.cpu.tlb[13].entry_hi, 0x2000u);
    EXPECT_EQ(r.cpu.tlb_generation, gen + 1);
}

TEST(TlbException, RefillInvalidAndModifiedThroughTheStep) {
    struct Case {
        uint32_t word;
        uint64_t status;
        uint32_t exc;
        uint64_t vector;
    };
    // Entry 0 has both halves invalid, entry 1 has a clean odd page, and A0 points at unmapped
    // 0x100000. Misses go to offset 0, to 0x80 with KX, or to the BEV vector; invalid and Modified
    // go to 0x180.
    const Case cases[] = {
        {lw(T0, 0x10, A0), 0, 2, 0xFFFFFFFF80000000ull},                // miss
        {lw(T0, 0x10, A0), KX, 2, 0xFFFFFFFF80000080ull},               // miss, KX
        {lw(T0, 0x10, A0), Cop0::STATUS_BEV, 2, 0xFFFFFFFFBFC00200ull}, // miss, BEV
        {sw(T0, 0x10, A0), 0, 3, 0xFFFFFFFF80000000ull},                // store miss
        {lw(T0, 0x10, A1), 0, 2, 0xFFFFFFFF80000180ull},                // invalid
        {sw(T0, 0x10, A1), 0, 3, 0xFFFFFFFF80000180ull},                // invalid
        {sw(T0, 0x1010, A2), 0, 1, 0xFFFFFFFF80000180ull},              // clean page
    };
    for (const Case& c : cases) {
        CpuRig r;
        map(r, 0, 0x00200000 | 0x11, lo(0x10000, 0), lo(0x10000, 0));
        map(r, 1, 0x00300000 | 0x11, lo(0x20000, V | D), lo(0x30000, V));
        r.cpu.cop0.status = c.status;
        r.cpu.cop0.entry_hi = 0x11;
        r.cpu.gpr[A0] = 0x00100000;
        r.cpu.gpr[A1] = 0x00200000;
        r.cpu.gpr[A2] = 0x00300000;
        r.cpu.gpr[T0] = 0x1234;
        r.program(0x1000, {c.word});
        r.run(1);
        // The offsets are small and positive, so the base register plus the low 16 bits of the
        // word is the faulting address.
        uint64_t vaddr = r.cpu.gpr[(c.word >> 21) & 31] + (c.word & 0xFFFF);
        EXPECT_EQ(r.exc_code(), c.exc) << std::hex << c.word;
        EXPECT_EQ(r.cpu.pc, c.vector) << std::hex << c.word;
        EXPECT_EQ(r.cpu.cop0.bad_vaddr, vaddr);
        // EntryHi takes the faulting VPN2 and keeps ASID 0x11; Context holds vaddr >> 13 from bit
        // 4.
        EXPECT_EQ(r.cpu.cop0.entry_hi, (vaddr & ~0x1FFFull) | 0x11);
        EXPECT_EQ(r.cpu.cop0.context, ((vaddr >> 13) << 4));
        EXPECT_EQ(r.cpu.cop0.epc, 0xFFFFFFFF80001000ull);
        EXPECT_EQ(r.cpu.gpr[T0], 0x1234u);
        // 0x30010 is where the store to 0x301010 would land through the clean page, so it must
        // still read 0.
        EXPECT_EQ(r.read32(0x30010), 0u);
    }
}

TEST(TlbFetch, RemappingTheCurrentPageTakesEffectOnTheNextFetch) {
    CpuRig r;
    // Entry 0 maps page 0x400000 to 0x10000. Cop0 is preloaded so the TLBWI run from that page
    // remaps it to 0x20000, and the next word, at 0x400004, must come through the new mapping,
    // leaving T0 at 2.
    map(r, 0, 0x00400000, lo(0x10000, V | D), lo(0x11000, V | D));
    r.cpu.cop0.entry_hi = 0x00400000;
    r.cpu.cop0.entry_lo0 = lo(0x20000, V | D);
    r.cpu.cop0.entry_lo1 = lo(0x21000, V | D);
    r.cpu.cop0.index = 0;
    r.load(0x10000, {tlbwi(), addiu(T0, R0, 1)});
    r.load(0x20000, {nop(), addiu(T0, R0, 2)});
    r.jump(0x00400000);
    r.run(2);
    EXPECT_EQ(r.cpu.gpr[T0], 2u);
}

TEST(TlbFetch, CacheKeysOnPageModeAsidAndGeneration) {
    CpuRig r;
    map(r, 0, 0x00400000 | 0x01, lo(0x10000, V), lo(0x11000, V));
    r.cpu.cop0.entry_hi = 0x01;
    const uint64_t pc = 0x00400010;
    EXPECT_FALSE(r.cpu.fetch_cache_valid(pc));
    Translation t = r.cpu.translate_fetch(pc);
    EXPECT_EQ(t.paddr, 0x10010u);
    EXPECT_TRUE(r.cpu.fetch_cache_valid(pc));
    // 0x400FFC is still the cached page, while 0x401010 is on the next one.
    EXPECT_TRUE(r.cpu.fetch_cache_valid(pc + 0xFEC));
    EXPECT_FALSE(r.cpu.fetch_cache_valid(pc + 0x1000));
    EXPECT_EQ(r.cpu.translate_fetch(pc + 0x100).paddr, 0x10110u);

    // EntryHi without an ASID change keeps it; an ASID change drops it.
    r.cpu.cop0.entry_hi = 0x00400000 | 0x01;
    EXPECT_TRUE(r.cpu.fetch_cache_valid(pc));
    r.cpu.cop0.entry_hi = 0x02;
    EXPECT_FALSE(r.cpu.fetch_cache_valid(pc));
    r.cpu.cop0.entry_hi = 0x01;
    // Mode bits drop it, other Status bits do not.
    r.cpu.cop0.status = Cop0::STATUS_IE | 0xFF00 | Cop0::STATUS_CU1;
    EXPECT_TRUE(r.cpu.fetch_cache_valid(pc));
    const uint64_t mode_bits[] = {EXL, ERL, SUP, USR, UX, SX, KX, Cop0::STATUS_RE};
    for (uint64_t b : mode_bits) {
        r.cpu.cop0.status = b;
        EXPECT_FALSE(r.cpu.fetch_cache_valid(pc)) << std::hex << b;
    }
    r.cpu.cop0.status = 0;
    // Any TLB write drops it.
    map(r, 5, 0x00900000, 0, 0);
    EXPECT_FALSE(r.cpu.fetch_cache_valid(pc));
    // A failed translation does not refill.
    EXPECT_FALSE(r.cpu.translate_fetch(0x00500000).ok());
    EXPECT_FALSE(r.cpu.fetch_cache_valid(0x00500000));
    // Without fast paths it is refilled but never used.
    r.cpu.fast_paths = false;
    EXPECT_EQ(r.cpu.translate_fetch(pc).paddr, 0x10010u);
    // vpn shows the fill happened even though fetch_cache_valid still refuses it.
    EXPECT_EQ(r.cpu.fetch_cache.vpn, pc >> 12);
    EXPECT_FALSE(r.cpu.fetch_cache_valid(pc));
}

TEST(QuickTranslate, HandledOnlyWithoutExceptions) {
    CpuRig r;
    map(r, 0, 0x00010000, lo(0x200000, V | D | G), lo(0x300000, V | G));
    map(r, 1, 0xFFFFFFFFC0000000ull, lo(0x4000, V | D | G), lo(0x5000, V | D | G));
    struct Case {
        uint64_t status;
        uint64_t vaddr;
        bool store;
        bool handled;
        uint32_t paddr;
    };
    // Outside kernel mode, any address at or above 0x80000000 is declined, even sseg for
    // supervisor, which translate would map; EXL or ERL restore kernel handling. A clean-page
    // store and a miss are declined rather than reported.
    const Case cases[] = {
        {0, 0xFFFFFFFF80001234ull, false, true, 0x1234},
        {0, 0xFFFFFFFFA4001000ull, true, true, 0x04001000},
        {USR | EXL, 0xFFFFFFFFA4001000ull, false, true, 0x04001000},
        {USR, 0xFFFFFFFFA4001000ull, false, false, 0},
        {SUP, 0xFFFFFFFF80000000ull, false, false, 0},
        {0, 0x10010, false, true, 0x200010},
        {USR, 0x11010, false, true, 0x300010},
        {USR, 0x11010, true, false, 0}, // clean page
        {0, 0x20000, false, false, 0},  // miss
        {0, 0xFFFFFFFFC0000010ull, true, true, 0x4010},
        {SUP, 0xFFFFFFFFC0000010ull, false, false, 0},
        {ERL | SUP, 0xFFFFFFFFC0000010ull, false, true, 0x4010},
        {KX, 0x9000000000001000ull, false, false, 0}, // not a 32-bit address
    };
    for (const Case& c : cases) {
        r.cpu.cop0.status = c.status;
        // The whole Cpu is copied so the check below can show quick_translate raised nothing.
        Cpu before = r.cpu;
        QuickTranslation q = r.cpu.quick_translate(c.vaddr, c.store);
        EXPECT_EQ(q.handled, c.handled) << std::hex << c.status << " " << c.vaddr;
        if (c.handled) {
            EXPECT_EQ(q.paddr, c.paddr) << std::hex << c.vaddr;
        }
        EXPECT_EQ(r.cpu.exceptions, before.exceptions);
    }
}

} // namespace
} // namespace orv
