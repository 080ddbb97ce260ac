// Pixel-path microbenchmark: full-screen 320x240 primitives through the span walker and the pixel
// pipeline, one-cycle (textured, shaded, Z, perspective, bilinear), two-cycle (two textures with
// LOD, then shade), fill and copy rectangles, on one thread and split into bands across threads as
// the RDP workers do. Prints Mpix/s by wall clock and by CPU time (the latter holds up better on a
// busy machine; with threads it is the rate per busy core).
//
//     rdp_pipeline_bench [frames] [kind] [threads]
//
// kind: a word of the mode's name, e.g. "1-cycle"; threads: one count instead of 1, 2 and 4.

#include "core/rdp/rdp.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orv;

constexpr uint32_t kWidth = 320, kHeight = 240;
constexpr uint32_t kColor = 0x100000, kZ = 0x200000;
constexpr size_t kRdram = 0x400000;

enum class Kind { OneCycle, TwoCycle, Fill, Copy };

struct Mode {
    const char* name;
    Kind kind;
};

// Antialiased, Z-buffered opaque surface that reads memory, as a game's usual render mode.
OtherModes surface_modes(bool two_cycle) {
    OtherModes m;
    m.cycle_type = two_cycle ? 1 : 0;
    m.persp = true;
    m.tex_lod = two_cycle;
    m.sample_type = true;
    m.rgb_dither = 0;
    m.blend_mux = {0, 0, 1, 1, 0, 0, 1, 1};
    m.alpha_cvg_sel = true;
    m.image_read = true;
    m.z_update = true;
    m.z_compare = true;
    m.antialias = true;
    return m;
}

Rdp make_rdp(bool two_cycle) {
    Rdp r(kRdram);
    r.color_image = RdpImage{0, 2, kWidth, kColor};
    r.z_image = kZ;
    r.scissor = {0, 0, kWidth << 2, kHeight << 2};
    r.other_modes = surface_modes(two_cycle);
    if (two_cycle) {
        // (TEX0 - TEX1) * LOD_FRAC + TEX1, then COMBINED * SHADE.
        r.combine = {1, 2, 13, 2, 1, 2, 0, 2, 0, 8, 4, 7, 0, 7, 4, 7};
    } else {
        // TEX0 * SHADE in both cycles.
        r.combine = {1, 8, 4, 7, 1, 7, 4, 7, 1, 8, 4, 7, 1, 7, 4, 7};
    }
    // A mipmap chain of three RGBA 16 levels (the LOD's texel 1 can reach the third).
    for (uint32_t i = 0; i < 3; ++i) {
        RdpTile& t = r.tiles[i];
        t.fmt = 0;
        t.size = 2;
        t.line = 32 >> i;
        t.tmem = i == 0 ? 0 : 256 + 128 * (i - 1);
        t.mask_s = t.mask_t = 6 - i;
        t.shift_s = t.shift_t = i;
        t.sh = t.th = ((64u >> i) - 1) << 2;
    }
    uint32_t seed = 12345;
    for (uint8_t& b : r.tmem) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    r.resolve_modes();
    return r;
}

// A textured, shaded, Z-buffered primitive covering the whole image with varying attributes.
EdgeRecord full_screen(bool two_cycle) {
    EdgeRecord e;
    e.lft = true;
    e.shade = e.texture = true;
    e.level = two_cycle ? 1 : 0;
    e.yh = 0;
    e.ym = e.yl = int32_t(kHeight * 4);
    e.xh = 0;
    e.xm = e.xl = int64_t(kWidth) << 16;
    e.r = 0x20 << 16, e.drdx = 0x6000, e.drde = 0x2000;
    e.g = 0x80 << 16, e.dgdx = -0x3000, e.dgde = 0x8000;
    e.b = 0xF0 << 16, e.dbdx = -0x8000, e.dbde = -0x4000;
    e.a = 0xFF << 16;
    e.w = int64_t(1) << 31, e.dwdx = -0x10000, e.dwde = -0x8000;
    e.s = 0, e.dsdx = int64_t(40) << 16, e.dsde = int64_t(3) << 16;
    e.t = 0, e.dtdx = int64_t(2) << 16, e.dtde = int64_t(36) << 16;
    e.z = int64_t(0x10000) << 13, e.dzdx = 0x200 << 13, e.dzde = 0x100 << 13;
    e.dz_pix = 0x300 << 13;
    return e;
}

struct Rate {
    double wall = 0, cpu = 0; // Mpix/s
};

uint64_t command(uint32_t id, uint64_t rest) {
    return (uint64_t(id) << 56) | rest;
}

// Draws one full-screen primitive of the mode's kind.
void draw(Rdp& r, const Mode& mode, const EdgeRecord& e, RdramSpan ram) {
    const uint64_t rect = (uint64_t(kWidth << 2) << 44) | (uint64_t(kHeight << 2) << 32);
    switch (mode.kind) {
    case Kind::OneCycle:
    case Kind::TwoCycle: r.draw_spans(e, ram); break;
    case Kind::Fill: r.process_word(command(0x36, rect), ram); break;
    case Kind::Copy:
        // Texture Rectangle at four texels per pixel step (copy mode's S rate), one line per line.
        r.process_word(command(0x24, rect), ram);
        r.process_word((uint64_t(0x1000) << 16) | 0x400, ram);
        break;
    }
}

Rate run(const Mode& mode, uint32_t threads, uint32_t frames) {
    std::vector<uint8_t> mem(kRdram, 0);
    const RdramSpan ram(mem.data(), mem.size());
    const bool two = mode.kind == Kind::TwoCycle;
    const EdgeRecord e = full_screen(two);
    std::vector<Rdp> rdps;
    for (uint32_t i = 0; i < threads; ++i) {
        Rdp r = make_rdp(two);
        if (mode.kind == Kind::Fill) r.other_modes.cycle_type = 3, r.fill_color = 0x12345678;
        if (mode.kind == Kind::Copy) r.other_modes.cycle_type = 2;
        r.resolve_modes();
        if (i > 0) r.hidden_bits = rdps[0].hidden_bits;
        r.worker_count = threads;
        r.worker_index = i;
        rdps.push_back(std::move(r));
    }
    // The depth buffer starts at the far plane: the warm-up draws every pixel, and each later
    // frame redraws them at the same depth, which passes the compare and writes again.
    std::fill(mem.begin() + kZ, mem.begin() + kZ + 2 * kWidth * kHeight, uint8_t(0xFF));
    for (Rdp& r : rdps) draw(r, mode, e, ram); // warm-up: each thread's bands
    if (mode.kind == Kind::OneCycle || mode.kind == Kind::TwoCycle) {
        const size_t left = size_t(
            std::count(mem.begin() + kZ, mem.begin() + kZ + 2 * kWidth * kHeight, uint8_t(0xFF)));
        if (left > kWidth * kHeight / 4) {
            fmt::print(stderr, "the warm-up frame left the depth buffer untouched\n");
            std::exit(1);
        }
    }
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (uint32_t i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            for (uint32_t f = 0; f < frames; ++f) draw(rdps[i], mode, e, ram);
        });
    }
    for (std::thread& t : pool) t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    const double pixels = double(kWidth) * kHeight * frames;
    return Rate{pixels / s / 1e6, pixels / std::max(cpu, 1e-9) / 1e6};
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t frames = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 40;
    const Mode modes[] = {{"1-cycle textured shaded Z", Kind::OneCycle},
                          {"2-cycle two textures, LOD", Kind::TwoCycle},
                          {"fill rectangle", Kind::Fill},
                          {"copy rectangle", Kind::Copy}};
    fmt::print("{} frames of {}x{}\n", frames, kWidth, kHeight);
    const std::string only = argc > 2 ? argv[2] : "";
    std::vector<uint32_t> counts{1, 2, 4};
    if (argc > 3) counts = {uint32_t(std::max(1, std::atoi(argv[3])))};
    for (const Mode& m : modes) {
        if (!only.empty() && std::string(m.name).find(only) == std::string::npos) continue;
        for (uint32_t threads : counts) {
            const Rate r = run(m, threads, frames);
            fmt::print("{:<28} {} thread(s): {:8.2f} Mpix/s  (cpu {:8.2f})\n", m.name, threads,
                       r.wall, r.cpu);
        }
    }
    return 0;
}
