// COP1 (opcode 17): moves, control registers, branches and the arithmetic dispatch.

#include "core/cpu/cpu.h"
#include "core/cpu/fpu.h"

#include <cstdint>

namespace orv {

void Cpu::execute_cop1(Bus&, uint32_t word) {
    constexpr uint64_t status_fr = 1ull << 26, status_cu1 = 1ull << 29;
    constexpr uint64_t kind_cop_unusable = uint64_t(ExceptionKind::CoprocessorUnusable);
    constexpr uint64_t kind_floating_point = uint64_t(ExceptionKind::FloatingPoint);

    // With CU1 clear every COP1 word, branches included, raises CoprocessorUnusable; bit 32 of the
    // code becomes Cause.CE = 1 in raise_exception.
    if (!(cop0.status & status_cu1)) {
        raise_exception(kind_cop_unusable | (1ull << 32), 0);
        return;
    }
    const bool fr = (cop0.status & status_fr) != 0;
    const unsigned rs = (word >> 21) & 31, rt = (word >> 16) & 31, fs = (word >> 11) & 31;
    bool fpe = false;

    switch (rs) {
    case 0: // MFC1
        // MFC1 sign-extends the 32-bit word. Writes to r0 are skipped so that it stays zero.
        if (rt) gpr[rt] = uint64_t(int64_t(int32_t(fpu.read_word(fs, fr))));
        break;
    case 1: // DMFC1
        if (rt) gpr[rt] = fpu.dword(fs, fr);
        break;
    case 2: { // CFC1
        uint64_t v = 0;
        if (fs == 0)
            v = FCR0_VALUE;
        else if (fs == 31)
            v = uint64_t(int64_t(int32_t(fpu.fcr31)));
        // CFC1 reads FCR0_VALUE for register 0 and sign-extended FCR31 for register 31. Any other
        // control register reads as 0.
        if (rt) gpr[rt] = v;
        break;
    }
    case 4: fpu.write_word(fs, uint32_t(gpr[rt]), fr); break;       // MTC1
    case 5: fpu.dword(fs, fr) = gpr[rt]; break;                     // DMTC1
    // CTC1 to any register but 31 is ignored. fpu_write_fcr31 reports whether the newly written
    // cause and enable bits demand an exception.
    case 6: fpe = fs == 31 && fpu_write_fcr31(fpu, gpr[rt]); break; // CTC1
    case 8: {                                                       // BC1F, BC1T, BC1FL, BC1TL
        // Conditions 4-31 are reserved.
        if (rt >= 4) {
            fpe = fpu_unimplemented(fpu);
            break;
        }
        const bool c = (fpu.fcr31 & FCR31_C) != 0;
        // Bit 0 of rt selects branch-on-true and bit 1 the likely form. The target is pc (the
        // delay-slot address) plus offset*4: offset 3 at 0x1000 gives 0x1004 + 12 = 0x1010.
        const bool taken = (rt & 1) ? c : !c;
        branch(taken, pc + (uint64_t(int64_t(int16_t(word & 0xFFFF))) << 2), (rt & 2) != 0);
        break;
    }
    default:
        // rs 16 and above are arithmetic formats. The extra cycles are charged even when the
        // operation raises.
        if (rs >= 16) {
            uint32_t extra;
            fpe = fpu_arith_timed(fpu, word, fr, extra);
            extra_cycles += extra;
        } else {
            fpe = fpu_unimplemented(fpu);
        }
        break;
    }
    if (fpe) raise_exception(kind_floating_point, 0);
}

} // namespace orv
