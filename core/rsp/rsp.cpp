// The RSP's scalar unit: IMEM decode into the class table, the single step and the time budget.

#include "core/rsp/rsp.h"

#include "core/bus/bus.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orv {

// Every member of Rsp must stay trivially copyable so that the whole state can be copied as plain
// bytes; a member with its own copy logic stops the build here.
static_assert(std::is_trivially_copyable_v<Rsp>, "the RSP state is copied whole");
// Swc2 is the last enumerator, so the classes run from 0 to 48. Each one fits the uint8_t slots of
// the tables below and of DecodedInstr.
static_assert(static_cast<uint8_t>(RspOpClass::Swc2) == 48, "49 classes");

namespace {

using C = RspOpClass;

// Turns an enumerator into the byte that the tables and DecodedInstr store.
constexpr uint8_t cls(C c) {
    return static_cast<uint8_t>(c);
}

// SPECIAL by funct (below 44).
constexpr std::array<uint8_t, 44> SPECIAL_CLASSES = [] {
    // Value-initialised to zero, which is Nop. Any funct left unassigned, such as 12, therefore
    // decodes as a no-op.
    std::array<uint8_t, 44> t{};
    t[0] = cls(C::Sll);
    t[2] = cls(C::Srl);
    t[3] = cls(C::Sra);
    t[4] = cls(C::Sllv);
    t[6] = cls(C::Srlv);
    t[7] = cls(C::Srav);
    t[8] = cls(C::Jr);
    t[9] = cls(C::Jalr);
    t[13] = cls(C::Break);
    // Both functs share one class, and step adds with plain unsigned wraparound, so neither form
    // traps on overflow.
    t[32] = t[33] = cls(C::Add);
    t[34] = t[35] = cls(C::Sub);
    t[36] = cls(C::And);
    t[37] = cls(C::Or);
    t[38] = cls(C::Xor);
    t[39] = cls(C::Nor);
    t[42] = cls(C::Slt);
    t[43] = cls(C::Sltu);
    return t;
}();

// REGIMM by rt (below 18).
constexpr std::array<uint8_t, 18> REGIMM_CLASSES = [] {
    // Entries 2 to 15 stay 0 and decode as Nop.
    std::array<uint8_t, 18> t{};
    t[0] = cls(C::Bltz);
    t[1] = cls(C::Bgez);
    t[16] = cls(C::Bltzal);
    t[17] = cls(C::Bgezal);
    return t;
}();

// Primary opcodes other than SPECIAL, REGIMM and COP0/COP2.
constexpr std::array<uint8_t, 64> OP_CLASSES = [] {
    // Opcodes 0, 1, 16 and 18 are handled in rsp_op_class before this table is read. Every other
    // opcode left unassigned stays Nop. Opcode 39 shares Lw, so it loads the same 32 bits.
    std::array<uint8_t, 64> t{};
    t[2] = cls(C::J);
    t[3] = cls(C::Jal);
    t[4] = cls(C::Beq);
    t[5] = cls(C::Bne);
    t[6] = cls(C::Blez);
    t[7] = cls(C::Bgtz);
    t[8] = t[9] = cls(C::Addi);
    t[10] = cls(C::Slti);
    t[11] = cls(C::Sltiu);
    t[12] = cls(C::Andi);
    t[13] = cls(C::Ori);
    t[14] = cls(C::Xori);
    t[15] = cls(C::Lui);
    t[32] = cls(C::Lb);
    t[33] = cls(C::Lh);
    t[35] = t[39] = cls(C::Lw);
    t[36] = cls(C::Lbu);
    t[37] = cls(C::Lhu);
    t[40] = cls(C::Sb);
    t[41] = cls(C::Sh);
    t[43] = cls(C::Sw);
    t[50] = cls(C::Lwc2);
    t[58] = cls(C::Swc2);
    return t;
}();

// Base bus address for COP0 registers 8 and above. Register rd reaches word (rd & 7) of this block
// through read_rcp and write_rcp.
constexpr uint32_t DP_REGS = 0x04100000;

// Treats the low 16 bits as signed and widens them, so 0x8001 becomes 0xFFFF8001. Higher input
// bits are ignored.
inline uint32_t sext16(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int16_t>(v));
}

// Byte b of the register's 16-byte view: an even b is the high byte of lane b/2 and an odd b is
// the low byte. For example, b = 3 gives the low byte of lane 1. The `& 7` keeps any b inside the
// register.
inline uint8_t vbyte(const std::array<uint16_t, 8>& v, uint32_t b) {
    const uint16_t lane = v[(b >> 1) & 7];
    return static_cast<uint8_t>((b & 1) ? lane : lane >> 8);
}

// Replaces one byte of the big-endian view and keeps the other half of the lane, mirroring vbyte.
inline void set_vbyte(std::array<uint16_t, 8>& v, uint32_t b, uint8_t value) {
    uint16_t& lane = v[(b >> 1) & 7];
    lane = (b & 1) ? static_cast<uint16_t>((lane & 0xFF00) | value)
                   : static_cast<uint16_t>((lane & 0x00FF) | (value << 8));
}

// Big-endian halfwords of DMEM into consecutive lanes, or back.
inline void dmem_to_lanes(std::array<uint16_t, 8>& v, uint32_t lane, const uint8_t* src,
                          uint32_t halves) {
    // The caller must keep lane + halves at or below 8 and provide 2 * halves readable bytes.
    // fast_vector checks this before step calls here.
    for (uint32_t i = 0; i < halves; i++) {
        v[lane + i] = static_cast<uint16_t>((src[2 * i] << 8) | src[2 * i + 1]);
    }
}

inline void lanes_to_dmem(const std::array<uint16_t, 8>& v, uint32_t lane, uint8_t* dst,
                          uint32_t halves) {
    // Inverse of dmem_to_lanes: lane i goes to bytes 2i (high) and 2i+1 (low). The same bounds
    // apply.
    for (uint32_t i = 0; i < halves; i++) {
        dst[2 * i] = static_cast<uint8_t>(v[lane + i] >> 8);
        dst[2 * i + 1] = static_cast<uint8_t>(v[lane + i]);
    }
}

// The common LSV/LDV/LQV and SSV/SDV/SQV shapes: even element that fits the register, an
// access that stays inside DMEM, and for the quad forms element 0 at an aligned address. Gives
// the DMEM address and the number of bytes, or 0 bytes when the general routine must run.
struct FastVector {
    // DMEM offset of the first byte, already inside 0 to 0xFFF.
    uint32_t addr;
    // Access length in bytes (2, 8 or 16). A value of 0 means the fast path does not apply.
    uint32_t size;
};

// The size field (bits 11 to 15) picks the access width: 1 means 2 bytes, 3 means 8 and 4 means
// 16. Any other size always takes the general routine.
inline FastVector fast_vector(uint32_t word, uint32_t base) {
    const uint32_t op = (word >> 11) & 31;
    const uint32_t e = (word >> 7) & 15;
    uint32_t shift;
    switch (op) {
    case 1: shift = 1; break;
    case 3: shift = 3; break;
    case 4: shift = 4; break;
    default: return {0, 0};
    }
    const uint32_t size = 1u << shift;
    // The 7-bit offset is sign-extended, so 0x7F becomes 0xFFFFFFFF, which is -1.
    const uint32_t offset = (word & 0x40) ? ((word & 0x7F) | 0xFFFFFF80u) : (word & 0x7F);
    // The offset counts in units of the access size. For an 8-byte access with offset -1 and base
    // 0x108, a = 0x100.
    const uint32_t a = base + (offset << shift);
    const uint32_t addr = a & 0xFFF;
    // Three cases fall back to the general path: an odd element, an access that reaches past
    // register byte 15, and one that would cross the end of DMEM. For example, e = 10 with size 8
    // gives 18 > 16.
    if ((e & 1) || e + size > 16 || addr + size > 0x1000) return {0, 0};
    // The unmasked address is tested for alignment. Because 0x1000 is a multiple of 16, this gives
    // the same answer as testing addr.
    if (op == 4 && (e != 0 || (a & 15) != 0)) return {0, 0};
    return {addr, size};
}

} // namespace

// Selects a class by the primary opcode, then by funct, rt, rs or bit 25 as that opcode requires.
// Every field value without its own class decodes as Nop (0).
uint8_t rsp_op_class(uint32_t word) {
    const uint32_t op = word >> 26;
    switch (op) {
    case 0: {
        const uint32_t funct = word & 63;
        // Functs 44 to 63 lie past the table and decode as Nop.
        return funct < SPECIAL_CLASSES.size() ? SPECIAL_CLASSES[funct] : cls(C::Nop);
    }
    case 1: {
        const uint32_t rt = (word >> 16) & 31;
        // Values of rt from 18 to 31 lie past the table and decode as Nop.
        return rt < REGIMM_CLASSES.size() ? REGIMM_CLASSES[rt] : cls(C::Nop);
    }
    case 16: {
        const uint32_t rs = (word >> 21) & 31;
        // Only rs 0 and rs 4 are COP0 moves. Every other COP0 form does nothing.
        if (rs == 0) return cls(C::Mfc0);
        if (rs == 4) return cls(C::Mtc0);
        return cls(C::Nop);
    }
    // Bit 25 set, which means rs is 16 or above, marks a vector computational word. Below that,
    // step picks among the moves with rs & 15.
    case 18: return (word & (1u << 25)) ? cls(C::Cop2) : cls(C::Cop2Move);
    // A word shifted right by 26 is always below 64, so this index stays inside the table.
    default: return OP_CLASSES[op];
    }
}

// Reads all 1024 IMEM words big-endian into the table, one entry per 4-byte word. The code only
// rebuilds when imem_decoded is clear, so whatever writes IMEM must clear that flag, or the old
// words keep running.
void Rsp::decode_imem(Bus& bus) {
    const uint8_t* imem = bus.sp.mem.data() + SP_IMEM_OFFSET;
    for (size_t i = 0; i < decoded.size(); i++) {
        const uint8_t* p = imem + 4 * i;
        const uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]};
        decoded[i] = DecodedInstr{word, rsp_op_class(word)};
    }
    bus.sp.imem_decoded = true;
}

void Rsp::step(Bus& bus, uint32_t word, uint8_t op_class, uint32_t pc) {
    const uint32_t rs = (word >> 21) & 31;
    const uint32_t rt = (word >> 16) & 31;
    const uint32_t rd = (word >> 11) & 31;
    const uint32_t sa = (word >> 6) & 31;
    // simm is used both as a sign-extended branch and address offset and as the SLTI and SLTIU
    // operand.
    const uint32_t simm = sext16(word);
    const uint32_t uimm = word & 0xFFFF;
    // step may write gpr[0]. advance zeroes it again after every step.
    uint32_t* gpr = scalar.data();
    uint8_t* dmem = bus.sp.mem.data();
    // The return address skips the delay slot and wraps within IMEM, so pc 0xFFC links to 0x004.
    const uint32_t link = (pc + 8) & 0xFFC;

    // The target is relative to the delay slot: pc 0x40 with offset 5 gives 0x44 + 20 = 0x58. A
    // branch that is not taken leaves branch_target empty. advance applies a set target only after
    // the next instruction has run.
    auto branch = [&](bool taken) {
        if (taken) branch_target = (pc + 4 + (simm << 2)) & 0xFFC;
    };
    // The 12-bit mask keeps the base address inside DMEM, so a base of 0x1004 reads DMEM byte 4
    // and never IMEM. Multi-byte accesses mask each following byte again.
    auto dmem_addr = [&] { return (gpr[rs] + simm) & 0xFFF; };

    switch (static_cast<RspOpClass>(op_class)) {
    case C::Nop: break;
    case C::Sll: gpr[rd] = gpr[rt] << sa; break;
    case C::Srl: gpr[rd] = gpr[rt] >> sa; break;
    case C::Sra: gpr[rd] = static_cast<uint32_t>(static_cast<int32_t>(gpr[rt]) >> sa); break;
    // Only the low 5 bits of rs count, so a shift of 33 shifts by 1.
    case C::Sllv: gpr[rd] = gpr[rt] << (gpr[rs] & 31); break;
    case C::Srlv: gpr[rd] = gpr[rt] >> (gpr[rs] & 31); break;
    case C::Srav:
        gpr[rd] = static_cast<uint32_t>(static_cast<int32_t>(gpr[rt]) >> (gpr[rs] & 31));
        break;
    // The target is masked to a word inside IMEM: 0x12345677 becomes 0x674.
    case C::Jr: branch_target = gpr[rs] & 0xFFC; break;
    case C::Jalr:
        branch_target = gpr[rs] & 0xFFC;
        // The target is read before the link is written, so with rd equal to rs the jump still
        // uses the old value.
        gpr[rd] = link;
        break;
    // BREAK always halts and sets BROKE, and raises the SP interrupt only when INTR_BREAK is set.
    // run_cycles sees the halt right after this step and stops.
    case C::Break:
        if (bus.sp.status & SP_STATUS_INTR_BREAK) bus.mi.intr |= MI_INTR_SP;
        bus.sp.status |= SP_STATUS_HALT | SP_STATUS_BROKE;
        break;
    // Unsigned addition wraps, so 0x7FFFFFFF + 1 gives 0x80000000 and no trap occurs.
    case C::Add: gpr[rd] = gpr[rs] + gpr[rt]; break;
    case C::Sub: gpr[rd] = gpr[rs] - gpr[rt]; break;
    case C::And: gpr[rd] = gpr[rs] & gpr[rt]; break;
    case C::Or: gpr[rd] = gpr[rs] | gpr[rt]; break;
    case C::Xor: gpr[rd] = gpr[rs] ^ gpr[rt]; break;
    case C::Nor: gpr[rd] = ~(gpr[rs] | gpr[rt]); break;
    case C::Slt:
        gpr[rd] = static_cast<int32_t>(gpr[rs]) < static_cast<int32_t>(gpr[rt]) ? 1 : 0;
        break;
    case C::Sltu: gpr[rd] = gpr[rs] < gpr[rt] ? 1 : 0; break;
    case C::Bltz: branch(static_cast<int32_t>(gpr[rs]) < 0); break;
    case C::Bgez: branch(static_cast<int32_t>(gpr[rs]) >= 0); break;
    case C::Bltzal:
        branch(static_cast<int32_t>(gpr[rs]) < 0);
        // The link is written after the condition is read, so testing r31 sees its old value. The
        // link is written whether or not the branch is taken.
        gpr[31] = link;
        break;
    case C::Bgezal:
        branch(static_cast<int32_t>(gpr[rs]) >= 0);
        gpr[31] = link;
        break;
    // Only the low 10 bits of the 26-bit index survive the mask: an index of 0x0FFFF104 >> 2 lands
    // at 0x104.
    case C::J: branch_target = (word << 2) & 0xFFC; break;
    case C::Jal:
        branch_target = (word << 2) & 0xFFC;
        gpr[31] = link;
        break;
    case C::Beq: branch(gpr[rs] == gpr[rt]); break;
    case C::Bne: branch(gpr[rs] != gpr[rt]); break;
    case C::Blez: branch(static_cast<int32_t>(gpr[rs]) <= 0); break;
    case C::Bgtz: branch(static_cast<int32_t>(gpr[rs]) > 0); break;
    case C::Addi: gpr[rt] = gpr[rs] + simm; break;
    case C::Slti:
        gpr[rt] = static_cast<int32_t>(gpr[rs]) < static_cast<int32_t>(simm) ? 1 : 0;
        break;
    // The immediate is sign-extended first and then compared unsigned, so an immediate of -1
    // becomes 0xFFFFFFFF and every other value is below it.
    case C::Sltiu: gpr[rt] = gpr[rs] < simm ? 1 : 0; break;
    case C::Andi: gpr[rt] = gpr[rs] & uimm; break;
    case C::Ori: gpr[rt] = gpr[rs] | uimm; break;
    case C::Xori: gpr[rt] = gpr[rs] ^ uimm; break;
    case C::Lui: gpr[rt] = uimm << 16; break;
    case C::Mfc0: {
        Sp& sp = bus.sp;
        uint32_t value;
        switch (rd) {
        case 0: value = sp.mem_addr; break;
        case 1: value = sp.dram_addr; break;
        case 2: value = sp.rd_len; break;
        case 3: value = sp.wr_len; break;
        // Reports the DMA-busy bit while a transfer is pending (dma_end nonzero), even though that
        // bit is not stored in sp.status.
        case 4: value = sp.status | (sp.dma_end != 0 ? SP_STATUS_DMA_BUSY : 0); break;
        case 5: value = 0; break;
        case 6: value = sp.dma_end != 0 ? 1 : 0; break;
        // Test-and-set: returns the old semaphore value and leaves it set, so a second read
        // returns 1.
        case 7:
            value = sp.semaphore ? 1 : 0;
            sp.semaphore = true;
            break;
        // Registers 8 to 31 all read DP register rd & 7, so rd 20 and rd 28 read the same register
        // as rd 12.
        default: value = bus.read_rcp(DP_REGS + (rd & 7) * 4); break;
        }
        gpr[rt] = value;
        break;
    }
    // Registers 0 to 7 go to the SP register at byte offset rd * 4. Higher numbers go to DP
    // register rd & 7, so rd 19 writes DP register 3.
    case C::Mtc0:
        if (rd < 8) {
            bus.write_sp_register(rd * 4, gpr[rt]);
        } else {
            bus.write_rcp(DP_REGS + (rd & 7) * 4, gpr[rt]);
        }
        break;
    case C::Cop2Move: {
        const uint32_t e = (word >> 7) & 15;
        // Words with rs at 16 or above were classed Cop2, so here rs is below 16. Only the values
        // 0, 2, 4 and 6 act.
        switch (rs & 15) {
        case 0: { // MFC2
            const auto& v = vu.regs[rd];
            // Reads bytes e and e+1 modulo 16 as one signed halfword, so e = 15 pairs byte 15 with
            // byte 0.
            gpr[rt] = sext16((uint32_t{vbyte(v, e)} << 8) | vbyte(v, (e + 1) & 15));
            break;
        }
        case 2: // CFC2
            // Only rd & 3 selects the register: 0 is VCO, 1 is VCC, 2 and 3 are VCE. rd 5
            // therefore reads VCC. VCE is returned without sign extension.
            switch (rd & 3) {
            case 0: gpr[rt] = sext16(vu.vco); break;
            case 1: gpr[rt] = sext16(vu.vcc); break;
            default: gpr[rt] = vu.vce; break;
            }
            break;
        case 4: { // MTC2
            auto& v = vu.regs[rd];
            set_vbyte(v, e, static_cast<uint8_t>(gpr[rt] >> 8));
            // Unlike MFC2, the write does not wrap: with e = 15 only byte 15 changes, and byte 0
            // keeps its value.
            if (e < 15) set_vbyte(v, e + 1, static_cast<uint8_t>(gpr[rt]));
            break;
        }
        case 6: // CTC2
            switch (rd & 3) {
            case 0: vu.vco = static_cast<uint16_t>(gpr[rt]); break;
            case 1: vu.vcc = static_cast<uint16_t>(gpr[rt]); break;
            default: vu.vce = static_cast<uint8_t>(gpr[rt]); break;
            }
            break;
        default: break;
        }
        break;
    }
    case C::Cop2: vu.execute(word); break;
    // Each load byte address is masked separately, so a word at 0xFFE reads bytes 0xFFE, 0xFFF,
    // 0x000 and 0x001. Loads need no alignment.
    case C::Lb: gpr[rt] = static_cast<uint32_t>(static_cast<int8_t>(dmem[dmem_addr()])); break;
    case C::Lh: {
        const uint32_t a = dmem_addr();
        gpr[rt] = sext16((uint32_t{dmem[a]} << 8) | dmem[(a + 1) & 0xFFF]);
        break;
    }
    case C::Lw: {
        const uint32_t a = dmem_addr();
        gpr[rt] = (uint32_t{dmem[a]} << 24) | (uint32_t{dmem[(a + 1) & 0xFFF]} << 16) |
                  (uint32_t{dmem[(a + 2) & 0xFFF]} << 8) | uint32_t{dmem[(a + 3) & 0xFFF]};
        break;
    }
    case C::Lbu: gpr[rt] = dmem[dmem_addr()]; break;
    case C::Lhu: {
        const uint32_t a = dmem_addr();
        gpr[rt] = (uint32_t{dmem[a]} << 8) | dmem[(a + 1) & 0xFFF];
        break;
    }
    case C::Sb: dmem[dmem_addr()] = static_cast<uint8_t>(gpr[rt]); break;
    case C::Sh: {
        const uint32_t a = dmem_addr();
        dmem[a] = static_cast<uint8_t>(gpr[rt] >> 8);
        dmem[(a + 1) & 0xFFF] = static_cast<uint8_t>(gpr[rt]);
        break;
    }
    case C::Sw: {
        const uint32_t a = dmem_addr();
        const uint32_t v = gpr[rt];
        dmem[a] = static_cast<uint8_t>(v >> 24);
        dmem[(a + 1) & 0xFFF] = static_cast<uint8_t>(v >> 16);
        dmem[(a + 2) & 0xFFF] = static_cast<uint8_t>(v >> 8);
        dmem[(a + 3) & 0xFFF] = static_cast<uint8_t>(v);
        break;
    }
    // On the fast path the element is even, so lane e/2 receives f.size/2 whole halfwords straight
    // from DMEM. Every other shape goes to vu.load.
    case C::Lwc2: {
        const FastVector f = fast_vector(word, gpr[rs]);
        if (f.size != 0) {
            dmem_to_lanes(vu.regs[rt], ((word >> 7) & 15) >> 1, dmem + f.addr, f.size >> 1);
        } else {
            vu.load(dmem, word, gpr[rs]);
        }
        break;
    }
    // Mirrors Lwc2: whole halfwords on the fast path, and vu.store for every other shape.
    case C::Swc2: {
        const FastVector f = fast_vector(word, gpr[rs]);
        if (f.size != 0) {
            lanes_to_dmem(vu.regs[rt], ((word >> 7) & 15) >> 1, dmem + f.addr, f.size >> 1);
        } else {
            vu.store(dmem, word, gpr[rs]);
        }
        break;
    }
    }
}

// Rebuilds the decode table if it is stale before fetching. This way, code that a DMA wrote into
// IMEM is seen even when it is fetched as a jump's delay slot or target.
void Rsp::advance(Bus& bus) {
    if (!bus.sp.imem_decoded) decode_imem(bus);
    const uint32_t pc = bus.sp.pc & 0xFFC;
    const DecodedInstr instr = decoded[pc >> 2];
    // A pending target comes from the previous instruction, which makes the current word its delay
    // slot. SP_PC goes to the target, and the target is cleared before step, which may set a new
    // one.
    if (branch_target) {
        bus.sp.pc = *branch_target;
        branch_target.reset();
    } else {
        bus.sp.pc = (pc + 4) & 0xFFC;
    }
    step(bus, instr.word, instr.op_class, pc);
    // Undoes any write to r0 that step made, so r0 always reads 0.
    scalar[0] = 0;
    steps++;
}

LockstepUnit Rsp::lockstep() {
    // The lambda captures nothing, so it converts to the plain function pointer that LockstepUnit
    // holds. While the RSP is halted it only drops the budget.
    const auto run = [](void* unit, Bus& bus, uint64_t cycles) {
        Rsp& rsp = *static_cast<Rsp*>(unit);
        if (bus.sp.status & SP_STATUS_HALT) {
            rsp.budget = 0;
        } else {
            rsp.run_cycles(bus, static_cast<uint32_t>(cycles));
        }
    };
    return {run, this};
}

void Rsp::run_cycles(Bus& bus, uint32_t cpu_cycles) {
    // This check runs before any step, so the instruction at the written PC runs as a fresh fetch
    // rather than as a delay slot.
    if (bus.sp.pc_written) {
        // A CPU write of SP_PC cancels a pending delay slot.
        bus.sp.pc_written = false;
        branch_target.reset();
    }
    // Two units per CPU cycle against three per instruction gives two instructions per three
    // cycles. For example, 1000 cycles give 2000 units, which is 666 steps with 2 units left over.
    budget += 2 * uint64_t{cpu_cycles};

    // The lead counts instructions that already ran ahead of the CPU. Those are paid for out of
    // the budget before any new step runs.
    if (lead != 0) {
        const uint64_t fit = budget / 3;
        const uint64_t n = fit < lead ? fit : lead;
        budget -= 3 * n;
        lead -= n;
        // n + lead equals the lead before this call. If the budget covers less than that, the lead
        // still stands and nothing more runs. Example: lead 3 with 8 units gives fit 2, leaving
        // lead 1 and budget 2.
        if (fit < n + lead) return; // the lead still covers the granted time
        if (check) check_lead(bus);
        since_snapshot = 0;
    }

    // Units below 3 carry over to the next call, which is why 301 single-cycle calls run 200 steps
    // and keep 2 units.
    while (budget >= 3) {
        budget -= 3;
        advance(bus);
        // A step that halts (BREAK, or a status write) discards the rest of the budget, so a later
        // restart begins with no stored time.
        if (bus.sp.status & SP_STATUS_HALT) {
            budget = 0;
            return;
        }
    }
}

} // namespace orv
