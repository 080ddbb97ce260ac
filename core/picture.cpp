// What the video interface shows: the TV raster scan-out and the plain frame buffer.

#include "core/picture.h"

#include "core/machine.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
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
};

// Waits for the RDP work that draws into [begin, end) of RDRAM before the VI reads it.
void wait_for_drawing(const Bus& bus, uint64_t begin, uint64_t end) {
    end = std::min<uint64_t>(end, bus.rdram.size());
    if (begin >= end || !bus.rdp.any_page_marked()) return;
    // Only sent batches are waited for; one still being collected is a broken field order.
    bus.rdp.wait_range_sent(uint32_t(begin), uint32_t(end));
}

// Decodes `count` frame buffer pixels from pixel index `first` into RGBA (A = 255).
// Pixels whose bytes lie outside RDRAM are black.
void decode_pixels(std::span<const uint8_t> rdram, const ViView& vi, uint64_t first, uint32_t count,
                   uint8_t* out) {
    const uint64_t size = rdram.size();
    const uint8_t* mem = rdram.data();
    const uint64_t base = uint64_t(vi.origin) + (first << vi.pixel_shift());
    if (vi.type == 3) {
        // A 32-bit pixel needs its first three bytes inside RDRAM.
        uint32_t i = 0;
        uint64_t a = base;
        for (; i < count && a + 4 <= size; i++, a += 4, out += 4) {
            out[0] = mem[a];
            out[1] = mem[a + 1];
            out[2] = mem[a + 2];
            out[3] = 255;
        }
        for (; i < count; i++, a += 4, out += 4) {
            const bool inside = a + 3 <= size;
            out[0] = inside ? mem[a] : 0;
            out[1] = inside ? mem[a + 1] : 0;
            out[2] = inside ? mem[a + 2] : 0;
            out[3] = 255;
        }
        return;
    }
    uint64_t a = base;
    for (uint32_t i = 0; i < count; i++, a += 2, out += 4) {
        const uint32_t v = a + 2 <= size ? uint32_t(mem[a]) << 8 | mem[a + 1] : 0;
        const uint32_t r = (v >> 11) & 31, g = (v >> 6) & 31, b = (v >> 1) & 31;
        out[0] = uint8_t(r << 3 | r >> 2);
        out[1] = uint8_t(g << 3 | g >> 2);
        out[2] = uint8_t(b << 3 | b >> 2);
        out[3] = 255;
    }
}

} // namespace

Picture Picture::black(uint32_t width, uint32_t height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * height * 4);
    for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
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

// Pictures

Picture Machine::tv_picture() const {
    const ViView vi(bus.vi);
    if (vi.type >= 2 && vi.width != 0 && vi.h_end > vi.h_start && vi.v_end > vi.v_start) {
        const uint64_t rows_read =
            ((((vi.v_end - vi.v_start) >> 1) * uint64_t(vi.y_scale) + vi.y_offset) >> 10) + 2;
        wait_for_drawing(bus, vi.origin, vi.origin + ((vi.width * rows_read) << vi.pixel_shift()));
    }
    return tv_picture_of(bus.vi, bus.rdram);
}

std::pair<uint64_t, uint64_t> tv_picture_reads(const Vi& regs) {
    const ViView vi(regs);
    if (vi.type < 2 || vi.width == 0 || vi.h_end <= vi.h_start || vi.v_end <= vi.v_start) {
        return {0, 0};
    }
    const bool lines_525 = vi.v_sync < 545;
    const uint32_t first_column = lines_525 ? 108 : 128;
    const uint32_t first_half_line = lines_525 ? 37 : 95;
    // Source columns grow with the picture column: the last visible one reads the furthest.
    std::optional<uint32_t> last_col;
    for (uint32_t c = 0; c < TV_COLUMNS; c++) {
        const uint32_t p = c + first_column;
        if (p >= vi.h_start && p < vi.h_end)
            last_col = (vi.x_offset + (p - vi.h_start) * vi.x_scale) >> 10;
    }
    std::optional<uint64_t> first_row, last_row;
    for (uint32_t r = 0; r < TV_LINES; r++) {
        const uint32_t h = 2 * r + first_half_line;
        if (h < vi.v_start || h >= vi.v_end) continue;
        const uint64_t row = (((h - vi.v_start) >> 1) * vi.y_scale + vi.y_offset) >> 10;
        if (!first_row) first_row = row;
        last_row = row;
    }
    if (!last_col || !first_row) return {0, 0};
    const uint64_t row_pixels = *last_col + 2;
    const uint64_t end_row = *last_row + (vi.filter != 3 ? 1 : 0);
    const uint32_t s = vi.pixel_shift();
    return {vi.origin + ((*first_row * vi.width) << s),
            vi.origin + ((end_row * vi.width + row_pixels) << s)};
}

Picture tv_picture_of(const Vi& regs, std::span<const uint8_t> rdram) {
    const ViView vi(regs);
    const uint32_t lines = vi.doubled ? 2 * TV_LINES : TV_LINES;
    Picture picture = Picture::black(TV_COLUMNS, lines);
    if (vi.type < 2 || vi.width == 0 || vi.h_end <= vi.h_start || vi.v_end <= vi.v_start) {
        return picture;
    }

    const bool lines_525 = vi.v_sync < 545;
    const uint32_t first_column = lines_525 ? 108 : 128;
    const uint32_t first_half_line = lines_525 ? 37 : 95;

    // Source column and 5-bit fraction of every visible picture column.
    std::array<uint32_t, TV_COLUMNS> src_col{}, frac_x{};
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
    if (col_begin >= col_end) return picture;
    // Columns grow with c, so the last visible column reads the furthest.
    const uint32_t row_pixels = src_col[col_end - 1] + 2;

    const bool filtered = vi.filter != 3;
    std::vector<uint8_t> upper(size_t(row_pixels) * 4), lower(size_t(row_pixels) * 4);
    int64_t cached_row = -1; // the frame buffer row held in `upper`; `lower` holds the next one
    bool lower_valid = false;
    const auto decode_row = [&](uint64_t row, std::vector<uint8_t>& out) {
        decode_pixels(rdram, vi, row * vi.width, row_pixels, out.data());
    };

    for (uint32_t r = 0; r < TV_LINES; r++) {
        const uint32_t h = 2 * r + first_half_line;
        if (h < vi.v_start || h >= vi.v_end) continue;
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
        if (filtered && !lower_valid) {
            decode_row(uint64_t(row) + 1, lower);
            lower_valid = true;
        }

        uint8_t* line = picture.pixels.data() + size_t(vi.doubled ? 2 * r : r) * TV_COLUMNS * 4;
        for (uint32_t c = col_begin; c < col_end; c++) {
            const uint8_t* p00 = upper.data() + size_t(src_col[c]) * 4;
            uint8_t* out = line + size_t(c) * 4;
            if (!filtered) {
                out[0] = p00[0];
                out[1] = p00[1];
                out[2] = p00[2];
            } else {
                const uint8_t* p10 = lower.data() + size_t(src_col[c]) * 4;
                const uint32_t fx = frac_x[c];
                const uint32_t w00 = (32 - fx) * (32 - fy), w01 = fx * (32 - fy),
                               w10 = (32 - fx) * fy, w11 = fx * fy;
                for (int k = 0; k < 3; k++) {
                    out[k] = uint8_t(
                        (p00[k] * w00 + p00[4 + k] * w01 + p10[k] * w10 + p10[4 + k] * w11) >> 10);
                }
            }
            if (vi.gamma) {
                out[0] = GAMMA[out[0]];
                out[1] = GAMMA[out[1]];
                out[2] = GAMMA[out[2]];
            }
        }
        if (vi.doubled) std::memcpy(line + TV_COLUMNS * 4, line, TV_COLUMNS * 4);
    }
    return picture;
}

Picture Machine::framebuffer_picture() const {
    const auto [begin, end] = framebuffer_picture_reads(bus.vi);
    wait_for_drawing(bus, begin, end);
    return framebuffer_picture_of(bus.vi, bus.rdram);
}

namespace {

// The width and height of the visible frame buffer; none when the VI shows nothing.
std::optional<std::pair<uint32_t, uint32_t>> framebuffer_size(const ViView& vi) {
    const uint32_t h_span = vi.h_end > vi.h_start ? vi.h_end - vi.h_start : 0;
    const uint32_t v_span = vi.v_end > vi.v_start ? vi.v_end - vi.v_start : 0;
    const uint32_t w = (h_span * vi.x_scale) >> 10;
    const uint32_t hh = (v_span >> 1) * vi.y_scale;
    if (vi.width == 0 || vi.type < 2 || w == 0 || hh <= 1023) return std::nullopt;
    return std::pair{w, hh >> 10};
}

} // namespace

std::pair<uint64_t, uint64_t> framebuffer_picture_reads(const Vi& regs) {
    const ViView vi(regs);
    const auto size = framebuffer_size(vi);
    if (!size) return {0, 0};
    const auto [w, height] = *size;
    return {vi.origin, vi.origin + ((w + uint64_t(vi.width) * height) << vi.pixel_shift())};
}

Picture framebuffer_picture_of(const Vi& regs, std::span<const uint8_t> rdram) {
    const ViView vi(regs);
    const auto size = framebuffer_size(vi);
    if (!size) return Picture::black(320, 240);
    const auto [w, height] = *size;
    Picture picture;
    picture.width = w;
    picture.height = height;
    picture.pixels.resize(size_t(w) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        decode_pixels(rdram, vi, uint64_t(y) * vi.width, w,
                      picture.pixels.data() + size_t(y) * w * 4);
    }
    return picture;
}

} // namespace orv
