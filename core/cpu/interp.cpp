// The instruction interpreter: integer, branch, load/store, CACHE and COP2 instructions.

#include "core/bus/bus.h"
#include "core/cpu/cpu.h"
#include "core/cpu/ops.h"

namespace orv {

namespace {

// Decodes and runs one instruction word per call to Cpu::execute. It splits the word into fields
// and dispatches on the opcode and its sub-fields. Results go to gpr, hi/lo, the FPU registers or
// the COP2 latch, and faults go through raise_exception with a code from ExceptionKind. Data
// accesses go through the local CpuMemory helper, which checks alignment, translates the address,
// applies the reverse-endian XOR and then calls the bus. Branches go through Cpu::branch,
// unaligned stores through store_partial, and SC/SCD through store_conditional, which reads the
// ll_bit that LL/LLD set.
constexpr uint64_t code(ExceptionKind k) {
    return static_cast<uint64_t>(k);
}
// Coprocessor numbers 1 and 2 placed in bits 32 and up; they are ORed into the exception code for
// CoprocessorUnusable and ReservedInstruction raised by coprocessor opcodes.
constexpr uint64_t CE1 = 1ull << 32, CE2 = 2ull << 32;

// Physical address XOR of a data access in reverse-endian user mode, by access size.
constexpr uint32_t reverse_xor(uint8_t size) {
    // Example: a byte at physical 0x1001 becomes 0x1006, a halfword at 0x1002 becomes 0x1004 and a
    // word at 0x1004 becomes 0x1000. Doublewords and any other size get 0, so they are unchanged.
    return size == 1 ? 7 : size == 2 ? 6 : size == 4 ? 4 : 0;
}

// Loads, stores and their address checks, shared by the opcodes below.
struct CpuMemory {
    // Built on the stack for each use and holds only references, so it shares all state with the
    // Cpu and Bus it was made from.
    Cpu& cpu;
    Bus& bus;

    // Translates a data address; KSEG0/KSEG1 in kernel mode without the general path.
    Translation translate(uint64_t vaddr, uint8_t access) const {
        uint64_t s = cpu.cop0.status;
        // Unsigned wraparound makes one compare test the window [0xFFFFFFFF80000000,
        // 0xFFFFFFFFC0000000), because addresses below the base wrap to huge values. The status
        // test passes when bits 1-2 are nonzero or bits 3-4 are zero. Masking to 29 bits maps
        // 0xFFFFFFFF80001000 and 0xFFFFFFFFA0001000 both to physical 0x1000.
        if (vaddr - 0xFFFFFFFF80000000ull < 0x40000000ull && ((s & 6) != 0 || (s & 0x18) == 0)) {
            return {TRANSLATE_OK, static_cast<uint32_t>(vaddr) & 0x1FFFFFFF};
        }
        // Every other address, or this window outside that status condition, uses the CPU's
        // general translation with the access type.
        return cpu.translate(vaddr, access);
    }

    // A naturally aligned load of `size` bytes; false after raising an exception.
    bool load(uint64_t vaddr, uint8_t size, uint64_t& out, uint32_t* paddr = nullptr) const {
        // Size must be a power of two for this mask to work. A word at an address ending in 2
        // gives 2 & 3 != 0, so the alignment fault comes before translation and reports the
        // virtual address.
        if ((vaddr & (size - 1)) != 0) {
            cpu.raise_exception(code(ExceptionKind::AddressLoad), vaddr);
            return false;
        }
        Translation t = translate(vaddr, ACCESS_LOAD);
        if (!t.ok()) {
            cpu.raise_exception(t.status, vaddr);
            return false;
        }
        uint32_t pa = t.paddr;
        // The XOR is applied to the translated physical address, so the address handed back
        // through paddr already includes it.
        if (cpu.reverse_endian()) pa ^= reverse_xor(size);
        // Optional; only LL and LLD pass it, to record the link address.
        if (paddr) *paddr = pa;
        out = bus.read(pa, size);
        return true;
    }

    // A naturally aligned store of the low `size` bytes of `value`.
    void store(uint64_t vaddr, uint8_t size, uint64_t value) const {
        if ((vaddr & (size - 1)) != 0) {
            cpu.raise_exception(code(ExceptionKind::AddressStore), vaddr);
            return;
        }
        Translation t = translate(vaddr, ACCESS_STORE);
        if (!t.ok()) {
            cpu.raise_exception(t.status, vaddr);
            return;
        }
        uint32_t pa = t.paddr;
        if (cpu.reverse_endian()) pa ^= reverse_xor(size);
        bus.write(pa, value, size);
    }

    // The aligned word or doubleword around `vaddr` for LWL, LWR, LDL and LDR.
    bool load_aligned(uint64_t vaddr, uint8_t size, uint64_t& out) const {
        // No alignment check here: the address is rounded down instead, so LDL at ...1003 reads
        // the doubleword at ...1000. A translation fault still reports the unrounded vaddr.
        Translation t = translate(vaddr & ~uint64_t{size - 1u}, ACCESS_LOAD);
        if (!t.ok()) {
            cpu.raise_exception(t.status, vaddr);
            return false;
        }
        uint32_t pa = t.paddr;
        if (cpu.reverse_endian()) pa ^= reverse_xor(size);
        out = bus.read(pa, size);
        return true;
    }
};

} // namespace

// A taken branch only sets next_pc and the delay-slot flag, so the delay-slot instruction still
// runs before the target.
void Cpu::branch(bool taken, uint64_t target, bool likely) {
    if (taken) {
        next_pc = target;
        next_is_delay_slot = true;
        // Unsigned distance: a target above current_pc wraps to a huge value, so only backward
        // targets within 63 bytes qualify. Example: current_pc 0x80001040 and target 0x80001010
        // give 48. A target already listed in loop_rejects, or already the candidate, is left
        // alone.
        if (target != loop_candidate && current_pc - target <= 63) {
            for (uint64_t r : loop_rejects) {
                if (r == target) return;
            }
            loop_candidate = target;
            loop_checked = false;
        }
    } else if (likely) {
        // Likely branch not taken: pc moves past the delay slot, so its instruction is never
        // executed.
        pc = next_pc;
        next_pc += 4;
    } else {
        // Ordinary branch not taken: the next instruction is still flagged as a delay slot.
        next_is_delay_slot = true;
    }
}

// Shared by SWL, SWR, SDL and SDR. aligned is already rounded down, so there is no alignment
// fault, and a translation fault reports the original vaddr.
void Cpu::store_partial(Bus& bus, uint64_t vaddr, uint64_t aligned, uint64_t data, uint64_t mask,
                        uint8_t size) {
    CpuMemory mem{*this, bus};
    Translation t = mem.translate(aligned, ACCESS_STORE);
    if (!t.ok()) {
        raise_exception(t.status, vaddr);
        return;
    }
    uint32_t pa = t.paddr;
    // Only words need the XOR; reverse_xor would give 0 for doublewords anyway.
    if (size == 4 && reverse_endian()) pa ^= 4;
    uint64_t full = size == 8 ? ~0ull : 0xFFFFFFFFull;
    // A mask covering the whole unit becomes one write of that size, for example SWL with offset 0
    // or SWR with offset 3.
    if ((mask & full) == full) {
        bus.write(pa, data, size);
        return;
    }
    for (uint32_t lane = 0; lane < size; lane++) {
        // Lane 0 takes the most significant byte of data and goes to the lowest address. Example:
        // SWL with k=1 has mask 0x00FFFFFF, so lane 0 is skipped and lanes 1-3 are written as
        // three 1-byte bus writes.
        uint32_t shift = 8 * (size - 1 - lane);
        if (((mask >> shift) & 0xFF) != 0) bus.write(pa + lane, (data >> shift) & 0xFF, 1);
    }
}

void Cpu::store_conditional(Bus& bus, uint64_t vaddr, uint32_t rt, uint8_t size) {
    // Alignment and translation faults are raised before ll_bit is read, so a misaligned SC faults
    // even when the link is already gone.
    if ((vaddr & (size - 1)) != 0) {
        raise_exception(code(ExceptionKind::AddressStore), vaddr);
        return;
    }
    CpuMemory mem{*this, bus};
    Translation t = mem.translate(vaddr, ACCESS_STORE);
    if (!t.ok()) {
        raise_exception(t.status, vaddr);
        return;
    }
    // With the link set, rt's old value is stored and rt becomes 1. Without it, memory is
    // untouched and rt becomes 0.
    if (ll_bit) {
        uint32_t pa = t.paddr;
        if (size == 4 && reverse_endian()) pa ^= 4;
        bus.write(pa, gpr[rt], size);
        gpr[rt] = 1;
    } else {
        gpr[rt] = 0;
    }
    // Discards the 0/1 result when rt is register 0.
    gpr[0] = 0;
}

void Cpu::execute(Bus& bus, uint32_t word) {
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31;
    const uint32_t rt = (word >> 16) & 31;
    const uint32_t rd = (word >> 11) & 31;
    const uint32_t sa = (word >> 6) & 31;
    const uint32_t imm = word & 0xFFFF;
    // Sign-extended to 64 bits: 0xFFFC becomes 0xFFFFFFFFFFFFFFFC, or -4.
    const uint64_t simm = sext16(imm);
    CpuMemory mem{*this, bus};

    // All of these report current_pc as the faulting address. check64 returns false only after
    // raising ReservedInstruction.
    auto reserved = [&] { raise_exception(code(ExceptionKind::ReservedInstruction), current_pc); };
    auto overflow = [&] { raise_exception(code(ExceptionKind::Overflow), current_pc); };
    auto trap = [&](bool cond) {
        if (cond) raise_exception(code(ExceptionKind::Trap), current_pc);
    };
    auto check64 = [&] {
        if (allows_64bit()) return true;
        reserved();
        return false;
    };
    // Operands are read before any register is written, so an instruction whose destination is
    // also a source still sees the old value. ea and branch_target are computed for every opcode,
    // used or not.
    const uint64_t s = gpr[rs];
    const uint64_t t = gpr[rt];
    const uint64_t ea = s + simm;
    const uint64_t branch_target = ops::branch_target(pc, simm);

    switch (op) {
    case 0: { // SPECIAL
        const uint32_t funct = word & 63;
        switch (funct) {
        case 0: gpr[rd] = ops::sll(t, sa); break; // SLL
        case 2: gpr[rd] = ops::srl(t, sa); break; // SRL
        case 3: gpr[rd] = ops::sra(t, sa); break; // SRA
        case 4: gpr[rd] = ops::sllv(t, s); break; // SLLV
        case 6: gpr[rd] = ops::srlv(t, s); break; // SRLV
        case 7: gpr[rd] = ops::srav(t, s); break; // SRAV
        case 8: branch(true, s, false); break;    // JR
        case 9:                                   // JALR
            branch(true, s, false);
            // s was captured before this write, so JALR with rd equal to rs still jumps to the old
            // value. The link skips the delay slot.
            gpr[rd] = current_pc + 8;
            break;
        case 12: raise_exception(code(ExceptionKind::Syscall), current_pc); break;
        case 13: raise_exception(code(ExceptionKind::Breakpoint), current_pc); break;
        case 15: break; // SYNC
        case 16: gpr[rd] = hi; break;
        case 17: hi = s; break;
        case 18: gpr[rd] = lo; break;
        case 19: lo = s; break;
        case 20: // DSLLV
            if (check64()) gpr[rd] = ops::dsllv(t, s);
            break;
        case 22: // DSRLV
            if (check64()) gpr[rd] = ops::dsrlv(t, s);
            break;
        case 23: // DSRAV
            if (check64()) gpr[rd] = ops::dsrav(t, s);
            break;
        case 24: { // MULT: rt taken sign-extended from 35 bits
            extra_cycles += MULDIV_EXTRA_CYCLES[0];
            // Shifting left 29 and then arithmetic right 29 keeps bits 0-34 sign-extended from bit
            // 34. Example: t = 0x0000000400000000 becomes 0xFFFFFFFC00000000. s is used at full
            // width, and lo/hi take the two sign-extended 32-bit halves of the 64-bit product.
            uint64_t t35 = static_cast<uint64_t>(static_cast<int64_t>(t << 29) >> 29);
            uint64_t p = s * t35;
            lo = sext32(p);
            hi = sext32(p >> 32);
            break;
        }
        case 25: { // MULTU
            extra_cycles += MULDIV_EXTRA_CYCLES[1];
            // A 32x32 product fits in 64 bits. Example: 0xFFFFFFFF * 2 = 0x1FFFFFFFE gives lo
            // 0xFFFFFFFFFFFFFFFE and hi 1.
            uint64_t p = (s & 0xFFFFFFFF) * (t & 0xFFFFFFFF);
            lo = sext32(p);
            hi = sext32(p >> 32);
            break;
        }
        case 26: { // DIV
            extra_cycles += MULDIV_EXTRA_CYCLES[2];
            int32_t a = static_cast<int32_t>(s);
            int32_t b = static_cast<int32_t>(t);
            // Division by zero: lo is 1 for a negative dividend and all ones otherwise, and hi is
            // the sign-extended dividend.
            if (b == 0) {
                lo = a < 0 ? 1 : ~0ull;
                hi = sext32(s);
            } else if (a == INT32_MIN && b == -1) {
                lo = 0xFFFFFFFF80000000ull;
                hi = 0;
            } else {
                // C++ truncates toward zero and the remainder keeps the dividend's sign: -7 / 2
                // gives lo -3 and hi -1.
                lo = static_cast<uint64_t>(static_cast<int64_t>(a / b));
                hi = static_cast<uint64_t>(static_cast<int64_t>(a % b));
            }
            break;
        }
        case 27: { // DIVU
            extra_cycles += MULDIV_EXTRA_CYCLES[3];
            uint32_t a = static_cast<uint32_t>(s);
            uint32_t b = static_cast<uint32_t>(t);
            // Division by zero: lo is all ones and hi is the dividend sign-extended from bit 31.
            if (b == 0) {
                lo = ~0ull;
                hi = sext32(a);
            } else {
                lo = sext32(a / b);
                hi = sext32(a % b);
            }
            break;
        }
        case 28: { // DMULT
            if (!check64()) break;
            extra_cycles += MULDIV_EXTRA_CYCLES[4];
            __int128 p = static_cast<__int128>(static_cast<int64_t>(s)) *
                         static_cast<__int128>(static_cast<int64_t>(t));
            lo = static_cast<uint64_t>(p);
            // hi is the top 64 bits of the signed 128-bit product, read through an unsigned shift.
            hi = static_cast<uint64_t>(static_cast<unsigned __int128>(p) >> 64);
            break;
        }
        case 29: { // DMULTU
            if (!check64()) break;
            extra_cycles += MULDIV_EXTRA_CYCLES[5];
            unsigned __int128 p = static_cast<unsigned __int128>(s) * t;
            lo = static_cast<uint64_t>(p);
            hi = static_cast<uint64_t>(p >> 64);
            break;
        }
        case 30: { // DDIV
            if (!check64()) break;
            extra_cycles += MULDIV_EXTRA_CYCLES[6];
            int64_t a = static_cast<int64_t>(s);
            int64_t b = static_cast<int64_t>(t);
            // Same zero-divisor rule as DIV, at 64 bits.
            if (b == 0) {
                lo = a < 0 ? 1 : ~0ull;
                hi = s;
            } else if (a == INT64_MIN && b == -1) {
                lo = s;
                hi = 0;
            } else if (static_cast<uint64_t>(a) < (1ull << 32) &&
                       static_cast<uint64_t>(b) < (1ull << 32)) {
                lo = uint64_t{static_cast<uint32_t>(a) / static_cast<uint32_t>(b)};
                hi = uint64_t{static_cast<uint32_t>(a) % static_cast<uint32_t>(b)};
            } else {
                lo = static_cast<uint64_t>(a / b);
                hi = static_cast<uint64_t>(a % b);
            }
            break;
        }
        case 31: // DDIVU
            if (!check64()) break;
            extra_cycles += MULDIV_EXTRA_CYCLES[7];
            // Division by zero: lo is all ones and hi is the dividend.
            if (t == 0) {
                lo = ~0ull;
                hi = s;
            } else {
                lo = s / t;
                hi = s % t;
            }
            break;
        case 32: // ADD
            // ops::add reports signed overflow, and the Overflow exception is raised in that case.
            if (!ops::add(s, t, gpr[rd])) overflow();
            break;
        case 33: gpr[rd] = ops::addu(s, t); break; // ADDU
        case 34:                                   // SUB
            if (!ops::sub(s, t, gpr[rd])) overflow();
            break;
        case 35: gpr[rd] = ops::subu(s, t); break; // SUBU
        case 36: gpr[rd] = s & t; break;
        case 37: gpr[rd] = s | t; break;
        case 38: gpr[rd] = s ^ t; break;
        case 39: gpr[rd] = ops::nor(s, t); break;
        case 42: gpr[rd] = ops::slt(s, t); break;
        case 43: gpr[rd] = ops::sltu(s, t); break;
        case 44: // DADD
            if (check64() && !ops::dadd(s, t, gpr[rd])) overflow();
            break;
        case 45: // DADDU
            if (check64()) gpr[rd] = ops::daddu(s, t);
            break;
        case 46: // DSUB
            if (check64() && !ops::dsub(s, t, gpr[rd])) overflow();
            break;
        case 47: // DSUBU
            if (check64()) gpr[rd] = ops::dsubu(s, t);
            break;
        case 48: trap(static_cast<int64_t>(s) >= static_cast<int64_t>(t)); break; // TGE
        case 49: trap(s >= t); break;                                             // TGEU
        case 50: trap(static_cast<int64_t>(s) < static_cast<int64_t>(t)); break;  // TLT
        case 51: trap(s < t); break;                                              // TLTU
        case 52: trap(s == t); break;                                             // TEQ
        case 54: trap(s != t); break;                                             // TNE
        case 56:                                                                  // DSLL
            if (check64()) gpr[rd] = ops::dsll(t, sa);
            break;
        case 58: // DSRL
            if (check64()) gpr[rd] = ops::dsrl(t, sa);
            break;
        case 59: // DSRA
            if (check64()) gpr[rd] = ops::dsra(t, sa);
            break;
        case 60: // DSLL32
            if (check64()) gpr[rd] = ops::dsll32(t, sa);
            break;
        case 62: // DSRL32
            if (check64()) gpr[rd] = ops::dsrl32(t, sa);
            break;
        case 63: // DSRA32
            if (check64()) gpr[rd] = ops::dsra32(t, sa);
            break;
        default: reserved(); break; // 1, 5, 10, 11, 14, 21, 40, 41, 53, 55, 57, 61
        }
        break;
    }
    case 1: { // REGIMM
        // Computed once; used by every REGIMM branch.
        const bool negative = ops::ltz(s);
        switch (rt) {
        case 0: branch(negative, branch_target, false); break;                      // BLTZ
        case 1: branch(!negative, branch_target, false); break;                     // BGEZ
        case 2: branch(negative, branch_target, true); break;                       // BLTZL
        case 3: branch(!negative, branch_target, true); break;                      // BGEZL
        case 8: trap(static_cast<int64_t>(s) >= static_cast<int64_t>(simm)); break; // TGEI
        case 9: trap(s >= simm); break;                                             // TGEIU
        case 10: trap(static_cast<int64_t>(s) < static_cast<int64_t>(simm)); break; // TLTI
        case 11: trap(s < simm); break;                                             // TLTIU
        case 12: trap(s == simm); break;                                            // TEQI
        case 14: trap(s != simm); break;                                            // TNEI
        case 16:                                                                    // BLTZAL
        case 17:                                                                    // BGEZAL
        case 18:                                                                    // BLTZALL
        case 19:                                                                    // BGEZALL
            // For rt 16-19, an odd rt selects the greater-or-equal test and rt 18-19 select the
            // likely form. Example: rt 17 (BGEZAL) is taken when s is not negative, not likely.
            // The link is written whether or not the branch is taken.
            branch((rt & 1) != 0 ? !negative : negative, branch_target, rt >= 18);
            gpr[31] = current_pc + 8;
            break;
        default: reserved(); break; // 4-7, 13, 15, 20-31
        }
        break;
    }
    case 2: { // J
        const uint64_t target = ops::jump_target(pc, word);
        // Only a jump whose target is its own address is recorded in self_branch_pc.
        if (target == current_pc) self_branch_pc = current_pc;
        branch(true, target, false);
        break;
    }
    case 3: // JAL
        branch(true, ops::jump_target(pc, word), false);
        gpr[31] = current_pc + 8;
        break;
    case 4: // BEQ
        // BEQ comparing a register with itself is always taken. With offset 0xFFFF (-1) it is
        // recorded in self_branch_pc.
        if (rs == rt && imm == 0xFFFF) self_branch_pc = current_pc;
        branch(s == t, branch_target, false);
        break;
    case 5: branch(s != t, branch_target, false); break;      // BNE
    case 6: branch(ops::lez(s), branch_target, false); break; // BLEZ
    case 7: branch(ops::gtz(s), branch_target, false); break; // BGTZ
    case 8:                                                   // ADDI
        if (!ops::add(s, simm, gpr[rt])) overflow();
        break;
    case 9: gpr[rt] = ops::addu(s, simm); break;  // ADDIU
    // Both compares use the sign-extended immediate, so SLTIU with 0xFFFF compares against
    // 0xFFFFFFFFFFFFFFFF.
    case 10: gpr[rt] = ops::slt(s, simm); break;  // SLTI
    case 11: gpr[rt] = ops::sltu(s, simm); break; // SLTIU
    // The logical immediates zero-extend: ORI with 0x8000 sets only bit 15.
    case 12: gpr[rt] = s & imm; break;            // ANDI
    case 13: gpr[rt] = s | imm; break;            // ORI
    case 14: gpr[rt] = s ^ imm; break;            // XORI
    case 15: gpr[rt] = ops::lui(imm); break;      // LUI
    case 16: execute_cop0(word); break;
    case 17: execute_cop1(bus, word); break; // checks CU1 itself
    case 18:                                 // COP2: only the transfer latch exists
        // Without CU2 every COP2 opcode is unusable, tagged with coprocessor 2.
        if ((cop0.status & Cop0::STATUS_CU2) == 0) {
            raise_exception(code(ExceptionKind::CoprocessorUnusable) | CE2, current_pc);
            break;
        }
        switch (rs) {
        case 0:
        // Reads of the latch return its low 32 bits sign-extended, except DMFC2, which returns all
        // 64. All three writes store the full 64-bit t.
        case 2: gpr[rt] = sext32(cop2_latch); break; // MFC2, CFC2
        case 1: gpr[rt] = cop2_latch; break;         // DMFC2
        case 4:
        case 5:
        case 6: cop2_latch = t; break; // MTC2, DMTC2, CTC2
        default: raise_exception(code(ExceptionKind::ReservedInstruction) | CE2, current_pc); break;
        }
        break;
    case 20: branch(s == t, branch_target, true); break;      // BEQL
    case 21: branch(s != t, branch_target, true); break;      // BNEL
    case 22: branch(ops::lez(s), branch_target, true); break; // BLEZL
    case 23: branch(ops::gtz(s), branch_target, true); break; // BGTZL
    case 24:                                                  // DADDI
        if (check64() && !ops::dadd(s, simm, gpr[rt])) overflow();
        break;
    case 25: // DADDIU
        if (check64()) gpr[rt] = ops::daddu(s, simm);
        break;
    case 26: { // LDL
        uint64_t d;
        if (!check64() || !mem.load_aligned(ea, 8, d)) break;
        // k is the byte offset inside the doubleword, mirrored in reverse-endian mode. Example:
        // k=3 shifts d left 24 and keeps t's low 3 bytes. k=0 takes d whole, because the mask
        // (1<<0)-1 is 0.
        uint32_t k = (ea & 7) ^ (reverse_endian() ? 7 : 0);
        gpr[rt] = (d << (8 * k)) | (t & ((1ull << (8 * k)) - 1));
        break;
    }
    case 27: { // LDR
        uint64_t d;
        if (!check64() || !mem.load_aligned(ea, 8, d)) break;
        uint32_t k = (ea & 7) ^ (reverse_endian() ? 7 : 0);
        // k=7 takes d whole. k=0 moves d's top byte into the low byte and keeps t's upper 7 bytes.
        gpr[rt] = (d >> (8 * (7 - k))) | (t & ~(~0ull >> (8 * (7 - k))));
        break;
    }
    case 32: { // LB
        uint64_t v;
        if (mem.load(ea, 1, v)) gpr[rt] = sext8(v);
        break;
    }
    case 33: { // LH
        uint64_t v;
        if (mem.load(ea, 2, v)) gpr[rt] = sext16(static_cast<uint32_t>(v));
        break;
    }
    case 34: { // LWL
        uint64_t w;
        if (!mem.load_aligned(ea, 4, w)) break;
        // Example: offset 2 gives w << 16 merged with t's low 16 bits. The 32-bit result is then
        // sign-extended, replacing rt's upper half.
        uint32_t k = (ea & 3) ^ (reverse_endian() ? 3 : 0);
        uint32_t r = (static_cast<uint32_t>(w) << (8 * k)) |
                     (static_cast<uint32_t>(t) & ((1u << (8 * k)) - 1));
        gpr[rt] = sext32(r);
        break;
    }
    case 35: { // LW
        uint64_t v;
        if (mem.load(ea, 4, v)) gpr[rt] = sext32(v);
        break;
    }
    case 36: { // LBU
        uint64_t v;
        if (mem.load(ea, 1, v)) gpr[rt] = v & 0xFF;
        break;
    }
    case 37: { // LHU
        uint64_t v;
        if (mem.load(ea, 2, v)) gpr[rt] = v & 0xFFFF;
        break;
    }
    case 38: { // LWR
        uint64_t w;
        if (!mem.load_aligned(ea, 4, w)) break;
        uint32_t k = (ea & 3) ^ (reverse_endian() ? 3 : 0);
        // Example: k=1 gives sh=16, so w's upper half lands in the low 16 bits and t keeps bits
        // 16-31.
        uint32_t sh = 8 * (3 - k);
        uint32_t v =
            (static_cast<uint32_t>(w) >> sh) | (static_cast<uint32_t>(t) & ~(0xFFFFFFFFu >> sh));
        // Only a full-word merge (k=3) is sign-extended. Partial merges keep rt's upper 32 bits
        // unchanged.
        gpr[rt] = k == 3 ? sext32(v) : (t & 0xFFFFFFFF00000000ull) | v;
        break;
    }
    case 39: { // LWU
        uint64_t v;
        // Zero-extends, unlike LW.
        if (check64() && mem.load(ea, 4, v)) gpr[rt] = v & 0xFFFFFFFF;
        break;
    }
    case 40: mem.store(ea, 1, t); break; // SB
    case 41: mem.store(ea, 2, t); break; // SH
    case 42: {                           // SWL
        uint32_t k = (ea & 3) ^ (reverse_endian() ? 3 : 0);
        // Data and mask are both shifted right by the offset. Example: k=2 gives mask 0x0000FFFF,
        // so t's bits 16-31 go to aligned+2 and aligned+3.
        store_partial(bus, ea, ea & ~3ull, (t & 0xFFFFFFFF) >> (8 * k), 0xFFFFFFFFull >> (8 * k),
                      4);
        break;
    }
    case 43: mem.store(ea, 4, t); break; // SW
    case 44: {                           // SDL
        if (!check64()) break;
        uint32_t k = (ea & 7) ^ (reverse_endian() ? 7 : 0);
        store_partial(bus, ea, ea & ~7ull, t >> (8 * k), ~0ull >> (8 * k), 8);
        break;
    }
    case 45: { // SDR
        if (!check64()) break;
        uint32_t k = (ea & 7) ^ (reverse_endian() ? 7 : 0);
        // An arithmetic shift of a value with only the top byte set gives a mask with the top k+1
        // bytes set: k=0 writes lane 0 only and k=7 writes all eight lanes.
        uint64_t mask =
            static_cast<uint64_t>(static_cast<int64_t>(0xFF00000000000000ull) >> (8 * k));
        store_partial(bus, ea, ea & ~7ull, t << (8 * (7 - k)), mask, 8);
        break;
    }
    case 46: { // SWR
        uint32_t k = (ea & 3) ^ (reverse_endian() ? 3 : 0);
        uint32_t data = static_cast<uint32_t>(t) << (8 * (3 - k));
        // Same arithmetic-shift mask at 32 bits, passed to store_partial as a uint64_t.
        uint32_t mask = static_cast<uint32_t>(static_cast<int32_t>(0xFF000000u) >> (8 * k));
        store_partial(bus, ea, ea & ~3ull, data, mask, 4);
        break;
    }
    case 47: // CACHE
        // No cache state exists here; only the permission and alignment checks can have an effect.
        // The unusable fault carries no coprocessor tag, and a misaligned ea raises AddressLoad
        // with ea.
        if (!kernel_mode() && (cop0.status & Cop0::STATUS_CU0) == 0) {
            raise_exception(code(ExceptionKind::CoprocessorUnusable), current_pc);
        } else if ((ea & 3) != 0) {
            raise_exception(code(ExceptionKind::AddressLoad), ea);
        }
        break;
    case 48: { // LL
        uint64_t v;
        uint32_t pa;
        if (!mem.load(ea, 4, v, &pa)) break;
        gpr[rt] = sext32(v);
        // Runs only after a successful load. It records the physical address (after any
        // reverse-endian XOR) shifted right by 4.
        cop0.ll_addr = pa >> 4;
        ll_bit = true;
        break;
    }
    case 49: { // LWC1
        if ((cop0.status & Cop0::STATUS_CU1) == 0) {
            raise_exception(code(ExceptionKind::CoprocessorUnusable) | CE1, current_pc);
            break;
        }
        uint64_t v;
        if (!mem.load(ea, 4, v)) break;
        v &= 0xFFFFFFFF;
        // With FR set, each register is written directly. With FR clear, an odd rt writes the high
        // half of the even register below it: rt=3 changes bits 32-63 of fpr[2].
        if ((cop0.status & Cop0::STATUS_FR) != 0) {
            fpu.fpr[rt] = (fpu.fpr[rt] & 0xFFFFFFFF00000000ull) | v;
        } else if ((rt & 1) != 0) {
            fpu.fpr[rt & ~1u] = (fpu.fpr[rt & ~1u] & 0xFFFFFFFFull) | (v << 32);
        } else {
            fpu.fpr[rt] = (fpu.fpr[rt] & 0xFFFFFFFF00000000ull) | v;
        }
        break;
    }
    case 52: { // LLD
        uint64_t v;
        uint32_t pa;
        if (!check64() || !mem.load(ea, 8, v, &pa)) break;
        gpr[rt] = v;
        cop0.ll_addr = pa >> 4;
        ll_bit = true;
        break;
    }
    case 53: { // LDC1
        if ((cop0.status & Cop0::STATUS_CU1) == 0) {
            raise_exception(code(ExceptionKind::CoprocessorUnusable) | CE1, current_pc);
            break;
        }
        uint64_t v;
        if (!mem.load(ea, 8, v)) break;
        // With FR clear, the pair's even register holds the whole doubleword.
        fpu.fpr[(cop0.status & Cop0::STATUS_FR) != 0 ? rt : rt & ~1u] = v;
        break;
    }
    case 55: { // LD
        uint64_t v;
        if (check64() && mem.load(ea, 8, v)) gpr[rt] = v;
        break;
    }
    case 56: store_conditional(bus, ea, rt, 4); break; // SC
    case 57: {                                         // SWC1
        if ((cop0.status & Cop0::STATUS_CU1) == 0) {
            raise_exception(code(ExceptionKind::CoprocessorUnusable) | CE1, current_pc);
            break;
        }
        uint64_t v;
        // Mirrors LWC1: an odd rt with FR clear stores the high half of the even register.
        if ((cop0.status & Cop0::STATUS_FR) != 0 || (rt & 1) == 0) {
            v = fpu.fpr[rt] & 0xFFFFFFFF;
        } else {
            v = fpu.fpr[rt & ~1u] >> 32;
        }
        mem.store(ea, 4, v);
        break;
    }
    case 60: // SCD
        if (check64()) store_conditional(bus, ea, rt, 8);
        break;
    case 61: // SDC1
        if ((cop0.status & Cop0::STATUS_CU1) == 0) {
            raise_exception(code(ExceptionKind::CoprocessorUnusable) | CE1, current_pc);
            break;
        }
        mem.store(ea, 8, fpu.fpr[(cop0.status & Cop0::STATUS_FR) != 0 ? rt : rt & ~1u]);
        break;
    case 63: // SD
        if (check64()) mem.store(ea, 8, t);
        break;
    case 50: // LWC2
    case 54: // LDC2
    case 58: // SWC2
    case 62: // SDC2
        // With CU2 enabled these opcodes are reserved; without it they are unusable. Both cases
        // are tagged with coprocessor 2.
        if ((cop0.status & Cop0::STATUS_CU2) != 0) {
            raise_exception(code(ExceptionKind::ReservedInstruction) | CE2, current_pc);
        } else {
            raise_exception(code(ExceptionKind::CoprocessorUnusable) | CE2, current_pc);
        }
        break;
    default: reserved(); break; // 19, 28-31, 51, 59
    }
    // Cases write rd or rt without excluding register 0, for example ADDIU into r0. Resetting it
    // here keeps r0 at zero after every instruction.
    gpr[0] = 0;
}

} // namespace orv
