// The vector unit's computational instructions. Lane operations run on eight 16-bit lanes
// (or two halves of four 32-bit lanes) at once with SSE2.

#include "core/rsp/vu.h"

#include <emmintrin.h>

namespace orv {
namespace {

using V = __m128i;

struct Fields {
    unsigned vd, vs, vt, e;
};

inline Fields fields(uint32_t w) {
    // vd comes from bits 6-10, vs from 11-15, vt from 16-20 and the element selector from 21-24;
    // e.g. a word built as (3<<6)|(5<<11)|(7<<16)|(2<<21) gives vd=3, vs=5, vt=7, e=2.
    return {(w >> 6) & 31, (w >> 11) & 31, (w >> 16) & 31, (w >> 21) & 15};
}

inline V load(const std::array<uint16_t, 8>& r) {
    // The load is unaligned because a std::array of uint16_t only promises 2-byte alignment. The
    // eight elements fill exactly one 128-bit register, and store writes them back the same way.
    return _mm_loadu_si128(reinterpret_cast<const V*>(r.data()));
}
inline void store(std::array<uint16_t, 8>& r, V v) {
    _mm_storeu_si128(reinterpret_cast<V*>(r.data()), v);
}
template <typename T> inline V load32(const std::array<T, 8>& a, unsigned half) {
    // Loads four consecutive elements starting at element 4*half, so it covers one accumulator
    // half only when T is 4 bytes wide: half 0 is elements 0-3 and half 1 is elements 4-7.
    return _mm_loadu_si128(reinterpret_cast<const V*>(a.data() + 4 * half));
}
template <typename T> inline void store32(std::array<T, 8>& a, unsigned half, V v) {
    _mm_storeu_si128(reinterpret_cast<V*>(a.data() + 4 * half), v);
}

// Register vt after the element selector.
inline V select(const std::array<uint16_t, 8>& r, unsigned e) {
    const V v = load(r);
    // Selectors 2-7 repeat lanes inside each group of four with 16-bit shuffles: e=2 gives lanes
    // 0,0,2,2,4,4,6,6, e=3 gives 1,1,3,3,5,5,7,7, e=4 gives 0,0,0,0,4,4,4,4 and e=7 gives
    // 3,3,3,3,7,7,7,7. Selectors 0 and 1 use the register as is, and 8-15 broadcast one element,
    // e.g. e=10 copies element 2 to every lane.
    switch (e) {
    case 2: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xA0), 0xA0);
    case 3: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xF5), 0xF5);
    case 4: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x00), 0x00);
    case 5: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x55), 0x55);
    case 6: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xAA), 0xAA);
    case 7: return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    case 0:
    case 1: return v;
    default: return _mm_set1_epi16(static_cast<short>(r[e & 7]));
    }
}

inline V ones() {
    // All 128 bits set; this is the all-true lane mask and the XOR operand for bitwise NOT.
    return _mm_set1_epi32(-1);
}
inline V bnot(V a) {
    return _mm_xor_si128(a, ones());
}
// m ? a : b, lane-wise on full masks.
inline V blend(V m, V a, V b) {
    // Works bit by bit, so m must hold only 0x0000 or 0xFFFF per lane for the choice to be
    // lane-wise.
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// Lane masks (0 or 0xFFFF) from eight flag bits and back.
inline V flag_mask(unsigned bits) {
    // Lane i tests bit i and only the low eight bits count, so bits=0x105 marks lanes 0 and 2.
    const V sel = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const V b = _mm_set1_epi16(static_cast<short>(bits & 0xFF));
    return _mm_cmpeq_epi16(_mm_and_si128(b, sel), sel);
}
inline unsigned mask_bits(V m) {
    // Signed-saturating packing turns each 0xFFFF lane into byte 0xFF and each zero lane into 0,
    // and the zero upper half keeps movemask bits 8-15 clear, so lane i lands at bit i of an
    // eight-bit result.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(m, _mm_setzero_si128())));
}

// Sign-extended 16-bit lanes of one half as 32-bit lanes.
inline V widen_lo(V a) {
    // Unpacking a with itself puts each 16-bit value in both halves of a 32-bit lane, and the
    // arithmetic shift by 16 leaves it sign-extended; widen_lo takes lanes 0-3 and widen_hi lanes
    // 4-7.
    return _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16);
}
inline V widen_hi(V a) {
    return _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
}
// Low 16 bits of 32-bit lanes, packed into eight lanes.
inline V narrow(V a0, V a1) {
    // Shifting left then arithmetically right by 16 sign-extends each low half, so the saturating
    // pack never clamps and only truncates, e.g. 0x00012345 becomes 0x2345.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a0, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(a1, 16), 16));
}

// Replaces the accumulator's low slices and keeps the rest.
inline void set_low(VectorUnit& u, V l) {
    // Each acc_low element holds accumulator bits 0-31. The mask keeps bits 16-31, and the
    // zero-extended lanes of l fill bits 0-15, with lanes 0-3 going to the first half and lanes
    // 4-7 to the second.
    const V keep = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const V z = _mm_setzero_si128();
    store32(u.acc_low, 0,
            _mm_or_si128(_mm_and_si128(load32(u.acc_low, 0), keep), _mm_unpacklo_epi16(l, z)));
    store32(u.acc_low, 1,
            _mm_or_si128(_mm_and_si128(load32(u.acc_low, 1), keep), _mm_unpackhi_epi16(l, z)));
}

// ---- multiply family ----

// One half of the accumulator: bits 0-31 and bits 32-47 (sign-extended).
struct Acc {
    // lo holds bits 0-31 and hi holds bits 32-47 sign-extended to 32 bits, the same layout as
    // acc_low and acc_high for one half.
    V lo, hi;
};

// Adds a 48-bit value modulo 2^48; the carry out of the low word goes into the high word.
inline Acc add48(Acc a, V plo, V phi) {
    const V sum = _mm_add_epi32(a.lo, plo);
    // The carry out of bit 31 is set when both sign bits are set, or when either is set and the
    // sum's sign bit is clear; e.g. 0xFFFFFFFF + 1 gives sum 0 and carry 1.
    const V carry = _mm_srli_epi32(
        _mm_or_si128(_mm_and_si128(a.lo, plo), _mm_andnot_si128(sum, _mm_or_si128(a.lo, plo))), 31);
    V hi = _mm_add_epi32(_mm_add_epi32(a.hi, phi), carry);
    // Sign-extending from bit 15 drops everything above bit 47, which is what makes the total wrap
    // at 48 bits.
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return {sum, hi};
}

// ACC bits 16-47 as signed 32-bit lanes.
inline V upper(Acc a) {
    // The logical shift brings bits 16-31 of lo down, and hi supplies bits 32-47; the lane comes
    // out signed because hi is already sign-extended.
    return _mm_or_si128(_mm_slli_epi32(a.hi, 16), _mm_srli_epi32(a.lo, 16));
}

// Prod picks how the two 16-bit operands form a 48-bit product, and Out picks how vd is read back
// from the accumulator.
enum class Prod { Frac, Low, MidS, MidU, High };
enum class Out { SignedMid, UnsignedMid, ClampedLow };

// 48-bit product of one half (lanes 0-3 or 4-7), as low word and sign-extended high word.
template <Prod P> inline void product(V s, V t, V (&plo)[2], V (&phi)[2]) {
    const V z = _mm_setzero_si128();
    if constexpr (P == Prod::Low) {
        // Low multiplies both operands as unsigned and keeps only the upper 16 bits, so the
        // product is (s*t)>>16 with a zero high word.
        const V h = _mm_mulhi_epu16(s, t);
        plo[0] = _mm_unpacklo_epi16(h, z);
        plo[1] = _mm_unpackhi_epi16(h, z);
        phi[0] = phi[1] = z;
    } else {
        // The low 16 bits of a product are the same for signed and unsigned operands, so only the
        // high half differs between the kinds.
        const V lo = _mm_mullo_epi16(s, t);
        V hi;
        if constexpr (P == Prod::MidS) { // signed s times unsigned t
            // An unsigned multiply reads a negative s as s+65536, which adds 65536*t, so
            // subtracting t from the high half removes it. For example, s=-1 and t=2 give an
            // unsigned high half of 1, minus 2 gives 0xFFFF, so the product is 0xFFFFFFFE = -2.
            hi = _mm_sub_epi16(_mm_mulhi_epu16(s, t), _mm_and_si128(t, _mm_srai_epi16(s, 15)));
        } else if constexpr (P == Prod::MidU) { // unsigned s times signed t
            hi = _mm_sub_epi16(_mm_mulhi_epu16(s, t), _mm_and_si128(s, _mm_srai_epi16(t, 15)));
        } else {
            hi = _mm_mulhi_epi16(s, t);
        }
        // Interleaving the low and high halves rebuilds the full 32-bit products, with lanes 0-3
        // in p[0] and lanes 4-7 in p[1].
        const V p[2] = {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
        for (unsigned h = 0; h < 2; ++h) {
            if constexpr (P == Prod::Frac) {
                // Frac doubles the product. A signed 16x16 product fits in 31 bits plus a sign, so
                // the high word is just the sign of p; e.g. -32768*-32768 = 0x40000000 doubles to
                // 0x80000000 with a high word of 0.
                plo[h] = _mm_slli_epi32(p[h], 1);
                phi[h] = _mm_srai_epi32(p[h], 31);
            } else if constexpr (P == Prod::High) {
                // High places the product at bits 16-47: the low word gets the product's low 16
                // bits shifted up, and the high word gets its upper bits sign-extended.
                plo[h] = _mm_slli_epi32(p[h], 16);
                phi[h] = _mm_srai_epi32(p[h], 16);
            } else {
                plo[h] = p[h];
                phi[h] = _mm_srai_epi32(p[h], 31);
            }
        }
    }
}

template <Out O> inline V result(const Acc (&a)[2]) {
    const V v0 = upper(a[0]), v1 = upper(a[1]);
    if constexpr (O == Out::SignedMid) {
        // SignedMid clamps accumulator bits 16-47 to -32768..32767.
        return _mm_packs_epi32(v0, v1);
    } else {
        const V max = _mm_set1_epi32(32767);
        const V over = _mm_packs_epi32(_mm_cmpgt_epi32(v0, max), _mm_cmpgt_epi32(v1, max));
        if constexpr (O == Out::UnsignedMid) {
            const V s = _mm_packs_epi32(v0, v1);
            // UnsignedMid ORs the saturated value with the overflow mask, so lanes above 32767
            // become 0xFFFF, and it clears negative lanes to 0. For example, 40000 gives 0xFFFF,
            // -5 gives 0, and 1234 stays 1234.
            return _mm_andnot_si128(_mm_srai_epi16(s, 15), _mm_or_si128(s, over));
        } else {
            const V min = _mm_set1_epi32(-32768);
            const V under = _mm_packs_epi32(_mm_cmplt_epi32(v0, min), _mm_cmplt_epi32(v1, min));
            // ClampedLow returns accumulator bits 0-15 while bits 16-47 fit in a signed 16-bit
            // range. It returns 0xFFFF when they exceed 32767 and 0 when they fall below -32768.
            return _mm_andnot_si128(under, _mm_or_si128(narrow(a[0].lo, a[1].lo), over));
        }
    }
}

template <Prod P, bool Accumulate, bool Round, Out O> void multiply(VectorUnit& u, uint32_t w) {
    // Both sources are read before anything is written, so vd may name vs or vt. The whole
    // accumulator is stored before vd is derived from it.
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    V plo[2], phi[2];
    product<P>(s, t, plo, phi);
    Acc a[2];
    for (unsigned h = 0; h < 2; ++h) {
        if constexpr (Accumulate) {
            // Accumulate adds the product to the stored 48-bit accumulator, and it is tested
            // before Round, so Round has no effect when both are set.
            a[h] = add48({load32(u.acc_low, h), load32(u.acc_high, h)}, plo[h], phi[h]);
        } else if constexpr (Round) {
            // Round adds 0x8000 so the middle slice rounds to nearest; e.g. VMULF with s=t=0x4000
            // doubles 0x10000000 to 0x20000000, which becomes 0x20008000, and vd gets 0x2000.
            a[h] = add48({plo[h], phi[h]}, _mm_set1_epi32(0x8000), _mm_setzero_si128());
        } else {
            // With neither flag set, the product replaces the accumulator.
            a[h] = {plo[h], phi[h]};
        }
        store32(u.acc_low, h, a[h].lo);
        store32(u.acc_high, h, a[h].hi);
    }
    store(u.regs[f.vd], result<O>(a));
}

// ---- add and subtract ----

template <bool Sub> void add_sub(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    // Bits 0-7 of vco become a 0 or 1 per lane, which is added for the sum and subtracted for the
    // difference.
    const V c = _mm_srli_epi16(flag_mask(u.vco), 15);
    const V z = _mm_setzero_si128();
    V l, x0, x1;
    if constexpr (Sub) {
        l = _mm_sub_epi16(_mm_sub_epi16(s, t), c);
        x0 = _mm_sub_epi32(_mm_sub_epi32(widen_lo(s), widen_lo(t)), _mm_unpacklo_epi16(c, z));
        x1 = _mm_sub_epi32(_mm_sub_epi32(widen_hi(s), widen_hi(t)), _mm_unpackhi_epi16(c, z));
    } else {
        l = _mm_add_epi16(_mm_add_epi16(s, t), c);
        x0 = _mm_add_epi32(_mm_add_epi32(widen_lo(s), widen_lo(t)), _mm_unpacklo_epi16(c, z));
        x1 = _mm_add_epi32(_mm_add_epi32(widen_hi(s), widen_hi(t)), _mm_unpackhi_epi16(c, z));
    }
    // The accumulator gets the wrapped 16-bit result, while vd gets the exact result saturated;
    // e.g. 0x7FFF + 1 with no carry leaves 0x8000 in the accumulator and 0x7FFF in vd.
    set_low(u, l);
    store(u.regs[f.vd], _mm_packs_epi32(x0, x1));
    // The carry bits have been consumed, so vco is cleared.
    u.vco = 0;
}

void vaddc(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    const V sum = _mm_add_epi16(s, t);
    // The unsigned saturating add matches the wrapping sum only when there was no carry; e.g.
    // 0xFFFF + 1 wraps to 0 but saturates to 0xFFFF, so that lane's carry bit is set.
    const V no_carry = _mm_cmpeq_epi16(_mm_adds_epu16(s, t), sum);
    set_low(u, sum);
    store(u.regs[f.vd], sum);
    // Bits 0-7 of vco take the lane carries and bits 8-15 are cleared.
    u.vco = static_cast<uint16_t>(~mask_bits(no_carry) & 0xFF);
}

void vsubc(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    const V dif = _mm_sub_epi16(s, t);
    // subs_epu16(t, s) is zero exactly when t <= s as unsigned numbers, so the remaining lanes
    // borrowed.
    const V no_borrow = _mm_cmpeq_epi16(_mm_subs_epu16(t, s), _mm_setzero_si128());
    const V equal = _mm_cmpeq_epi16(s, t);
    set_low(u, dif);
    store(u.regs[f.vd], dif);
    // Bits 0-7 of vco mark borrows, and bits 8-15 mark lanes where s and t differ.
    u.vco =
        static_cast<uint16_t>((~mask_bits(no_borrow) & 0xFF) | ((~mask_bits(equal) & 0xFF) << 8));
}

void vabs(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    // The result is t where s is positive, -t where s is negative and 0 where s is zero; e.g. s=-3
    // and t=5 give -5.
    const V neg = _mm_srai_epi16(s, 15);
    const V nonzero = bnot(_mm_cmpeq_epi16(s, _mm_setzero_si128()));
    const V flipped = _mm_xor_si128(t, neg);
    // (t ^ neg) - neg is t or -t; saturating turns -0x8000 into 0x7FFF for vd alone.
    set_low(u, _mm_and_si128(nonzero, _mm_sub_epi16(flipped, neg)));
    store(u.regs[f.vd], _mm_and_si128(nonzero, _mm_subs_epi16(flipped, neg)));
}

// ---- compares and clips ----

enum class Cmp { Lt, Eq, Ne, Ge };

template <Cmp C> void compare(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    const V eq = _mm_cmpeq_epi16(s, t);
    // Bits 8-15 of vco give ne_flag, and bits 0-7 give the carry flag used by Lt and Ge.
    const V ne_flag = flag_mask(u.vco >> 8);
    V fl;
    if constexpr (C == Cmp::Lt || C == Cmp::Ge) {
        const V both = _mm_and_si128(flag_mask(u.vco), ne_flag);
        if constexpr (C == Cmp::Lt) {
            // Lt flags lanes where s < t as signed numbers, plus equal lanes in which both vco
            // flags are set.
            fl = _mm_or_si128(_mm_cmplt_epi16(s, t), _mm_and_si128(eq, both));
        } else {
            // Ge flags lanes where s > t, plus equal lanes unless both vco flags are set.
            fl = _mm_or_si128(_mm_cmpgt_epi16(s, t), _mm_andnot_si128(both, eq));
        }
    } else if constexpr (C == Cmp::Eq) {
        // Eq flags equal lanes whose vco bit 8+i is clear, while Ne flags unequal lanes or lanes
        // with that bit set.
        fl = _mm_andnot_si128(ne_flag, eq);
    } else {
        fl = _mm_or_si128(bnot(eq), ne_flag);
    }
    // Flagged lanes take s and the others take t. The flags go to vcc bits 0-7, and vcc bits 8-15
    // and all of vco are cleared.
    const V r = blend(fl, s, t);
    set_low(u, r);
    store(u.regs[f.vd], r);
    u.vcc = static_cast<uint16_t>(mask_bits(fl));
    u.vco = 0;
}

void vch(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    const V z = _mm_setzero_si128();
    const V diff_sign = _mm_srai_epi16(_mm_xor_si128(s, t), 15);
    const V t_neg = _mm_srai_epi16(t, 15);
    const V sum = _mm_add_epi16(s, t); // no overflow when the signs differ
    const V dif = _mm_sub_epi16(s, t); // no overflow when the signs agree
    // le (s + t <= 0) is used where the signs differ, and ge (s - t >= 0) where they agree; the
    // sum and difference cannot overflow in the case that uses them.
    const V le = _mm_cmpgt_epi16(_mm_set1_epi16(1), sum);
    const V ge = bnot(_mm_srai_epi16(dif, 15));
    const V sum_m1 = _mm_cmpeq_epi16(sum, ones());
    const V cmp = blend(diff_sign, le, t_neg);
    const V clip = blend(diff_sign, t_neg, ge);
    // With differing signs, ne excludes sums of 0 and -1; with agreeing signs, it means s != t.
    const V ne = blend(diff_sign, bnot(_mm_or_si128(_mm_cmpeq_epi16(sum, z), sum_m1)),
                       bnot(_mm_cmpeq_epi16(dif, z)));
    const V vce = _mm_and_si128(diff_sign, sum_m1);
    // Differing signs give -t if le holds, else s; agreeing signs give t if ge holds, else s. For
    // example, s=-7, t=3 sums to -4, so vd is -3, and s=7, t=3 differ by 4, so vd is 3.
    const V r = blend(diff_sign, blend(le, _mm_sub_epi16(z, t), s), blend(ge, t, s));
    set_low(u, r);
    store(u.regs[f.vd], r);
    // vcc bits 0-7 take cmp and bits 8-15 take clip. vco bits 0-7 take diff_sign and bits 8-15
    // take ne. vce marks lanes with differing signs whose sum is -1.
    u.vcc = static_cast<uint16_t>(mask_bits(cmp) | (mask_bits(clip) << 8));
    u.vco = static_cast<uint16_t>(mask_bits(diff_sign) | (mask_bits(ne) << 8));
    u.vce = static_cast<uint8_t>(mask_bits(vce));
}

void vcl(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    const V z = _mm_setzero_si128();
    // Reads the flags left in vco, vcc and vce by the instruction before, and compares as unsigned
    // numbers.
    const V carry = flag_mask(u.vco);
    const V ne = flag_mask(u.vco >> 8);
    const V cmp_old = flag_mask(u.vcc);
    const V clip_old = flag_mask(u.vcc >> 8);
    const V ce = flag_mask(u.vce);

    const V sum = _mm_add_epi16(s, t);
    const V zero = _mm_cmpeq_epi16(sum, z);
    const V no_carry = _mm_cmpeq_epi16(_mm_adds_epu16(s, t), sum);
    // In lanes with vce set, g_sum holds when s + t wraps to zero or has no unsigned carry; in
    // other lanes it needs both.
    const V g_sum = blend(ce, _mm_or_si128(zero, no_carry), _mm_and_si128(zero, no_carry));
    // Where vco bit 8+i is set, the old comparison bit is reused instead of g_sum.
    const V g_carry = blend(ne, cmp_old, g_sum);
    // ge is t <= s as unsigned numbers; where vco bit 8+i is set, the old clip bit replaces it.
    const V ge = _mm_cmpeq_epi16(_mm_subs_epu16(t, s), z);
    const V g_plain = blend(ne, clip_old, ge);

    const V g = blend(carry, g_carry, g_plain);
    // Lanes with the vco carry bit set give -t when g holds, the other lanes give t when g holds,
    // and otherwise s is kept.
    const V r = blend(carry, blend(g, _mm_sub_epi16(z, t), s), blend(g, t, s));
    // Carry lanes update only the comparison bits and the other lanes update only the clip bits,
    // so each keeps its old vcc value in the half it does not update.
    const V cmp = blend(carry, g_carry, cmp_old);
    const V clip = blend(carry, clip_old, g_plain);
    set_low(u, r);
    store(u.regs[f.vd], r);
    u.vcc = static_cast<uint16_t>(mask_bits(cmp) | (mask_bits(clip) << 8));
    u.vco = 0;
    u.vce = 0;
}

void vcr(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    const V diff_sign = _mm_srai_epi16(_mm_xor_si128(s, t), 15);
    const V t_neg = _mm_srai_epi16(t, 15);
    const V sum_neg = _mm_srai_epi16(_mm_add_epi16(s, t), 15); // s + t + 1 <= 0
    const V ge = bnot(_mm_srai_epi16(_mm_sub_epi16(s, t), 15));
    const V cmp = blend(diff_sign, sum_neg, t_neg);
    const V clip = blend(diff_sign, t_neg, ge);
    // Differing signs give ~t (that is, -t-1) when s + t is negative, and agreeing signs give t
    // when s >= t; e.g. s=-7, t=3 gives ~3 = -4. The vcc layout matches vch, but vco and vce are
    // cleared.
    const V r = blend(diff_sign, blend(sum_neg, bnot(t), s), blend(ge, t, s));
    set_low(u, r);
    store(u.regs[f.vd], r);
    u.vcc = static_cast<uint16_t>(mask_bits(cmp) | (mask_bits(clip) << 8));
    u.vco = 0;
    u.vce = 0;
}

void vmrg(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    // Lanes with vcc bits 0-7 set take s and the rest take t. vcc is read, not changed, and vco is
    // cleared.
    const V r = blend(flag_mask(u.vcc), s, t);
    set_low(u, r);
    store(u.regs[f.vd], r);
    u.vco = 0;
}

// ---- logical ----

enum class Logic { And, Nand, Or, Nor, Xor, Nxor };

template <Logic L> void logical(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    const V s = load(u.regs[f.vs]);
    const V t = select(u.regs[f.vt], f.e);
    V r;
    if constexpr (L == Logic::And || L == Logic::Nand)
        r = _mm_and_si128(s, t);
    else if constexpr (L == Logic::Or || L == Logic::Nor)
        r = _mm_or_si128(s, t);
    else
        r = _mm_xor_si128(s, t);
    // Nand, Nor and Nxor invert the result. The logical forms leave every flag register alone and
    // keep accumulator bits 16-47.
    if constexpr (L == Logic::Nand || L == Logic::Nor || L == Logic::Nxor) r = bnot(r);
    set_low(u, r);
    store(u.regs[f.vd], r);
}

void vsar(VectorUnit& u, uint32_t w) {
    const Fields f = fields(w);
    V r;
    // Copies one accumulator slice into vd without changing it, and vs and vt are not read. e=8
    // gives acc_high saturated to 16 bits, e=9 gives bits 16-31, e=10 gives bits 0-15, and any
    // other e gives zero.
    switch (f.e) {
    case 8: r = _mm_packs_epi32(load32(u.acc_high, 0), load32(u.acc_high, 1)); break;
    case 9:
        // After the arithmetic shift each lane already fits in 16 bits, so the pack cannot
        // saturate.
        r = _mm_packs_epi32(_mm_srai_epi32(load32(u.acc_low, 0), 16),
                            _mm_srai_epi32(load32(u.acc_low, 1), 16));
        break;
    case 10: r = narrow(load32(u.acc_low, 0), load32(u.acc_low, 1)); break;
    default: r = _mm_setzero_si128(); break;
    }
    store(u.regs[f.vd], r);
}

// ---- scalar helpers for the rare operations ----

inline int64_t acc48(const VectorUnit& u, unsigned i) {
    // Puts acc_high above bit 31 and acc_low below it; the int64_t cast carries the sign of
    // acc_high upward.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<int64_t>(u.acc_high[i])) << 32) |
                                u.acc_low[i]);
}
inline void set_acc48(VectorUnit& u, unsigned i, int64_t v) {
    const uint64_t b = static_cast<uint64_t>(v);
    u.acc_low[i] = static_cast<uint32_t>(b);
    // Bits 32-47 pass through int16_t, so acc_high holds them sign-extended; bits 48 and above are
    // dropped.
    u.acc_high[i] = static_cast<int16_t>(static_cast<uint16_t>(b >> 32));
}
inline int32_t acc_upper(const VectorUnit& u, unsigned i) {
    // Returns bits 16-47 as int32; the shift by 16 drops any acc_high bits beyond bit 15.
    return static_cast<int32_t>((static_cast<uint32_t>(u.acc_high[i]) << 16) |
                                (u.acc_low[i] >> 16));
}
inline uint16_t clamp16(int64_t x) {
    return static_cast<uint16_t>(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}
inline uint16_t signed_middle(const VectorUnit& u, unsigned i) {
    const int32_t v = acc_upper(u, i);
    return clamp16(v);
}

} // namespace

void VectorUnit::execute_generic(uint32_t word) {
    const Fields f = fields(word);
    const unsigned funct = word & 0x3F;
    // Handles the rarer functs lane by lane in scalar code. s and t are copies and vd is written
    // only after the loop, so vd may name vs or vt.
    std::array<uint16_t, 8> s = regs[f.vs];
    std::array<uint16_t, 8> t;
    orv::store(t, select(regs[f.vt], f.e)); // the member store is the SWC2 form
    std::array<uint16_t, 8> out{};
    for (unsigned i = 0; i < 8; ++i) {
        const int32_t ss = static_cast<int16_t>(s[i]);
        const int32_t st = static_cast<int16_t>(t[i]);
        switch (funct) {
        case 0x02:   // VRNDP
        case 0x0A: { // VRNDN
            // The low bit of the vs field chooses whether t is added at bit 0 or at bit 16; e.g.
            // t=3 adds 3 or 196608.
            const int64_t r = (f.vs & 1) ? int64_t{st} * 65536 : int64_t{st};
            const int64_t acc = acc48(*this, i);
            // VRNDP adds only when the accumulator is non-negative, and VRNDN only when it is
            // negative; vd gets the clamped middle either way.
            if ((funct == 0x02) == (acc >= 0)) set_acc48(*this, i, acc + r);
            out[i] = signed_middle(*this, i);
            break;
        }
        case 0x03: { // VMULQ
            int32_t p = ss * st;
            // Negative products get 31 added before being placed at bits 16-47. vd gets half the
            // product, clamped, with its low four bits cleared: 100*100 = 10000 halves to 5000 =
            // 0x1388, so vd is 0x1380, while -1*1 becomes 30, so vd is 0.
            if (p < 0) p += 31;
            set_acc48(*this, i, int64_t{p} * 65536);
            out[i] = clamp16(p >> 1) & 0xFFF0;
            break;
        }
        case 0x0B: { // VMACQ
            int32_t q = acc_upper(*this, i);
            // When bit 5 of the middle is clear, q moves 32 toward zero if it is negative or at
            // least 32; e.g. 64 becomes 32 and vd gets 16, while 96 has bit 5 set and stays.
            // Accumulator bits 0-15 are kept.
            if ((q & 32) == 0) {
                if (q < 0)
                    q += 32;
                else if (q >= 32)
                    q -= 32;
            }
            set_acc48(*this, i, int64_t{q} * 65536 + (acc_low[i] & 0xFFFF));
            out[i] = clamp16(q >> 1) & 0xFFF0;
            break;
        }
        default: // reserved
            // Any other funct reaching here puts the wrapped s + t into accumulator bits 0-15 and
            // zero into vd.
            acc_low[i] = (acc_low[i] & 0xFFFF0000u) | static_cast<uint16_t>(ss + st);
            out[i] = 0;
            break;
        }
    }
    regs[f.vd] = out;
}

void VectorUnit::execute(uint32_t word) {
    VectorUnit& u = *this;
    switch (word & 0x3F) {
    // The multiply arguments are the product kind, accumulate, round and how vd is read; only the
    // two non-accumulating Frac forms round.
    case 0x00: multiply<Prod::Frac, false, true, Out::SignedMid>(u, word); break;   // VMULF
    case 0x01: multiply<Prod::Frac, false, true, Out::UnsignedMid>(u, word); break; // VMULU
    case 0x04: multiply<Prod::Low, false, false, Out::ClampedLow>(u, word); break;  // VMUDL
    case 0x05: multiply<Prod::MidS, false, false, Out::SignedMid>(u, word); break;  // VMUDM
    case 0x06: multiply<Prod::MidU, false, false, Out::ClampedLow>(u, word); break; // VMUDN
    case 0x07: multiply<Prod::High, false, false, Out::SignedMid>(u, word); break;  // VMUDH
    case 0x08: multiply<Prod::Frac, true, false, Out::SignedMid>(u, word); break;   // VMACF
    case 0x09: multiply<Prod::Frac, true, false, Out::UnsignedMid>(u, word); break; // VMACU
    case 0x0C: multiply<Prod::Low, true, false, Out::ClampedLow>(u, word); break;   // VMADL
    case 0x0D: multiply<Prod::MidS, true, false, Out::SignedMid>(u, word); break;   // VMADM
    case 0x0E: multiply<Prod::MidU, true, false, Out::ClampedLow>(u, word); break;  // VMADN
    case 0x0F: multiply<Prod::High, true, false, Out::SignedMid>(u, word); break;   // VMADH
    case 0x10: add_sub<false>(u, word); break;                                      // VADD
    case 0x11: add_sub<true>(u, word); break;                                       // VSUB
    case 0x13: vabs(u, word); break;
    case 0x14: vaddc(u, word); break;
    case 0x15: vsubc(u, word); break;
    case 0x1D: vsar(u, word); break;
    case 0x20: compare<Cmp::Lt>(u, word); break;
    case 0x21: compare<Cmp::Eq>(u, word); break;
    case 0x22: compare<Cmp::Ne>(u, word); break;
    case 0x23: compare<Cmp::Ge>(u, word); break;
    case 0x24: vcl(u, word); break;
    case 0x25: vch(u, word); break;
    case 0x26: vcr(u, word); break;
    case 0x27: vmrg(u, word); break;
    case 0x28: logical<Logic::And>(u, word); break;
    case 0x29: logical<Logic::Nand>(u, word); break;
    case 0x2A: logical<Logic::Or>(u, word); break;
    case 0x2B: logical<Logic::Nor>(u, word); break;
    case 0x2C: logical<Logic::Xor>(u, word); break;
    case 0x2D: logical<Logic::Nxor>(u, word); break;
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
    // Functs 0x30-0x36 are passed whole to reciprocal.
    case 0x36: reciprocal(word); break;
    // These change no register, accumulator or flag.
    case 0x37: // VNOP
    case 0x3F: // VNULL
        break;
    // Every funct not listed above, including 0x02, 0x03, 0x0A and 0x0B, goes to the scalar path.
    default: execute_generic(word); break;
    }
}

} // namespace orv
