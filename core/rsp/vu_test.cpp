/*
 * Checks VectorUnit::execute against model_execute, a plain per-lane model of every non-reciprocal
 * operation that treats each accumulator as one signed 48-bit value through get_acc and put_acc.
 * Random fills a unit with values weighted towards edge cases and builds instruction words. Each
 * test copies the unit, runs the real and model versions on the same word, and compares them with
 * difference, which names the first field that differs. The random tests run single operations and
 * chains that carry flags and accumulators forward. The hand-checked table, element-selector,
 * aliasing and no-op tests pin exact results.
 */
#include "core/rsp/vu.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

namespace orv {
namespace {

// The tests take snapshots of a unit by plain copy (VectorUnit m = u) before executing, so the
// struct must copy member by member with no custom copy logic.
static_assert(std::is_trivially_copyable_v<VectorUnit>);

using Lanes = std::array<uint16_t, 8>;

// Primary opcode 0x12 (COP2) goes in bits 26-31, and bit 25 set picks the vector-operation form.
constexpr uint32_t COP2_VECTOR = (0x12u << 26) | (1u << 25);

// Packs the element in bits 21-24, vt in 16-20, vs in 11-15, vd in 6-10 and funct in 0-5. Nothing
// is masked, so callers must pass values that fit their fields; for example, e = 16 would spill
// into bit 25.
constexpr uint32_t vop(unsigned funct, unsigned vd, unsigned vs, unsigned vt, unsigned e = 0) {
    return COP2_VECTOR | (e << 21) | (vt << 16) | (vs << 11) | (vd << 6) | funct;
}

// ---- plain per-lane model of every non-reciprocal operation ----

int64_t get_acc(const VectorUnit& u, unsigned i) {
    // Joins the low 16 bits of acc_high with the 32-bit acc_low into a raw 48-bit value; the upper
    // bits of acc_high are ignored here.
    const uint64_t raw =
        ((static_cast<uint64_t>(static_cast<uint32_t>(u.acc_high[i])) & 0xFFFF) << 32) |
        u.acc_low[i];
    // Sign-extends from bit 47 by flipping the sign bit and subtracting it. For example, raw
    // 0xFFFFFFFFFFFF becomes 0x7FFFFFFFFFFF, minus 0x800000000000 gives -1, while a raw value with
    // bit 47 clear is unchanged.
    return static_cast<int64_t>(raw ^ 0x800000000000ull) - 0x800000000000ll;
}

// Wraps v to 48 bits, so sums past the top or bottom come back around instead of saturating, as
// the VMADH edge case relies on.
void put_acc(VectorUnit& u, unsigned i, int64_t v) {
    const uint64_t raw = static_cast<uint64_t>(v) & 0xFFFFFFFFFFFFull;
    u.acc_low[i] = static_cast<uint32_t>(raw);
    int32_t h = static_cast<int32_t>(raw >> 32);
    // Keeps acc_high sign-extended from bit 15 as the header requires. For example, 0x8000FFFD0000
    // stores acc_high = -32768 and acc_low = 0xFFFD0000.
    if (h & 0x8000) h -= 0x10000;
    u.acc_high[i] = h;
}

// Replaces only accumulator bits 0-15 with l truncated to 16 bits. The middle and high slices are
// kept, which is how add, select and logic operations touch the accumulator.
void put_low(VectorUnit& u, unsigned i, int64_t l) {
    u.acc_low[i] = (u.acc_low[i] & 0xFFFF0000u) | static_cast<uint16_t>(l);
}

// The arithmetic shift gives bits 16-47 as one signed value, so the clamps below judge the middle
// slice together with the high slice.
int64_t upper_of(int64_t acc) {
    return acc >> 16;
}

uint16_t clamp16(int64_t x) {
    if (x < -32768) return 0x8000;
    if (x > 32767) return 0x7FFF;
    return static_cast<uint16_t>(x);
}

// Saturates the middle slice to the signed 16-bit range, e.g. an accumulator of 0x80008000 has
// upper 0x8000, which yields 0x7FFF.
uint16_t signed_mid(int64_t acc) {
    return clamp16(upper_of(acc));
}

// Negative values give 0 and values above 32767 give 0xFFFF, so 0x8000-0xFFFF are never passed
// through directly. For example, VMULU of -1 by -1 has upper 0x8000 and yields 0xFFFF.
uint16_t unsigned_mid(int64_t acc) {
    const int64_t v = upper_of(acc);
    if (v < 0) return 0;
    if (v > 32767) return 0xFFFF;
    return static_cast<uint16_t>(v);
}

// Returns the low slice unchanged when bits 16-47 fit in int16, otherwise 0xFFFF above and 0
// below. For example, VMADN with accumulator 0x80000001 has upper 0x8000 and yields 0xFFFF.
uint16_t clamped_low(int64_t acc) {
    const int64_t v = upper_of(acc);
    if (v > 32767) return 0xFFFF;
    if (v < -32768) return 0;
    return static_cast<uint16_t>(acc);
}

// Element 0-1 uses the lanes in order, 2-3 picks the even or odd lane of each pair, 4-7 picks one
// lane of each group of four, and 8-15 broadcasts lane e & 7. For example, e = 5 and i = 6 gives
// (6 & ~3) | 1 = 5.
unsigned select_lane(unsigned e, unsigned i) {
    if (e < 2) return i;
    if (e < 4) return (i & ~1u) | (e & 1);
    if (e < 8) return (i & ~3u) | (e & 3);
    return e & 7;
}

bool bit(unsigned v, unsigned i) {
    return (v >> i) & 1;
}

// Decodes the word the same way vop packs it and applies one operation to all eight lanes. It is
// the reference that the random and aliasing tests hold execute to.
void model_execute(VectorUnit& u, uint32_t w) {
    const unsigned funct = w & 63, vd = (w >> 6) & 31, vs = (w >> 11) & 31, vt = (w >> 16) & 31,
                   e = (w >> 21) & 15;
    // These two functs return before anything is written, so vd, the accumulator and the flags all
    // stay as they were.
    if (funct == 0x37 || funct == 0x3F) return;
    // S and the element-selected T are copied before any write, so vd may name vs or vt and every
    // lane still reads the original sources.
    Lanes S = u.regs[vs], T{};
    for (unsigned i = 0; i < 8; ++i) T[i] = u.regs[vt][select_lane(e, i)];
    // Lanes read the flags as they stood before the instruction; updates go into the n-prefixed
    // copies, which are committed only after the loop.
    const unsigned vco = u.vco, vcc = u.vcc, vce = u.vce;
    unsigned nvco = vco, nvcc = vcc, nvce = vce;
    Lanes out{};
    for (unsigned i = 0; i < 8; ++i) {
        const int64_t s = static_cast<int16_t>(S[i]), t = static_cast<int16_t>(T[i]);
        const int64_t us = S[i], ut = T[i];
        // Read before this lane's put_acc, so accumulate forms add to the old value.
        const int64_t acc = get_acc(u, i);
        const bool c = bit(vco, i), n = bit(vco, 8 + i);
        auto set_flag = [](unsigned& reg, unsigned b, bool v) {
            reg = (reg & ~(1u << b)) | (static_cast<unsigned>(v) << b);
        };
        switch (funct) {
        case 0x00:
            // VMULF doubles the signed product and adds the rounding constant 0x8000. For example,
            // -32768 squared doubled is 0x80000000, plus 0x8000 gives 0x80008000, and the output
            // saturates to 0x7FFF.
            put_acc(u, i, s * t * 2 + 0x8000);
            out[i] = signed_mid(get_acc(u, i));
            break;
        case 0x01:
            put_acc(u, i, s * t * 2 + 0x8000);
            out[i] = unsigned_mid(get_acc(u, i));
            break;
        case 0x04:
            // VMUDL keeps only the high half of the unsigned product. For example, 0xFFFF * 0xFFFF
            // = 0xFFFE0001 becomes 0xFFFE, and clamped_low passes it through because bits 16-47
            // are zero.
            put_acc(u, i, (us * ut) >> 16);
            out[i] = clamped_low(get_acc(u, i));
            break;
        case 0x05:
            put_acc(u, i, s * ut);
            out[i] = signed_mid(get_acc(u, i));
            break;
        case 0x06:
            put_acc(u, i, us * t);
            out[i] = clamped_low(get_acc(u, i));
            break;
        case 0x07:
            // VMUDH shifts the signed product into the middle slice. For example, -32768 squared
            // gives 0x400000000000, whose middle clamps to 0x7FFF.
            put_acc(u, i, s * t * 65536);
            out[i] = signed_mid(get_acc(u, i));
            break;
        case 0x08:
            // The accumulate forms add the same products as their single forms but without the
            // 0x8000 rounding, and the sum wraps at 48 bits in put_acc. For example, VMADH adds
            // 0xFFFE0000 to 0x7FFFFFFF0000, giving 0x8000FFFD0000, which is negative, so the
            // output is 0x8000.
            put_acc(u, i, acc + s * t * 2);
            out[i] = signed_mid(get_acc(u, i));
            break;
        case 0x09:
            put_acc(u, i, acc + s * t * 2);
            out[i] = unsigned_mid(get_acc(u, i));
            break;
        case 0x0C:
            put_acc(u, i, acc + ((us * ut) >> 16));
            out[i] = clamped_low(get_acc(u, i));
            break;
        case 0x0D:
            put_acc(u, i, acc + s * ut);
            out[i] = signed_mid(get_acc(u, i));
            break;
        case 0x0E:
            put_acc(u, i, acc + us * t);
            out[i] = clamped_low(get_acc(u, i));
            break;
        case 0x0F:
            put_acc(u, i, acc + s * t * 65536);
            out[i] = signed_mid(get_acc(u, i));
            break;
        // A negative product gets 31 added before use. For example, -1 * 1 becomes 30, so the
        // accumulator is 0x1E0000 and the output is 15 & 0xFFF0 = 0. For 0x4000 * 4, p = 0x10000,
        // p >> 1 saturates to 0x7FFF, and masking gives 0x7FF0.
        case 0x03: { // VMULQ
            int64_t p = s * t;
            if (p < 0) p += 31;
            put_acc(u, i, p * 65536);
            out[i] = clamp16(p >> 1) & 0xFFF0;
            break;
        }
        // Reads only the accumulator. When bit 5 of bits 16-47 is clear and the value is at least
        // 32 in size, it steps 32 towards zero; smaller positives stay. For example, 0x401234 has
        // q = 0x40, which becomes 0x20, giving accumulator 0x201234 (low slice kept) and output
        // 0x10.
        case 0x0B: { // VMACQ
            int64_t q = upper_of(acc);
            if ((q & 32) == 0) {
                if (q < 0)
                    q += 32;
                else if (q >= 32)
                    q -= 32;
            }
            put_acc(u, i, q * 65536 + (acc & 0xFFFF));
            out[i] = clamp16(q >> 1) & 0xFFF0;
            break;
        }
        case 0x02:
        case 0x0A: {
            // Here the vs field only chooses the addend, never a register: odd adds T shifted into
            // the middle slice, even adds T itself. VRNDP adds when the accumulator is
            // non-negative and VRNDN when it is negative. For example, 0x10 + (3 << 16) = 0x30010.
            const int64_t r = (vs & 1) ? t * 65536 : t;
            if ((funct == 0x02 && acc >= 0) || (funct == 0x0A && acc < 0)) put_acc(u, i, acc + r);
            out[i] = signed_mid(get_acc(u, i));
            break;
        }
        case 0x10: {
            // The carry in is the vco bit for this lane. The low slice takes the unclamped sum
            // while vd takes it saturated. For example, 0x7FFF + 0 + 1 leaves 0x8000 in the low
            // slice and 0x7FFF in vd. The whole of vco is cleared afterwards.
            const int64_t x = s + t + c;
            put_low(u, i, x);
            out[i] = clamp16(x);
            nvco = 0;
            break;
        }
        case 0x11: {
            // Subtracts the carry bit as a borrow in, then clears all of vco like VADD.
            const int64_t x = s - t - c;
            put_low(u, i, x);
            out[i] = clamp16(x);
            nvco = 0;
            break;
        }
        case 0x13: {
            // The sign of s picks -t, 0 or t. Only the vd copy maps -(-32768) to 0x7FFF; the low
            // slice keeps the 0x8000 that 32768 truncates to.
            int64_t r = s < 0 ? -t : s == 0 ? 0 : t;
            put_low(u, i, r);
            out[i] = (s < 0 && T[i] == 0x8000) ? 0x7FFF : static_cast<uint16_t>(r);
            break;
        }
        case 0x14: {
            const int64_t x = us + ut;
            put_low(u, i, x);
            out[i] = static_cast<uint16_t>(x);
            // Bit i records the unsigned carry out and bit 8+i is cleared. For example, 0xFFFF + 1
            // gives vd 0, with only the low byte of vco set.
            set_flag(nvco, i, x > 0xFFFF);
            set_flag(nvco, 8 + i, false);
            break;
        }
        case 0x15: {
            const int64_t x = us - ut;
            put_low(u, i, x);
            out[i] = static_cast<uint16_t>(x);
            // Bit i marks a borrow and bit 8+i marks a nonzero difference. Later flag-using
            // operations read these through c and n.
            set_flag(nvco, i, x < 0);
            set_flag(nvco, 8 + i, x != 0);
            break;
        }
        case 0x1D:
            // Here e picks an accumulator slice rather than lanes: 8 is high, 9 is middle, 10 is
            // low, and any other e writes zeros. The accumulator and flags are left unchanged.
            out[i] = e == 8    ? static_cast<uint16_t>(acc >> 32)
                     : e == 9  ? static_cast<uint16_t>(acc >> 16)
                     : e == 10 ? static_cast<uint16_t>(acc)
                               : 0;
            break;
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23: {
            bool f = false;
            // On equal values, VLT is true only when both the carry and not-equal bits are set,
            // and VGE is true unless both are set. The lane takes S when the test holds and T
            // otherwise.
            if (funct == 0x20) f = s < t || (s == t && c && n);
            if (funct == 0x21) f = s == t && !n;
            if (funct == 0x22) f = s != t || n;
            if (funct == 0x23) f = s > t || (s == t && !(c && n));
            out[i] = f ? S[i] : T[i];
            put_low(u, i, out[i]);
            // The test result goes to the low byte of vcc and the high byte is cleared, while vco
            // is cleared entirely.
            set_flag(nvcc, i, f);
            set_flag(nvcc, 8 + i, false);
            nvco = 0;
            break;
        }
        case 0x24: { // VCL
            bool g;
            // The carry and not-equal bits left by a previous VCH choose the path. If the
            // not-equal bit is set, the stored vcc bit is reused; otherwise the unsigned sum or
            // compare is recomputed and vce picks the rule for the sum.
            if (c) {
                if (n) {
                    g = bit(vcc, i);
                } else {
                    const int64_t y = us + ut;
                    const bool zero = (y & 0xFFFF) == 0, carry = y > 0xFFFF;
                    // For example, 0xFFFE + 2 = 0x10000 has a zero low part and a carry; with vce
                    // set the test is true, so the lane gets -2 = 0xFFFE.
                    g = bit(vce, i) ? (zero || !carry) : (zero && !carry);
                    set_flag(nvcc, i, g);
                }
                out[i] = g ? static_cast<uint16_t>(-ut) : S[i];
            } else {
                if (n) {
                    g = bit(vcc, 8 + i);
                } else {
                    // With neither bit set, an unsigned compare sets the clip bit 8+i and, when
                    // true, selects T.
                    g = us >= ut;
                    set_flag(nvcc, 8 + i, g);
                }
                out[i] = g ? T[i] : S[i];
            }
            put_low(u, i, out[i]);
            nvco = 0;
            // Unlike VCH, VCL clears both vco and vce, so a VCH/VCL pair consumes them.
            nvce = 0;
            break;
        }
        case 0x25: { // VCH
            // With differing signs, the lane takes -t when s + t <= 0; the uint16 cast maps
            // -(-32768) back to 0x8000. For example, s = 2 and t = -3 sum to -1, so vd is 3, vcc
            // is 0xFFFF and vce is 0xFF. The not-equal bit stays clear because S equals ~T.
            if ((s < 0) != (t < 0)) {
                const int64_t x = s + t;
                out[i] = x <= 0 ? static_cast<uint16_t>(-t) : S[i];
                set_flag(nvcc, i, x <= 0);
                set_flag(nvcc, 8 + i, t < 0);
                set_flag(nvco, i, true);
                set_flag(nvco, 8 + i, x != 0 && S[i] != static_cast<uint16_t>(~T[i]));
                set_flag(nvce, i, x == -1);
            } else {
                // With matching signs, vd clamps to T when s >= t. The carry and vce bits are
                // cleared and the not-equal bit marks s != t.
                const int64_t x = s - t;
                out[i] = x >= 0 ? T[i] : S[i];
                set_flag(nvcc, i, t < 0);
                set_flag(nvcc, 8 + i, x >= 0);
                set_flag(nvco, i, false);
                set_flag(nvco, 8 + i, s != t);
                set_flag(nvce, i, false);
            }
            put_low(u, i, out[i]);
            break;
        }
        case 0x26: { // VCR
            if ((s < 0) != (t < 0)) {
                // A ones'-complement form of VCH: it tests s + t + 1 <= 0 and writes ~T instead of
                // -T. It clears vco and vce instead of setting them.
                const bool g = s + t + 1 <= 0;
                set_flag(nvcc, 8 + i, t < 0);
                set_flag(nvcc, i, g);
                out[i] = g ? static_cast<uint16_t>(~T[i]) : S[i];
            } else {
                const bool g = s - t >= 0;
                set_flag(nvcc, i, t < 0);
                set_flag(nvcc, 8 + i, g);
                out[i] = g ? T[i] : S[i];
            }
            put_low(u, i, out[i]);
            nvco = 0;
            nvce = 0;
            break;
        }
        case 0x27:
            // Merges by the vcc low bit and leaves vcc itself alone, but clears vco.
            out[i] = bit(vcc, i) ? S[i] : T[i];
            put_low(u, i, out[i]);
            nvco = 0;
            break;
        case 0x28:
            // The logic operations write vd and the low slice and leave all flags unchanged.
            out[i] = S[i] & T[i];
            put_low(u, i, out[i]);
            break;
        case 0x29:
            out[i] = static_cast<uint16_t>(~(S[i] & T[i]));
            put_low(u, i, out[i]);
            break;
        case 0x2A:
            out[i] = S[i] | T[i];
            put_low(u, i, out[i]);
            break;
        case 0x2B:
            out[i] = static_cast<uint16_t>(~(S[i] | T[i]));
            put_low(u, i, out[i]);
            break;
        case 0x2C:
            out[i] = S[i] ^ T[i];
            put_low(u, i, out[i]);
            break;
        case 0x2D:
            out[i] = static_cast<uint16_t>(~(S[i] ^ T[i]));
            put_low(u, i, out[i]);
            break;
        default: // reserved
            // Any funct not listed writes zeros to vd but still puts s + t into the low slice,
            // e.g. 0x7FFF + 1 leaves 0x8000. The flags are unchanged.
            put_low(u, i, s + t);
            out[i] = 0;
            break;
        }
    }
    // The destination is written and the flags are committed only after all lanes have read their
    // sources and the old flags.
    u.regs[vd] = out;
    u.vco = static_cast<uint16_t>(nvco);
    u.vcc = static_cast<uint16_t>(nvcc);
    u.vce = static_cast<uint8_t>(nvce);
}

// First difference between two units, or "" when they are equal.
std::string difference(const VectorUnit& a, const VectorUnit& b) {
    for (unsigned r = 0; r < 32; ++r) {
        for (unsigned i = 0; i < 8; ++i) {
            if (a.regs[r][i] != b.regs[r][i]) {
                return fmt::format("v{}[{}]: {:#06x} vs {:#06x}", r, i, a.regs[r][i], b.regs[r][i]);
            }
        }
    }
    for (unsigned i = 0; i < 8; ++i) {
        if (a.acc_low[i] != b.acc_low[i] || a.acc_high[i] != b.acc_high[i]) {
            return fmt::format("acc[{}]: {:#x}:{:#010x} vs {:#x}:{:#010x}", i, a.acc_high[i],
                               a.acc_low[i], b.acc_high[i], b.acc_low[i]);
        }
    }
    if (a.vco != b.vco) return fmt::format("vco: {:#06x} vs {:#06x}", a.vco, b.vco);
    if (a.vcc != b.vcc) return fmt::format("vcc: {:#06x} vs {:#06x}", a.vcc, b.vcc);
    if (a.vce != b.vce) return fmt::format("vce: {:#04x} vs {:#04x}", a.vce, b.vce);
    if (a.div_in != b.div_in || a.div_out != b.div_out || a.div_in_loaded != b.div_in_loaded) {
        return "divide state";
    }
    return "";
}

// ---- random states weighted towards the edge values ----

struct Random {
    // Fixed seeds in the tests make every failure reproducible.
    std::mt19937 rng;
    explicit Random(uint32_t seed) : rng(seed) {}

    uint32_t next() { return static_cast<uint32_t>(rng()); }

    uint16_t lane() {
        static constexpr uint16_t EDGES[] = {0x0000, 0x8000, 0x7FFF, 0xFFFF,
                                             0x0001, 0x8001, 0x7FFE, 0xFFFE};
        const uint32_t r = next();
        // About a quarter of lanes, those where the low two bits of a draw are zero, come from the
        // edge table; the rest use the draw's upper 16 bits.
        if ((r & 3) == 0) return EDGES[(r >> 2) & 7];
        return static_cast<uint16_t>(r >> 16);
    }

    int64_t acc() {
        static constexpr int64_t HIGHS[] = {0, -1, 0x7FFF, -0x8000, 1};
        static constexpr uint32_t LOWS[] = {0,          0xFFFFFFFF, 0x7FFF8000, 0x80000000,
                                            0xFFFF0000, 0x0000FFFF, 0x00008000, 0x7FFFFFFF};
        const uint32_t r = next();
        // Bit 0 picks the high slice from the table or as a random int16, and bit 3 picks the low
        // 32 bits from the table or a fresh draw. The high slice therefore always fits 16 signed
        // bits.
        const int64_t hi = (r & 1) ? HIGHS[(r >> 1) % 5] : static_cast<int16_t>(r >> 16);
        const uint32_t lo = (r & 8) ? LOWS[(r >> 4) & 7] : next();
        return hi * 0x100000000ll + lo;
    }

    unsigned reg() {
        const uint32_t r = next();
        // Half the time the register number is limited to 0-3, so vd, vs and vt often coincide and
        // the aliasing paths get exercised.
        return (r & 1) ? (r >> 1) & 3 : (r >> 1) & 31; // often aliased
    }

    void fill(VectorUnit& u) {
        for (auto& r : u.regs) {
            for (auto& l : r) l = lane();
        }
        // Goes through put_acc so acc_high is always stored sign-extended, as the real unit keeps
        // it.
        for (unsigned i = 0; i < 8; ++i) put_acc(u, i, acc());
        u.vco = static_cast<uint16_t>(next());
        u.vcc = static_cast<uint16_t>(next());
        u.vce = static_cast<uint8_t>(next());
        // The divide state is randomised too, so difference catches any non-reciprocal operation
        // that touches it.
        u.div_in = static_cast<uint16_t>(next());
        u.div_out = static_cast<uint16_t>(next());
        u.div_in_loaded = next() & 1;
    }

    uint32_t word(unsigned funct) { return vop(funct, reg(), reg(), reg(), next() & 15); }
};

// The model has no reciprocal operations, so the tests skip functs 0x30-0x36; 0x37 and 0x3F stay
// in and are treated as no-ops.
bool is_reciprocal(unsigned funct) {
    return funct >= 0x30 && funct <= 0x36;
}

// Each funct gets 3000 random states and words, so every element value 0-15 and many register
// aliasings are covered.
TEST(VectorUnit, EveryOperationMatchesTheLaneModel) {
    Random rnd(0x5EED1234);
    for (unsigned funct = 0; funct < 64; ++funct) {
        if (is_reciprocal(funct)) continue;
        for (int n = 0; n < 3000; ++n) {
            VectorUnit u;
            rnd.fill(u);
            VectorUnit m = u;
            const uint32_t w = rnd.word(funct);
            u.execute(w);
            model_execute(m, w);
            const std::string d = difference(u, m);
            ASSERT_EQ(d, "") << "funct " << funct << " word " << std::hex << w;
        }
    }
}

TEST(VectorUnit, InstructionSequencesMatchTheLaneModel) {
    // Chains carry flags and accumulators from one operation to the next (VCH then VCL, VADDC
    // then VADD, multiply-accumulate runs).
    Random rnd(77);
    // Each of 24 steps starts from the state the last one left, so flag and accumulator carry-over
    // between operations is compared too.
    for (int seq = 0; seq < 2000; ++seq) {
        VectorUnit u;
        rnd.fill(u);
        VectorUnit m = u;
        for (int k = 0; k < 24; ++k) {
            unsigned funct;
            do funct = rnd.next() & 63;
            while (is_reciprocal(funct));
            const uint32_t w = rnd.word(funct);
            u.execute(w);
            model_execute(m, w);
            const std::string d = difference(u, m);
            ASSERT_EQ(d, "") << "sequence " << seq << " step " << k << " word " << std::hex << w;
        }
    }
}

// ---- hand-checked cases ----

constexpr unsigned VD = 3, VS = 1, VT = 2;

// The optional fields are checked only when set. vs defaults to VS but can be changed for VRNDP
// and VRNDN, which read the vs number itself.
struct Edge {
    const char* name;
    unsigned funct;
    uint16_t s, t;
    int64_t acc = 0;
    uint16_t vco = 0, vcc = 0;
    uint8_t vce = 0;
    uint16_t vd;
    std::optional<int64_t> acc_after{};
    std::optional<uint16_t> vco_after{}, vcc_after{};
    std::optional<uint8_t> vce_after{};
    unsigned vs = VS, e = 0;
};

// Every lane gets the same operands, so a flag set in a lane shows as 0x00FF, 0xFF00 or 0xFFFF.
const Edge EDGES[] = {
    {.name = "VMULF -1 * -1 saturates",
     .funct = 0x00,
     .s = 0x8000,
     .t = 0x8000,
     .vd = 0x7FFF,
     .acc_after = 0x000080008000},
    {.name = "VMULU -1 * -1",
     .funct = 0x01,
     .s = 0x8000,
     .t = 0x8000,
     .vd = 0xFFFF,
     .acc_after = 0x000080008000},
    {.name = "VMULU negative product",
     .funct = 0x01,
     .s = 0xFFFE,
     .t = 0x4000,
     .vd = 0x0000,
     .acc_after = static_cast<int64_t>(0xFFFFFFFF8000) - 0x1000000000000},
    {.name = "VMUDH -32768 squared",
     .funct = 0x07,
     .s = 0x8000,
     .t = 0x8000,
     .vd = 0x7FFF,
     .acc_after = 0x400000000000},
    {.name = "VMUDL keeps the high half",
     .funct = 0x04,
     .s = 0xFFFF,
     .t = 0xFFFF,
     .vd = 0xFFFE,
     .acc_after = 0xFFFE},
    {.name = "VMUDN in range is the low slice",
     .funct = 0x06,
     .s = 0xFFFF,
     .t = 0x7FFF,
     .vd = 0x8001,
     .acc_after = 0x7FFE8001},
    {.name = "VMUDM signed by unsigned",
     .funct = 0x05,
     .s = 0xFFFF,
     .t = 0xFFFF,
     .vd = 0xFFFF,
     .acc_after = -0xFFFF},
    {.name = "VMACF adds no rounding",
     .funct = 0x08,
     .s = 0x4000,
     .t = 0x4000,
     .acc = 0,
     .vd = 0x2000,
     .acc_after = 0x20000000},
    {.name = "VMADN clamps above",
     .funct = 0x0E,
     .s = 1,
     .t = 1,
     .acc = 0x80000000,
     .vd = 0xFFFF,
     .acc_after = 0x80000001},
    {.name = "VMADL clamps above",
     .funct = 0x0C,
     .s = 0xFFFF,
     .t = 0xFFFF,
     .acc = 0xFFFF0000,
     .vd = 0xFFFF,
     .acc_after = 0xFFFFFFFE},
    {.name = "VMADH wraps past the top",
     .funct = 0x0F,
     .s = 0x7FFF,
     .t = 2,
     .acc = 0x7FFFFFFF0000,
     .vd = 0x8000,
     .acc_after = static_cast<int64_t>(0x8000FFFD0000) - 0x1000000000000},
    {.name = "VMACU negative accumulator",
     .funct = 0x09,
     .s = 0,
     .t = 0,
     .acc = -0x100000000,
     .vd = 0x0000},
    {.name = "VADD saturates, carry in",
     .funct = 0x10,
     .s = 0x7FFF,
     .t = 0,
     .acc = 0x123456789ABC,
     .vco = 0xFFFF,
     .vd = 0x7FFF,
     .acc_after = 0x123456788000,
     .vco_after = 0},
    {.name = "VADD saturates low only after the carry",
     .funct = 0x10,
     .s = 0x8000,
     .t = 0xFFFF,
     .vco = 0x00FF,
     .vd = 0x8000,
     .acc_after = 0x8000,
     .vco_after = 0},
    {.name = "VSUB borrow in",
     .funct = 0x11,
     .s = 0x8000,
     .t = 0,
     .vco = 0x00FF,
     .vd = 0x8000,
     .acc_after = 0x7FFF,
     .vco_after = 0},
    {.name = "VADDC carry out",
     .funct = 0x14,
     .s = 0xFFFF,
     .t = 1,
     .vco = 0xFF00,
     .vd = 0,
     .acc_after = 0,
     .vco_after = 0x00FF},
    {.name = "VSUBC borrow",
     .funct = 0x15,
     .s = 1,
     .t = 2,
     .vd = 0xFFFF,
     .acc_after = 0xFFFF,
     .vco_after = 0xFFFF},
    {.name = "VSUBC equal", .funct = 0x15, .s = 7, .t = 7, .vco = 0xFFFF, .vd = 0, .vco_after = 0},
    {.name = "VABS of -32768",
     .funct = 0x13,
     .s = 0xFFFF,
     .t = 0x8000,
     .vd = 0x7FFF,
     .acc_after = 0x8000},
    {.name = "VABS zero sign", .funct = 0x13, .s = 0, .t = 0x1234, .vd = 0, .acc_after = 0},
    {.name = "VABS positive sign keeps -32768", .funct = 0x13, .s = 1, .t = 0x8000, .vd = 0x8000},
    {.name = "VCH differing signs, sum -1",
     .funct = 0x25,
     .s = 2,
     .t = 0xFFFD,
     .vd = 3,
     .vco_after = 0x00FF,
     .vcc_after = 0xFFFF,
     .vce_after = 0xFF},
    {.name = "VCH differing signs, sum positive",
     .funct = 0x25,
     .s = 5,
     .t = 0xFFFD,
     .vd = 5,
     .vco_after = 0xFFFF,
     .vcc_after = 0xFF00,
     .vce_after = 0},
    {.name = "VCH negates -32768",
     .funct = 0x25,
     .s = 0,
     .t = 0x8000,
     .vd = 0x8000,
     .vco_after = 0xFFFF,
     .vcc_after = 0xFFFF,
     .vce_after = 0},
    {.name = "VCH same signs",
     .funct = 0x25,
     .s = 5,
     .t = 3,
     .vco = 0xFFFF,
     .vce = 0xFF,
     .vd = 3,
     .vco_after = 0xFF00,
     .vcc_after = 0xFF00,
     .vce_after = 0},
    {.name = "VCL sum exactly 0x10000",
     .funct = 0x24,
     .s = 0xFFFE,
     .t = 2,
     .vco = 0x00FF,
     .vcc = 0,
     .vce = 0xFF,
     .vd = 0xFFFE,
     .vco_after = 0,
     .vcc_after = 0x00FF,
     .vce_after = 0},
    {.name = "VCL not-equal keeps the compare bit",
     .funct = 0x24,
     .s = 5,
     .t = 9,
     .vco = 0xFFFF,
     .vcc = 0x00FF,
     .vd = 0xFFF7,
     .vco_after = 0,
     .vcc_after = 0x00FF},
    {.name = "VCL unsigned greater-or-equal sets clip",
     .funct = 0x24,
     .s = 0xFFFF,
     .t = 3,
     .vcc = 0x00FF,
     .vce = 0xFF,
     .vd = 3,
     .vco_after = 0,
     .vcc_after = 0xFFFF,
     .vce_after = 0},
    {.name = "VCR differing signs",
     .funct = 0x26,
     .s = 2,
     .t = 0xFFFD,
     .vco = 0xFFFF,
     .vd = 2,
     .vco_after = 0,
     .vcc_after = 0xFFFF,
     .vce_after = 0},
    {.name = "VCR differing signs, positive",
     .funct = 0x26,
     .s = 5,
     .t = 0xFFFD,
     .vd = 5,
     .vcc_after = 0xFF00},
    {.name = "VLT equal with both bits",
     .funct = 0x20,
     .s = 5,
     .t = 5,
     .vco = 0xFFFF,
     .vd = 5,
     .vco_after = 0,
     .vcc_after = 0x00FF},
    {.name = "VGE equal with both bits",
     .funct = 0x23,
     .s = 5,
     .t = 5,
     .vco = 0xFFFF,
     .vcc = 0xFFFF,
     .vd = 5,
     .vco_after = 0,
     .vcc_after = 0},
    {.name = "VEQ with not-equal set",
     .funct = 0x21,
     .s = 4,
     .t = 4,
     .vco = 0xFF00,
     .vd = 4,
     .vcc_after = 0},
    {.name = "VNE picks S", .funct = 0x22, .s = 4, .t = 9, .vd = 4, .vcc_after = 0x00FF},
    {.name = "VMRG picks by compare bit",
     .funct = 0x27,
     .s = 1,
     .t = 2,
     .vco = 0xFFFF,
     .vcc = 0x00FF,
     .vd = 1,
     .vco_after = 0,
     .vcc_after = 0x00FF},
    {.name = "VNXOR", .funct = 0x2D, .s = 0x00FF, .t = 0x0F0F, .vd = 0xF00F, .acc_after = 0xF00F},
    {.name = "VMULQ saturates and masks",
     .funct = 0x03,
     .s = 0x4000,
     .t = 4,
     .vd = 0x7FF0,
     .acc_after = 0x100000000},
    {.name = "VMULQ negative rounding",
     .funct = 0x03,
     .s = 0xFFFF,
     .t = 1,
     .vd = 0,
     .acc_after = 0x1E0000},
    {.name = "VMACQ steps towards zero",
     .funct = 0x0B,
     .s = 0x1111,
     .t = 0x2222,
     .acc = 0x401234,
     .vd = 0x0010,
     .acc_after = 0x201234},
    {.name = "VMACQ bit 5 set stays",
     .funct = 0x0B,
     .s = 0,
     .t = 0,
     .acc = 0x600000,
     .vd = 0x0030,
     .acc_after = 0x600000},
    {.name = "VRNDP odd vs adds T << 16",
     .funct = 0x02,
     .s = 0,
     .t = 3,
     .acc = 0x10,
     .vd = 3,
     .acc_after = 0x30010,
     .vs = 1},
    {.name = "VRNDP even vs adds T",
     .funct = 0x02,
     .s = 0,
     .t = 3,
     .acc = 0x10,
     .vd = 0,
     .acc_after = 0x13,
     .vs = 4},
    {.name = "VRNDN leaves non-negative alone",
     .funct = 0x0A,
     .s = 0,
     .t = 3,
     .acc = 0x10,
     .vd = 0,
     .acc_after = 0x10},
    {.name = "VRNDN adds to negative",
     .funct = 0x0A,
     .s = 0,
     .t = 1,
     .acc = -0x20000,
     .vd = 0xFFFF,
     .acc_after = -0x10000,
     .vs = 1},
    {.name = "VSAR middle",
     .funct = 0x1D,
     .s = 0,
     .t = 0,
     .acc = 0x123456789ABC,
     .vd = 0x5678,
     .acc_after = 0x123456789ABC,
     .e = 9},
    {.name = "VSAR high",
     .funct = 0x1D,
     .s = 0,
     .t = 0,
     .acc = 0x123456789ABC,
     .vd = 0x1234,
     .e = 8},
    {.name = "VSAR low",
     .funct = 0x1D,
     .s = 0,
     .t = 0,
     .acc = 0x123456789ABC,
     .vd = 0x9ABC,
     .e = 10},
    {.name = "VSAR other element",
     .funct = 0x1D,
     .s = 0,
     .t = 0,
     .acc = 0x123456789ABC,
     .vd = 0,
     .acc_after = 0x123456789ABC,
     .e = 11},
    {.name = "reserved funct sums into L",
     .funct = 0x1E,
     .s = 0x7FFF,
     .t = 1,
     .acc = 0x1111,
     .vco = 0x1234,
     .vcc = 0x5678,
     .vce = 0x9A,
     .vd = 0,
     .acc_after = 0x8000,
     .vco_after = 0x1234,
     .vcc_after = 0x5678,
     .vce_after = 0x9A},
};

TEST(VectorUnit, EdgeCases) {
    for (const Edge& c : EDGES) {
        SCOPED_TRACE(c.name);
        VectorUnit u;
        // vd is pre-filled with 0xDEAD so a lane the operation fails to write shows up. Every lane
        // gets the same accumulator and operands.
        u.regs[c.vs].fill(c.s);
        u.regs[VT].fill(c.t);
        u.regs[VD].fill(0xDEAD);
        for (unsigned i = 0; i < 8; ++i) put_acc(u, i, c.acc);
        u.vco = c.vco;
        u.vcc = c.vcc;
        u.vce = c.vce;
        u.execute(vop(c.funct, VD, c.vs, VT, c.e));
        for (unsigned i = 0; i < 8; ++i) {
            EXPECT_EQ(u.regs[VD][i], c.vd) << "lane " << i;
            if (c.acc_after) {
                EXPECT_EQ(get_acc(u, i), *c.acc_after) << "lane " << i;
            }
        }
        if (c.vco_after) {
            EXPECT_EQ(u.vco, *c.vco_after);
        }
        if (c.vcc_after) {
            EXPECT_EQ(u.vcc, *c.vcc_after);
        }
        if (c.vce_after) {
            EXPECT_EQ(u.vce, *c.vce_after);
        }
    }
}

// EdgeCases reads the accumulator back through get_acc, which masks acc_high to 16 bits. This test
// checks that the stored acc_high is -32768 itself after the VMADH wrap, not 0x8000 in an int32.
TEST(VectorUnit, VmadhWrapLeavesHighSliceInRange) {
    VectorUnit u;
    u.regs[VS].fill(0x7FFF);
    u.regs[VT].fill(2);
    for (unsigned i = 0; i < 8; ++i) put_acc(u, i, 0x7FFFFFFF0000);
    u.execute(vop(0x0F, VD, VS, VT));
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(u.acc_high[i], -32768);
        EXPECT_EQ(u.acc_low[i], 0xFFFD0000u);
    }
}

// A fresh unit leaves vs zero, so VOR copies the element-selected T. Each T lane holds 0x100 plus
// its index, so the result names the source lane.
TEST(VectorUnit, ElementSelector) {
    // VOR with S = 0 copies T into vd.
    const std::array<Lanes, 16> expected = {{
        {0, 1, 2, 3, 4, 5, 6, 7},
        {0, 1, 2, 3, 4, 5, 6, 7},
        {0, 0, 2, 2, 4, 4, 6, 6},
        {1, 1, 3, 3, 5, 5, 7, 7},
        {0, 0, 0, 0, 4, 4, 4, 4},
        {1, 1, 1, 1, 5, 5, 5, 5},
        {2, 2, 2, 2, 6, 6, 6, 6},
        {3, 3, 3, 3, 7, 7, 7, 7},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 1, 1},
        {2, 2, 2, 2, 2, 2, 2, 2},
        {3, 3, 3, 3, 3, 3, 3, 3},
        {4, 4, 4, 4, 4, 4, 4, 4},
        {5, 5, 5, 5, 5, 5, 5, 5},
        {6, 6, 6, 6, 6, 6, 6, 6},
        {7, 7, 7, 7, 7, 7, 7, 7},
    }};
    for (unsigned e = 0; e < 16; ++e) {
        VectorUnit u;
        for (uint16_t i = 0; i < 8; ++i) u.regs[VT][i] = static_cast<uint16_t>(0x100 + i);
        u.execute(vop(0x2A, VD, VS, VT, e));
        Lanes want;
        for (unsigned i = 0; i < 8; ++i) want[i] = static_cast<uint16_t>(0x100 + expected[e][i]);
        EXPECT_EQ(u.regs[VD], want) << "e " << e;
    }
}

TEST(VectorUnit, DestinationMayNameASource) {
    // vd = vs = vt: VSUBC of a register with itself, VMUDH squaring in place, VCH against itself.
    VectorUnit u;
    // Squaring in place: 2 gives 4, -32768 and 0x7FFF saturate to 0x7FFF, and -1 gives 1, all read
    // from the original lanes.
    u.regs[5] = {1, 2, 0x8000, 0x7FFF, 0xFFFF, 0, 3, 4};
    const VectorUnit before = u;
    u.execute(vop(0x07, 5, 5, 5)); // VMUDH
    VectorUnit m = before;
    model_execute(m, vop(0x07, 5, 5, 5));
    EXPECT_EQ(difference(u, m), "");
    EXPECT_EQ(u.regs[5], (Lanes{1, 4, 0x7FFF, 0x7FFF, 1, 0, 9, 16}));

    // VSUBC of the squared register with itself gives zero in every lane, with no borrow and no
    // not-equal bit, so vco ends at 0.
    u.execute(vop(0x15, 5, 5, 5)); // VSUBC
    EXPECT_EQ(u.regs[5], Lanes{});
    EXPECT_EQ(u.vco, 0);
}

// Both no-op functs must leave the whole unit unchanged, including vd, with whatever registers the
// random word names.
TEST(VectorUnit, NoOpFunctsChangeNothing) {
    Random rnd(9);
    for (unsigned funct : {0x37u, 0x3Fu}) {
        VectorUnit u;
        rnd.fill(u);
        const VectorUnit before = u;
        u.execute(rnd.word(funct));
        EXPECT_EQ(difference(u, before), "") << "funct " << funct;
    }
}

} // namespace
} // namespace orv
