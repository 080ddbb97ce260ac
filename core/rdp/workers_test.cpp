/*
 * Tests that drawing on the RDP worker pool leaves RDRAM, the hidden bits and every CPU and VI
 * read exactly as serial drawing does, and tests the pool's own rules. The helpers at the top pack
 * RDP command words field by field. scenes() builds display lists mixed with CPU reads, CPU writes
 * and field ends; SceneBus feeds them through the bus's DP registers in chunks and records what
 * was read into an Outcome. The differential tests run each scene serially and with 1 to 8 workers
 * and compare the outcomes byte for byte. PoolRig drives an RdpUnit directly and uses the worker
 * hook to hold workers at fixed batches or make one fail, so that bands, progress, stopping and
 * failure can be observed.
 */
#include "core/rdp/workers.h"

#include "base/panic.h"
#include "core/bus/bus.h"
#include "core/machine.h"
#include "core/rdp/unit.h"
#include "tests/support/cart.h"
#include "tests/support/gate.h"
#include "tests/support/options.h"
#include "tests/support/panic.h"
#include "tests/support/vi_regs.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// ---- Command words

constexpr uint64_t cmd(uint64_t id) {
    // The command id fills the top byte and every field is ORed in below it; cmd(0x27) is 0x27
    // followed by seven zero bytes, which is the whole SYNC_PIPE word.
    return id << 56;
}
constexpr uint64_t SYNC_PIPE = cmd(0x27);
constexpr uint64_t SYNC_FULL = cmd(0x29);

// Format goes at bit 53, pixel size at 51, width minus one at 32 and the address in the low bits,
// so color_image(2, 320, IMG) holds 319 in its width field.
uint64_t image(uint64_t id, uint8_t fmt, uint8_t size, uint32_t width, uint32_t addr) {
    return cmd(id) | uint64_t(fmt) << 53 | uint64_t(size) << 51 | uint64_t(width - 1) << 32 | addr;
}
uint64_t color_image(uint8_t size, uint32_t width, uint32_t addr) {
    return image(0x3F, 0, size, width, addr);
}
uint64_t texture_image(uint8_t fmt, uint8_t size, uint32_t width, uint32_t addr) {
    return image(0x3D, fmt, size, width, addr);
}
// Only an address follows the id.
uint64_t z_image(uint32_t addr) {
    return cmd(0x3E) | addr;
}
// Coordinates in 10.2.
uint64_t scissor(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl) {
    // Callers shift whole pixels left by 2, so scissor(0, 0, 320 << 2, 240 << 2) covers a whole
    // 320 x 240 image.
    return cmd(0x2D) | uint64_t(xh) << 44 | uint64_t(yh) << 32 | uint64_t(xl) << 12 | yl;
}
// The second corner (xl, yl) goes in the upper fields and the first (xh, yh) in the lower ones,
// with the tile number between them.
uint64_t rect(uint64_t id, uint32_t tile, uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl) {
    return cmd(id) | uint64_t(xl) << 44 | uint64_t(yl) << 32 | uint64_t(tile) << 24 |
           uint64_t(xh) << 12 | yh;
}
// Whole pixels.
uint64_t fill_rect(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // Shifting by 2 turns pixels into 10.2. The band test expects fill_rect(0, 0, 15, 63) to fill
    // all 64 lines, and one-line fills use y0 == y1, so both corners are drawn inclusively in fill
    // mode.
    return rect(0x36, 0, x0 << 2, y0 << 2, x1 << 2, y1 << 2);
}
uint64_t fill_color(uint32_t c) {
    return cmd(0x37) | c;
}
uint64_t prim_color(uint32_t c) {
    return cmd(0x3A) | c;
}
uint64_t env_color(uint32_t c) {
    return cmd(0x3B) | c;
}
// Flags ORed into other_modes; the ones at bit 38 and above go into the upper half of the word,
// and BLEND_MEMORY sets two bits at once.
constexpr uint64_t Z_COMPARE = 1 << 4, Z_UPDATE = 1 << 5, IMAGE_READ = 1 << 6, ANTIALIAS = 1 << 3,
                   FORCE_BLEND = 1 << 14, BILINEAR = uint64_t(1) << 45, EN_TLUT = uint64_t(1) << 47,
                   NOISE_DITHER = uint64_t(2) << 38, BLEND_MEMORY = uint64_t(1) << 22 | 1 << 20;
// The cycle type goes at bit 52; fill_setup uses 3 before every fill_rect, and the scenes also use
// 0 and 2.
uint64_t other_modes(uint8_t cycle, uint64_t flags = 0) {
    return cmd(0x2F) | uint64_t(cycle) << 52 | flags;
}
// The same (A - B) * C + D in both cycles, for RGB and for alpha.
uint64_t combine(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t aa, uint64_t ab,
                 uint64_t ac, uint64_t ad) {
    // Each selector is written more than once: a and c for RGB appear at bits 52/47 and again at
    // 37/32, b at 28 and 24, and d, ab and ad repeat through the low bits.
    return cmd(0x3C) | a << 52 | c << 47 | aa << 44 | ac << 41 | a << 37 | c << 32 | b << 28 |
           b << 24 | ab << 21 | ad << 18 | d << 15 | ab << 12 | ad << 9 | d << 6 | ab << 3 | ad;
}
// Three fixed combiner settings built with combine; the scenes choose one before drawing triangles
// or texture rectangles.
const uint64_t SHADE_ONLY = combine(15, 15, 31, 4, 7, 7, 7, 4);
const uint64_t TEXEL_ONLY = combine(15, 15, 31, 1, 7, 7, 7, 1);
const uint64_t TEXEL_TIMES_SHADE = combine(1, 15, 4, 5, 1, 7, 4, 7);

// Every load in the scenes goes through tile 7, and each drawing tile (0, 1 or 2) is then given
// the same format, size and TMEM address that its load used, e.g. tile 2 and its load both at
// 0x40.
uint64_t set_tile(uint32_t tile, uint8_t fmt, uint8_t size, uint32_t line, uint32_t tmem,
                  uint32_t palette = 0) {
    return cmd(0x35) | uint64_t(fmt) << 53 | uint64_t(size) << 51 | uint64_t(line) << 41 |
           uint64_t(tmem) << 32 | uint64_t(tile) << 24 | uint64_t(palette) << 20;
}
// Serves both load and tile-size commands, chosen by id (0x30, 0x32, 0x33 and 0x34 in the scenes);
// most callers pass texels shifted left by 2, as with scissor.
uint64_t tile_coords(uint64_t id, uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh,
                     uint32_t th) {
    return cmd(id) | uint64_t(sl) << 44 | uint64_t(tl) << 32 | uint64_t(tile) << 24 |
           uint64_t(sh) << 12 | th;
}
// A texture rectangle (0x24) or its flipped form (0x25), in whole pixels; S, T in s10.5 and the
// steps in s5.10.
std::vector<uint64_t> tex_rect(bool flip, uint32_t tile, uint32_t x0, uint32_t y0, uint32_t x1,
                               uint32_t y1, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy) {
    // The second word holds S, T and both steps as 16-bit fields, cast through uint16_t so
    // negative values keep their two's-complement bits. In s5.10 a step of 512 is half a texel per
    // pixel and 4 << 10 is four, so the copy-mode rectangle in the textures scene moves four
    // texels across each pixel.
    return {rect(flip ? 0x25 : 0x24, tile, x0 << 2, y0 << 2, x1 << 2, y1 << 2),
            uint64_t(uint16_t(s)) << 48 | uint64_t(uint16_t(t)) << 32 |
                uint64_t(uint16_t(dsdx)) << 16 | uint16_t(dtdy)};
}

// Positions in pixels; rgba and z are turned into 16.16 fixed point by fx in triangle.
struct Vertex {
    double x, y;
    std::array<double, 4> rgba;
    double z;
};

// A triangle command from three vertices (any order), with shade and Z attributes when asked.
std::vector<uint64_t> triangle(Vertex a, Vertex b, Vertex c, bool shade, bool z) {
    // Three compare-and-swaps sort by y, so a is the top, b the middle and c the bottom vertex;
    // the fills triangle (10,3), (300,90), (40,230) keeps its order.
    if (a.y > b.y) std::swap(a, b);
    if (b.y > c.y) std::swap(b, c);
    if (a.y > b.y) std::swap(a, b);
    // 16.16 fixed point, truncating toward zero: 1.5 becomes 98304.
    const auto fx = [](double v) { return int64_t(v * 65536.0); };
    const auto slope = [](const Vertex& p, const Vertex& q) {
        // Change of x per line of y; a flat pair with equal y gives 0 rather than dividing by
        // zero.
        return q.y > p.y ? (q.x - p.x) / (q.y - p.y) : 0.0;
    };
    // dh runs the whole height from a to c, dm the upper part, dl the lower part. In the fills
    // triangle dh = 30 / 227 ≈ 0.132 and dm = 290 / 87 ≈ 3.33.
    const double dh = slope(a, c), dm = slope(a, b), dl = slope(b, c);
    // True when the middle vertex lies right of the long edge at its own y: in the fills triangle
    // that edge is at 10 + 0.132 * 87 ≈ 21.5, left of b.x = 300, so lft is 1.
    const bool lft = a.x + dh * (b.y - a.y) < b.x;
    const auto edge = [&](double x, double d) {
        // An edge word: x in 16.16 cut to 28 bits in the upper half and its slope cut to 30 bits
        // in the lower half; the masks keep negative values as their low bits.
        return uint64_t(uint32_t(fx(x)) & 0x0FFFFFFF) << 32 | (uint32_t(fx(d)) & 0x3FFFFFFF);
    };
    // Y with 2 fractional bits, kept to 14 bits: y = 3 becomes 12.
    const auto q = [](double y) { return uint64_t(int64_t(y * 4.0)) & 0x3FFF; };
    // Shade adds 4 and Z adds 1 to 0x08, so a shaded, Z-buffered triangle is 0x0D and a flat one
    // stays 0x08.
    const uint64_t id = 0x08 | (shade ? 4 : 0) | (z ? 1 : 0);
    // First word: id, lft at bit 55 and the y of bottom, middle and top vertex; then the low, high
    // and middle edges, each starting from the x of the vertex where it begins.
    std::vector<uint64_t> w = {cmd(id) | uint64_t(lft) << 55 | q(c.y) << 32 | q(b.y) << 16 | q(a.y),
                               edge(b.x, dl), edge(a.x, dh), edge(a.x, dm)};
    // Attribute gradients from the plane through the three vertices.
    const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    // Solves the plane through the three (x, y, value) points for d/dx and d/dy; collinear
    // vertices give det zero and then both gradients are 0.
    const auto plane = [&](double va, double vb, double vc) {
        if (det == 0) return std::pair{0.0, 0.0};
        const double ddx = ((vb - va) * (c.y - a.y) - (vc - va) * (b.y - a.y)) / det;
        const double ddy = ((vc - va) * (b.x - a.x) - (vb - va) * (c.x - a.x)) / det;
        return std::pair{ddx, ddy};
    };
    if (shade) {
        std::array<int64_t, 4> v{}, dx{}, de{};
        for (size_t k = 0; k < 4; ++k) {
            auto [ddx, ddy] = plane(a.rgba[k], b.rgba[k], c.rgba[k]);
            // v is the value at the top vertex, dx its change per pixel across and de its change
            // per line along the long edge, which is ddy plus ddx times dh because that edge moves
            // dh pixels in x for each line.
            v[k] = fx(a.rgba[k]), dx[k] = fx(ddx), de[k] = fx(ddy + ddx * dh);
        }
        const auto ints = [](const std::array<int64_t, 4>& x) {
            uint64_t r = 0;
            // Packs the integer halves of four 16.16 values, red first in the top 16 bits; fracs
            // below does the same with the fraction halves.
            for (int64_t e : x) r = r << 16 | (uint64_t(e >> 16) & 0xFFFF);
            return r;
        };
        const auto fracs = [](const std::array<int64_t, 4>& x) {
            uint64_t r = 0;
            for (int64_t e : x) r = r << 16 | (uint64_t(e) & 0xFFFF);
            return r;
        };
        // Eight shade words: integer words of start and x-step, their fraction words, then the
        // integer and fraction words of the edge step, each followed by a zero word.
        for (uint64_t word : {ints(v), ints(dx), fracs(v), fracs(dx), ints(de), uint64_t(0),
                              fracs(de), uint64_t(0)})
            w.push_back(word);
    }
    if (z) {
        auto [ddx, ddy] = plane(a.z, b.z, c.z);
        // Z takes two words of full 32-bit 16.16 values: start with x-step, then edge step with
        // y-step.
        const auto u32 = [&](double v) { return uint64_t(uint32_t(fx(v))); };
        w.push_back(u32(a.z) << 32 | u32(ddx));
        w.push_back(u32(ddy + ddx * dh) << 32 | u32(ddy));
    }
    return w;
}

// ---- Scenes: display lists and CPU accesses, run serially or on the workers

constexpr uint32_t IMG = 0x100000;    // 320 x 240, 16-bit
constexpr uint32_t ZBUF = 0x140000;   // 320 x 240 Z
constexpr uint32_t IMG32 = 0x180000;  // 100 x 100, 32-bit
constexpr uint32_t IMG8 = 0x1A0000;   // 64 x 64, 8-bit
constexpr uint32_t TEX = 0x1C0000;    // texture sources
constexpr uint32_t TEXBUF = 0x1D0000; // 32 x 32, 16-bit, drawn and then used as a texture
// Display lists are written from LIST upward. The regions below are spaced so that the largest, a
// 320 x 240 16-bit image of 153600 bytes, ends before the next begins.
constexpr uint32_t LIST = 0x200000;

// One action of a scene; only the fields noted for its kind are used.
struct Step {
    enum Kind { List, CpuWrite, CpuRead, FieldEnd, ViRead } kind;
    std::vector<uint64_t> words; // List
    uint32_t addr = 0;           // CpuWrite, CpuRead, ViRead
    uint32_t len = 0;            // CpuRead, ViRead
    std::vector<uint8_t> bytes;  // CpuWrite
};

struct Scene {
    std::string name;
    std::vector<Step> steps;
};

class SceneBuilder {
  public:
    explicit SceneBuilder(std::string name) { scene_.name = std::move(name); }
    // Joins all parts into one list step, so helper results and literal word lists can be mixed
    // freely.
    SceneBuilder& list(std::initializer_list<std::vector<uint64_t>> parts) {
        Step s{Step::List, {}, 0, 0, {}};
        for (const auto& p : parts) s.words.insert(s.words.end(), p.begin(), p.end());
        scene_.steps.push_back(std::move(s));
        return *this;
    }
    SceneBuilder& write(uint32_t addr, std::vector<uint8_t> bytes) {
        scene_.steps.push_back(Step{Step::CpuWrite, {}, addr, 0, std::move(bytes)});
        return *this;
    }
    SceneBuilder& read(uint32_t addr, uint32_t len) {
        scene_.steps.push_back(Step{Step::CpuRead, {}, addr, len, {}});
        return *this;
    }
    SceneBuilder& field_end() {
        scene_.steps.push_back(Step{Step::FieldEnd, {}, 0, 0, {}});
        return *this;
    }
    SceneBuilder& vi_read(uint32_t addr, uint32_t len) {
        scene_.steps.push_back(Step{Step::ViRead, {}, addr, len, {}});
        return *this;
    }
    Scene done() { return std::move(scene_); }

  private:
    Scene scene_;
};

using Words = std::vector<uint64_t>;

// Fill mode, a scissor of w x h whole pixels and the colour image; width is the image's row length
// in pixels and may exceed w.
Words fill_setup(uint8_t size, uint32_t width, uint32_t addr, uint32_t w, uint32_t h) {
    return {other_modes(3), scissor(0, 0, w << 2, h << 2), color_image(size, width, addr)};
}

// Linear congruential bytes: each takes bits 16 to 23 of the state, so one seed always gives the
// same texture in every run being compared.
std::vector<uint8_t> texture_bytes(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed;
    for (uint8_t& v : b) {
        x = x * 1103515245 + 12345;
        v = uint8_t(x >> 16);
    }
    return b;
}

// Every scene ends with a field end and a VI read of the 16-bit image, so the comparisons cover
// what the VI reads as well as RDRAM.
std::vector<Scene> scenes() {
    std::vector<Scene> all;
    {
        // Fills into three images of three pixel sizes, switching images often.
        SceneBuilder s("fills");
        Words w;
        // Each round switches through the 16-bit, 32-bit and 8-bit images, so the colour image
        // changes three times per round.
        for (int round = 0; round < 6; ++round) {
            for (uint64_t x : fill_setup(2, 320, IMG, 320, 240)) w.push_back(x);
            // Round 1 gives 0xF801F801 + 0x00420042 = 0xF843F843.
            w.push_back(fill_color(0xF801F801u + uint32_t(round) * 0x00420042u));
            w.push_back(fill_rect(uint32_t(round * 13), uint32_t(round * 17),
                                  uint32_t(200 + round * 9), uint32_t(100 + round * 21)));
            for (uint64_t x : fill_setup(3, 100, IMG32, 100, 100)) w.push_back(x);
            w.push_back(fill_color(0x11223344u * uint32_t(round + 1)));
            w.push_back(fill_rect(uint32_t(round * 5), uint32_t(round * 3), 90, 95));
            for (uint64_t x : fill_setup(1, 64, IMG8, 64, 64)) w.push_back(x);
            w.push_back(fill_color(0x01020304u * uint32_t(round + 3)));
            w.push_back(fill_rect(uint32_t(round), uint32_t(round * 2), 60, 63));
        }
        for (uint64_t x : fill_setup(2, 320, IMG, 320, 240)) w.push_back(x);
        // A flat triangle, without shade or Z, closes the list in the 16-bit image.
        s.list({w,
                triangle({10, 3, {}, 0}, {300, 90, {}, 0}, {40, 230, {}, 0}, false, false),
                {SYNC_FULL}});
        s.field_end().vi_read(IMG, 320 * 240 * 2);
        all.push_back(s.done());
    }
    {
        // Shaded, Z-buffered and blended triangles over cleared buffers.
        SceneBuilder s("shaded");
        const uint64_t modes = Z_COMPARE | Z_UPDATE | IMAGE_READ | ANTIALIAS | FORCE_BLEND |
                               NOISE_DITHER | BLEND_MEMORY;
        // Clears the Z buffer by filling it as a 16-bit colour image, then clears the colour
        // image, before the shaded drawing.
        s.list({fill_setup(2, 320, ZBUF, 320, 240),
                {fill_color(0xFFFCFFFC), fill_rect(0, 0, 319, 239)},
                {color_image(2, 320, IMG), fill_color(0x00010001), fill_rect(0, 0, 319, 239)},
                {z_image(ZBUF), SHADE_ONLY, other_modes(0, modes)},
                triangle({20, 10, {255, 0, 0, 255}, 100}, {300, 40, {0, 255, 0, 200}, 30000},
                         {60, 220, {0, 0, 255, 128}, 29000}, true, true),
                triangle({250, 5, {255, 255, 0, 255}, 25000}, {310, 200, {0, 255, 255, 255}, 10},
                         {5, 120, {255, 0, 255, 90}, 20000}, true, true)});
        // Continues on the state the first list left: the first triangle is still Z-tested and
        // blended; then the modes drop to dither only.
        s.list({triangle({100, 50, {10, 20, 30, 255}, 5000}, {200, 60, {200, 100, 50, 255}, 5000},
                         {150, 200, {90, 250, 10, 255}, 5000}, true, true),
                {other_modes(0, NOISE_DITHER)},
                triangle({0, 0, {255, 255, 255, 255}, 0}, {64, 0, {0, 0, 0, 255}, 0},
                         {0, 64, {128, 128, 128, 255}, 0}, true, false),
                {SYNC_FULL}});
        s.field_end().vi_read(IMG, 320 * 240 * 2);
        all.push_back(s.done());
    }
    {
        // Loads from RDRAM written by the CPU: tile, block, palette; one-cycle, copy mode and a
        // 32-bit image.
        SceneBuilder s("textures");
        // The CPU writes 8 KB of texture bytes before the list that loads them.
        s.write(TEX, texture_bytes(0x2000, 7));
        // Loads through tile 7 from offsets 0, 0x800, 0xC00 and 0x1000 of TEX and draws with tiles
        // 0 to 2; the last rectangle draws tile 0 again, into the 32-bit image.
        s.list({{color_image(2, 320, IMG), scissor(0, 0, 320 << 2, 240 << 2),
                 other_modes(0, BILINEAR), TEXEL_ONLY},
                {texture_image(0, 2, 32, TEX), set_tile(7, 0, 2, 8, 0),
                 tile_coords(0x34, 7, 0, 0, 31 << 2, 31 << 2), set_tile(0, 0, 2, 8, 0),
                 tile_coords(0x32, 0, 0, 0, 31 << 2, 31 << 2)},
                tex_rect(false, 0, 10, 10, 74, 74, 0, 0, 512, 512),
                {texture_image(0, 2, 1, TEX + 0x800), set_tile(7, 0, 2, 0, 0x100),
                 tile_coords(0x33, 7, 0, 0, 255, 512), set_tile(1, 0, 2, 4, 0x100),
                 tile_coords(0x32, 1, 0, 0, 15 << 2, 15 << 2), TEXEL_TIMES_SHADE,
                 prim_color(0x80FF40FF), env_color(0x20202020)},
                tex_rect(true, 1, 100, 20, 180, 90, 3 << 5, 1 << 5, 700, 300),
                {texture_image(0, 2, 1, TEX + 0xC00), set_tile(7, 0, 2, 0, 0x100),
                 tile_coords(0x30, 7, 0, 0, 255 << 2, 0), texture_image(2, 1, 32, TEX + 0x1000),
                 set_tile(7, 2, 1, 4, 0x40), tile_coords(0x34, 7, 0, 0, 31 << 2, 15 << 2),
                 set_tile(2, 2, 1, 4, 0x40), tile_coords(0x32, 2, 0, 0, 31 << 2, 15 << 2),
                 other_modes(0, EN_TLUT), TEXEL_ONLY},
                tex_rect(false, 2, 200, 100, 300, 200, 0, 0, 400, 300),
                {other_modes(2)},
                tex_rect(false, 0, 20, 150, 84, 200, 0, 0, 4 << 10, 1 << 10),
                {color_image(3, 100, IMG32), scissor(0, 0, 100 << 2, 100 << 2),
                 other_modes(0, BILINEAR)},
                tex_rect(false, 0, 0, 0, 99, 99, 0, 0, 300, 300),
                {SYNC_FULL}});
        s.field_end().vi_read(IMG, 320 * 240 * 2);
        all.push_back(s.done());
    }
    {
        // Drawing into a buffer that later loads read; the CPU reads and writes drawn bytes.
        SceneBuilder s("render to texture");
        // Fills the 32 x 32 buffer as four 16 x 16 quadrants of different colours.
        const Words draw_quadrants = {
            color_image(2, 32, TEXBUF), scissor(0, 0, 32 << 2, 32 << 2), other_modes(3),
            fill_color(0xF801F801),     fill_rect(0, 0, 15, 15),         fill_color(0x07C107C1),
            fill_rect(16, 0, 31, 15),   fill_color(0x003F003F),          fill_rect(0, 16, 15, 31),
            fill_color(0xFFFFFFFF),     fill_rect(16, 16, 31, 31)};
        // Loads TEXBUF through tile 7 and sets tile 0 to draw it, bilinear, into the 320-wide
        // image.
        const Words use_it = {color_image(2, 320, IMG),
                              scissor(0, 0, 320 << 2, 240 << 2),
                              other_modes(0, BILINEAR),
                              TEXEL_ONLY,
                              texture_image(0, 2, 32, TEXBUF),
                              set_tile(7, 0, 2, 8, 0),
                              tile_coords(0x34, 7, 0, 0, 31 << 2, 31 << 2),
                              set_tile(0, 0, 2, 8, 0),
                              tile_coords(0x32, 0, 0, 0, 31 << 2, 31 << 2)};
        s.list({draw_quadrants, use_it, tex_rect(false, 0, 100, 100, 164, 164, 0, 0, 512, 512)});
        // Row 20 of the 32-wide 16-bit buffer begins 2 * 32 * 20 = 1280 bytes in; the 64 bytes are
        // that whole row.
        s.read(TEXBUF + 2 * 32 * 20, 64);
        // Overwrites row 5 from the CPU; the next list loads the buffer again and so draws these
        // bytes.
        s.write(TEXBUF + 2 * 32 * 5, std::vector<uint8_t>(64, 0x5A));
        s.list({use_it, tex_rect(false, 0, 0, 150, 64, 214, 0, 0, 512, 512)});
        // Row 160, column 10, 64 pixels: inside the rectangle just drawn from y 150 to 214.
        s.read(IMG + 2 * (320 * 160 + 10), 128);
        s.list({draw_quadrants,
                {fill_color(0x12341234), fill_rect(4, 4, 27, 27)},
                use_it,
                tex_rect(false, 0, 200, 10, 296, 106, 0, 0, 341, 341),
                {SYNC_FULL}});
        s.field_end().vi_read(IMG, 320 * 240 * 2);
        all.push_back(s.done());
    }
    {
        // Every list re-sends the same colour and Z images before drawing blended, Z-buffered
        // triangles that cross the workers' bands; once the images change in between.
        SceneBuilder s("same images re-sent");
        const uint64_t modes = Z_COMPARE | Z_UPDATE | IMAGE_READ | ANTIALIAS | FORCE_BLEND |
                               NOISE_DITHER | BLEND_MEMORY;
        s.list({fill_setup(2, 320, ZBUF, 320, 240),
                {fill_color(0xFFFCFFFC), fill_rect(0, 0, 319, 239)},
                {color_image(2, 320, IMG), fill_color(0x00010001), fill_rect(0, 0, 319, 239)}});
        for (uint32_t i = 0; i < 12; ++i) {
            // Each of the 12 lists moves the triangle 7 pixels further.
            const double d = 7.0 * i;
            s.list({{color_image(2, 320, IMG), z_image(ZBUF), SHADE_ONLY, other_modes(0, modes)},
                    triangle({10 + d, 5 + d, {255, 40, 0, 160}, 3000 + 900 * d},
                             {300 - d, 30 + d, {0, 255, 90, 200}, 30000 - 300 * d},
                             {40 + d, 230 - d, {20, 0, 255, 128}, 15000}, true, true)});
            if (i == 5) {
                // The same bytes as a 160-wide image: the bands cover other addresses now.
                s.list({{color_image(2, 160, IMG), z_image(ZBUF + 2)},
                        triangle({0, 0, {90, 90, 90, 255}, 100}, {159, 10, {9, 9, 9, 255}, 100},
                                 {30, 200, {200, 9, 9, 255}, 100}, true, true)});
            }
        }
        s.list({{SYNC_FULL}});
        s.field_end().vi_read(IMG, 320 * 240 * 2);
        all.push_back(s.done());
    }
    {
        // Many small commands: batches fill up and are sent in the middle of lists.
        SceneBuilder s("many");
        // 1403 words: 3 setup words, then 700 colour and rectangle pairs.
        Words w = fill_setup(2, 320, IMG, 320, 240);
        for (uint32_t i = 0; i < 700; ++i) {
            // For i = 1 the colour is 0x10001000 + 1 = 0x10001001.
            w.push_back(fill_color(0x10001000u * (i % 15) + i));
            const uint32_t x = (i * 37) % 300, y = (i * 11) % 236;
            w.push_back(fill_rect(x, y, x + i % 3, y + i % 4));
        }
        // Three overlapping lists starting at words 0, 500 and 1000; the later two start on a
        // fill_rect and draw with the colour and image the previous list left.
        for (int part = 0; part < 3; ++part) s.list({Words(w.begin() + part * 500, w.end())});
        // A CPU read of the first image row while batches of the lists may still be drawing.
        s.read(IMG, 320 * 2);
        s.field_end().vi_read(IMG, 320 * 240 * 2);
        all.push_back(s.done());
    }
    return all;
}

struct Outcome {
    std::vector<uint8_t> rdram;
    std::vector<uint8_t> hidden;
    // The CPU reads come byte by byte through bus.read, the VI reads straight from bus.rdram.
    std::vector<uint8_t> reads; // what the CPU and the VI read, in order
};

// A 4 MB machine bus with flat RDRAM, every byte outside the lists set to a pattern.
struct SceneBus {
    Bus bus{test::CartBuilder().image(), false};

    // Byte i becomes i * 29 + 0xA5, so neighbouring bytes always differ and a stray or missing
    // write below LIST shows.
    SceneBus() {
        bus.rdram_flat = true;
        for (size_t i = 0; i < LIST; ++i) bus.rdram[i] = uint8_t(i * 29 + 0xA5);
    }
    RdramSpan ram() { return RdramSpan(bus.rdram.data(), bus.rdram.size()); }

    // Feeds `words` through the DP registers, `chunk` words per DPC_END write.
    void run_list(const Words& words, size_t chunk) {
        // Most significant byte first.
        std::vector<uint8_t> bytes;
        for (uint64_t w : words)
            for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(w >> (56 - 8 * i)));
        bus.write_rdram_block(LIST, bytes.data(), bytes.size());
        bus.write_rcp(0x04100000, LIST);
        // Each pass moves the end by at most chunk words; with a chunk of 5 a 14-word shaded Z
        // triangle reaches the unit across three writes.
        for (size_t done = 0; done < words.size();) {
            done = std::min(words.size(), done + chunk);
            bus.write_rcp(0x04100004, LIST + uint32_t(8 * done));
        }
    }

    void run(const Scene& scene, size_t chunk, Outcome* out) {
        for (const Step& s : scene.steps) {
            switch (s.kind) {
            case Step::List: run_list(s.words, chunk); break;
            case Step::CpuWrite:
                bus.write_rdram_block(s.addr, s.bytes.data(), s.bytes.size());
                break;
            case Step::CpuRead:
                for (uint32_t i = 0; i < s.len; ++i) {
                    const uint8_t b = uint8_t(bus.read(s.addr + i, 1));
                    if (out) out->reads.push_back(b);
                }
                break;
            // A field end submits the batch being collected.
            case Step::FieldEnd: bus.rdp.submit(ram()); break;
            case Step::ViRead:
                // wait_range_sent comes first, then the VI bytes are taken from bus.rdram
                // directly, not through bus.read as the CPU reads are.
                bus.rdp.wait_range_sent(s.addr, s.addr + s.len);
                if (out)
                    out->reads.insert(out->reads.end(), bus.rdram.begin() + s.addr,
                                      bus.rdram.begin() + s.addr + s.len);
                break;
            }
        }
    }

    // The last submit and the drain come before the copies; the hidden bits are read from the main
    // RDP, whose copies in the workers share hidden_bits.
    Outcome finish(Outcome out) {
        bus.rdp.submit(ram());
        bus.rdp.drain();
        out.rdram = bus.rdram;
        out.hidden = *bus.rdp.main_rdp().hidden_bits;
        return out;
    }
};

// No worker count keeps the unit serial; with one, the unit is threaded with that many workers.
Outcome run_scene(const Scene& scene, std::optional<uint32_t> workers, size_t chunk) {
    SceneBus s;
    if (workers) {
        s.bus.rdp.set_threaded();
        s.bus.rdp.set_worker_count(*workers);
    }
    Outcome out;
    s.run(scene, chunk, &out);
    return s.finish(std::move(out));
}

// First differing index, for the failure message.
template <typename V> std::string first_difference(const V& a, const V& b) {
    // The empty string for equal vectors is only ever printed after a failed comparison.
    if (a.size() != b.size()) return "sizes differ";
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return "first difference at " + std::to_string(i);
    return "";
}

TEST(RdpWorkersDifferential, ThreadedDrawingEqualsSerial) {
    for (const Scene& scene : scenes()) {
        // The serial run is the reference; 1 << 20 words per write sends each list in one go.
        const Outcome serial = run_scene(scene, std::nullopt, 1u << 20);
        // Whole lists, and lists cut every 5 words (commands split between intake calls).
        const std::pair<uint32_t, size_t> runs[] = {{1, 1u << 20}, {2, 1u << 20}, {3, 1u << 20},
                                                    {8, 1u << 20}, {2, 5},        {3, 5}};
        for (auto [workers, chunk] : runs) {
            {
                SCOPED_TRACE(scene.name + ", " + std::to_string(workers) + " workers, chunks of " +
                             std::to_string(chunk));
                const Outcome threaded = run_scene(scene, workers, chunk);
                EXPECT_TRUE(threaded.rdram == serial.rdram)
                    << "RDRAM: " << first_difference(threaded.rdram, serial.rdram);
                EXPECT_TRUE(threaded.hidden == serial.hidden)
                    << "hidden bits: " << first_difference(threaded.hidden, serial.hidden);
                EXPECT_TRUE(threaded.reads == serial.reads)
                    << "reads: " << first_difference(threaded.reads, serial.reads);
            }
        }
    }
}

// The workers meet only where an image really changes, not where a list re-sends it.
TEST(RdpWorkers, MeetOnlyWhenAnImageChanges) {
    Words w = {color_image(2, 320, IMG), z_image(ZBUF), other_modes(3), fill_color(0x12341234),
               scissor(0, 0, 320 << 2, 240 << 2)};
    for (uint32_t i = 0; i < 10; ++i) {
        for (uint64_t x : {color_image(2, 320, IMG), z_image(ZBUF), fill_rect(i, i, 100, 100)})
            w.push_back(x);
    }
    // These add three meetings (new address, new size, new Z image); the last colour_image repeats
    // the one before it and adds none, and the ten re-sends above add none either.
    for (uint64_t x : {color_image(2, 320, IMG32), color_image(3, 320, IMG32), z_image(ZBUF + 2),
                       color_image(3, 320, IMG32), SYNC_FULL})
        w.push_back(x);
    Scene scene{"meetings", {}};
    scene.steps.push_back(Step{Step::List, w, 0, 0, {}});
    SceneBus s;
    s.bus.rdp.set_threaded();
    s.bus.rdp.set_worker_count(2);
    s.run(scene, 1u << 20, nullptr);
    s.finish({});
    // The first colour and Z images, then a new address, a new size and a new Z image.
    EXPECT_EQ(s.bus.rdp.main_rdp().barrier_waits, 5u);
}

// The recorded ranges cover every byte that the drawing changes. The workers are held back so
// that no record retires before it is looked at.
TEST(RdpWorkersDifferential, RecordedRangesCoverEveryWrite) {
    for (const Scene& scene : scenes()) {
        if (scene.name == "render to texture") continue; // its loads wait for the drawing
        SCOPED_TRACE(scene.name);
        Scene lists{scene.name, {}};
        // Only lists and CPU writes: a read would wait for drawing that the held workers cannot
        // do.
        for (const Step& s : scene.steps)
            if (s.kind == Step::List || s.kind == Step::CpuWrite) lists.steps.push_back(s);

        Scene writes{scene.name, {}};
        for (const Step& s : scene.steps)
            if (s.kind == Step::CpuWrite) writes.steps.push_back(s);
        // before holds RDRAM after the CPU writes alone, so a byte where the serial result differs
        // from it was drawn.
        SceneBus before;
        before.run(writes, 1u << 20, nullptr);
        const Outcome serial = run_scene(lists, std::nullopt, 1u << 20);

        test::Gate gate;
        SceneBus held;
        held.bus.rdp.set_threaded();
        held.bus.rdp.set_worker_count(2);
        // Every worker blocks at the start of its first batch, so nothing is drawn while
        // pending_writes is copied.
        held.bus.rdp.set_worker_hook([&](uint32_t, uint64_t) { gate.wait(); });
        held.run(lists, 1u << 20, nullptr);
        const std::vector<PendingWrite> records = held.bus.rdp.pending_writes();
        gate.open();
        held.finish({});

        size_t changed = 0;
        for (uint32_t a = 0; a < LIST; ++a) {
            if (serial.rdram[a] == before.bus.rdram[a]) continue;
            ++changed;
            bool covered = false;
            for (const PendingWrite& w : records) covered = covered || (w.start <= a && a < w.end);
            ASSERT_TRUE(covered) << "byte " << a << " written outside every record";
        }
        // A scene that drew nothing would pass the loop above without proving anything.
        EXPECT_GT(changed, 1000u);
    }
}

// A display list of large loads does not collect unbounded copies of RDRAM in one batch.
TEST(RdpWorkersDifferential, LargeLoadSnapshotsSendTheBatchEarly) {
    // A 1024-wide image at address 0 with pixel size 3, loaded through tile 7.
    Words w = {texture_image(0, 3, 1024, 0), set_tile(7, 0, 3, 0, 0)};
    // One texel wide, 1024 rows: about 4 MB of source each.
    for (int i = 0; i < 9; ++i) w.push_back(tile_coords(0x34, 7, 0, 0, 0, 1023 << 2));
    const Scene scene{"loads", {Step{Step::List, w, 0, 0, {}}}};
    const Outcome serial = run_scene(scene, std::nullopt, 1u << 20);

    SceneBus s;
    s.bus.rdp.set_threaded();
    // Default worker count. After the list at least one batch must have gone out mid-list, and the
    // batch still collecting must stay below the budget.
    s.run(scene, 1u << 20, nullptr);
    EXPECT_GE(s.bus.rdp.sent(), 1u);
    EXPECT_LT(s.bus.rdp.batch_snapshot_bytes(), RDP_SNAPSHOT_BUDGET);
    const Outcome threaded = s.finish({});
    EXPECT_TRUE(threaded.rdram == serial.rdram);
    // TMEM after the loads must equal that of a serial run.
    EXPECT_EQ(s.bus.rdp.main_rdp().tmem, [&] {
        SceneBus t;
        t.run(scene, 1u << 20, nullptr);
        return t.bus.rdp.main_rdp().tmem;
    }());
}

// ---- The pool itself

constexpr uint32_t BAND_IMG = 0x1000;

// A threaded unit over 64 KB of RDRAM; `hook` runs in the workers.
struct PoolRig {
    // 64 KB; the 16 x 64 16-bit image at BAND_IMG takes 0x800 bytes, which is why a later test
    // draws a second image at BAND_IMG + 0x800.
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    RdpUnit unit{mem.size()};

    PoolRig(uint32_t workers, RdpWorkerHook hook) {
        unit.set_threaded();
        unit.set_worker_count(workers);
        unit.set_worker_hook(std::move(hook));
    }
    RdramSpan ram() { return RdramSpan(mem.data(), mem.size()); }
    void send(std::initializer_list<uint64_t> words) {
        for (uint64_t w : words) unit.append_word(w);
        unit.submit(ram());
    }
    // Lines of the 16 x 64 16-bit image at BAND_IMG that hold the fill colour.
    std::vector<uint32_t> filled_lines() const {
        std::vector<uint32_t> lines;
        for (uint32_t y = 0; y < 64; ++y)
            if (mem[BAND_IMG + 32 * y] == 0xAB) lines.push_back(y);
        return lines;
    }
};

TEST(RdpWorkers, EachWorkerDrawsItsOwnBands) {
    // Pairs of worker count and the worker let through; with one worker nobody is held.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 0}, {2, 0}, {2, 1}, {3, 2}, {8, 5}};
    for (const auto& c : cases) {
        const uint32_t workers = c.first, k = c.second;
        SCOPED_TRACE(std::to_string(workers) + " workers, worker " + std::to_string(k));
        test::Gate others;
        std::atomic<bool> reached{false};
        // Worker k alone runs batch 2 (the fill) and reports when it reaches batch 3.
        PoolRig r(workers, [&](uint32_t w, uint64_t batch) {
            if (w == k && batch == 3) {
                reached = true;
                reached.notify_all();
            }
            if (w != k && batch == 2) others.wait();
        });
        r.send({other_modes(3), scissor(0, 0, 16 << 2, 64 << 2), color_image(2, 16, BAND_IMG),
                fill_color(0xABABABAB)});
        r.send({fill_rect(0, 0, 15, 63)});
        r.send({SYNC_PIPE});
        reached.wait(false);
        std::vector<uint32_t> expected;
        for (uint32_t y = 0; y < 64; ++y)
            if (workers < 2 || (y / 8) % workers == k) expected.push_back(y);
        EXPECT_EQ(r.filled_lines(), expected);
        others.open();
        // Batch 3 done by all means the others have drawn the fill of batch 2 as well.
        r.unit.wait_for(3);
        EXPECT_EQ(r.filled_lines().size(), 64u);
        // The main RDP keeps the pool's worker count and barrier while the pool runs.
        RdpIdleLock idle = r.unit.lock_idle();
        EXPECT_EQ(idle.rdp.worker_count, workers);
        EXPECT_EQ(bool(idle.rdp.barrier), workers >= 2);
    }
}

TEST(RdpWorkers, ProgressIsTheSlowestWorkersCount) {
    std::array<std::atomic<uint64_t>, 3> allowed{};
    // Bumped on every allow; the hook sleeps on it to learn that its limit may have changed.
    std::atomic<uint32_t> generation{0};
    const auto allow = [&](size_t w, uint64_t n) {
        allowed[w] = n;
        generation.fetch_add(1);
        generation.notify_all();
    };
    // Worker 0 may run 5 batches, worker 1 three and worker 2 four.
    allow(0, 5), allow(1, 3), allow(2, 4);
    PoolRig r(3, [&](uint32_t w, uint64_t batch) {
        // Wait here until batch `batch` is allowed: the worker has finished batch - 1.
        while (true) {
            // Read before the check, so an allow between the check and the wait changes the word
            // and the wait returns at once.
            const uint32_t g = generation.load();
            if (batch <= allowed[w].load()) return;
            generation.wait(g);
        }
    });
    for (int i = 0; i < 6; ++i) r.send({SYNC_PIPE});
    EXPECT_EQ(r.unit.sent(), 6u);
    r.unit.wait_for(3);
    // Worker 1 stops after batch 3, so progress is 3 though worker 0 has finished 5 and worker 2
    // has finished 4.
    EXPECT_EQ(r.unit.progress(), 3u);
    allow(0, 6), allow(2, 6);
    r.unit.wait_for(3);
    // Still 3: only the slowest worker counts.
    EXPECT_EQ(r.unit.progress(), 3u);
    allow(1, 4);
    r.unit.wait_for(4);
    EXPECT_EQ(r.unit.progress(), 4u);
    allow(1, 6);
    r.unit.wait_for(6);
    EXPECT_EQ(r.unit.progress(), 6u);
}

TEST(RdpWorkers, WaitsWithoutAPoolOrForNothingReturnAtOnce) {
    RdpUnit unit(0x10000);
    // Never threaded, so there is no pool: the wait returns at once and both statistics stay 0.
    unit.wait_for(1000);
    EXPECT_EQ(unit.stats(), (std::pair<uint64_t, uint64_t>{0, 0}));
    test::Gate gate;
    PoolRig r(2, [&](uint32_t, uint64_t) { gate.wait(); });
    r.send({SYNC_PIPE});
    // Every worker has finished 0 batches, so a wait for 0 returns at once while all are held.
    r.unit.wait_for(0);
    EXPECT_EQ(r.unit.progress(), 0u);
    // Opened before the rig's destructor joins the workers, which would otherwise stay blocked in
    // the hook.
    gate.open();
}

TEST(RdpWorkers, StoppingRunsEveryQueuedBatch) {
    test::Gate gate;
    PoolRig r(3, [&](uint32_t, uint64_t) { gate.wait(); });
    r.send({other_modes(3), scissor(0, 0, 16 << 2, 64 << 2), color_image(2, 16, BAND_IMG),
            fill_color(0xABABABAB)});
    // 16 one-line fills at y = 0, 4, ..., 60, each sent as its own batch.
    for (uint32_t y = 0; y < 64; y += 4) r.send({fill_rect(0, y, 15, y)});
    EXPECT_EQ(r.unit.progress(), 0u);
    gate.open();
    // Closing the channels first lets the workers finish all 17 queued batches before they are
    // joined.
    r.unit.stop_workers();
    EXPECT_FALSE(r.unit.pool_running());
    EXPECT_EQ(r.filled_lines().size(), 16u);
    const Rdp& main = r.unit.main_rdp();
    EXPECT_EQ(main.worker_count, 1u);
    EXPECT_EQ(main.worker_index, 0u);
    EXPECT_FALSE(main.barrier);
    // The fill colour set in batch 1 stays in the main RDP, the state worker 0 drew with.
    EXPECT_EQ(main.fill_color, 0xABABABABu);
}

using test::panic_message;

// A worker fails at the start of batch 2, while the other waits for it at the barrier of that
// batch's Set Color Image. Nothing hangs: the waits report it, sends to it fail, and teardown
// joins every thread.
TEST(RdpWorkers, AFailingWorkerIsReportedAndNothingHangs) {
    for (uint32_t victim : {0u, 1u}) {
        SCOPED_TRACE("failing worker " + std::to_string(victim));
        PoolRig r(2, [&](uint32_t w, uint64_t batch) {
            // Thrown in the hook, before the worker processes any word of batch 2.
            if (w == victim && batch == 2) throw Panic("injected");
        });
        r.send({other_modes(3), scissor(0, 0, 16 << 2, 64 << 2), color_image(2, 16, BAND_IMG),
                fill_color(0xABABABAB), fill_rect(0, 0, 15, 63)});
        // Batch 1 is finished on both workers before the failure.
        r.unit.wait_for(1);
        r.send({color_image(2, 16, BAND_IMG + 0x800), fill_rect(0, 0, 15, 63)});
        EXPECT_EQ(panic_message([&] { r.unit.wait_for(2); }), "the RDP worker panicked");
        // Even for batches that were finished.
        EXPECT_EQ(panic_message([&] { r.unit.wait_for(1); }), "the RDP worker panicked");
        // set_serial waits as well, and reports the same failure.
        EXPECT_EQ(panic_message([&] { r.unit.set_serial(r.ram()); }), "the RDP worker panicked");
        // The failed worker's channel goes away as its thread ends.
        std::string sent;
        // The failed worker drops its channel only at the end of its catch block, after setting
        // panicked, so early submits may still succeed; the loop retries until one reports the
        // channel gone.
        for (int i = 0; i < 1000000 && sent.empty(); ++i) {
            r.unit.append_word(SYNC_PIPE);
            sent = panic_message([&] { r.unit.submit(r.ram()); });
            if (sent == "(no panic)") sent.clear();
            std::this_thread::yield();
        }
        EXPECT_EQ(sent, "RDP worker gone");
    }
}

// The VI reads only what was sent: a frame buffer that the batch being collected draws into is a
// broken field order; once the batch is sent, the pictures wait for it.
TEST(RdpWorkers, PicturesWaitForSentBatchesOnly) {
    Machine m(test::CartBuilder().image(), test::options_with_pak(false));
    m.bus.rdp.set_threaded();
    test::set_vi_320x240(m.bus.vi, IMG);
    const Words list = {other_modes(3), scissor(0, 0, 320 << 2, 240 << 2), color_image(2, 320, IMG),
                        fill_color(0xF801F801), fill_rect(0, 0, 319, 239)};
    // The list is written into RDRAM byte by byte, most significant first, and the two DP register
    // writes then bring the whole list into the batch being collected.
    for (size_t i = 0; i < list.size(); ++i)
        for (int b = 0; b < 8; ++b)
            m.bus.rdram[LIST + 8 * i + b] = uint8_t(list[i] >> (56 - 8 * b));
    m.bus.write_rcp(0x04100000, LIST);
    m.bus.write_rcp(0x04100004, LIST + uint32_t(8 * list.size()));

    EXPECT_EQ(panic_message([&] { m.tv_picture(); }), "RDP batch not sent before the VI read");
    EXPECT_EQ(panic_message([&] { m.framebuffer_picture(); }),
              "RDP batch not sent before the VI read");
    // Once the batch is sent, both pictures wait for it instead of failing.
    m.bus.rdp.submit(RdramSpan(m.bus.rdram.data(), m.bus.rdram.size()));
    const Picture tv = m.tv_picture();
    const Picture fb = m.framebuffer_picture();
    ASSERT_EQ(fb.width, 320u);
    for (const Picture* p : {&tv, &fb}) {
        // Each picture pixel is 4 bytes; only the first two of every pixel are checked against the
        // fill.
        for (size_t i = 0; i < p->pixels.size(); i += 4) {
            ASSERT_EQ(p->pixels[i], 255) << i;
            ASSERT_EQ(p->pixels[i + 1], 0) << i;
        }
    }
}

} // namespace
} // namespace orv
