/*
 * Encodes MIPS III instructions as 32-bit words for test programs, each function constexpr so
 * words can be built at compile time and handed to a loader. Most mnemonics forward to one of five
 * field packers, itype, rtype, regimm, jtype and cop, which shift each operand into its field and
 * mask it to width; nothing checks its inputs. Argument order follows assembler syntax rather than
 * field order: destination first, memory operations take (rt, offset, base), variable shifts take
 * (rd, rt, rs).
 */
#pragma once
// A small MIPS III encoder for test programs. Each function returns one instruction word.
// Register arguments are numbers 0-31; immediates are taken modulo their field width.

#include <cstdint>

namespace orv::mips {

// Register numbers.
enum Reg : uint32_t {
    // The enum is unscoped with a uint32_t base, so each name converts implicitly to the uint32_t
    // register parameters below.
    R0 = 0,
    AT = 1,
    V0 = 2,
    V1 = 3,
    A0 = 4,
    A1 = 5,
    A2 = 6,
    A3 = 7,
    T0 = 8,
    T1 = 9,
    T2 = 10,
    T3 = 11,
    T4 = 12,
    T5 = 13,
    T6 = 14,
    T7 = 15,
    S0 = 16,
    S1 = 17,
    S2 = 18,
    S3 = 19,
    S4 = 20,
    S5 = 21,
    S6 = 22,
    S7 = 23,
    T8 = 24,
    T9 = 25,
    K0 = 26,
    K1 = 27,
    GP = 28,
    SP = 29,
    FP = 30,
    RA = 31,
};

// Generic forms.
constexpr uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    // A negative immediate keeps its two's-complement low 16 bits: itype(9, 29, 29, -16) gives
    // 0x24000000 | 0x03A00000 | 0x001D0000 | 0xFFF0 = 0x27BDFFF0. The op bits above six fall off
    // the 32-bit shift.
    return (op << 26) | ((rs & 31) << 21) | ((rt & 31) << 16) | (imm & 0xFFFF);
}
constexpr uint32_t rtype(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    // The opcode field stays zero, selecting SPECIAL: rtype(33, 4, 5, 2) gives 0x00800000 |
    // 0x00050000 | 0x1000 | 0x21 = 0x00851021.
    return ((rs & 31) << 21) | ((rt & 31) << 16) | ((rd & 31) << 11) | ((sa & 31) << 6) |
           (funct & 63);
}
constexpr uint32_t regimm(uint32_t rt_code, uint32_t rs, uint32_t imm) {
    // The condition code sits in the rt field under opcode 1: regimm(1, 8, 2) is 0x05010002.
    return itype(1, rs, rt_code, imm);
}
constexpr uint32_t jtype(uint32_t op, uint64_t target) {
    // The target's low two bits and everything above bit 27 are dropped: 0xFFFFFFFF80001000 shifts
    // to 0xE0000400 after the cast, masks to 0x400, and j gives 0x08000400.
    return (op << 26) | (static_cast<uint32_t>(target >> 2) & 0x3FFFFFF);
}
constexpr uint32_t cop(uint32_t n, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct = 0) {
    // The opcode is 16 plus the coprocessor number, and rs carries the transfer kind: cop(0, 4, 8,
    // 12) is 0x40886000.
    return ((16 + n) << 26) | ((rs & 31) << 21) | ((rt & 31) << 16) | ((rd & 31) << 11) |
           (funct & 63);
}

// SPECIAL.
constexpr uint32_t nop() {
    // Zero is also what sll(R0, R0, 0) encodes.
    return 0;
}
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) {
    // Fixed shifts leave rs zero and carry the amount in sa, kept modulo 32.
    return rtype(0, 0, rt, rd, sa);
}
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) {
    return rtype(2, 0, rt, rd, sa);
}
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) {
    return rtype(3, 0, rt, rd, sa);
}
constexpr uint32_t sllv(uint32_t rd, uint32_t rt, uint32_t rs) {
    // The amount register comes last in the argument list but lands in the rs field.
    return rtype(4, rs, rt, rd);
}
constexpr uint32_t srlv(uint32_t rd, uint32_t rt, uint32_t rs) {
    return rtype(6, rs, rt, rd);
}
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) {
    return rtype(7, rs, rt, rd);
}
constexpr uint32_t jr(uint32_t rs) {
    return rtype(8, rs, 0, 0);
}
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) {
    return rtype(9, rs, 0, rd);
}
constexpr uint32_t syscall() {
    // Only the function code is set; every register and code field is zero.
    return 12;
}
constexpr uint32_t break_() {
    return 13;
}
constexpr uint32_t sync() {
    return 15;
}
constexpr uint32_t mfhi(uint32_t rd) {
    return rtype(16, 0, 0, rd);
}
constexpr uint32_t mthi(uint32_t rs) {
    return rtype(17, rs, 0, 0);
}
constexpr uint32_t mflo(uint32_t rd) {
    return rtype(18, 0, 0, rd);
}
constexpr uint32_t mtlo(uint32_t rs) {
    return rtype(19, rs, 0, 0);
}
constexpr uint32_t dsllv(uint32_t rd, uint32_t rt, uint32_t rs) {
    return rtype(20, rs, rt, rd);
}
constexpr uint32_t dsrlv(uint32_t rd, uint32_t rt, uint32_t rs) {
    return rtype(22, rs, rt, rd);
}
constexpr uint32_t dsrav(uint32_t rd, uint32_t rt, uint32_t rs) {
    return rtype(23, rs, rt, rd);
}
constexpr uint32_t mult(uint32_t rs, uint32_t rt) {
    // rd stays zero because the result goes to HI and LO rather than a general register.
    return rtype(24, rs, rt, 0);
}
constexpr uint32_t multu(uint32_t rs, uint32_t rt) {
    return rtype(25, rs, rt, 0);
}
constexpr uint32_t div(uint32_t rs, uint32_t rt) {
    return rtype(26, rs, rt, 0);
}
constexpr uint32_t divu(uint32_t rs, uint32_t rt) {
    return rtype(27, rs, rt, 0);
}
constexpr uint32_t dmult(uint32_t rs, uint32_t rt) {
    return rtype(28, rs, rt, 0);
}
constexpr uint32_t dmultu(uint32_t rs, uint32_t rt) {
    return rtype(29, rs, rt, 0);
}
constexpr uint32_t ddiv(uint32_t rs, uint32_t rt) {
    return rtype(30, rs, rt, 0);
}
constexpr uint32_t ddivu(uint32_t rs, uint32_t rt) {
    return rtype(31, rs, rt, 0);
}
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(32, rs, rt, rd);
}
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(33, rs, rt, rd);
}
constexpr uint32_t sub(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(34, rs, rt, rd);
}
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(35, rs, rt, rd);
}
constexpr uint32_t and_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(36, rs, rt, rd);
}
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(37, rs, rt, rd);
}
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(38, rs, rt, rd);
}
constexpr uint32_t nor(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(39, rs, rt, rd);
}
constexpr uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(42, rs, rt, rd);
}
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(43, rs, rt, rd);
}
constexpr uint32_t dadd(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(44, rs, rt, rd);
}
constexpr uint32_t daddu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(45, rs, rt, rd);
}
constexpr uint32_t dsub(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(46, rs, rt, rd);
}
constexpr uint32_t dsubu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return rtype(47, rs, rt, rd);
}
constexpr uint32_t tge(uint32_t rs, uint32_t rt) {
    // The trap code bits between rt and funct are left zero.
    return rtype(48, rs, rt, 0);
}
constexpr uint32_t tgeu(uint32_t rs, uint32_t rt) {
    return rtype(49, rs, rt, 0);
}
constexpr uint32_t tlt(uint32_t rs, uint32_t rt) {
    return rtype(50, rs, rt, 0);
}
constexpr uint32_t tltu(uint32_t rs, uint32_t rt) {
    return rtype(51, rs, rt, 0);
}
constexpr uint32_t teq(uint32_t rs, uint32_t rt) {
    return rtype(52, rs, rt, 0);
}
constexpr uint32_t tne(uint32_t rs, uint32_t rt) {
    return rtype(54, rs, rt, 0);
}
constexpr uint32_t dsll(uint32_t rd, uint32_t rt, uint32_t sa) {
    return rtype(56, 0, rt, rd, sa);
}
constexpr uint32_t dsrl(uint32_t rd, uint32_t rt, uint32_t sa) {
    return rtype(58, 0, rt, rd, sa);
}
constexpr uint32_t dsra(uint32_t rd, uint32_t rt, uint32_t sa) {
    return rtype(59, 0, rt, rd, sa);
}
constexpr uint32_t dsll32(uint32_t rd, uint32_t rt, uint32_t sa) {
    // sa holds only 0 to 31 and this form adds 32, so a shift by 40 is dsll32 with sa 8.
    return rtype(60, 0, rt, rd, sa);
}
constexpr uint32_t dsrl32(uint32_t rd, uint32_t rt, uint32_t sa) {
    return rtype(62, 0, rt, rd, sa);
}
constexpr uint32_t dsra32(uint32_t rd, uint32_t rt, uint32_t sa) {
    return rtype(63, 0, rt, rd, sa);
}

// REGIMM. Branch offsets are in instructions, relative to the delay slot.
constexpr uint32_t bltz(uint32_t rs, int32_t off) {
    // bltz(T0, -1) encodes 0xFFFF, which branches to the branch itself, one instruction before its
    // delay slot.
    return regimm(0, rs, off);
}
constexpr uint32_t bgez(uint32_t rs, int32_t off) {
    return regimm(1, rs, off);
}
constexpr uint32_t bltzl(uint32_t rs, int32_t off) {
    return regimm(2, rs, off);
}
constexpr uint32_t bgezl(uint32_t rs, int32_t off) {
    return regimm(3, rs, off);
}
constexpr uint32_t tgei(uint32_t rs, int32_t imm) {
    return regimm(8, rs, imm);
}
constexpr uint32_t tgeiu(uint32_t rs, int32_t imm) {
    return regimm(9, rs, imm);
}
constexpr uint32_t tlti(uint32_t rs, int32_t imm) {
    return regimm(10, rs, imm);
}
constexpr uint32_t tltiu(uint32_t rs, int32_t imm) {
    return regimm(11, rs, imm);
}
constexpr uint32_t teqi(uint32_t rs, int32_t imm) {
    return regimm(12, rs, imm);
}
constexpr uint32_t tnei(uint32_t rs, int32_t imm) {
    return regimm(14, rs, imm);
}
constexpr uint32_t bltzal(uint32_t rs, int32_t off) {
    return regimm(16, rs, off);
}
constexpr uint32_t bgezal(uint32_t rs, int32_t off) {
    return regimm(17, rs, off);
}
constexpr uint32_t bltzall(uint32_t rs, int32_t off) {
    return regimm(18, rs, off);
}
constexpr uint32_t bgezall(uint32_t rs, int32_t off) {
    return regimm(19, rs, off);
}

// Jumps take the full target address; only its low 28 bits are encoded.
constexpr uint32_t j(uint64_t target) {
    return jtype(2, target);
}
constexpr uint32_t jal(uint64_t target) {
    return jtype(3, target);
}

// Branches and immediates.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) {
    // A forward offset of 2 skips one instruction after the delay slot.
    return itype(4, rs, rt, off);
}
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) {
    return itype(5, rs, rt, off);
}
constexpr uint32_t blez(uint32_t rs, int32_t off) {
    return itype(6, rs, 0, off);
}
constexpr uint32_t bgtz(uint32_t rs, int32_t off) {
    return itype(7, rs, 0, off);
}
constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) {
    // Values outside the 16-bit field wrap silently: 0x12345 encodes as 0x2345.
    return itype(8, rs, rt, imm);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return itype(9, rs, rt, imm);
}
constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) {
    return itype(10, rs, rt, imm);
}
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return itype(11, rs, rt, imm);
}
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) {
    // The logical immediates take unsigned values, which the CPU zero-extends, unlike the signed
    // arithmetic forms.
    return itype(12, rs, rt, imm);
}
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
    return itype(13, rs, rt, imm);
}
constexpr uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) {
    return itype(14, rs, rt, imm);
}
constexpr uint32_t lui(uint32_t rt, uint32_t imm) {
    // rs is fixed at zero; lui(T0, 0x8000) followed by ori(T0, T0, 0x1000) builds 0x80001000,
    // sign-extended to 64 bits.
    return itype(15, 0, rt, imm);
}
constexpr uint32_t beql(uint32_t rs, uint32_t rt, int32_t off) {
    return itype(20, rs, rt, off);
}
constexpr uint32_t bnel(uint32_t rs, uint32_t rt, int32_t off) {
    return itype(21, rs, rt, off);
}
constexpr uint32_t blezl(uint32_t rs, int32_t off) {
    return itype(22, rs, 0, off);
}
constexpr uint32_t bgtzl(uint32_t rs, int32_t off) {
    return itype(23, rs, 0, off);
}
constexpr uint32_t daddi(uint32_t rt, uint32_t rs, int32_t imm) {
    return itype(24, rs, rt, imm);
}
constexpr uint32_t daddiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return itype(25, rs, rt, imm);
}

// Loads and stores: (rt, offset, base).
#define ORV_MIPS_MEM(name, op)                                                                     \
    constexpr uint32_t name(uint32_t rt, int32_t off, uint32_t base) {                             \
        return itype(op, base, rt, off);                                                           \
    }
// base goes to the rs field and rt to rt, so lw(T0, 8, SP) is 0x8FA80008; for the coprocessor
// forms rt names a coprocessor register. The macro is undefined right after its uses.
ORV_MIPS_MEM(ldl, 26)
ORV_MIPS_MEM(ldr, 27)
ORV_MIPS_MEM(lb, 32)
ORV_MIPS_MEM(lh, 33)
ORV_MIPS_MEM(lwl, 34)
ORV_MIPS_MEM(lw, 35)
ORV_MIPS_MEM(lbu, 36)
ORV_MIPS_MEM(lhu, 37)
ORV_MIPS_MEM(lwr, 38)
ORV_MIPS_MEM(lwu, 39)
ORV_MIPS_MEM(sb, 40)
ORV_MIPS_MEM(sh, 41)
ORV_MIPS_MEM(swl, 42)
ORV_MIPS_MEM(sw, 43)
ORV_MIPS_MEM(sdl, 44)
ORV_MIPS_MEM(sdr, 45)
ORV_MIPS_MEM(swr, 46)
ORV_MIPS_MEM(cache, 47) // rt is the cache operation
ORV_MIPS_MEM(ll, 48)
ORV_MIPS_MEM(lwc1, 49)
ORV_MIPS_MEM(lwc2, 50)
ORV_MIPS_MEM(lld, 52)
ORV_MIPS_MEM(ldc1, 53)
ORV_MIPS_MEM(ldc2, 54)
ORV_MIPS_MEM(ld, 55)
ORV_MIPS_MEM(sc, 56)
ORV_MIPS_MEM(swc1, 57)
ORV_MIPS_MEM(swc2, 58)
ORV_MIPS_MEM(scd, 60)
ORV_MIPS_MEM(sdc1, 61)
ORV_MIPS_MEM(sdc2, 62)
ORV_MIPS_MEM(sd, 63)
#undef ORV_MIPS_MEM

// COP0.
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) {
    // rs values 0, 1, 4 and 5 select the 32- and 64-bit moves from and to the coprocessor.
    return cop(0, 0, rt, rd);
}
constexpr uint32_t dmfc0(uint32_t rt, uint32_t rd) {
    return cop(0, 1, rt, rd);
}
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) {
    return cop(0, 4, rt, rd);
}
constexpr uint32_t dmtc0(uint32_t rt, uint32_t rd) {
    return cop(0, 5, rt, rd);
}
constexpr uint32_t tlbr() {
    // rs 16 sets the coprocessor-operation bit and funct picks the operation: eret becomes
    // 0x42000018.
    return cop(0, 16, 0, 0, 1);
}
constexpr uint32_t tlbwi() {
    return cop(0, 16, 0, 0, 2);
}
constexpr uint32_t tlbwr() {
    return cop(0, 16, 0, 0, 6);
}
constexpr uint32_t tlbp() {
    return cop(0, 16, 0, 0, 8);
}
constexpr uint32_t eret() {
    return cop(0, 16, 0, 0, 24);
}

// COP1 moves and COP2 transfers.
constexpr uint32_t mfc1(uint32_t rt, uint32_t fs) {
    // fs goes into the rd field of the coprocessor form.
    return cop(1, 0, rt, fs);
}
constexpr uint32_t dmfc1(uint32_t rt, uint32_t fs) {
    return cop(1, 1, rt, fs);
}
constexpr uint32_t mtc1(uint32_t rt, uint32_t fs) {
    return cop(1, 4, rt, fs);
}
constexpr uint32_t dmtc1(uint32_t rt, uint32_t fs) {
    return cop(1, 5, rt, fs);
}
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) {
    return cop(2, 0, rt, rd);
}
constexpr uint32_t dmfc2(uint32_t rt, uint32_t rd) {
    return cop(2, 1, rt, rd);
}
constexpr uint32_t cfc2(uint32_t rt, uint32_t rd) {
    // rs 2 and 6 select the control-register transfers, from and to respectively.
    return cop(2, 2, rt, rd);
}
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) {
    return cop(2, 4, rt, rd);
}
constexpr uint32_t dmtc2(uint32_t rt, uint32_t rd) {
    return cop(2, 5, rt, rd);
}
constexpr uint32_t ctc2(uint32_t rt, uint32_t rd) {
    return cop(2, 6, rt, rd);
}

} // namespace orv::mips
