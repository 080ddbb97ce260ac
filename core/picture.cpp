// What the video interface shows: the TV raster scan-out and the plain frame buffer.

#include "core/picture.h"

#include "core/rcp/vi.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace orv {

namespace {

constexpr uint32_t TV_COLUMNS = 640;
constexpr uint32_t TV_LINES = 237;

// Nearest integer to sqrt(255 * x).
constexpr std::array<uint8_t, 256> make_gamma_table() {
    std::array<uint8_t, 256> table{};
    for (uint32_t x = 0; x < 256; x++) {
        const uint32_t v = 255 * x;
        uint32_t s = 0;
        while ((s + 1) * (s + 1) <= v) s++;
        if (v - s * s > s) s++;
        table[x] = uint8_t(s);
    }
    return table;
}
constexpr std::array<uint8_t, 256> GAMMA = make_gamma_table();

// A 5-bit channel widened to 8 bits.
constexpr std::array<uint8_t, 32> make_expand5_table() {
    std::array<uint8_t, 32> table{};
    for (uint32_t x = 0; x < 32; x++) table[x] = uint8_t(x << 3 | x >> 2);
    return table;
}
constexpr std::array<uint8_t, 32> EXPAND5 = make_expand5_table();

// An opaque black pixel as it lies in memory (R G B A).
constexpr uint32_t BLACK_WORD = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;

void fill_black(uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) std::memcpy(out + 4 * i, &BLACK_WORD, 4);
}

// Gives `out` its size; the pixel bytes are left for the caller to overwrite.
void size_picture(Picture& out, uint32_t width, uint32_t height) {
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height * 4);
}

// The VI registers as the picture code reads them.
struct ViView {
    uint32_t type, origin, width, v_sync;
    bool gamma, doubled;
    uint32_t filter;
    uint32_t h_start, h_end, v_start, v_end;
    uint32_t x_scale, x_offset, y_scale, y_offset;

    explicit ViView(const Vi& vi) {
        const uint32_t control = vi.regs[VI_CONTROL];
        type = control & 3;
        gamma = (control & 0x08) != 0;
        doubled = (control & 0x40) != 0;
        filter = (control >> 8) & 3;
        origin = vi.regs[VI_ORIGIN] & 0xFFFFFF;
        width = vi.regs[VI_WIDTH] & 0xFFF;
        v_sync = vi.regs[VI_V_SYNC] & 0x3FF;
        h_start = (vi.regs[VI_H_VIDEO] >> 16) & 0x3FF;
        h_end = vi.regs[VI_H_VIDEO] & 0x3FF;
        v_start = (vi.regs[VI_V_VIDEO] >> 16) & 0x3FF;
        v_end = vi.regs[VI_V_VIDEO] & 0x3FF;
        x_scale = vi.regs[VI_X_SCALE] & 0xFFF;
        x_offset = (vi.regs[VI_X_SCALE] >> 16) & 0xFFF;
        y_scale = vi.regs[VI_Y_SCALE] & 0xFFF;
        y_offset = (vi.regs[VI_Y_SCALE] >> 16) & 0x3FF;
    }

    uint32_t pixel_shift() const { return type == 3 ? 2 : 1; }

    // Whether the TV raster shows any frame buffer pixel at all.
    bool tv_active() const { return type >= 2 && width != 0 && h_end > h_start && v_end > v_start; }
    // Frame buffer rows the TV raster reads (one more for the filter's lower neighbour).
    uint64_t tv_rows_read() const {
        return ((((v_end - v_start) >> 1) * uint64_t(y_scale) + y_offset) >> 10) + 2;
    }
    // The frame buffer window's size; zero when there is none.
    uint32_t fb_width() const {
        const uint32_t h_span = h_end > h_start ? h_end - h_start : 0;
        return (h_span * x_scale) >> 10;
    }
    uint32_t fb_height() const {
        const uint32_t v_span = v_end > v_start ? v_end - v_start : 0;
        const uint32_t hh = (v_span >> 1) * y_scale;
        return width == 0 || type < 2 || fb_width() == 0 || hh <= 1023 ? 0 : hh >> 10;
    }
};

// Decodes `count` frame buffer pixels from pixel index `first` into RGBA (A = 255).
// Pixels whose bytes lie outside RDRAM are black.
void decode_pixels(std::span<const uint8_t> rdram, const ViView& vi, uint64_t first, uint32_t count,
                   uint8_t* out) {
    const uint64_t size = rdram.size();
    const uint8_t* mem = rdram.data();
    const uint64_t base = uint64_t(vi.origin) + (first << vi.pixel_shift());
    const uint64_t room = base < size ? size - base : 0; // bytes from the first pixel to the end
    if (vi.type == 3) {
        // A 32-bit pixel needs its first three bytes inside RDRAM.
        const uint32_t whole = uint32_t(std::min<uint64_t>(count, room / 4));
        const uint8_t* src = mem + (whole != 0 ? base : 0);
        for (uint32_t i = 0; i < whole; i++, src += 4, out += 4) {
            uint32_t rgbx;
            std::memcpy(&rgbx, src, 4);
            rgbx |= BLACK_WORD; // the fourth byte becomes A = 255
            std::memcpy(out, &rgbx, 4);
        }
        uint64_t a = base + uint64_t(whole) * 4;
        for (uint32_t i = whole; i < count; i++, a += 4, out += 4) {
            const bool inside = a + 3 <= size;
            out[0] = inside ? mem[a] : 0;
            out[1] = inside ? mem[a + 1] : 0;
            out[2] = inside ? mem[a + 2] : 0;
            out[3] = 255;
        }
        return;
    }
    const uint32_t whole = uint32_t(std::min<uint64_t>(count, room / 2));
    const uint8_t* src = mem + (whole != 0 ? base : 0);
    for (uint32_t i = 0; i < whole; i++, src += 2, out += 4) {
        const uint32_t v = uint32_t(src[0]) << 8 | src[1];
        out[0] = EXPAND5[(v >> 11) & 31];
        out[1] = EXPAND5[(v >> 6) & 31];
        out[2] = EXPAND5[(v >> 1) & 31];
        out[3] = 255;
    }
    fill_black(out, count - whole);
}

// The widest frame buffer row one TV line reads: the furthest source column plus its right
// neighbour, with every scale and offset at its largest.
constexpr uint32_t MAX_ROW_PIXELS = ((0xFFF + (TV_COLUMNS - 1 + 128) * 0xFFFu) >> 10) + 2;

// One TV line from its frame buffer rows `upper` and `lower` (RGBA). MIX_X: some column has a
// horizontal fraction; MIX_Y: the line has a vertical one (fy != 0), else `lower` is not read.
// A weight of zero adds nothing, so each variant gives the bilinear filter's exact bits.
template <bool MIX_X, bool MIX_Y, bool GAMMA_ON>
void scan_line(const uint8_t* upper, const uint8_t* lower, const uint32_t* src_col,
               const uint32_t* frac_x, uint32_t fy, uint32_t col_begin, uint32_t col_end,
               uint8_t* line) {
    for (uint32_t c = col_begin; c < col_end; c++) {
        const uint8_t* p00 = upper + size_t(src_col[c]) * 4;
        uint8_t* out = line + size_t(c) * 4;
        uint8_t rgb[3];
        if constexpr (!MIX_X && !MIX_Y) {
            rgb[0] = p00[0];
            rgb[1] = p00[1];
            rgb[2] = p00[2];
        } else if constexpr (!MIX_X) {
            const uint8_t* p10 = lower + size_t(src_col[c]) * 4;
            const uint32_t w00 = 32 * (32 - fy), w10 = 32 * fy;
            for (int k = 0; k < 3; k++) rgb[k] = uint8_t((p00[k] * w00 + p10[k] * w10) >> 10);
        } else if constexpr (!MIX_Y) {
            const uint32_t fx = frac_x[c];
            const uint32_t w00 = (32 - fx) * 32, w01 = fx * 32;
            for (int k = 0; k < 3; k++) rgb[k] = uint8_t((p00[k] * w00 + p00[4 + k] * w01) >> 10);
        } else {
            const uint8_t* p10 = lower + size_t(src_col[c]) * 4;
            const uint32_t fx = frac_x[c];
            const uint32_t w00 = (32 - fx) * (32 - fy), w01 = fx * (32 - fy), w10 = (32 - fx) * fy,
                           w11 = fx * fy;
            for (int k = 0; k < 3; k++) {
                rgb[k] = uint8_t(
                    (p00[k] * w00 + p00[4 + k] * w01 + p10[k] * w10 + p10[4 + k] * w11) >> 10);
            }
        }
        if constexpr (GAMMA_ON) {
            for (uint8_t& v : rgb) v = GAMMA[v];
        }
        out[0] = rgb[0];
        out[1] = rgb[1];
        out[2] = rgb[2];
        out[3] = 255;
    }
}

using ScanLine = void (*)(const uint8_t*, const uint8_t*, const uint32_t*, const uint32_t*,
                          uint32_t, uint32_t, uint32_t, uint8_t*);

// By [MIX_X][MIX_Y][GAMMA_ON].
constexpr ScanLine SCANS[2][2][2] = {
    {{scan_line<false, false, false>, scan_line<false, false, true>},
     {scan_line<false, true, false>, scan_line<false, true, true>}},
    {{scan_line<true, false, false>, scan_line<true, false, true>},
     {scan_line<true, true, false>, scan_line<true, true, true>}},
};

} // namespace

Picture Picture::black(uint32_t width, uint32_t height) {
    Picture picture;
    size_picture(picture, width, height);
    fill_black(picture.pixels.data(), size_t(width) * height);
    return picture;
}

uint64_t Picture::frame_hash() const {
    uint8_t size[8];
    for (int i = 0; i < 4; i++) {
        size[i] = uint8_t(width >> (8 * i));
        size[4 + i] = uint8_t(height >> (8 * i));
    }
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, size, sizeof size);
    XXH3_64bits_update(&state, pixels.data(), pixels.size());
    return XXH3_64bits_digest(&state);
}

ReadRange tv_picture_reads(const Vi& regs) {
    const ViView vi(regs);
    if (!vi.tv_active()) return {};
    const uint32_t s = vi.pixel_shift();
    const uint64_t rows = vi.tv_rows_read();
    const uint64_t end = vi.origin + ((vi.width * rows) << s);
    // A line reads two pixels from its last visible source column on, which may lie past the
    // frame buffer's width: then the last row read reaches further.
    const uint32_t first_column = vi.v_sync < 545 ? 108 : 128;
    const uint32_t p_end = std::min(vi.h_end, first_column + TV_COLUMNS);
    if (p_end <= std::max(vi.h_start, first_column)) return {vi.origin, end};
    const uint64_t row_pixels = ((vi.x_offset + (p_end - 1 - vi.h_start) * vi.x_scale) >> 10) + 2;
    return {vi.origin, std::max(end, vi.origin + (((rows - 1) * vi.width + row_pixels) << s))};
}

int64_t tv_line_start(const Vi& regs) {
    const ViView vi(regs);
    const int64_t row_bytes = int64_t(vi.width) << vi.pixel_shift();
    const int64_t first_half_line = vi.v_sync < 545 ? 37 : 95;
    // Picture line 0 reads source row (y_offset - (v_start - first) / 2 * y_scale) / 1024.
    const int64_t twice_row =
        2 * int64_t(vi.y_offset) - (int64_t(vi.v_start) - first_half_line) * int64_t(vi.y_scale);
    return int64_t(vi.origin) * 2048 + row_bytes * twice_row;
}

void draw_tv_picture(const Vi& regs, std::span<const uint8_t> rdram, Picture& out) {
    const ViView vi(regs);
    const uint32_t lines = vi.doubled ? 2 * TV_LINES : TV_LINES;
    size_picture(out, TV_COLUMNS, lines);
    uint8_t* const pixels = out.pixels.data();
    const auto all_black = [&] { fill_black(pixels, size_t(TV_COLUMNS) * lines); };
    if (!vi.tv_active()) return all_black();

    const bool lines_525 = vi.v_sync < 545;
    const uint32_t first_column = lines_525 ? 108 : 128;
    const uint32_t first_half_line = lines_525 ? 37 : 95;

    // Source column and 5-bit fraction of every visible picture column; the visible columns
    // are one run, and only they are read.
    std::array<uint32_t, TV_COLUMNS> src_col, frac_x;
    uint32_t col_begin = TV_COLUMNS, col_end = 0;
    for (uint32_t c = 0; c < TV_COLUMNS; c++) {
        const uint32_t p = c + first_column;
        if (p < vi.h_start || p >= vi.h_end) continue;
        const uint32_t u = vi.x_offset + (p - vi.h_start) * vi.x_scale;
        src_col[c] = u >> 10;
        frac_x[c] = (u >> 5) & 31;
        col_begin = std::min(col_begin, c);
        col_end = c + 1;
    }
    if (col_begin >= col_end) return all_black();
    // Columns grow with c, so the last visible column reads the furthest.
    const uint32_t row_pixels = src_col[col_end - 1] + 2;

    const bool filtered = vi.filter != 3;
    const bool mix_x = filtered && std::any_of(frac_x.begin() + col_begin, frac_x.begin() + col_end,
                                               [](uint32_t fx) { return fx != 0; });

    std::array<uint8_t, MAX_ROW_PIXELS * 4> row_a, row_b;
    uint8_t* upper = row_a.data();
    uint8_t* lower = row_b.data();
    int64_t cached_row = -1; // the frame buffer row held in `upper`; `lower` holds the next one
    bool lower_valid = false;
    const auto decode_row = [&](uint64_t row, uint8_t* into) {
        decode_pixels(rdram, vi, row * vi.width, row_pixels, into);
    };

    const size_t line_bytes = size_t(TV_COLUMNS) * 4;
    for (uint32_t r = 0; r < TV_LINES; r++) {
        uint8_t* line = pixels + size_t(vi.doubled ? 2 * r : r) * line_bytes;
        const uint32_t h = 2 * r + first_half_line;
        if (h < vi.v_start || h >= vi.v_end) {
            fill_black(line, vi.doubled ? 2 * TV_COLUMNS : TV_COLUMNS);
            continue;
        }
        const uint32_t q = ((h - vi.v_start) >> 1) * vi.y_scale + vi.y_offset;
        const int64_t row = q >> 10;
        const uint32_t fy = (q >> 5) & 31;

        if (row != cached_row) {
            if (row == cached_row + 1 && lower_valid) {
                std::swap(upper, lower);
            } else {
                decode_row(uint64_t(row), upper);
            }
            cached_row = row;
            lower_valid = false;
        }
        const bool mix_y = filtered && fy != 0;
        if (mix_y && !lower_valid) {
            decode_row(uint64_t(row) + 1, lower);
            lower_valid = true;
        }

        fill_black(line, col_begin);
        SCANS[mix_x][mix_y][vi.gamma](upper, lower, src_col.data(), frac_x.data(), fy, col_begin,
                                      col_end, line);
        fill_black(line + size_t(col_end) * 4, TV_COLUMNS - col_end);
        if (vi.doubled) std::memcpy(line + line_bytes, line, line_bytes);
    }
}

ReadRange framebuffer_picture_reads(const Vi& regs) {
    const ViView vi(regs);
    const uint32_t height = vi.fb_height();
    if (height == 0) return {};
    return {vi.origin,
            vi.origin + ((vi.fb_width() + uint64_t(vi.width) * height) << vi.pixel_shift())};
}

void draw_framebuffer_picture(const Vi& regs, std::span<const uint8_t> rdram, Picture& out) {
    const ViView vi(regs);
    const uint32_t height = vi.fb_height();
    if (height == 0) {
        size_picture(out, 320, 240);
        fill_black(out.pixels.data(), size_t(320) * 240);
        return;
    }
    const uint32_t w = vi.fb_width();
    size_picture(out, w, height);
    for (uint32_t y = 0; y < height; y++) {
        decode_pixels(rdram, vi, uint64_t(y) * vi.width, w, out.pixels.data() + size_t(y) * w * 4);
    }
}

} // namespace orv
