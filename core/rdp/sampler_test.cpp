// The span functions' sampler (one texel at a time, and bilinear taps four at a time) against
// Rdp::sample_tile: seeded tiles of every size and format (clamp, mask, mirror, shifts, odd origins
// and row lengths, palettes) with seeded modes, TMEM and coordinates must give the same texels.

#include "core/rdp/rdp.h"
#include "core/rdp/sampler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace orv {

inline void PrintTo(const Texel& t, std::ostream* os) {
    *os << "(" << t.r << ", " << t.g << ", " << t.b << ", " << t.a << ")";
}

namespace {

struct Gen {
    std::mt19937_64 rng;
    explicit Gen(uint64_t seed) : rng(seed) {}
    uint32_t bits(unsigned n) { return uint32_t(rng()) & uint32_t((uint64_t(1) << n) - 1); }
    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

RdpTile random_tile(Gen& g) {
    RdpTile t;
    t.fmt = uint8_t(g.chance(80) ? g.below(5) : g.bits(3));
    t.size = uint8_t(g.bits(2));
    t.line = g.chance(70) ? 1 + g.below(16) : g.bits(9);
    t.tmem = g.bits(9);
    t.palette = g.bits(4);
    t.clamp_s = g.chance(40), t.clamp_t = g.chance(40);
    t.mirror_s = g.chance(40), t.mirror_t = g.chance(40);
    t.mask_s = g.chance(25) ? 0 : g.bits(4), t.mask_t = g.chance(25) ? 0 : g.bits(4);
    t.shift_s = g.chance(50) ? 0 : g.bits(4), t.shift_t = g.chance(50) ? 0 : g.bits(4);
    // Mostly a small tile with its high corner past its low one; sometimes any order.
    auto corner = [&](uint32_t& lo, uint32_t& hi) {
        lo = g.chance(50) ? g.bits(12) : g.bits(7);
        hi = g.chance(85) ? (lo + g.bits(g.chance(50) ? 6 : 9)) & 0xFFF : g.bits(12);
    };
    corner(t.sl, t.sh);
    corner(t.tl, t.th);
    return t;
}

// S or T in s10.5 near the tile's span or on its edges, or anywhere.
int32_t coordinate(Gen& g, uint32_t lo, uint32_t hi) {
    switch (g.below(6)) {
    case 0: return int32_t(uint32_t(g.rng()));
    case 1: return int32_t(g.bits(16)) - 0x8000;
    case 2: return int32_t((g.chance(50) ? lo : hi) << 3) + int32_t(g.below(5)) - 2;
    default: return int32_t(lo << 3) + int32_t(g.bits(12)) - 0x400;
    }
}

TEST(RdpSampler, MatchesSampleTile) {
    Gen g(0x5A4D91E);
    Rdp r(0);
    int mismatches = 0;
    for (int round = 0; round < 2000 && mismatches < 5; ++round) {
        for (uint8_t& b : r.tmem) b = uint8_t(g.bits(8));
        OtherModes& om = r.other_modes;
        om.en_tlut = g.chance(30);
        om.tlut_type = g.chance(50);
        om.sample_type = g.chance(60);
        om.bi_lerp0 = g.chance(30);
        for (int32_t& k : r.convert) k = int32_t(g.below(512)) - 256;
        for (RdpTile& t : r.tiles) t = random_tile(g);
        const texel::SampleModes m = texel::sample_modes(r);
        for (uint32_t index = 0; index < 8; ++index) {
            const RdpTile& tile = r.tiles[index];
            const texel::TileSampler ts = texel::tile_sampler(tile, m);
            // Four coordinates at a time: a tile's taps (or nearest texels) are also found in
            // lanes.
            for (int n = 0; n < 120; n += 4) {
                alignas(16) int32_t ss[4], ts4[4];
                for (int i = 0; i < 4; ++i) {
                    ss[i] = coordinate(g, tile.sl, tile.sh);
                    ts4[i] = coordinate(g, tile.tl, tile.th);
                }
                texel::BilinearTapLanes lanes;
                texel::PointTapLanes points;
                if (!ts.bilinear) {
                    texel::point_taps4(ts, _mm_load_si128(reinterpret_cast<const __m128i*>(ss)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(ts4)),
                                       points, 0);
                } else {
                    texel::bilinear_taps4(ts, _mm_load_si128(reinterpret_cast<const __m128i*>(ss)),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(ts4)),
                                          lanes, 0, true);
                }
                // The taps' addresses hold for 16-bit tiles other than YUV.
                const bool words = (tile.size & 3) == 2 && ts.kind != texel::TexelKind::Yuv16;
                for (int i = 0; i < 4; ++i) {
                    const int32_t s = ss[i], t = ts4[i];
                    const Texel want = r.sample_tile(index, s, t);
                    const Texel any = texel::sample_fast(r.tmem.data(), ts, s, t);
                    const Texel laned = ts.bilinear
                                            ? texel::filter_taps_of(r.tmem.data(), ts, lanes.at(i))
                                            : texel::point_sample_of(r.tmem.data(), ts, points, i);
                    Texel sized;
                    switch (tile.size & 3) {
                    case 0: sized = texel::sample_fast<0>(r.tmem.data(), ts, s, t); break;
                    case 1: sized = texel::sample_fast<1>(r.tmem.data(), ts, s, t); break;
                    case 2: sized = texel::sample_fast<2>(r.tmem.data(), ts, s, t); break;
                    default: sized = texel::sample_fast<3>(r.tmem.data(), ts, s, t); break;
                    }
                    const Texel addressed = ts.bilinear && words
                                                ? texel::filter_words(r.tmem.data(), ts, lanes, i)
                                                : want;
                    if (any == want && sized == want && laned == want && addressed == want)
                        continue;
                    ADD_FAILURE() << "round " << round << " tile " << index << " fmt "
                                  << int(tile.fmt) << " size " << int(tile.size) << " s " << s
                                  << " t " << t << " bilinear " << om.sample_type << " tlut "
                                  << om.en_tlut;
                    EXPECT_EQ(any, want);
                    EXPECT_EQ(sized, want);
                    EXPECT_EQ(laned, want);
                    EXPECT_EQ(addressed, want);
                    ++mismatches;
                }
            }
        }
    }
}

// The 16-bit lane filter against the channel formula in 32-bit arithmetic, for every weight pair a
// triangle can give and texels at the channels' extremes.
TEST(RdpSampler, FilterLanesMatchChannels) {
    const uint32_t texels[] = {0x00000000, 0xFFFFFFFF, 0x00FF00FF, 0xFF00FF00, 0x80017FFE};
    for (int32_t sf = 0; sf < 32; ++sf) {
        for (int32_t tf = 0; tf < 32; ++tf) {
            const bool upper = sf + tf >= 32;
            const int32_t wa = upper ? 32 - sf : sf, wb = upper ? 32 - tf : tf;
            for (uint32_t b : texels) {
                for (uint32_t s : texels) {
                    for (uint32_t t : texels) {
                        auto ch = [&](int n) {
                            const int32_t bv = int32_t((b >> (8 * n)) & 255);
                            const int32_t sv = int32_t((s >> (8 * n)) & 255);
                            const int32_t tv = int32_t((t >> (8 * n)) & 255);
                            return bv + (((sv - bv) * wa + (tv - bv) * wb + 16) >> 5);
                        };
                        const Texel want{ch(0), ch(1), ch(2), ch(3)};
                        ASSERT_EQ(texel::filter(b, s, t, wa | wb << 16), want) << sf << " " << tf;
                    }
                }
            }
        }
    }
}

// The RGBA 5551 tables against the field-by-field decoding, for every 16-bit value.
TEST(RdpSampler, Rgba5551Tables) {
    for (uint32_t v = 0; v < 0x10000; ++v) {
        const Texel want = texel::rgba5551(v >> 8, v & 0xFF);
        ASSERT_EQ(texel::unpack(texel::packed::rgba5551(v >> 8, v & 0xFF)), want) << v;
    }
}

} // namespace
} // namespace orv
