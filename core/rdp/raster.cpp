// Span walker: walks the edges of a primitive four sub-scanlines per line, clips against the
// scissor, counts the eight coverage samples of each pixel and hands pixels to the pipeline.
// Also the copy-mode pixel.

#include "core/rdp/rdp.h"
#include "core/rdp/span.h"
#include "core/rdp/wrap.h"

#include <algorithm>

namespace orv {

namespace {

// One sub-scanline after clipping, in quarter pixels; empty when r < l.
struct SubSpan {
    // These defaults make a default-built SubSpan empty, so skipped sub-scanlines stay invalid in
    // sub[].
    int64_t l = 0;
    int64_t r = -1;
    bool valid() const { return r >= l; }
};

// Integer texel coordinate of copy mode: shift, tile origin and mask (never clamped).
inline int32_t copy_coord(int32_t v, uint32_t shift, uint32_t origin, uint32_t mask, bool mirror) {
    // Five fraction bits are added first; shift 1 to 10 divides by 2^shift and 11 to 15 multiplies
    // by 2^(16 - shift), e.g. shift 15 on 7 gives 448 >> 5 = 14.
    v = int32_t(uint32_t(v) << 5);
    shift &= 15;
    if (shift >= 1 && shift <= 10)
        v >>= shift;
    else if (shift >= 11)
        v = int32_t(uint32_t(v) << (16 - shift));
    // The origin's two fraction bits are aligned with v's five: v = 7 with origin 8 gives (224 -
    // 64) >> 5 = 5.
    v = int32_t(uint32_t(v) - (origin << 3));
    v >>= 5;
    if (mask != 0) {
        uint32_t m = std::min<uint32_t>(mask, 10);
        // With mask 3, v = 9 has bit 3 set and ~9 & 7 = 6, so texels 8 to 15 read 7 down to 0.
        if (mirror && ((v >> m) & 1)) v = ~v;
        v &= int32_t((1u << m) - 1);
    }
    return v;
}

} // namespace

// Each line's sub-scanline runs split its pixels into partial ones at both ends, shaded singly
// with their own sample count, and fully covered ones between them, given coverage 8.
void Rdp::draw_spans(const EdgeRecord& e, RdramSpan rdram) {
    const TexelNeeds nd = needs;
    // The span function is prepared at the first line this RDP draws: a worker whose bands the
    // primitive misses pays no set-up.
    SpanContext ctx;
    SpanFn span = nullptr;
    bool prepared = false;
    const int64_t sc_xh = scissor[0], sc_yh = scissor[1], sc_xl = scissor[2], sc_yl = scissor[3];
    const int64_t q0 = std::max<int64_t>(e.yh, (sc_yh + 3) & ~int64_t(3));
    const int64_t q1 = std::min<int64_t>(sc_yl, e.yl);
    if (q0 >= q1) return;

    const int64_t base = e.yh & ~int32_t(3);
    // Times four gives quarter-pixel x with 16 fraction bits, so >> 16 later yields a quarter
    // index.
    const int64_t xh4 = wmul(e.xh, 4), xm4 = wmul(e.xm, 4), xl4 = wmul(e.xl, 4);
    // The left clip rounds up to a whole pixel; the right clip is the last quarter inside, so a
    // scissor right of 121 keeps quarter 120 only.
    const int64_t clip_l = (sc_xh + 3) & ~int64_t(3);
    const int64_t clip_r = sc_xl - 1;

    for (int64_t line = q0 >> 2, last = (q1 - 1) >> 2; line <= last; ++line) {
        const int32_t y = int32_t(line);
        if (!draws_line(y)) continue;

        SubSpan sub[4];
        int valid = 0;
        int64_t min_l = INT64_MAX, max_l = INT64_MIN, min_r = INT64_MAX, max_r = INT64_MIN;
        for (int k = 0; k < 4; ++k) {
            const int64_t q = line * 4 + k;
            if (q < q0 || q >= q1) continue;
            const int64_t major = wadd(xh4, wmul(q - base, e.dxhdy));
            // From YM on, the minor edge is XL stepped from YM rather than from base.
            const int64_t minor =
                q < e.ym ? wadd(xm4, wmul(q - base, e.dxmdy)) : wadd(xl4, wmul(q - e.ym, e.dxldy));
            const int64_t left = e.lft ? major : minor;
            const int64_t right = e.lft ? minor : major;
            if (right < left) continue;
            const int64_t l = std::max(clip_l, left >> 16);
            // Subtracting 8 makes the right edge exclusive: an edge at 10.5 pixels is 42 << 16 in
            // quarters, and (42 * 65536 - 8) >> 16 = 41, so quarter 42 is left out.
            const int64_t r = std::min(clip_r, wadd(right, -8) >> 16);
            if (r < l) continue;
            sub[k] = SubSpan{l, r};
            ++valid;
            min_l = std::min(min_l, l);
            max_l = std::max(max_l, l);
            min_r = std::min(min_r, r);
            max_r = std::max(max_r, r);
        }
        if (valid == 0) continue;
        if (!prepared) {
            span = prepare_span(*this, e, ctx);
            prepared = true;
        }

        const int32_t xa = int32_t(min_l >> 2);
        const int32_t xb = std::max(int32_t(max_r >> 2), xa);
        int32_t full_a = xb + 1, full_b = xb; // empty unless every sub-scanline is present
        if (valid == 4) {
            // First and last pixels lying inside every sub-scanline: max_l = 41 gives 11, min_r =
            // 43 gives 10, and min_r = 42 gives 9.
            full_a = int32_t((max_l + 3) >> 2);
            full_b = int32_t(((min_r + 1) >> 2) - 1);
            if (full_b < full_a) full_a = xb + 1, full_b = xb;
        }

        // Sub-scanline k samples quarters (k & 1) and (k & 1) + 2, eight samples in all; an edge
        // at 10.5 leaves pixel 10 quarters 40 and 41, one sample per sub-scanline, so coverage 4.
        auto edge_pixel = [&](int32_t x) {
            const int64_t px = int64_t(x) * 4;
            int64_t quarters = 0;
            uint32_t cvg = 0;
            for (int k = 0; k < 4; ++k) {
                if (!sub[k].valid()) continue;
                const int64_t lo = std::max(sub[k].l, px);
                const int64_t hi = std::min(sub[k].r, px + 3);
                if (hi < lo) continue;
                quarters += hi - lo + 1;
                const int64_t p = px + (k & 1);
                cvg += (p >= lo && p <= hi) + (p + 2 >= lo && p + 2 <= hi);
            }
            // A pixel touched without any sample, such as one grazed only at quarter 41, is still
            // shaded, with coverage 0.
            if (quarters == 0) return;
            if (span)
                span(*this, ctx, rdram, y, x, x, cvg);
            else
                shade_pixel(e, nd, rdram, x, y, cvg);
        };

        const int32_t left_end = std::min(full_a - 1, xb);
        for (int32_t x = xa; x <= left_end; ++x) edge_pixel(x);
        if (span && full_a <= full_b) {
            span(*this, ctx, rdram, y, full_a, full_b, 8);
        } else {
            for (int32_t x = full_a; x <= full_b; ++x) shade_pixel(e, nd, rdram, x, y, 8);
        }
        for (int32_t x = std::max(full_b + 1, left_end + 1); x <= xb; ++x) edge_pixel(x);
    }
}

void Rdp::copy_pixel(RdramSpan rdram, int32_t x, int32_t y, uint32_t tile_index, int32_t s,
                     int32_t t) {
    // Only three bits pick the tile, so index 9 reads tile 1.
    const RdpTile& tile = tiles[tile_index & 7];
    const int32_t sc = copy_coord(s, tile.shift_s, tile.sl, tile.mask_s, tile.mirror_s);
    const int32_t tc = copy_coord(t, tile.shift_t, tile.tl, tile.mask_t, tile.mirror_t);
    const uint32_t i = uint32_t(x) + uint32_t(y) * color_image.width;
    const uint32_t a = color_image.address;

    switch (color_image.size) {
    case 1: {
        const uint32_t v = fetch_copy_texel(tile, sc, tc, 1);
        // The threshold is the low byte of noise channel 4 under dither_alpha, else the blend
        // alpha; texels below it are not written.
        if (other_modes.alpha_compare) {
            const uint32_t threshold = other_modes.dither_alpha
                                           ? uint32_t(noise_hash(prim_counter, x, y, 4) & 0xFF)
                                           : blend_color[3];
            if (v < threshold) return;
        }
        rdp_write8(rdram, a + i, uint8_t(v));
        break;
    }
    case 2: {
        const uint32_t v = fetch_copy_texel(tile, sc, tc, 2);
        // 16-bit texels pass alpha compare only with bit 0 set; that same bit sets the halfword's
        // hidden bits to 3 or 0.
        if (other_modes.alpha_compare && !(v & 1)) return;
        const uint32_t addr = (a + 2 * i) & 0xFFFFFE;
        rdp_write16(rdram, addr, uint16_t(v));
        hidden_set(addr, (v & 1) ? 3 : 0);
        break;
    }
    default: break; // 4-bit and 32-bit images take no copy-mode pixels
    }
}

} // namespace orv
