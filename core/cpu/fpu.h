#pragma once
// The VR4300's coprocessor 1 registers.

#include "core/saved.h"

#include <array>
#include <cstdint>

namespace orv {

// FCR31 fields.
constexpr uint32_t FCR31_RM = 0x3;
constexpr uint32_t FCR31_FLAGS_SHIFT = 2, FCR31_ENABLES_SHIFT = 7, FCR31_CAUSE_SHIFT = 12;
constexpr uint32_t FCR31_C = 1u << 23;
constexpr uint32_t FCR31_FS = 1u << 24;
constexpr uint32_t FCR31_MASK = 0x0183FFFF;

// Cause bits (I, U, O, Z, V, E); the flag and enable of a condition sit 10 and 5 bits lower.
constexpr uint32_t FCR31_CAUSE_I = 1u << 12, FCR31_CAUSE_U = 1u << 13, FCR31_CAUSE_O = 1u << 14,
                   FCR31_CAUSE_Z = 1u << 15, FCR31_CAUSE_V = 1u << 16, FCR31_CAUSE_E = 1u << 17;
constexpr uint32_t FCR31_CAUSE_MASK = 0x3F000, FCR31_FLAG_MASK = 0x7C, FCR31_ENABLE_MASK = 0xF80;
constexpr uint32_t FCR31_FLAG_I = 1u << 2, FCR31_FLAG_U = 1u << 3, FCR31_FLAG_O = 1u << 4,
                   FCR31_FLAG_Z = 1u << 5, FCR31_FLAG_V = 1u << 6;
constexpr uint32_t FCR31_ENABLE_I = 1u << 7, FCR31_ENABLE_U = 1u << 8, FCR31_ENABLE_O = 1u << 9,
                   FCR31_ENABLE_Z = 1u << 10, FCR31_ENABLE_V = 1u << 11;

// FCR0 (implementation and revision), read by CFC1.
constexpr uint32_t FCR0_VALUE = 0xA00;

struct Fpu {
    std::array<uint64_t, 32> fpr{};
    uint32_t fcr31 = 0;

    // The 32-bit register `reg` of moves, loads and stores. With FR clear, register 2n is the low
    // half of fpr[2n] and register 2n+1 its high half.
    uint32_t read_word(unsigned reg, bool fr) const {
        if (fr) return uint32_t(fpr[reg & 31]);
        return uint32_t(fpr[reg & 30] >> ((reg & 1) * 32));
    }
    void write_word(unsigned reg, uint32_t value, bool fr) {
        const unsigned shift = fr ? 0 : (reg & 1) * 32;
        uint64_t& r = fpr[fr ? reg & 31 : reg & 30];
        r = (r & ~(0xFFFFFFFFull << shift)) | (uint64_t(value) << shift);
    }
    // The 64-bit register `reg` of moves, loads and stores (the even register when FR is clear).
    uint64_t& dword(unsigned reg, bool fr) { return fpr[fr ? reg & 31 : reg & 30]; }
    uint64_t dword(unsigned reg, bool fr) const { return fpr[fr ? reg & 31 : reg & 30]; }
};

// Arithmetic, conversions and compares (COP1 rs 16-31) of one instruction word, with Status.FR.
// They update FCR31 and the destination and return true when a FloatingPoint exception must be
// raised. fpu_arith tries the single-precision fast path first; fpu_arith_full never does.
bool fpu_arith(Fpu& fpu, uint32_t word, bool fr);
bool fpu_arith_full(Fpu& fpu, uint32_t word, bool fr);
// Cycles an arithmetic instruction costs beyond one, from its operands before it runs.
uint32_t fpu_extra_cycles(const Fpu& fpu, uint32_t word, bool fr);
// The most fpu_extra_cycles can give for the arithmetic word `word`, whatever the operands.
uint32_t fpu_worst_extra_cycles(uint32_t word);
// An arithmetic word as the CPU runs it: its extra cycles into `extra`, then fpu_arith.
bool fpu_arith_timed(Fpu& fpu, uint32_t word, bool fr, uint32_t& extra);
// CTC1 to FCR31; true when the new cause bits raise a FloatingPoint exception at once.
bool fpu_write_fcr31(Fpu& fpu, uint64_t value);
// A reserved COP1 encoding: cause E alone; always raises.
bool fpu_unimplemented(Fpu& fpu);

// Save-state field list (core/saved.h).
template <class V, StateRecord<Fpu> F> void visit(V& v, F& f) {
    v(f.fpr);
    v.masked(f.fcr31, FCR31_MASK, "FCR31 bits the FPU keeps");
}

} // namespace orv
