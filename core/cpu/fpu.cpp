// COP1 arithmetic, conversions and compares.
//
// Results are rounded exactly in every FCR31 rounding mode without touching the host's rounding
// mode: each operation is computed in host double precision (round to nearest) together with the
// sign of its exact error, obtained by error-free transformations (two-sum, fused multiply-add
// residuals), and a final step rounds that pair to the destination format. Mul, div and sqrt work
// on frexp-scaled operands so that the error terms stay exact over the whole double range.

#include "core/cpu/fpu.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace orv {
namespace {

constexpr unsigned FMT_S = 16, FMT_D = 17, FMT_W = 20, FMT_L = 21;

constexpr unsigned F_ADD = 0, F_SUB = 1, F_MUL = 2, F_DIV = 3, F_SQRT = 4, F_ABS = 5, F_MOV = 6,
                   F_NEG = 7, F_CVT_S = 32, F_CVT_D = 33, F_CVT_W = 36, F_CVT_L = 37, F_C = 48;

constexpr uint32_t NAN_S = 0x7FBFFFFF;
constexpr uint64_t NAN_D = 0x7FF7FFFFFFFFFFFFull;

constexpr uint64_t SIGN_D = 1ull << 63, FRAC_D = (1ull << 52) - 1;
constexpr uint32_t SIGN_S = 1u << 31;

enum class Cls : uint8_t { Zero, Denormal, Normal, Inf, QNaN, SNaN };

// The VR4300 calls a NaN signalling when the fraction's top bit is set.
Cls classify(uint64_t bits, bool dbl) {
    const unsigned exp = dbl ? unsigned(bits >> 52) & 0x7FF : unsigned(bits >> 23) & 0xFF;
    const uint64_t frac = dbl ? bits & FRAC_D : bits & 0x7FFFFF;
    const unsigned exp_max = dbl ? 0x7FF : 0xFF;
    if (exp == 0) return frac ? Cls::Denormal : Cls::Zero;
    if (exp == exp_max) {
        if (!frac) return Cls::Inf;
        return (frac >> (dbl ? 51 : 22)) ? Cls::SNaN : Cls::QNaN;
    }
    return Cls::Normal;
}

struct Operand {
    uint64_t bits; // the value in its format (singles in the low 32 bits)
    Cls cls;
    bool neg;
    double v; // the value widened to double; 0 for NaNs
};

Operand load(uint64_t reg, bool dbl) {
    Operand o;
    o.bits = dbl ? reg : reg & 0xFFFFFFFF;
    o.cls = classify(o.bits, dbl);
    o.neg = dbl ? (reg >> 63) != 0 : ((reg >> 31) & 1) != 0;
    if (o.cls == Cls::QNaN || o.cls == Cls::SNaN)
        o.v = 0.0;
    else if (dbl)
        o.v = std::bit_cast<double>(o.bits);
    else
        o.v = double(std::bit_cast<float>(uint32_t(o.bits)));
    return o;
}

bool is_nan(Cls c) {
    return c == Cls::QNaN || c == Cls::SNaN;
}

// A value exactly representable in the format (zero, infinity or an exact result).
uint64_t encode(bool dbl, double v) {
    if (dbl) return std::bit_cast<uint64_t>(v);
    return std::bit_cast<uint32_t>(float(v));
}

uint64_t signed_zero(bool dbl, bool neg) {
    return neg ? (dbl ? SIGN_D : SIGN_S) : 0;
}
uint64_t signed_inf(bool dbl, bool neg) {
    return signed_zero(dbl, neg) | (dbl ? 0x7FF0000000000000ull : 0x7F800000u);
}

// Writes the cause field; on an unimplemented or enabled condition reports the exception and
// keeps the flags and the destination, else ORs the flags and writes the destination.
bool complete(Fpu& f, uint32_t cause, unsigned fd, uint64_t value) {
    f.fcr31 = (f.fcr31 & ~FCR31_CAUSE_MASK) | cause;
    if ((cause & FCR31_CAUSE_E) || ((cause >> 5) & f.fcr31 & FCR31_ENABLE_MASK)) return true;
    f.fcr31 |= (cause >> 10) & FCR31_FLAG_MASK;
    f.fpr[fd] = value;
    return false;
}

bool unimplemented(Fpu& f) {
    f.fcr31 = (f.fcr31 & ~FCR31_CAUSE_MASK) | FCR31_CAUSE_E;
    return true;
}

bool invalid(Fpu& f, unsigned fd, bool dbl) {
    return complete(f, FCR31_CAUSE_V, fd, dbl ? NAN_D : NAN_S);
}

// Rounding direction applied to the magnitude.
enum class Dir : uint8_t { Nearest, Trunc, Away };

Dir magnitude_dir(uint32_t rm, bool neg) {
    switch (rm & 3) {
    case 0: return Dir::Nearest;
    case 1: return Dir::Trunc;
    case 2: return neg ? Dir::Trunc : Dir::Away;
    default: return neg ? Dir::Away : Dir::Trunc;
    }
}

struct Rounded {
    uint64_t bits;
    uint32_t cause;
};

int sign_of(double x) {
    return x > 0 ? 1 : x < 0 ? -1 : 0;
}

// Exponent of a finite non-zero double, also for subnormals.
int exponent_of(double x) {
    return std::ilogb(x);
}

// Rounds the exact value (-1)^neg * (hi + lo) * 2^k to single or double in FCR31's mode. hi > 0 is
// the round-to-nearest double of hi + lo; only lo's sign matters (lo_dir: -1, 0 exact, +1).
Rounded round_to(bool dbl, bool neg, double hi, int lo_dir, int k, uint32_t fcr31) {
    const int emin = dbl ? -1022 : -126, emax = dbl ? 1023 : 127;
    const Dir dir = magnitude_dir(fcr31, neg);
    const int e = exponent_of(hi) + k;
    // Tininess before rounding: |exact| < 2^emin. 2^emin is a double, so hi settles it except when
    // hi is exactly 2^emin.
    const bool hi_pow2 = (std::bit_cast<uint64_t>(hi) & FRAC_D) == 0;
    if (e < emin || (e == emin && hi_pow2 && lo_dir < 0)) {
        const bool flush = (fcr31 & FCR31_FS) && !(fcr31 & (FCR31_ENABLE_U | FCR31_ENABLE_I));
        if (!flush) return {0, FCR31_CAUSE_E};
        uint64_t mag = 0;
        if (dir == Dir::Away) mag = dbl ? 1ull << 52 : 1u << 23;
        return {signed_zero(dbl, neg) | mag, FCR31_CAUSE_U | FCR31_CAUSE_I};
    }
    auto overflow = [&]() -> Rounded {
        uint64_t mag;
        if (dir == Dir::Trunc)
            mag = dbl ? 0x7FEFFFFFFFFFFFFFull : 0x7F7FFFFF;
        else
            mag = dbl ? 0x7FF0000000000000ull : 0x7F800000;
        return {signed_zero(dbl, neg) | mag, FCR31_CAUSE_O | FCR31_CAUSE_I};
    };

    if (dbl) {
        // hi is already the nearest-even double; a directed mode may move it by one unit.
        double r = hi;
        if (lo_dir < 0 && dir == Dir::Trunc)
            r = std::nextafter(hi, 0.0);
        else if (lo_dir > 0 && dir == Dir::Away)
            r = std::nextafter(hi, INFINITY);
        if (std::isinf(r) || exponent_of(r) + k > emax) return overflow();
        const uint64_t bits = std::bit_cast<uint64_t>(std::ldexp(r, k)) | signed_zero(true, neg);
        return {bits, lo_dir ? FCR31_CAUSE_I : 0};
    }

    // Single: truncate hi + lo to 53 bits plus a sticky bit, then round the 53-bit significand
    // to 24 bits.
    double t = hi;
    if (lo_dir < 0) t = std::nextafter(hi, 0.0);
    const uint64_t tb = std::bit_cast<uint64_t>(t);
    int et = int((tb >> 52) & 0x7FF) - 1023 + k;
    const uint64_t m = (tb & FRAC_D) | (1ull << 52);
    uint64_t q = m >> 29;
    const uint64_t rem = m & ((1ull << 29) - 1), half = 1ull << 28;
    const bool sticky = lo_dir != 0;
    const bool inexact = rem != 0 || sticky;
    bool up = false;
    if (dir == Dir::Away)
        up = inexact;
    else if (dir == Dir::Nearest)
        up = rem > half || (rem == half && (sticky || (q & 1)));
    if (up && ++q == (1ull << 24)) {
        q >>= 1;
        ++et;
    }
    if (et > emax) return overflow();
    const uint64_t bits = signed_zero(false, neg) | (uint64_t(et + 127) << 23) | (q & 0x7FFFFF);
    return {bits, inexact ? FCR31_CAUSE_I : 0};
}

bool finish(Fpu& f, unsigned fd, const Rounded& r) {
    return complete(f, r.cause, fd, r.bits);
}

// Two-sum error of s = a + b (exact unless s overflows).
double two_sum_error(double a, double b, double s) {
    const double bv = s - a;
    return (b - bv) + (a - (s - bv));
}

// Moves a double operand out of overflow range for the sum. An operand that loses bits here
// lies far below the other's last place and only its sign still counts.
double shrink(double x) {
    return x * 0.25;
}

bool op_add(Fpu& f, bool dbl, const Operand& a, const Operand& b, bool sub, unsigned fd) {
    double x = a.v, y = sub ? -b.v : b.v;
    if (std::isinf(x) || std::isinf(y)) {
        if (std::isinf(x) && std::isinf(y) && std::signbit(x) != std::signbit(y))
            return invalid(f, fd, dbl);
        return complete(f, 0, fd, encode(dbl, std::isinf(x) ? x : y));
    }
    int k = 0;
    if (std::fabs(x) >= 0x1p1020 || std::fabs(y) >= 0x1p1020) {
        x = shrink(x);
        y = shrink(y);
        k = 2;
    }
    const double s = x + y;
    if (s == 0) {
        // Exact zero: like-signed zeros keep their sign, anything else is +0 (-0 rounding down).
        const bool neg = std::signbit(x) == std::signbit(y) ? std::signbit(x) : (f.fcr31 & 3) == 3;
        return complete(f, 0, fd, signed_zero(dbl, neg));
    }
    const double err = two_sum_error(x, y, s);
    const bool neg = std::signbit(s);
    const int lo_dir = err == 0 ? 0 : (std::signbit(err) == neg ? 1 : -1);
    return finish(f, fd, round_to(dbl, neg, std::fabs(s), lo_dir, k, f.fcr31));
}

bool op_mul(Fpu& f, bool dbl, const Operand& a, const Operand& b, unsigned fd) {
    if ((a.cls == Cls::Zero && b.cls == Cls::Inf) || (a.cls == Cls::Inf && b.cls == Cls::Zero))
        return invalid(f, fd, dbl);
    const bool neg = a.neg != b.neg;
    if (a.cls == Cls::Inf || b.cls == Cls::Inf) return complete(f, 0, fd, signed_inf(dbl, neg));
    if (a.cls == Cls::Zero || b.cls == Cls::Zero) return complete(f, 0, fd, signed_zero(dbl, neg));
    int ea, eb;
    const double ma = std::frexp(std::fabs(a.v), &ea), mb = std::frexp(std::fabs(b.v), &eb);
    const double p = ma * mb;
    const double err = std::fma(ma, mb, -p);
    return finish(f, fd, round_to(dbl, neg, p, sign_of(err), ea + eb, f.fcr31));
}

bool op_div(Fpu& f, bool dbl, const Operand& a, const Operand& b, unsigned fd) {
    if ((a.cls == Cls::Zero && b.cls == Cls::Zero) || (a.cls == Cls::Inf && b.cls == Cls::Inf))
        return invalid(f, fd, dbl);
    const bool neg = a.neg != b.neg;
    if (b.cls == Cls::Zero) return complete(f, FCR31_CAUSE_Z, fd, signed_inf(dbl, neg));
    if (a.cls == Cls::Inf) return complete(f, 0, fd, signed_inf(dbl, neg));
    if (a.cls == Cls::Zero || b.cls == Cls::Inf) return complete(f, 0, fd, signed_zero(dbl, neg));
    int ea, eb;
    const double ma = std::frexp(std::fabs(a.v), &ea), mb = std::frexp(std::fabs(b.v), &eb);
    const double q = ma / mb;
    const double rem = std::fma(-q, mb, ma); // exact remainder of the rounded quotient
    return finish(f, fd, round_to(dbl, neg, q, sign_of(rem), ea - eb, f.fcr31));
}

bool op_sqrt(Fpu& f, bool dbl, const Operand& a, unsigned fd) {
    if (a.cls == Cls::Zero) return complete(f, 0, fd, a.bits); // the root of -0 is -0
    if (a.neg) return invalid(f, fd, dbl);
    if (a.cls == Cls::Inf) return complete(f, 0, fd, a.bits);
    int e;
    double m = std::frexp(a.v, &e);
    if (e & 1) {
        m *= 2;
        e -= 1;
    }
    const double r = std::sqrt(m);
    const double rem = std::fma(-r, r, m); // exact for a correctly rounded root
    return finish(f, fd, round_to(dbl, false, r, sign_of(rem), e / 2, f.fcr31));
}

// ROUND, TRUNC, CEIL, FLOOR and CVT.W/CVT.L from S or D; rm selects the rounding.
bool op_to_int(Fpu& f, const Operand& a, uint32_t rm, bool is_long, unsigned fd) {
    if (a.cls == Cls::Inf) return unimplemented(f);
    if (a.cls == Cls::Zero) return complete(f, 0, fd, 0);
    const double v = a.v;
    if (std::fabs(v) >= 0x1p53) return unimplemented(f);
    double t = std::trunc(v);
    const double frac = v - t; // exact
    switch (rm & 3) {
    case 0:
        if (std::fabs(frac) > 0.5 || (std::fabs(frac) == 0.5 && std::fmod(t, 2.0) != 0))
            t += std::copysign(1.0, v);
        break;
    case 1: break;
    case 2:
        if (frac > 0) t += 1;
        break;
    default:
        if (frac < 0) t -= 1;
        break;
    }
    const int64_t n = int64_t(t);
    if (is_long) {
        if (n >= (int64_t(1) << 53) || n <= -(int64_t(1) << 53)) return unimplemented(f);
    } else if (n < -(int64_t(1) << 31) || n >= (int64_t(1) << 31)) {
        return unimplemented(f);
    }
    const uint64_t value = is_long ? uint64_t(n) : uint64_t(uint32_t(uint64_t(n)));
    return complete(f, frac != 0 ? FCR31_CAUSE_I : 0, fd, value);
}

bool op_compare(Fpu& f, unsigned cond, const Operand& a, const Operand& b) {
    const bool unordered = is_nan(a.cls) || is_nan(b.cls);
    const bool inv = a.cls == Cls::SNaN || b.cls == Cls::SNaN || (unordered && (cond & 8));
    bool result;
    if (unordered)
        result = (cond & 1) != 0;
    else
        result = ((cond & 2) && a.v == b.v) || ((cond & 4) && a.v < b.v);
    f.fcr31 = (f.fcr31 & ~FCR31_CAUSE_MASK) | (inv ? FCR31_CAUSE_V : 0);
    if (inv) {
        if (f.fcr31 & FCR31_ENABLE_V) return true;
        f.fcr31 |= FCR31_FLAG_V;
    }
    f.fcr31 = result ? f.fcr31 | FCR31_C : f.fcr31 & ~FCR31_C;
    return false;
}

bool arith_float(Fpu& f, bool dbl, unsigned funct, unsigned fs, unsigned ft, unsigned fd) {
    if (funct == F_MOV) {
        f.fpr[fd] = f.fpr[fs];
        return false;
    }
    const Operand a = load(f.fpr[fs], dbl), b = load(f.fpr[ft], dbl);
    if (funct >= F_C) return op_compare(f, funct & 15, a, b);
    const bool to_int = (funct >= 8 && funct <= 15) || funct == F_CVT_W || funct == F_CVT_L;
    if (funct > 15 && funct != F_CVT_S && funct != F_CVT_D && !to_int) return unimplemented(f);

    // Operand checks: denormals and quiet NaNs are left to software, signalling NaNs are invalid.
    const bool two = funct <= F_DIV;
    auto unsupported = [](Cls c) { return c == Cls::Denormal || c == Cls::QNaN; };
    if (unsupported(a.cls) || (two && unsupported(b.cls))) return unimplemented(f);
    if (a.cls == Cls::SNaN || (two && b.cls == Cls::SNaN)) {
        if (to_int) return unimplemented(f);
        const bool nan_dbl = funct == F_CVT_D ? true : funct == F_CVT_S ? false : dbl;
        return invalid(f, fd, nan_dbl);
    }

    switch (funct) {
    case F_ADD: return op_add(f, dbl, a, b, false, fd);
    case F_SUB: return op_add(f, dbl, a, b, true, fd);
    case F_MUL: return op_mul(f, dbl, a, b, fd);
    case F_DIV: return op_div(f, dbl, a, b, fd);
    case F_SQRT: return op_sqrt(f, dbl, a, fd);
    case F_ABS:
    case F_NEG: {
        const uint64_t sign = dbl ? SIGN_D : SIGN_S;
        f.fcr31 &= ~FCR31_CAUSE_MASK;
        f.fpr[fd] = funct == F_ABS ? a.bits & ~sign : a.bits ^ sign;
        return false;
    }
    case 8:
    case 12: return op_to_int(f, a, 0, funct == 8, fd);
    case 9:
    case 13: return op_to_int(f, a, 1, funct == 9, fd);
    case 10:
    case 14: return op_to_int(f, a, 2, funct == 10, fd);
    case 11:
    case 15: return op_to_int(f, a, 3, funct == 11, fd);
    case F_CVT_W: return op_to_int(f, a, f.fcr31, false, fd);
    case F_CVT_L: return op_to_int(f, a, f.fcr31, true, fd);
    case F_CVT_S:
        if (!dbl) return unimplemented(f);
        if (a.cls != Cls::Normal) return complete(f, 0, fd, encode(false, a.v));
        return finish(f, fd, round_to(false, a.neg, std::fabs(a.v), 0, 0, f.fcr31));
    case F_CVT_D:
        if (dbl) return unimplemented(f);
        return complete(f, 0, fd, encode(true, a.v));
    default: return unimplemented(f);
    }
}

// CVT.S and CVT.D from W or L.
bool arith_int(Fpu& f, bool is_long, unsigned funct, unsigned fs, unsigned fd) {
    const uint64_t reg = f.fpr[fs];
    const int64_t x = is_long ? int64_t(reg) : int64_t(int32_t(uint32_t(reg)));
    if (is_long && (x < -(int64_t(1) << 55) || x >= (int64_t(1) << 55))) return unimplemented(f);
    if (funct != F_CVT_S && funct != F_CVT_D) return unimplemented(f);
    const bool to_dbl = funct == F_CVT_D;
    if (x == 0) return complete(f, 0, fd, 0);
    const bool neg = x < 0;
    const uint64_t mag = neg ? 0 - uint64_t(x) : uint64_t(x);
    const double hi = double(mag);
    const uint64_t back = uint64_t(hi);
    const int lo_dir = mag > back ? 1 : mag < back ? -1 : 0;
    return finish(f, fd, round_to(to_dbl, neg, hi, lo_dir, 0, f.fcr31));
}

bool exp_normal(uint64_t bits, bool dbl) {
    const unsigned exp = dbl ? unsigned(bits >> 52) & 0x7FF : unsigned(bits >> 23) & 0xFF;
    return exp != 0 && exp != (dbl ? 0x7FFu : 0xFFu);
}

bool frac_nonzero(uint64_t bits, bool dbl) {
    return (bits & (dbl ? FRAC_D : 0x7FFFFF)) != 0;
}

bool single_normal(uint32_t x) {
    return ((x >> 23) & 0xFF) - 1u < 254u;
}

} // namespace

bool fpu_unimplemented(Fpu& fpu) {
    return unimplemented(fpu);
}

bool fpu_write_fcr31(Fpu& fpu, uint64_t value) {
    fpu.fcr31 = uint32_t(value) & FCR31_MASK;
    const uint32_t cause = fpu.fcr31 & FCR31_CAUSE_MASK;
    return (cause & FCR31_CAUSE_E) || ((cause >> 5) & fpu.fcr31 & FCR31_ENABLE_MASK);
}

bool fpu_arith_full(Fpu& fpu, uint32_t word, bool fr) {
    const unsigned fmt = (word >> 21) & 31, ft = (word >> 16) & 31, fd = (word >> 6) & 31;
    const unsigned fs = fr ? (word >> 11) & 31 : (word >> 11) & 30;
    const unsigned funct = word & 63;
    switch (fmt) {
    case FMT_S:
    case FMT_D: return arith_float(fpu, fmt == FMT_D, funct, fs, ft, fd);
    case FMT_W:
    case FMT_L: return arith_int(fpu, fmt == FMT_L, funct, fs, fd);
    default: return unimplemented(fpu);
    }
}

bool fpu_arith(Fpu& fpu, uint32_t word, bool fr) {
    // ADD.S, SUB.S, MUL.S and DIV.S of normal numbers in round-to-nearest, when the result can be
    // neither tiny nor overflow and is exact or the inexact enable is clear.
    if ((word & 0x03E0003C) == (FMT_S << 21) && (fpu.fcr31 & FCR31_RM) == 0) {
        const unsigned ft = (word >> 16) & 31, fd = (word >> 6) & 31;
        const unsigned fs = fr ? (word >> 11) & 31 : (word >> 11) & 30;
        const uint32_t xa = uint32_t(fpu.fpr[fs]), xb = uint32_t(fpu.fpr[ft]);
        if (single_normal(xa) && single_normal(xb)) {
            const double a = std::bit_cast<float>(xa);
            double b = std::bit_cast<float>(xb);
            const unsigned funct = word & 3;
            double r;
            bool exact_in_double = true;
            if (funct <= F_SUB) {
                if (funct == F_SUB) b = -b;
                r = a + b;
                exact_in_double = two_sum_error(a, b, r) == 0;
            } else if (funct == F_MUL) {
                r = a * b;
            } else {
                r = a / b;
            }
            const double m = std::fabs(r);
            if (exact_in_double && m >= 0x1p-125 && m <= 0x1.fffffep126) {
                const float u = float(r);
                const bool exact = funct == F_DIV ? b * double(u) == a : double(u) == r;
                if (exact || !(fpu.fcr31 & FCR31_ENABLE_I)) {
                    fpu.fcr31 &= ~FCR31_CAUSE_MASK;
                    if (!exact) fpu.fcr31 |= FCR31_CAUSE_I | FCR31_FLAG_I;
                    fpu.fpr[fd] = std::bit_cast<uint32_t>(u);
                    return false;
                }
            }
        }
    }
    return fpu_arith_full(fpu, word, fr);
}

bool fpu_arith_timed(Fpu& fpu, uint32_t word, bool fr, uint32_t& extra) {
    extra = fpu_extra_cycles(fpu, word, fr);
    return fpu_arith(fpu, word, fr);
}

uint32_t fpu_worst_extra_cycles(uint32_t word) {
    const unsigned funct = word & 63;
    return funct == F_DIV || funct == F_SQRT ? 56 : 6;
}

uint32_t fpu_extra_cycles(const Fpu& fpu, uint32_t word, bool fr) {
    const unsigned fmt = (word >> 21) & 31, ft = (word >> 16) & 31;
    const unsigned fs = fr ? (word >> 11) & 31 : (word >> 11) & 30;
    const unsigned funct = word & 63;
    const uint64_t a = fpu.fpr[fs], b = fpu.fpr[ft];
    if (fmt == FMT_S || fmt == FMT_D) {
        const bool dbl = fmt == FMT_D;
        const uint64_t x = dbl ? a : a & 0xFFFFFFFF, y = dbl ? b : b & 0xFFFFFFFF;
        switch (funct) {
        case F_ADD:
        case F_SUB: return 2;
        case F_MUL:
            if (exp_normal(x, dbl) && exp_normal(y, dbl) && frac_nonzero(x, dbl) &&
                frac_nonzero(y, dbl))
                return dbl ? 6 : 3;
            return 0;
        case F_DIV: return exp_normal(x, dbl) && exp_normal(y, dbl) ? (dbl ? 56 : 27) : 0;
        case F_SQRT: return exp_normal(x, dbl) ? (dbl ? 56 : 27) : 0;
        case F_CVT_S: return !dbl && exp_normal(x, false) ? 3 : 0;
        case F_CVT_D: return dbl && exp_normal(x, true) ? 3 : 0;
        case F_CVT_W:
        case F_CVT_L: return 3;
        default: return funct >= 8 && funct <= 15 ? 3 : 0;
        }
    }
    switch (funct) {
    case F_ADD:
    case F_SUB: return 2;
    case F_MUL: return 3;
    case F_DIV:
    case F_SQRT: return 27;
    case F_CVT_S:
    case F_CVT_D: {
        const uint64_t integer = fmt == FMT_W ? a & 0xFFFFFFFF : a;
        return integer != 0 ? 3 : 0;
    }
    case F_CVT_W:
    case F_CVT_L: return 3;
    default: return funct >= 8 && funct <= 15 ? 3 : 0;
    }
}

} // namespace orv
