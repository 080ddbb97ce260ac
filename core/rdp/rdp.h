#pragma once
// The display processor: command interpreter state, TMEM, tiles and the drawing entry points.
//
// RDRAM is handed in as a byte span in the console's big-endian order. Every address the RDP forms
// is reduced to 24 bits; reads beyond the span give 0, writes that do not fit whole are dropped.

#include "core/saved.h"

#include <array>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orv {

using RdramSpan = std::span<uint8_t>;

constexpr uint32_t RDP_TMEM_SIZE = 4096;
constexpr uint32_t RDP_BAND_LINES = 8;
constexpr size_t RDP_MAX_COMMAND_WORDS = 22;

// Set Other Modes fields, in saved order.
struct OtherModes {
    uint8_t cycle_type = 0; // 0 one-cycle, 1 two-cycle, 2 copy, 3 fill
    bool persp = false;
    bool tex_lod = false;
    bool en_tlut = false;
    bool tlut_type = false;   // palette entries are IA 8.8 (else RGBA 5551)
    bool sample_type = false; // bilinear
    bool mid_texel = false;
    bool bi_lerp0 = false;
    bool bi_lerp1 = false;
    bool key_en = false;
    uint8_t rgb_dither = 0; // 0 magic square, 1 Bayer, 2 noise, 3 none
    uint8_t alpha_dither = 0;
    // P, A, M, B of cycle 0, then of cycle 1.
    std::array<uint8_t, 8> blend_mux{};
    bool force_blend = false;
    bool alpha_cvg_sel = false;
    bool cvg_x_alpha = false;
    uint8_t z_mode = 0;   // 0 opaque, 1 interpenetrating, 2 transparent, 3 decal
    uint8_t cvg_dest = 0; // 0 clamp, 1 wrap, 2 zap, 3 save
    bool color_on_cvg = false;
    bool image_read = false;
    bool z_update = false;
    bool z_compare = false;
    bool antialias = false;
    bool z_source_sel = false;
    bool dither_alpha = false;
    bool alpha_compare = false;

    bool operator==(const OtherModes&) const = default;
};

// Decodes a Set Other Modes word.
OtherModes decode_other_modes(uint64_t w);

struct RdpTile {
    uint8_t fmt = 0;
    uint8_t size = 0;
    uint32_t line = 0; // TMEM words (8 bytes) per texel row
    uint32_t tmem = 0; // TMEM address in 8-byte words
    uint32_t palette = 0;
    bool clamp_t = false;
    bool mirror_t = false;
    uint32_t mask_t = 0;
    uint32_t shift_t = 0;
    bool clamp_s = false;
    bool mirror_s = false;
    uint32_t mask_s = 0;
    uint32_t shift_s = 0;
    uint32_t sl = 0; // 10.2
    uint32_t tl = 0;
    uint32_t sh = 0;
    uint32_t th = 0; // Load Block keeps its DxT here
};

struct RdpImage {
    uint8_t fmt = 0;  // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint8_t size = 0; // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint32_t width = 0;
    uint32_t address = 0; // 24-bit RDRAM byte address
};

// One primitive for the span walker and the pixel pipeline. Attributes are 16.16; edge x values
// and slopes are s.16 pixels; y values are in quarter lines.
struct EdgeRecord {
    int64_t r = 0, drdx = 0, drde = 0;
    int64_t g = 0, dgdx = 0, dgde = 0;
    int64_t b = 0, dbdx = 0, dbde = 0;
    int64_t a = 0, dadx = 0, dade = 0;
    int64_t s = 0, dsdx = 0, dsde = 0;
    int64_t t = 0, dtdx = 0, dtde = 0;
    int64_t w = 0, dwdx = 0, dwde = 0;
    int64_t z = 0, dzdx = 0, dzde = 0;
    int64_t xh = 0, xm = 0, xl = 0;
    int64_t dxhdy = 0, dxmdy = 0, dxldy = 0;
    uint32_t tile = 0;
    int64_t dz_pix = 0; // |DzDx| + |DzDy|
    int32_t yh = 0, ym = 0, yl = 0;
    uint32_t level = 0;
    bool lft = false; // the major edge (XH) is on the left
    bool shade = false;
    bool texture = false;
    bool rect = false;
};

// A texel or a colour inside the pipeline.
struct Texel {
    int32_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Texel&, const Texel&) = default;
};

// Texel positions of a tile for one S, T pair.
struct TileCoords {
    int32_t s0 = 0, s1 = 0, s_frac = 0;
    int32_t t0 = 0, t1 = 0, t_frac = 0;
};

// Which texels the combiner reads; depends only on the combine selectors and the cycle type.
struct TexelNeeds {
    bool need_tex0 = false;
    bool need_tex1 = false;
    bool need_next = false; // texel 0 of the pixel to the right
    bool copy = false;
};

// Combiner inputs with the selector tables already applied. Every input is a colour of four
// channels: colour inputs as they are, the "alpha" inputs and scalars repeated in all four.
// An RGB selector takes R, G, B of its input; an alpha selector takes A.
enum class CombineInput : uint8_t {
    Combined,
    Tex0,
    Tex1,
    Prim,
    Shade,
    Env,
    One,
    Noise,
    KeyCenter,
    KeyScale,
    K4,
    K5,
    CombinedAlpha,
    Tex0Alpha,
    Tex1Alpha,
    PrimAlpha,
    ShadeAlpha,
    EnvAlpha,
    LodFrac,
    PrimLodFrac,
    Zero,
};

// The resolved A, B, C, D inputs of one combiner cycle.
struct CombineCycle {
    std::array<CombineInput, 4> rgb{};   // A, B, C, D
    std::array<CombineInput, 4> alpha{}; // A, B, C, D
    bool noise = false;                  // an RGB selector reads the noise input
};

// Source bytes of a TMEM load taken when the command was received: the byte at RDRAM address a is
// bytes[a - base] (32-bit wrapping difference), 0 past the end.
struct LoadSnapshot {
    uint32_t base = 0;
    std::span<const uint8_t> bytes;
};

// The RDP's pseudo-random source: SplitMix64's output function of a packed key.
// Channels: 0, 1 combiner noise of cycle 0 / 1, 2 alpha-compare threshold, 3 colour dither,
// 4 copy-mode alpha threshold.
// Inline: the pixel loops call it per pixel.
inline uint64_t noise_hash(uint32_t counter, int32_t x, int32_t y, uint32_t channel) {
    uint64_t key = (uint64_t(counter) << 32) | (uint64_t(uint32_t(y) & 0xFFF) << 20) |
                   (uint64_t(uint32_t(x) & 0xFFF) << 8) | uint64_t(channel);
    uint64_t z = key ^ (key >> 30);
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Rdp {
    // ---- Saved, in this order.
    std::vector<uint64_t> words; // the command being assembled
    OtherModes other_modes;
    // rgb_a, rgb_b, rgb_c, rgb_d, alpha_a, alpha_b, alpha_c, alpha_d of cycle 0, then cycle 1.
    std::array<uint8_t, 16> combine{};
    uint32_t fill_color = 0;
    std::array<uint8_t, 4> fog_color{}; // R, G, B, A
    std::array<uint8_t, 4> blend_color{};
    std::array<uint8_t, 4> prim_color{};
    std::array<uint8_t, 4> env_color{};
    uint8_t prim_lod_min = 0;
    uint8_t prim_lod_frac = 0;
    uint16_t prim_z = 0;
    uint16_t prim_dz = 0;
    std::array<uint16_t, 3> key_width{}; // R, G, B
    std::array<uint8_t, 3> key_center{};
    std::array<uint8_t, 3> key_scale{};
    std::array<int32_t, 6> convert{};  // K0..K5
    std::array<uint32_t, 4> scissor{}; // xh, yh, xl, yl (10.2)
    bool scissor_field = false;
    bool scissor_odd = false;
    RdpImage texture_image;
    RdpImage color_image;
    uint32_t z_image = 0;
    std::array<RdpTile, 8> tiles{};
    std::array<uint8_t, RDP_TMEM_SIZE> tmem{};
    // Two hidden bits per RDRAM halfword, shared by every worker of one machine.
    std::shared_ptr<std::vector<uint8_t>> hidden_bits;
    uint32_t prim_counter = 1;

    // ---- Not saved.
    uint32_t worker_count = 1;
    uint32_t worker_index = 0;
    std::shared_ptr<std::barrier<>> barrier; // present only with two or more workers
    uint64_t barrier_waits = 0;              // times this worker met the others
    std::optional<std::pair<int32_t, int32_t>> pixel_trace;
    int32_t pixel_x = 0;
    int32_t pixel_y = 0;
    bool trace = false;
    // Every pixel through shade_pixel instead of the specialised span functions (the reference
    // the differential tests compare them with).
    bool reference_pixels = false;

    // Derived from `combine` and `other_modes` whenever Set Combine Mode or Set Other Modes
    // arrives (and by resolve_modes()); never per pixel.
    std::array<CombineCycle, 2> combine_sel{};
    TexelNeeds needs;
    // The combiner's inputs by CombineInput. The constant ones (primitive and environment colours,
    // key, K4, K5, primitive LOD fraction, one, zero) are set by resolve_constants() when the
    // commands that set them arrive; the pixel's own are written by combine_cycle.
    std::array<Texel, size_t(CombineInput::Zero) + 1> combine_in{};

    // A fresh RDP for `rdram_size` bytes of RDRAM: zeroed TMEM and hidden bits, prim_counter 1.
    // Trace settings are left off; the unit sets them.
    explicit Rdp(size_t rdram_size = 0);

    // Takes one command word; runs the command once all its words are in. True exactly when the
    // command just executed was Sync Full. `snapshot` replaces RDRAM as the source of TMEM loads.
    bool process_word(uint64_t word, RdramSpan rdram, const LoadSnapshot* snapshot = nullptr);

    // Recomputes combine_sel, needs and the constant combiner inputs from the state (after setting
    // it directly, e.g. when a saved state is installed).
    void resolve_modes();
    // Recomputes the constant combiner inputs only.
    void resolve_constants();

    // True when line y is drawn: the field rule and this worker's band.
    bool draws_line(int32_t y) const {
        if (scissor_field && bool(y & 1) != scissor_odd) return false;
        if (worker_count < 2) return true;
        return (uint32_t(y) / RDP_BAND_LINES) % worker_count == worker_index;
    }

    // ---- Span walker and copy mode.
    void draw_spans(const EdgeRecord& e, RdramSpan rdram);
    void copy_pixel(RdramSpan rdram, int32_t x, int32_t y, uint32_t tile, int32_t s, int32_t t);

    // ---- Texture unit.
    TileCoords tile_coord(const RdpTile& tile, int32_t s, int32_t t) const;
    Texel fetch_texel(const RdpTile& tile, int32_t s, int32_t t) const;
    Texel sample_tile(uint32_t tile, int32_t s, int32_t t) const;
    // `target_size` is the colour image size: 1 (8-bit) or 2 (16-bit).
    uint32_t fetch_copy_texel(const RdpTile& tile, int32_t s, int32_t t, uint8_t target_size) const;

    // ---- Pixel pipeline.
    void shade_pixel(const EdgeRecord& e, const TexelNeeds& needs, RdramSpan rdram, int32_t x,
                     int32_t y, uint32_t cvg);
    // The traced pixel's stages on standard error; out of the pixel path.
    struct PixelTexels {
        Texel tex0, tex1, shade, color;
    };
    [[gnu::cold, gnu::noinline]] void trace_pixel(int32_t x, int32_t y, uint32_t tile, int32_t s,
                                                  int32_t t, const PixelTexels& texels,
                                                  uint32_t cvg) const;
    Texel combine_cycle(int cycle, const Texel& combined, const Texel& tex0, const Texel& tex1,
                        const Texel& shade, int32_t lod_frac);
    // Both cycles (or the one) and the output's 9-bit wrap.
    Texel combine_pixel(const Texel& tex0, const Texel& tex1, const Texel& next, const Texel& shade,
                        int32_t lod_frac);

    // ---- TMEM loads (command word as received).
    void load_tlut(uint64_t w, RdramSpan rdram, const LoadSnapshot* snapshot);
    void load_block(uint64_t w, RdramSpan rdram, const LoadSnapshot* snapshot);
    void load_tile(uint64_t w, RdramSpan rdram, const LoadSnapshot* snapshot);

    // ---- Hidden bits of the RDRAM halfword at byte address `addr` (24-bit); out of range reads
    // give 0 and writes are skipped.
    uint8_t hidden_get(uint32_t addr) const {
        size_t i = (addr & 0xFFFFFF) >> 1;
        return hidden_bits && i < hidden_bits->size() ? (*hidden_bits)[i] : 0;
    }
    void hidden_set(uint32_t addr, uint8_t v) {
        size_t i = (addr & 0xFFFFFF) >> 1;
        if (hidden_bits && i < hidden_bits->size()) (*hidden_bits)[i] = v;
    }

  private:
    void execute(RdramSpan rdram, const LoadSnapshot* snapshot);
    // Waits for every worker at the barrier (a colour or Z image change), if there are workers.
    void meet_workers();
    void print_trace() const;
    void draw_triangle(uint32_t id, RdramSpan rdram);
    void draw_rectangle(uint32_t id, RdramSpan rdram);
    void fill_triangle(const EdgeRecord& e, RdramSpan rdram);
    void fill_run(RdramSpan rdram, int32_t y, int32_t x0, int32_t x1);
};

// Number of 64-bit words of the command whose first word is `w` (1 to 22).
uint32_t rdp_command_length(uint64_t w);

// ---- RDRAM access as the RDP sees it: 24-bit addresses, big-endian, bounds-checked.

inline uint8_t rdp_read8(RdramSpan rdram, uint32_t addr) {
    addr &= 0xFFFFFF;
    return addr < rdram.size() ? rdram[addr] : 0;
}
inline uint16_t rdp_read16(RdramSpan rdram, uint32_t addr) {
    return uint16_t(rdp_read8(rdram, addr) << 8 | rdp_read8(rdram, addr + 1));
}
inline void rdp_write8(RdramSpan rdram, uint32_t addr, uint8_t v) {
    addr &= 0xFFFFFF;
    if (addr < rdram.size()) rdram[addr] = v;
}
// `addr` is already reduced and aligned by the caller as the operation requires.
inline void rdp_write16(RdramSpan rdram, uint32_t addr, uint16_t v) {
    addr &= 0xFFFFFF;
    if (size_t(addr) + 2 <= rdram.size()) {
        rdram[addr] = uint8_t(v >> 8);
        rdram[addr + 1] = uint8_t(v);
    }
}
inline void rdp_write32(RdramSpan rdram, uint32_t addr, uint32_t v) {
    addr &= 0xFFFFFF;
    if (size_t(addr) + 4 <= rdram.size()) {
        rdram[addr] = uint8_t(v >> 24);
        rdram[addr + 1] = uint8_t(v >> 16);
        rdram[addr + 2] = uint8_t(v >> 8);
        rdram[addr + 3] = uint8_t(v);
    }
}

// Widths of the combiner selectors in Set Combine Mode, in the record's order.
constexpr std::array<uint8_t, 16> COMBINE_SELECTOR_BITS = {4, 4, 5, 3, 3, 3, 3, 3,
                                                           4, 4, 5, 3, 3, 3, 3, 3};

// Save-state field list (core/saved.h).
template <class V, StateRecord<OtherModes> O> void visit(V& v, O& m) {
    v.masked(m.cycle_type, 3, "a 2-bit cycle type");
    v(m.persp);
    v(m.tex_lod);
    v(m.en_tlut);
    v(m.tlut_type);
    v(m.sample_type);
    v(m.mid_texel);
    v(m.bi_lerp0);
    v(m.bi_lerp1);
    v(m.key_en);
    v.masked(m.rgb_dither, 3, "a 2-bit dither selector");
    v.masked(m.alpha_dither, 3, "a 2-bit dither selector");
    for (auto& b : m.blend_mux) v.masked(b, 3, "a 2-bit blender selector");
    v(m.force_blend);
    v(m.alpha_cvg_sel);
    v(m.cvg_x_alpha);
    v.masked(m.z_mode, 3, "a 2-bit Z mode");
    v.masked(m.cvg_dest, 3, "a 2-bit coverage destination");
    v(m.color_on_cvg);
    v(m.image_read);
    v(m.z_update);
    v(m.z_compare);
    v(m.antialias);
    v(m.z_source_sel);
    v(m.dither_alpha);
    v(m.alpha_compare);
}

template <class V, StateRecord<RdpImage> I> void visit(V& v, I& i) {
    v.masked(i.fmt, 7, "a 3-bit image format");
    v.masked(i.size, 3, "a 2-bit pixel size");
    v.at_most(i.width, 1024, "an image width of at most 1024");
    v.masked(i.address, 0xFFFFFF, "a 24-bit RDRAM address");
}

template <class V, StateRecord<RdpTile> T> void visit(V& v, T& t) {
    v.masked(t.fmt, 7, "a 3-bit tile format");
    v.masked(t.size, 3, "a 2-bit texel size");
    v.masked(t.line, 0x1FF, "a 9-bit tile line");
    v.masked(t.tmem, 0x1FF, "a 9-bit TMEM address");
    v.masked(t.palette, 0xF, "a 4-bit palette");
    v(t.clamp_t);
    v(t.mirror_t);
    v.masked(t.mask_t, 0xF, "a 4-bit tile mask");
    v.masked(t.shift_t, 0xF, "a 4-bit tile shift");
    v(t.clamp_s);
    v(t.mirror_s);
    v.masked(t.mask_s, 0xF, "a 4-bit tile mask");
    v.masked(t.shift_s, 0xF, "a 4-bit tile shift");
    v.masked(t.sl, 0xFFF, "a 12-bit tile coordinate");
    v.masked(t.tl, 0xFFF, "a 12-bit tile coordinate");
    v.masked(t.sh, 0xFFF, "a 12-bit tile coordinate");
    v.masked(t.th, 0xFFF, "a 12-bit tile coordinate");
}

template <class V, StateRecord<Rdp> R> void visit(V& v, R& r) {
    v.items(r.words);
    v.require([&] { return r.words.empty() || r.words.size() < rdp_command_length(r.words[0]); },
              [&] { return invalid_length(r.words.size(), "fewer words than the command has"); });
    v(r.other_modes);
    for (size_t i = 0; i < r.combine.size(); ++i) {
        v.masked(r.combine[i], (1u << COMBINE_SELECTOR_BITS[i]) - 1,
                 "a combiner selector of its field's width");
    }
    v(r.fill_color);
    v(r.fog_color);
    v(r.blend_color);
    v(r.prim_color);
    v(r.env_color);
    v.masked(r.prim_lod_min, 0x1F, "a 5-bit minimum LOD");
    v(r.prim_lod_frac);
    v(r.prim_z);
    v(r.prim_dz);
    for (auto& w : r.key_width) v.masked(w, 0xFFF, "a 12-bit key width");
    v(r.key_center);
    v(r.key_scale);
    for (auto& k : r.convert) v.between(k, -256, 255, "a 9-bit signed conversion factor");
    for (auto& s : r.scissor) v.masked(s, 0xFFF, "a 12-bit scissor coordinate");
    v(r.scissor_field);
    v(r.scissor_odd);
    v(r.texture_image);
    v(r.color_image);
    v.masked(r.z_image, 0xFFFFFF, "a 24-bit RDRAM address");
    v(r.tiles);
    v.bytes(r.tmem);
    v.shared_bytes(r.hidden_bits);
    v(r.prim_counter);
}

} // namespace orv
