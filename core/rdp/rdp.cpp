// Display processor command interpreter: command assembly, register commands, fill and copy
// drawing, and the hand-off of everything else to the span walker.

#include "core/rdp/rdp.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace orv {

namespace {

// Extracts the n-bit field starting at bit lo; n must stay below 64 for the mask shift to be
// defined.
inline uint32_t bits(uint64_t w, unsigned lo, unsigned n) {
    return uint32_t((w >> lo) & ((uint64_t(1) << n) - 1));
}

inline bool bit(uint64_t w, unsigned b) {
    return (w >> b) & 1;
}

// Sign-extends the low n bits of v.
inline int64_t sext(uint64_t v, unsigned n) {
    // Flipping the sign bit and subtracting it sign-extends: with n = 14, 0x3FFF becomes 0x1FFF -
    // 0x2000 = -1, while 0x1000 stays 4096.
    uint64_t m = uint64_t(1) << (n - 1);
    v &= (uint64_t(1) << n) - 1;
    return int64_t(v ^ m) - int64_t(m);
}

// Left shift of a signed value without relying on shifts of negative numbers.
inline int64_t shl(int64_t v, unsigned n) {
    // The shift is done on the unsigned bits and converted back, so negative values scale by 2^n
    // as long as the result fits.
    return int64_t(uint64_t(v) << n);
}

// Integer half from one word and fraction half from another, read as one signed 32-bit value.
inline int64_t fixed(uint64_t int_word, uint64_t frac_word, unsigned lo) {
    // E.g. integer field 0x0001 and fraction field 0x8000 give 0x18000, 1.5 with 16 fraction bits;
    // an integer field of 0xFFFF makes the value negative.
    uint32_t v = (bits(int_word, lo, 16) << 16) | bits(frac_word, lo, 16);
    return int64_t(int32_t(v));
}

inline std::array<uint8_t, 4> rgba(uint64_t w) {
    return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
}

// Width is stored minus one, so field 0 means 1 pixel and 1023 means 1024; the address is the low
// 24 bits.
inline RdpImage decode_image(uint64_t w) {
    return RdpImage{uint8_t(bits(w, 53, 3)), uint8_t(bits(w, 51, 2)), bits(w, 32, 10) + 1,
                    bits(w, 0, 24)};
}

inline bool same_image(const RdpImage& a, const RdpImage& b) {
    return a.fmt == b.fmt && a.size == b.size && a.width == b.width && a.address == b.address;
}

// Writes n bytes at p, repeating `pattern` (whose period divides 8) from its first byte.
inline void fill_pattern(uint8_t* p, size_t n, const uint8_t (&pattern)[8]) {
    // Chunks always start at multiples of 8 from p, which keeps the pattern's phase: 32-byte
    // copies, then 8-byte ones, then the final n % 8 bytes.
    uint8_t wide[32];
    for (size_t i = 0; i < sizeof wide; ++i) wide[i] = pattern[i & 7];
    size_t i = 0;
    for (; i + sizeof wide <= n; i += sizeof wide) std::memcpy(p + i, wide, sizeof wide);
    for (; i + 8 <= n; i += 8) std::memcpy(p + i, wide, 8);
    std::memcpy(p + i, wide, n - i);
}

// The 8-byte pattern of the 4-byte period `bytes` starting at its byte `phase`.
inline void pattern_of(const uint8_t (&bytes)[4], uint32_t phase, uint8_t (&out)[8]) {
    for (uint32_t i = 0; i < 8; ++i) out[i] = bytes[(i + phase) & 3];
}

// Pixels per 64-bit word in copy mode for a colour image size.
inline int64_t copy_pixels_per_word(uint8_t size) {
    // 8-bit images take 8 pixels per word, 32-bit ones 2, and every other size 4.
    return size == 1 ? 8 : size == 3 ? 2 : 4;
}

// Selector values 0 to 5 mean the same input in every slot; above that each slot has its own
// meanings, with slot 2 reading 6 to 15 from c_high and anything higher as Zero.
CombineInput resolve_rgb(int slot, uint8_t v) {
    using C = CombineInput;
    static constexpr C common[6] = {C::Combined, C::Tex0, C::Tex1, C::Prim, C::Shade, C::Env};
    if (v < 6) return common[v];
    switch (slot) {
    case 0: return v == 6 ? C::One : v == 7 ? C::Noise : C::Zero;
    case 1: return v == 6 ? C::KeyCenter : v == 7 ? C::K4 : C::Zero;
    case 2: {
        static constexpr C c_high[10] = {
            C::KeyScale,   C::CombinedAlpha, C::Tex0Alpha, C::Tex1Alpha,   C::PrimAlpha,
            C::ShadeAlpha, C::EnvAlpha,      C::LodFrac,   C::PrimLodFrac, C::K5};
        return v < 16 ? c_high[v - 6] : C::Zero;
    }
    default: return v == 6 ? C::One : C::Zero;
    }
}

// Slot 2 reads 0 as LodFrac and 6 as PrimLodFrac where other slots read Combined and One; 7 is
// Zero in every slot.
CombineInput resolve_alpha(int slot, uint8_t v) {
    using C = CombineInput;
    switch (v) {
    case 0: return slot == 2 ? C::LodFrac : C::Combined;
    case 1: return C::Tex0;
    case 2: return C::Tex1;
    case 3: return C::Prim;
    case 4: return C::Shade;
    case 5: return C::Env;
    case 6: return slot == 2 ? C::PrimLodFrac : C::One;
    default: return C::Zero;
    }
}

// Whether cycle c's selectors read texel 0 (tex = 1) or texel 1 (tex = 2).
bool cycle_uses(const std::array<uint8_t, 16>& cc, int c, uint8_t tex) {
    // Checks the cycle's four colour and four alpha selectors; colour slot 2 also matches tex + 7,
    // which resolve_rgb maps to Tex0Alpha or Tex1Alpha.
    const uint8_t* s = &cc[size_t(c) * 8];
    if (s[0] == tex || s[1] == tex || s[3] == tex) return true;
    if (s[2] == tex || s[2] == tex + 7) return true;
    for (int i = 4; i < 8; ++i)
        if (s[i] == tex) return true;
    return false;
}

} // namespace

// The identifier is the low six bits of the top byte; triangles take 4 edge words plus 8 for bit
// 2, 8 for bit 1 and 2 for bit 0, so 0x0F needs 22 words.
uint32_t rdp_command_length(uint64_t w) {
    uint32_t c = uint32_t(w >> 56);
    if ((c & 0x38) == 0x08) return 4 + ((c & 4) ? 8 : 0) + ((c & 2) ? 8 : 0) + ((c & 1) ? 2 : 0);
    if ((c & 0x3E) == 0x24) return 2;
    return 1;
}

// Each flag is one bit and each wider field is read at its own offset; blend_mux holds the 2-bit
// fields at bits 30, 26, 22, 18 first and then those at 28, 24, 20, 16.
OtherModes decode_other_modes(uint64_t w) {
    OtherModes m;
    m.cycle_type = uint8_t(bits(w, 52, 2));
    m.persp = bit(w, 51);
    m.tex_lod = bit(w, 48);
    m.en_tlut = bit(w, 47);
    m.tlut_type = bit(w, 46);
    m.sample_type = bit(w, 45);
    m.mid_texel = bit(w, 44);
    m.bi_lerp0 = bit(w, 43);
    m.bi_lerp1 = bit(w, 42);
    m.key_en = bit(w, 40);
    m.rgb_dither = uint8_t(bits(w, 38, 2));
    m.alpha_dither = uint8_t(bits(w, 36, 2));
    m.blend_mux = {uint8_t(bits(w, 30, 2)), uint8_t(bits(w, 26, 2)), uint8_t(bits(w, 22, 2)),
                   uint8_t(bits(w, 18, 2)), uint8_t(bits(w, 28, 2)), uint8_t(bits(w, 24, 2)),
                   uint8_t(bits(w, 20, 2)), uint8_t(bits(w, 16, 2))};
    m.force_blend = bit(w, 14);
    m.alpha_cvg_sel = bit(w, 13);
    m.cvg_x_alpha = bit(w, 12);
    m.z_mode = uint8_t(bits(w, 10, 2));
    m.cvg_dest = uint8_t(bits(w, 8, 2));
    m.color_on_cvg = bit(w, 7);
    m.image_read = bit(w, 6);
    m.z_update = bit(w, 5);
    m.z_compare = bit(w, 4);
    m.antialias = bit(w, 3);
    m.z_source_sel = bit(w, 2);
    m.dither_alpha = bit(w, 1);
    m.alpha_compare = bit(w, 0);
    return m;
}

// hidden_bits holds one byte per RDRAM halfword, which fill_run indexes by byte address >> 1;
// resolve_modes runs so the derived state matches the default modes before any command.
Rdp::Rdp(size_t rdram_size)
    : hidden_bits(std::make_shared<std::vector<uint8_t>>(rdram_size / 2, uint8_t(0))) {
    words.reserve(RDP_MAX_COMMAND_WORDS);
    resolve_modes();
}

// Rebuilds everything derived from the combine selectors and other modes; execute calls it
// whenever either changes, and resolve_constants runs last.
void Rdp::resolve_modes() {
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 4; ++i) {
            // combine keeps each cycle's selectors at 8 * c: four colour selectors, then four
            // alpha.
            combine_sel[size_t(c)].rgb[size_t(i)] = resolve_rgb(i, combine[size_t(c * 8 + i)]);
            combine_sel[size_t(c)].alpha[size_t(i)] =
                resolve_alpha(i, combine[size_t(c * 8 + 4 + i)]);
        }
    }
    bool two = other_modes.cycle_type == 1;
    // Texel 0 is needed when cycle 1 reads it, or cycle 0 does in two-cycle mode; texel 1 needs
    // two-cycle mode and either cycle 0 reading it or cycle 1 reading value 1.
    needs.need_tex0 = cycle_uses(combine, 1, 1) || (two && cycle_uses(combine, 0, 1));
    needs.need_tex1 = two && (cycle_uses(combine, 0, 2) || cycle_uses(combine, 1, 1));
    needs.need_next = cycle_uses(combine, 1, 2);
    needs.copy = other_modes.cycle_type == 2;
    for (CombineCycle& c : combine_sel) {
        // A cycle is flagged for noise only when one of its colour inputs is Noise; alpha inputs
        // are not searched.
        c.noise = std::find(c.rgb.begin(), c.rgb.end(), CombineInput::Noise) != c.rgb.end();
    }
    resolve_constants();
}

// Words are gathered until the first word's command length is reached; the command then runs and
// the buffer empties, so the next word starts a new command; true comes back only for identifier
// 0x29.
bool Rdp::process_word(uint64_t word, RdramSpan rdram, const LoadSnapshot* snapshot) {
    words.push_back(word);
    if (words.size() < rdp_command_length(words[0])) return false;
    if (trace) print_trace();
    bool sync_full = ((words[0] >> 56) & 0x3F) == 0x29;
    execute(rdram, snapshot);
    words.clear();
    return sync_full;
}

void Rdp::print_trace() const {
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out), "rdp {:02x}:", uint32_t(words[0] >> 56) & 0x3F);
    for (uint64_t w : words) fmt::format_to(std::back_inserter(out), " {:016x}", w);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Without a barrier there is nothing to meet; otherwise the wait is counted and this thread blocks
// at the barrier.
void Rdp::meet_workers() {
    if (!barrier) return;
    ++barrier_waits;
    barrier->arrive_and_wait();
}

void Rdp::execute(RdramSpan rdram, const LoadSnapshot* snapshot) {
    const uint64_t w = words[0];
    const uint32_t id = uint32_t(w >> 56) & 0x3F;
    // Identifiers 0x08 to 0x0F are the eight triangle forms, told apart by their low three bits in
    // draw_triangle.
    if (id >= 0x08 && id <= 0x0F) {
        draw_triangle(id, rdram);
        return;
    }
    switch (id) {
    case 0x24:
    case 0x25:
    case 0x36: draw_rectangle(id, rdram); break;
    case 0x2A:
        key_width[1] = uint16_t(bits(w, 44, 12));
        key_width[2] = uint16_t(bits(w, 32, 12));
        key_center[1] = uint8_t(bits(w, 24, 8));
        key_center[2] = uint8_t(bits(w, 8, 8));
        key_scale[1] = uint8_t(bits(w, 16, 8));
        key_scale[2] = uint8_t(bits(w, 0, 8));
        resolve_constants();
        break;
    case 0x2B:
        key_width[0] = uint16_t(bits(w, 16, 12));
        key_center[0] = uint8_t(bits(w, 8, 8));
        key_scale[0] = uint8_t(bits(w, 0, 8));
        resolve_constants();
        break;
    case 0x2C:
        // Six signed 9-bit values, the first at bits 45-53 and each next one 9 bits lower, ending
        // at bits 0-8.
        for (unsigned k = 0; k < 6; ++k) convert[k] = int32_t(sext(w >> (45 - 9 * k), 9));
        resolve_constants();
        break;
    case 0x2D:
        // Scissor bounds are 12-bit quarter-pixel values in the order left, top, right, bottom, as
        // the span walkers read them.
        scissor = {bits(w, 44, 12), bits(w, 32, 12), bits(w, 12, 12), bits(w, 0, 12)};
        scissor_field = bit(w, 25);
        scissor_odd = bit(w, 24);
        break;
    case 0x2E:
        prim_z = uint16_t(bits(w, 16, 16));
        prim_dz = uint16_t(bits(w, 0, 16));
        break;
    case 0x2F: {
        // Display lists send the modes again before every primitive: what is derived from them
        // is worked out again only when they change.
        const OtherModes m = decode_other_modes(w);
        if (m != other_modes) {
            other_modes = m;
            resolve_modes();
        }
        break;
    }
    case 0x30: load_tlut(w, rdram, snapshot); break;
    case 0x32: {
        RdpTile& t = tiles[bits(w, 24, 3)];
        t.sl = bits(w, 44, 12);
        t.tl = bits(w, 32, 12);
        t.sh = bits(w, 12, 12);
        t.th = bits(w, 0, 12);
        break;
    }
    case 0x33: load_block(w, rdram, snapshot); break;
    case 0x34: load_tile(w, rdram, snapshot); break;
    case 0x35: {
        RdpTile& t = tiles[bits(w, 24, 3)];
        t.fmt = uint8_t(bits(w, 53, 3));
        t.size = uint8_t(bits(w, 51, 2));
        t.line = bits(w, 41, 9);
        t.tmem = bits(w, 32, 9);
        t.palette = bits(w, 20, 4);
        t.clamp_t = bit(w, 19);
        t.mirror_t = bit(w, 18);
        t.mask_t = bits(w, 14, 4);
        t.shift_t = bits(w, 10, 4);
        t.clamp_s = bit(w, 9);
        t.mirror_s = bit(w, 8);
        t.mask_s = bits(w, 4, 4);
        t.shift_s = bits(w, 0, 4);
        break;
    }
    case 0x37: fill_color = uint32_t(w); break;
    case 0x38: fog_color = rgba(w); break;
    case 0x39: blend_color = rgba(w); break;
    case 0x3A:
        prim_lod_min = uint8_t(bits(w, 40, 5));
        prim_lod_frac = uint8_t(bits(w, 32, 8));
        prim_color = rgba(w);
        resolve_constants();
        break;
    case 0x3B:
        env_color = rgba(w);
        resolve_constants();
        break;
    case 0x3C: {
        // Entries 0-3 and 4-7 are cycle 0's colour and alpha selectors and 8-15 cycle 1's; colour
        // slot 2 is 5 bits wide, so resolve_rgb sees values up to 31 there.
        const std::array<uint8_t, 16> c = {
            uint8_t(bits(w, 52, 4)), uint8_t(bits(w, 28, 4)), uint8_t(bits(w, 47, 5)),
            uint8_t(bits(w, 15, 3)), uint8_t(bits(w, 44, 3)), uint8_t(bits(w, 12, 3)),
            uint8_t(bits(w, 41, 3)), uint8_t(bits(w, 9, 3)),  uint8_t(bits(w, 37, 4)),
            uint8_t(bits(w, 24, 4)), uint8_t(bits(w, 32, 5)), uint8_t(bits(w, 6, 3)),
            uint8_t(bits(w, 21, 3)), uint8_t(bits(w, 3, 3)),  uint8_t(bits(w, 18, 3)),
            uint8_t(bits(w, 0, 3))};
        if (c != combine) {
            combine = c;
            resolve_modes();
        }
        break;
    }
    case 0x3D: texture_image = decode_image(w); break;
    case 0x3E: {
        // The workers meet only when the image really changes: with the same image every worker
        // keeps writing its own bands of the same bytes.
        const uint32_t z = bits(w, 0, 24);
        if (z != z_image) meet_workers();
        z_image = z;
        break;
    }
    case 0x3F: {
        const RdpImage img = decode_image(w);
        // The images are compared in all four fields, so a change of format, size or width alone
        // also makes the workers meet.
        if (!same_image(img, color_image)) meet_workers();
        color_image = img;
        break;
    }
    default: break; // no-ops, syncs and reserved identifiers
    }
}

// ---- Triangles

void Rdp::draw_triangle(uint32_t id, RdramSpan rdram) {
    // The counter advances once per primitive and feeds the noise of the pixel stages, such as
    // copy mode's dithered alpha threshold.
    ++prim_counter;
    const uint64_t* wd = words.data();
    const uint64_t w = wd[0];
    EdgeRecord e;
    // Header word: major edge side, level, tile and the three y values as signed 14-bit quarter
    // lines; the next three words give XL, XH and XM, each with its slope.
    e.lft = bit(w, 55);
    e.level = bits(w, 51, 3);
    e.tile = bits(w, 48, 3);
    e.yl = int32_t(sext(w >> 32, 14));
    e.ym = int32_t(sext(w >> 16, 14));
    e.yh = int32_t(sext(w, 14));
    e.xl = sext(wd[1] >> 32, 28);
    e.dxldy = sext(wd[1], 30);
    e.xh = sext(wd[2] >> 32, 28);
    e.dxhdy = sext(wd[2], 30);
    e.xm = sext(wd[3] >> 32, 28);
    e.dxmdy = sext(wd[3], 30);
    // Optional blocks follow in a fixed order, shade, texture, then z, each starting where the
    // previous one ended, so i tracks the next unread word.
    size_t i = 4;
    if (id & 4) {
        const uint64_t* s = wd + i;
        e.shade = true;
        // Each value joins its integer half from one word with its fraction half from the word two
        // further on; lanes at bits 48, 32, 16 and 0 hold the components.
        e.r = fixed(s[0], s[2], 48), e.g = fixed(s[0], s[2], 32);
        e.b = fixed(s[0], s[2], 16), e.a = fixed(s[0], s[2], 0);
        e.drdx = fixed(s[1], s[3], 48), e.dgdx = fixed(s[1], s[3], 32);
        e.dbdx = fixed(s[1], s[3], 16), e.dadx = fixed(s[1], s[3], 0);
        e.drde = fixed(s[4], s[6], 48), e.dgde = fixed(s[4], s[6], 32);
        e.dbde = fixed(s[4], s[6], 16), e.dade = fixed(s[4], s[6], 0);
        i += 8;
    }
    if (id & 2) {
        const uint64_t* s = wd + i;
        e.texture = true;
        e.s = fixed(s[0], s[2], 48), e.t = fixed(s[0], s[2], 32), e.w = fixed(s[0], s[2], 16);
        e.dsdx = fixed(s[1], s[3], 48), e.dtdx = fixed(s[1], s[3], 32);
        e.dwdx = fixed(s[1], s[3], 16);
        e.dsde = fixed(s[4], s[6], 48), e.dtde = fixed(s[4], s[6], 32);
        e.dwde = fixed(s[4], s[6], 16);
        i += 8;
    }
    if (id & 1) {
        const uint64_t* s = wd + i;
        e.z = int32_t(uint32_t(s[0] >> 32));
        int64_t dzdx = int32_t(uint32_t(s[0]));
        e.dzde = int32_t(uint32_t(s[1] >> 32));
        int64_t dzdy = int32_t(uint32_t(s[1]));
        e.dzdx = dzdx;
        // The absolute values are taken in 64 bits, so a slope of INT32_MIN negates without
        // overflow.
        e.dz_pix = (dzdx < 0 ? -dzdx : dzdx) + (dzdy < 0 ? -dzdy : dzdy);
    }
    // Fill mode (cycle type 3) takes its own walker; every other mode goes through draw_spans.
    if (other_modes.cycle_type == 3) {
        fill_triangle(e, rdram);
    } else {
        draw_spans(e, rdram);
    }
}

// The span walk in fill mode: every pixel that any sub-scanline touches gets the fill colour.
void Rdp::fill_triangle(const EdgeRecord& e, RdramSpan rdram) {
    // Clipping matches draw_spans, but the right edge is truncated without the 8-unit bias, so a
    // quarter lying exactly at the edge counts as touched.
    const int64_t sc_xh = int64_t(scissor[0]), sc_yh = int64_t(scissor[1]);
    const int64_t sc_xl = int64_t(scissor[2]), sc_yl = int64_t(scissor[3]);
    const int64_t q0 = std::max<int64_t>(e.yh, (sc_yh + 3) & ~int64_t(3));
    const int64_t q1 = std::min<int64_t>(sc_yl, e.yl);
    if (q0 >= q1) return;
    const int64_t base = e.yh & ~int64_t(3);
    const int64_t left_clip = (sc_xh + 3) & ~int64_t(3);
    for (int64_t y = q0 >> 2; y <= (q1 - 1) >> 2; ++y) {
        if (!draws_line(int32_t(y))) continue;
        int64_t lo[4], hi[4];
        bool any = false;
        int64_t xa = INT64_MAX, xb = INT64_MIN;
        for (int k = 0; k < 4; ++k) {
            lo[k] = 1, hi[k] = 0;
            const int64_t q = 4 * y + k;
            if (q < q0 || q >= q1) continue;
            const int64_t major = 4 * e.xh + (q - base) * e.dxhdy;
            const int64_t minor =
                q < e.ym ? 4 * e.xm + (q - base) * e.dxmdy : 4 * e.xl + (q - e.ym) * e.dxldy;
            const int64_t left = e.lft ? major : minor;
            const int64_t right = e.lft ? minor : major;
            if (right < left) continue;
            const int64_t l = std::max(left_clip, left >> 16);
            const int64_t r = std::min(sc_xl - 1, right >> 16);
            if (r < l) continue;
            // Pixels touched by this sub-scanline.
            lo[k] = l >> 2, hi[k] = r >> 2;
            xa = std::min(xa, lo[k]), xb = std::max(xb, hi[k]);
            any = true;
        }
        if (!any) continue;
        // Write the union of the sub-scanlines' pixel runs, in order.
        int64_t x = xa;
        // Walks the union of up to four pixel runs: runs [2, 5] and [4, 9] fill 2 to 9 in one
        // call, while [2, 3] and [6, 7] fill 2 to 3 and then jump to 6.
        while (x <= xb) {
            int64_t run_end = -1;
            for (int k = 0; k < 4; ++k)
                if (lo[k] <= x && x <= hi[k]) run_end = std::max(run_end, hi[k]);
            if (run_end < x) {
                int64_t next = INT64_MAX;
                for (int k = 0; k < 4; ++k)
                    if (lo[k] > x && lo[k] <= hi[k]) next = std::min(next, lo[k]);
                x = next;
                continue;
            }
            fill_run(rdram, int32_t(y), int32_t(x), int32_t(run_end));
            x = run_end + 1;
        }
    }
}

// ---- Rectangles

void Rdp::draw_rectangle(uint32_t id, RdramSpan rdram) {
    // Coordinates are 12-bit quarter pixels; identifier 0x36 is one word and always uses tile 0,
    // while 0x24 and 0x25 read s, t and two signed steps from their second word.
    ++prim_counter;
    const uint64_t w = words[0];
    const int64_t xl = bits(w, 44, 12), yl = bits(w, 32, 12), xh = bits(w, 12, 12),
                  yh = bits(w, 0, 12);
    const uint32_t tile = id == 0x36 ? 0 : bits(w, 24, 3);
    int64_t s = 0, t = 0, dsdx = 0, dtdy = 0;
    if (id != 0x36) {
        const uint64_t w1 = words[1];
        s = int16_t(bits(w1, 48, 16)), t = int16_t(bits(w1, 32, 16));
        dsdx = int16_t(bits(w1, 16, 16)), dtdy = int16_t(bits(w1, 0, 16));
    }
    const uint8_t cycle = other_modes.cycle_type;
    if (cycle >= 2) {
        const int64_t y0 = std::max(yh >> 2, int64_t(scissor[1] >> 2));
        const int64_t y1 = std::min(yl >> 2, int64_t(scissor[3] >> 2) - 1);
        const int64_t x0 = std::max(xh >> 2, int64_t(scissor[0] >> 2));
        const int64_t x1 = std::min(xl >> 2, int64_t(scissor[2] >> 2));
        if (y0 > y1 || x0 > x1) return;
        if (cycle == 3) {
            for (int64_t y = y0; y <= y1; ++y)
                if (draws_line(int32_t(y))) fill_run(rdram, int32_t(y), int32_t(x0), int32_t(x1));
            return;
        }
        const int64_t n = copy_pixels_per_word(color_image.size);
        for (int64_t y = y0; y <= y1; ++y) {
            if (!draws_line(int32_t(y))) continue;
            const int64_t dy = y - (yh >> 2);
            for (int64_t x = x0; x <= x1; ++x) {
                const int64_t dx = x - (xh >> 2);
                // Inside a word the n pixels take consecutive texels and the coordinate steps once
                // per word: with n = 8, dsdx = 8192 and s = 0, dx = 11 gets 3 + (8192 >> 10) = 11.
                int64_t ts = dx % n, tt = 0;
                if (id == 0x24) {
                    ts = dx % n + (((dx / n) * dsdx + shl(s, 5)) >> 10);
                    tt = (dy * dtdy + shl(t, 5)) >> 10;
                } else if (id == 0x25) {
                    ts = (dy * dsdx + shl(s, 5)) >> 10;
                    tt = dx % n + (((dx / n) * dtdy + shl(t, 5)) >> 10);
                }
                copy_pixel(rdram, int32_t(x), int32_t(y), tile, int32_t(ts), int32_t(tt));
            }
        }
        return;
    }
    EdgeRecord e;
    e.yh = int32_t(yh);
    e.ym = e.yl = int32_t(yl);
    // Quarter pixels << 14 give pixel x with 16 fraction bits, matching triangle edges; YM = YL
    // keeps XM as the minor edge throughout.
    e.xh = xh << 14;
    e.xm = e.xl = xl << 14;
    e.lft = true;
    e.rect = true;
    e.tile = tile;
    if (id != 0x36) {
        e.texture = true;
        e.s = shl(s, 16);
        e.t = shl(t, 16);
        // s and t start at the rectangle's top-left; 0x24 steps s along x and t down the lines,
        // 0x25 the reverse.
        if (id == 0x24) {
            e.dsdx = shl(dsdx, 11);
            e.dtde = shl(dtdy, 11);
        } else {
            e.dsde = shl(dsdx, 11);
            e.dtdx = shl(dtdy, 11);
        }
    }
    draw_spans(e, rdram);
}

// ---- Fill colour writes

void Rdp::fill_run(RdramSpan rdram, int32_t y, int32_t x0, int32_t x1) {
    // Pixel x takes fill-colour byte x & 3 in 8-bit images, the high halfword on even x and the
    // low one on odd x in 16-bit images, and the whole word in 32-bit images.
    if (x1 < x0) return;
    const uint32_t a = color_image.address;
    const uint32_t row = uint32_t(y) * color_image.width;
    const uint8_t bytes[4] = {uint8_t(fill_color >> 24), uint8_t(fill_color >> 16),
                              uint8_t(fill_color >> 8), uint8_t(fill_color)};
    const uint64_t count = uint64_t(int64_t(x1) - x0 + 1);
    uint8_t pattern[8];
    // A run that lies whole inside RDRAM below the 16 MB wrap is written straight, as the
    // repeated bytes of the fill colour starting at pixel x0's place in it.
    switch (color_image.size) {
    case 1: {
        const uint64_t first = uint64_t(a) + uint64_t(row) + uint64_t(x0);
        const uint64_t end = first + count;
        if (x0 >= 0 && end <= 0x1000000 && end <= rdram.size()) {
            pattern_of(bytes, uint32_t(x0) & 3, pattern);
            fill_pattern(rdram.data() + first, count, pattern);
            break;
        }
        for (int32_t x = x0; x <= x1; ++x) {
            uint32_t i = row + uint32_t(x);
            rdp_write8(rdram, a + i, bytes[uint32_t(x) & 3]);
        }
        break;
    }
    case 2: {
        const uint64_t first = uint64_t(a) + 2 * (uint64_t(row) + uint64_t(x0));
        const uint64_t end = first + 2 * count;
        // An even base address keeps every halfword aligned, so first >> 1 is the hidden byte of
        // the run's first pixel.
        if (x0 >= 0 && (a & 1) == 0 && end <= 0x1000000 && end <= rdram.size() && hidden_bits &&
            (end >> 1) <= hidden_bits->size()) {
            pattern_of(bytes, 2 * (uint32_t(x0) & 1), pattern);
            fill_pattern(rdram.data() + first, 2 * count, pattern);
            // Hidden bits: 3 where the halfword's low bit is set.
            const uint8_t halves[4] = {
                uint8_t((fill_color >> 16) & 1 ? 3 : 0), uint8_t(fill_color & 1 ? 3 : 0),
                uint8_t((fill_color >> 16) & 1 ? 3 : 0), uint8_t(fill_color & 1 ? 3 : 0)};
            // The hidden pattern has one entry per pixel, so its phase is x0 & 1 where the colour
            // pattern's is twice that.
            pattern_of(halves, uint32_t(x0) & 1, pattern);
            fill_pattern(hidden_bits->data() + (first >> 1), count, pattern);
            break;
        }
        for (int32_t x = x0; x <= x1; ++x) {
            // Each halfword goes to an even address inside 24 bits, and its hidden bits follow its
            // low bit.
            uint32_t addr = (a + 2 * (row + uint32_t(x))) & 0xFFFFFE;
            uint16_t v = uint16_t((x & 1) ? fill_color : fill_color >> 16);
            rdp_write16(rdram, addr, v);
            hidden_set(addr, (v & 1) ? 3 : 0);
        }
        break;
    }
    case 3: {
        const uint64_t first = uint64_t(a) + 4 * (uint64_t(row) + uint64_t(x0));
        const uint64_t end = first + 4 * count;
        if (x0 >= 0 && end <= 0x1000000 && end <= rdram.size()) {
            // Every pixel covers all four bytes, so the pattern always starts at byte 0.
            pattern_of(bytes, 0, pattern);
            fill_pattern(rdram.data() + first, 4 * count, pattern);
            break;
        }
        for (int32_t x = x0; x <= x1; ++x)
            rdp_write32(rdram, a + 4 * (row + uint32_t(x)), fill_color);
        break;
    }
    default: break; // 4-bit images are never written
    }
}

} // namespace orv
