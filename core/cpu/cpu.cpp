// The CPU step, exception entry, COP0 registers and instructions.

#include "core/cpu/cpu.h"

#include "base/endian.h"
#include "core/bus/bus.h"

namespace orv {

namespace {

constexpr uint64_t RESET_VECTOR = 0xFFFFFFFFBFC00000;
constexpr uint64_t VECTOR_BEV = 0xFFFFFFFFBFC00200;
constexpr uint64_t VECTOR_NORMAL = 0xFFFFFFFF80000000;
constexpr uint64_t RESET_STATUS = 0x400004; // ERL and BEV
constexpr uint64_t RESET_CONFIG = 0x7006E463;
constexpr uint64_t PRID = 0xB22;

// Cause.ExcCode of each ExceptionKind.
constexpr uint8_t EXC_CODES[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 11, 12, 13, 15, 23};

// Sign-extends the low 32 bits: 0x80000000 becomes 0xFFFFFFFF80000000.
inline uint64_t sext32(uint64_t v) {
    return static_cast<uint64_t>(static_cast<int32_t>(v));
}

} // namespace

void Cpu::cold_reset() {
    gpr.fill(0);
    hi = 0;
    lo = 0;
    pc = RESET_VECTOR;
    next_pc = RESET_VECTOR + 4;
    next_is_delay_slot = false;
    ll_bit = false;
    cop2_latch = 0;
    cop0 = Cop0{};
    cop0.status = RESET_STATUS;
    cop0.config = RESET_CONFIG;
    // Random starts at its top value, 31.
    cop0.random = 31;
    fpu = Fpu{};
    instructions = 0;

    current_pc = 0;
    current_in_delay_slot = false;
    tlb_generation = 0;
    for (uint32_t i = 0; i < tlb.size(); i++) {
        tlb[i] = TlbEntry{};
        // Each entry gets a distinct entry_hi spaced 0x2000 apart. tlb_generation is bumped for
        // each change so cached fetch translations go stale.
        tlb[i].entry_hi = 0xC00000FF80000000ull + i * 0x2000ull;
        tlb_generation++;
    }
    fetch_cache = FetchCache{};
    // All-ones marks "no address" for these idle-loop trackers.
    self_branch_pc = ~0ull;
    loop_candidate = ~0ull;
    loop_rejects = all_ones();
    loop_checked = false;
    exceptions = 0;
    extra_cycles = 0;
    block_instructions = 0;
    skipped_instructions = 0;
    fast_paths = true;
}

void Cpu::step(Bus& bus) {
    Cop0& c = cop0;
    // Random counts down by one each step and wraps to 31 once it equals Wired. With Wired 5 the
    // sequence is 6, 5, 31.
    c.random = c.random == c.wired ? 31 : (c.random - 1) & 63;
    // IP2 mirrors the MI's unmasked interrupt lines on every step.
    if ((bus.mi.intr & bus.mi.mask) != 0) {
        c.cause |= Cop0::CAUSE_IP2;
    } else {
        c.cause &= ~Cop0::CAUSE_IP2;
    }

    current_pc = pc;
    current_in_delay_slot = next_is_delay_slot;
    next_is_delay_slot = false;
    // The pipeline moves first: current_pc is the instruction being run, pc its successor, and
    // next_pc the one after. Branches rewrite next_pc; exceptions rewrite both.
    pc = next_pc;
    next_pc += 4;

    // An interrupt is taken only with IE set and EXL and ERL clear, when a pending Cause IP bit is
    // enabled in Status bits 8-15. It preempts the fetch, so EPC names the unexecuted instruction.
    if ((c.status & 7) == 1 && (c.status & c.cause & 0xFF00) != 0) {
        raise_exception(static_cast<uint64_t>(ExceptionKind::Interrupt), 0);
    } else if ((current_pc & 3) != 0) {
        raise_exception(static_cast<uint64_t>(ExceptionKind::AddressLoad), current_pc);
    } else {
        Translation t = translate_fetch(current_pc);
        if (!t.ok()) {
            raise_exception(t.status, current_pc);
        } else {
            uint32_t pa = t.paddr;
            // Reverse-endian user mode swaps the two words of each doubleword.
            if (reverse_endian()) pa ^= 4;
            uint32_t word;
            // Direct RDRAM reads are used only within range and when no RDP write in flight
            // overlaps the word; anything else goes through the bus.
            if (pa <= 0x03EFFFFF && bus.rdram_flat && uint64_t{pa} + 4 <= bus.rdram.size() &&
                (!bus.rdp.any_page_marked() || !bus.rdp.write_in_flight(pa, pa + 4))) {
                word = load_be32(bus.rdram.data() + pa);
            } else {
                word = static_cast<uint32_t>(bus.read(pa, 4));
            }
            execute(bus, word);
        }
    }
    instructions++;

    // Count advances at half the CPU rate. count_half carries an odd cycle: n = 3 gives count + 1
    // and half set; a following n = 1 gives t = 2, count + 1 and half clear.
    uint64_t n = uint64_t{extra_cycles} + bus.stall_cycles + 1;
    extra_cycles = 0;
    bus.stall_cycles = 0;
    uint64_t t = n + (c.count_half ? 1 : 0);
    c.count_half = (t & 1) != 0;
    uint64_t inc = t / 2;
    if (inc != 0) {
        uint32_t old = c.count;
        c.count = static_cast<uint32_t>(old + inc);
        // Detects Count passing Compare within this advance, modulo 2^32. With old 10, compare 12
        // and inc 2, the check is 1 < 2, so IP7 is set. With compare equal to old the difference
        // wraps to 0xFFFFFFFF, so no interrupt fires.
        if (uint64_t{static_cast<uint32_t>(c.compare - old - 1)} < inc) c.cause |= Cop0::CAUSE_IP7;
    }
    bus.cycles += n;
    // Scheduled events fire once the bus clock reaches the next deadline.
    if (bus.cycles >= bus.next_event) bus.run_events();
}

void Cpu::raise_exception(uint64_t code, uint64_t vaddr) {
    Cop0& c = cop0;
    uint32_t kind = static_cast<uint32_t>(code & 0xFF);
    // Kinds above Watch are treated as Interrupt.
    if (kind > static_cast<uint32_t>(ExceptionKind::Watch)) kind = 0;
    // TLB and address-error kinds (1-5) record the faulting address in BadVAddr, Context, XContext
    // and EntryHi.
    if (kind >= 1 && kind <= 5) {
        c.bad_vaddr = vaddr;
        // Context bits 4-22 take vaddr bits 13-31: vaddr 0x80004000 gives 0x40002 << 4 = 0x400020.
        c.context = (c.context & ~0x7FFFF0ull) | (((vaddr >> 13) & 0x7FFFF) << 4);
        c.xcontext = (c.xcontext & ~0x1FFFFFFF0ull) | (((vaddr >> 13) & 0x7FFFFFF) << 4) |
                     (((vaddr >> 62) & 3) << 31);
        c.entry_hi = (vaddr & 0xC00000FFFFFFE000ull) | (c.entry_hi & 0xFF);
    }
    exceptions++;

    bool exl = (c.status & Cop0::STATUS_EXL) != 0;
    if (!exl) {
        // A nested exception (EXL set) keeps the earlier EPC and BD. In a delay slot EPC names the
        // branch at current_pc - 4.
        c.epc = current_in_delay_slot ? current_pc - 4 : current_pc;
        c.cause = (c.cause & ~Cop0::CAUSE_BD) | (current_in_delay_slot ? Cop0::CAUSE_BD : 0);
    }
    uint64_t ce = (code >> 32) & 3;
    // ExcCode (bits 2-6) and CE (bits 28-29) are replaced on every exception.
    c.cause = (c.cause & ~0x3000007Cull) | (uint64_t{EXC_CODES[kind]} << 2) | (ce << 28);
    c.status |= Cop0::STATUS_EXL;

    uint64_t base = (c.status & Cop0::STATUS_BEV) != 0 ? VECTOR_BEV : VECTOR_NORMAL;
    uint64_t offset = 0x180;
    // Only a TLB refill raised with EXL clear uses offset 0 or 0x80. The choice depends on the
    // 64-bit addressing bit of the KSU mode. Everything else vectors at 0x180.
    if ((code & TLB_REFILL) != 0 && !exl &&
        (kind == static_cast<uint32_t>(ExceptionKind::TlbLoad) ||
         kind == static_cast<uint32_t>(ExceptionKind::TlbStore))) {
        uint64_t ext;
        switch ((c.status >> 3) & 3) {
        case 0: ext = Cop0::STATUS_KX; break;
        case 1: ext = Cop0::STATUS_SX; break;
        default: ext = Cop0::STATUS_UX; break;
        }
        offset = (c.status & ext) != 0 ? 0x080 : 0x000;
    }
    pc = base + offset;
    next_pc = pc + 4;
    // The handler starts fresh, not in a delay slot.
    next_is_delay_slot = false;
}

uint64_t Cop0::read(uint32_t reg) const {
    switch (reg & 31) {
    case 0: return index;
    case 1: return random;
    case 2: return entry_lo0;
    case 3: return entry_lo1;
    case 4: return context;
    case 5: return page_mask;
    case 6: return wired;
    case 8: return bad_vaddr;
    case 9: return count;
    case 10: return entry_hi;
    case 11: return compare;
    case 12: return status;
    case 13: return cause;
    case 14: return epc;
    case 15: return PRID;
    case 16: return config;
    case 17: return ll_addr;
    case 18: return watch_lo;
    case 19: return watch_hi;
    case 20: return xcontext;
    case 26: return parity_error;
    case 27: return 0;
    case 28: return tag_lo;
    case 29: return tag_hi;
    case 30: return error_epc;
    // These register numbers, 7, 21-25 and 31, return the last value moved in. Register 27 always
    // reads 0.
    default: return write_latch; // 7, 21-25, 31
    }
}

void Cop0::write(uint32_t reg, uint64_t v) {
    uint64_t low = v & 0xFFFFFFFF;
    switch (reg & 31) {
    // Only bit 31 and the low six bits are writable.
    case 0: index = v & 0x8000003F; break;
    case 2: entry_lo0 = v & 0x3FFFFFFF; break;
    case 3: entry_lo1 = v & 0x3FFFFFFF; break;
    // Only bits 23 and above are writable. The field filled by exceptions is kept.
    case 4: context = (v & 0xFFFFFFFFFF800000ull) | (context & 0x7FFFF0); break;
    case 5: page_mask = v & 0x01FFE000; break;
    case 6:
        wired = v & 0x3F;
        // Writing Wired restarts Random at 31.
        random = 31;
        break;
    case 9:
        count = static_cast<uint32_t>(low);
        // A pending half cycle is dropped so Count starts exactly at the written value.
        count_half = false;
        break;
    case 10: entry_hi = v & 0xC00000FFFFFFE0FFull; break;
    case 11:
        compare = static_cast<uint32_t>(low);
        // Writing Compare acknowledges the timer interrupt.
        cause &= ~CAUSE_IP7;
        break;
    case 12: status = (status & 0xFFFFFFFF00A80000ull) | (v & 0xFF57FFFF); break;
    // Only the two software interrupt bits, 8-9, are writable.
    case 13: cause = (cause & ~0x300ull) | (v & 0x300); break;
    case 14: epc = v; break;
    case 16: config = (config & 0xFFFFFFFFF0FF7FF0ull) | (v & 0x0F00800F); break;
    case 17: ll_addr = low; break;
    case 18: watch_lo = low & 0xFFFFFFFB; break;
    case 19: watch_hi = v & 0xF; break;
    case 20: xcontext = (v & 0xFFFFFFFE00000000ull) | (xcontext & 0x1FFFFFFF0ull); break;
    case 26: parity_error = v & 0xFF; break;
    case 28: tag_lo = low; break;
    case 29: tag_hi = 0; break;
    case 30: error_epc = v; break;
    default: break; // read-only or unimplemented: only the latch changes
    }
}

void Cpu::execute_cop0(uint32_t word) {
    // COP0 is usable in kernel mode or with CU0 set. No CE bits are passed, so CE is 0.
    if (!kernel_mode() && (cop0.status & Cop0::STATUS_CU0) == 0) {
        raise_exception(static_cast<uint64_t>(ExceptionKind::CoprocessorUnusable), current_pc);
        return;
    }
    uint32_t rs = (word >> 21) & 31;
    uint32_t rt = (word >> 16) & 31;
    uint32_t rd = (word >> 11) & 31;
    switch (rs) {
    case 0: // MFC0
        gpr[rt] = sext32(cop0.read(rd));
        // r0 is restored afterwards because rt may be 0.
        gpr[0] = 0;
        return;
    case 1: // DMFC0
        gpr[rt] = cop0.read(rd);
        gpr[0] = 0;
        return;
    case 2: // CFC0
    case 6: // CTC0
    case 8: // BC0
        return;
    case 4: // MTC0
    case 5: // DMTC0
        // MTC0 and DMTC0 both latch the full 64-bit value before the masked write. Reads of
        // unimplemented registers return this latch.
        cop0.write_latch = gpr[rt];
        cop0.write(rd, gpr[rt]);
        return;
    case 3:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        raise_exception(static_cast<uint64_t>(ExceptionKind::ReservedInstruction), current_pc);
        return;
    default: break;
    }
    // The remaining rs values (16-31) are CO operations selected by funct. TLBWI uses Index and
    // TLBWR uses Random.
    switch (word & 63) {
    case 1: tlb_read(); return;
    case 2: tlb_write(cop0.index); return;
    case 6: tlb_write(cop0.random); return;
    case 8: tlb_probe(); return;
    case 16:
        raise_exception(static_cast<uint64_t>(ExceptionKind::ReservedInstruction), current_pc);
        return;
    case 24: // ERET
        // ERL takes precedence: ERET returns to ErrorEPC when ERL is set, and to EPC otherwise.
        if ((cop0.status & Cop0::STATUS_ERL) != 0) {
            cop0.status &= ~Cop0::STATUS_ERL;
            pc = cop0.error_epc;
        } else {
            cop0.status &= ~Cop0::STATUS_EXL;
            pc = cop0.epc;
        }
        next_pc = pc + 4;
        // ERET has no delay slot.
        next_is_delay_slot = false;
        // Clearing the link bit makes a later SC or SCD fail.
        ll_bit = false;
        return;
    default: return;
    }
}

} // namespace orv
