#pragma once
// The integer operations of the VR4300, each written once: the step (Cpu::execute) and the block
// executor both compute their results here. `s` and `t` are the rs and rt registers, `simm` the
// sign-extended 16-bit immediate.

#include <cstdint>

namespace orv {

constexpr uint64_t sext32(uint64_t v) {
    return static_cast<uint64_t>(static_cast<int32_t>(v));
}
constexpr uint64_t sext16(uint32_t v) {
    return static_cast<uint64_t>(static_cast<int16_t>(v));
}
constexpr uint64_t sext8(uint64_t v) {
    return static_cast<uint64_t>(static_cast<int8_t>(v));
}

namespace ops {

// 32-bit shifts: the low word shifted, the result sign-extended.
constexpr uint64_t sll(uint64_t t, uint32_t sa) {
    return sext32(static_cast<uint32_t>(t) << sa);
}
constexpr uint64_t srl(uint64_t t, uint32_t sa) {
    return sext32(static_cast<uint32_t>(t) >> sa);
}
// SRA shifts the whole register, as the VR4300 does, before taking the low word.
constexpr uint64_t sra(uint64_t t, uint32_t sa) {
    return sext32(static_cast<uint64_t>(static_cast<int64_t>(t) >> sa));
}
constexpr uint64_t sllv(uint64_t t, uint64_t s) {
    return sll(t, static_cast<uint32_t>(s & 31));
}
constexpr uint64_t srlv(uint64_t t, uint64_t s) {
    return srl(t, static_cast<uint32_t>(s & 31));
}
constexpr uint64_t srav(uint64_t t, uint64_t s) {
    return sra(t, static_cast<uint32_t>(s & 31));
}

// 64-bit shifts; `sa` of the 32 forms is the field as encoded.
constexpr uint64_t dsll(uint64_t t, uint32_t sa) {
    return t << sa;
}
constexpr uint64_t dsrl(uint64_t t, uint32_t sa) {
    return t >> sa;
}
constexpr uint64_t dsra(uint64_t t, uint32_t sa) {
    return static_cast<uint64_t>(static_cast<int64_t>(t) >> sa);
}
constexpr uint64_t dsll32(uint64_t t, uint32_t sa) {
    return dsll(t, sa + 32);
}
constexpr uint64_t dsrl32(uint64_t t, uint32_t sa) {
    return dsrl(t, sa + 32);
}
constexpr uint64_t dsra32(uint64_t t, uint32_t sa) {
    return dsra(t, sa + 32);
}
constexpr uint64_t dsllv(uint64_t t, uint64_t s) {
    return dsll(t, static_cast<uint32_t>(s & 63));
}
constexpr uint64_t dsrlv(uint64_t t, uint64_t s) {
    return dsrl(t, static_cast<uint32_t>(s & 63));
}
constexpr uint64_t dsrav(uint64_t t, uint64_t s) {
    return dsra(t, static_cast<uint32_t>(s & 63));
}

// Additions and subtractions without overflow check (ADDU, ADDIU, SUBU, DADDU, DADDIU, DSUBU).
constexpr uint64_t addu(uint64_t s, uint64_t t) {
    return sext32(s + t);
}
constexpr uint64_t subu(uint64_t s, uint64_t t) {
    return sext32(s - t);
}
constexpr uint64_t daddu(uint64_t s, uint64_t t) {
    return s + t;
}
constexpr uint64_t dsubu(uint64_t s, uint64_t t) {
    return s - t;
}

// Checked additions and subtractions (ADD, ADDI, SUB, DADD, DADDI, DSUB): the result in `out`,
// false on signed overflow, when the register keeps its value and the step raises Overflow.
constexpr bool add(uint64_t s, uint64_t t, uint64_t& out) {
    const uint32_t r = static_cast<uint32_t>(s) + static_cast<uint32_t>(t);
    if (((~(s ^ t) & (s ^ r)) & 0x80000000) != 0) return false;
    out = sext32(r);
    return true;
}
constexpr bool sub(uint64_t s, uint64_t t, uint64_t& out) {
    const uint32_t r = static_cast<uint32_t>(s) - static_cast<uint32_t>(t);
    if ((((s ^ t) & (s ^ r)) & 0x80000000) != 0) return false;
    out = sext32(r);
    return true;
}
constexpr bool dadd(uint64_t s, uint64_t t, uint64_t& out) {
    const uint64_t r = s + t;
    if (((~(s ^ t) & (s ^ r)) >> 63) != 0) return false;
    out = r;
    return true;
}
constexpr bool dsub(uint64_t s, uint64_t t, uint64_t& out) {
    const uint64_t r = s - t;
    if ((((s ^ t) & (s ^ r)) >> 63) != 0) return false;
    out = r;
    return true;
}

// Logic and comparisons (the immediate forms pass the zero- or sign-extended immediate).
constexpr uint64_t nor(uint64_t s, uint64_t t) {
    return ~(s | t);
}
constexpr uint64_t slt(uint64_t s, uint64_t t) {
    return static_cast<int64_t>(s) < static_cast<int64_t>(t) ? 1 : 0;
}
constexpr uint64_t sltu(uint64_t s, uint64_t t) {
    return s < t ? 1 : 0;
}
constexpr uint64_t lui(uint32_t imm) {
    return sext32(uint64_t{imm} << 16);
}

// Branch conditions on one register.
constexpr bool ltz(uint64_t s) {
    return static_cast<int64_t>(s) < 0;
}
constexpr bool lez(uint64_t s) {
    return static_cast<int64_t>(s) <= 0;
}
constexpr bool gtz(uint64_t s) {
    return static_cast<int64_t>(s) > 0;
}

// Targets: J and JAL within the 256 MB region of the delay slot at `slot`; the branches relative
// to it.
constexpr uint64_t jump_target(uint64_t slot, uint32_t word) {
    return (slot & 0xFFFFFFFFF0000000ull) | (uint64_t{word & 0x3FFFFFF} << 2);
}
constexpr uint64_t branch_target(uint64_t slot, uint64_t simm) {
    return slot + (simm << 2);
}

} // namespace ops

} // namespace orv
