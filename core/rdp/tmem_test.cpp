/*
 * Tests the three TMEM loads by feeding packed command words to Rdp::process_word. Each test first
 * sets the texture image and a tile, then issues load_tlut, load_block or load_tile, because the
 * loads read the image's size, width and address and the tile's size, line and TMEM word.
 * TmemRig's RDRAM holds a nonzero pattern from SRC, so every expected TMEM byte is src() of its
 * source offset. nonzero() counts the bytes a load wrote, and the tests rely on a new Rdp's TMEM
 * being all zero.
 */
#include "core/rdp/rdp.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

// The command id occupies the top byte of the 64-bit word.
constexpr uint64_t cmd(uint64_t id) {
    return id << 56;
}

// Field positions match set_load_coords: sl at bit 44, tl at 32, the tile at 24, sh at 12 and th
// at 0.
uint64_t coords(uint64_t id, uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
    return cmd(id) | uint64_t(sl) << 44 | uint64_t(tl) << 32 | uint64_t(tile) << 24 |
           uint64_t(sh) << 12 | th;
}
uint64_t load_tlut(uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
    return coords(0x30, tile, sl, tl, sh, th);
}
uint64_t load_block(uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t dxt) {
    return coords(0x33, tile, sl, tl, sh, dxt);
}
uint64_t load_tile(uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
    return coords(0x34, tile, sl, tl, sh, th);
}
// The width field holds width - 1; the format sits at bit 53, the size at 51 and the address in
// the low bits.
uint64_t set_texture_image(uint8_t size, uint32_t width, uint32_t addr, uint8_t fmt = 0) {
    return cmd(0x3D) | uint64_t(fmt) << 53 | uint64_t(size) << 51 | uint64_t(width - 1) << 32 |
           addr;
}
uint64_t set_tile(uint32_t tile, uint8_t fmt, uint8_t size, uint32_t line, uint32_t tmem) {
    return cmd(0x35) | uint64_t(fmt) << 53 | uint64_t(size) << 51 | uint64_t(line) << 41 |
           uint64_t(tmem) << 32 | uint64_t(tile) << 24;
}

constexpr uint32_t SRC = 0x2000;

// RDRAM whose byte at SRC + i is i % 255 + 1 (never 0).
struct TmemRig {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    Rdp rdp{0x10000};

    TmemRig() {
        // Fills every byte from SRC to the end of the buffer; the bytes below SRC stay zero.
        for (uint32_t i = 0; SRC + i < mem.size(); ++i) mem[SRC + i] = src(i);
    }
    // Values run from 1 to 255 and repeat every 255 bytes, so a zero in TMEM always marks an
    // unwritten byte.
    static uint8_t src(uint32_t i) { return uint8_t(i % 255 + 1); }
    void run(uint64_t w, const LoadSnapshot* snap = nullptr) {
        rdp.process_word(w, RdramSpan(mem.data(), mem.size()), snap);
    }
    size_t nonzero() const {
        size_t n = 0;
        for (uint8_t b : rdp.tmem) n += b != 0;
        return n;
    }
};

TEST(RdpLoadBlock, StraightAndSwizzled) {
    for (uint32_t dxt : {0u, 2048u}) {
        TmemRig r;
        r.run(set_texture_image(2, 1, SRC));
        r.run(set_tile(0, 0, 2, 0, 0));
        r.run(load_block(0, 0, 0, 15, dxt)); // 16 texels of 16 bits: 4 words
        for (uint32_t m = 0; m < 32; ++m) {
            // With DxT 2048, the product 2048 * word has bit 0x800 set only for odd words, so
            // words 1 and 3 have their halves exchanged.
            bool odd = dxt == 2048 && (m / 8) % 2 == 1;
            ASSERT_EQ(r.rdp.tmem[odd ? m ^ 4 : m], TmemRig::src(m)) << "dxt " << dxt << " " << m;
        }
        EXPECT_EQ(r.nonzero(), 32u);
    }
}

TEST(RdpLoadBlock, StartsAtTheTextureCoordinatesAndTileAddress) {
    TmemRig r;
    r.run(set_texture_image(1, 32, SRC)); // 8-bit, 32 texels per line
    r.run(set_tile(3, 0, 1, 0, 10));
    r.run(load_block(3, 4, 2, 11, 0)); // texels (4, 2) .. +7: one word
    // The source starts at byte (4 + 2 * 32) * 8 / 8 = 68 from SRC, and TMEM word 10 puts the
    // destination at byte 80.
    for (uint32_t m = 0; m < 8; ++m) EXPECT_EQ(r.rdp.tmem[80 + m], TmemRig::src(2 * 32 + 4 + m));
    EXPECT_EQ(r.nonzero(), 8u);
}

TEST(RdpLoadBlock, InvalidRangesOnlySetTheTile) {
    struct Case {
        uint32_t sl, sh;
    };
    // A span of 2049 texels, a reversed range, and another span of 2049 starting at 100 are all
    // rejected, after the tile has already taken the command's coordinates.
    for (Case c : {Case{0, 2048}, Case{10, 9}, Case{100, 2148}}) {
        TmemRig r;
        r.run(set_texture_image(2, 1, SRC));
        r.run(load_block(6, c.sl, 7, c.sh, 0x123));
        EXPECT_EQ(r.nonzero(), 0u);
        const RdpTile& t = r.rdp.tiles[6];
        EXPECT_EQ(t.sl, c.sl);
        EXPECT_EQ(t.tl, 7u);
        EXPECT_EQ(t.sh, c.sh);
        EXPECT_EQ(t.th, 0x123u);
    }
    // The largest valid run: 2048 texels.
    TmemRig r;
    r.run(set_texture_image(1, 1, SRC));
    r.run(load_block(0, 0, 0, 2047, 0));
    // 2048 8-bit texels fill bytes 0-2047 exactly, so the last one landing shows that the limit is
    // inclusive.
    EXPECT_EQ(r.rdp.tmem[2047], TmemRig::src(2047));
}

TEST(RdpLoadBlock, ThirtyTwoBitTexelsSplitAcrossHalves) {
    TmemRig r;
    r.run(set_texture_image(3, 1, SRC));
    r.run(set_tile(0, 0, 3, 0, 0));
    // Eight texels in two TMEM words; with DxT 1024 the second word is an odd row.
    r.run(load_block(0, 0, 0, 7, 1024));
    for (uint32_t j = 0; j < 8; ++j) {
        // Texels 0-3 give accumulator values 0 and 1024, clear of bit 0x800; texels 4-7 give 2048
        // and 3072, so they land at 2 * j ^ 4.
        uint32_t a = (2 * j) ^ (j >= 4 ? 4 : 0);
        EXPECT_EQ(r.rdp.tmem[a], TmemRig::src(4 * j)) << j;
        EXPECT_EQ(r.rdp.tmem[a + 1], TmemRig::src(4 * j + 1));
        EXPECT_EQ(r.rdp.tmem[a + 2048], TmemRig::src(4 * j + 2));
        EXPECT_EQ(r.rdp.tmem[a + 2049], TmemRig::src(4 * j + 3));
    }
    EXPECT_EQ(r.nonzero(), 32u);
}

TEST(RdpLoadTlut, SixteenBitEntriesFourCopiesEach) {
    TmemRig r;
    r.run(set_texture_image(2, 16, SRC));
    r.run(set_tile(7, 0, 0, 0, 256));     // 4-bit tile in the upper half
    r.run(load_tlut(7, 0, 0, 3 << 2, 0)); // entries 0-3
    // Four 16-bit texels fill one source word, giving four entries 8 bytes apart, each written
    // four times.
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(r.rdp.tmem[2048 + 8 * i + 2 * c], TmemRig::src(2 * i)) << i;
            EXPECT_EQ(r.rdp.tmem[2048 + 8 * i + 2 * c + 1], TmemRig::src(2 * i + 1)) << i;
        }
    }
    EXPECT_EQ(r.nonzero(), 32u);
    // The stored sh stays in 10.2: 3 << 2 = 12.
    EXPECT_EQ(r.rdp.tiles[7].sh, 12u);
}

TEST(RdpLoadTlut, EightBitImageTakesTheFirstHalfwordOfEachWord) {
    TmemRig r;
    r.run(set_texture_image(1, 64, SRC));
    r.run(set_tile(0, 0, 0, 0, 0));
    r.run(load_tlut(0, 0, 0, 15 << 2, 0)); // 16 bytes: two source words, two entries
    // Entry i comes from source bytes 8i and 8i + 1, and entries land 16 bytes apart, the step for
    // an 8-bit image.
    for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(r.rdp.tmem[16 * i + 2 * c], TmemRig::src(8 * i));
            EXPECT_EQ(r.rdp.tmem[16 * i + 2 * c + 1], TmemRig::src(8 * i + 1));
        }
    }
    EXPECT_EQ(r.nonzero(), 16u);
}

TEST(RdpLoadTlut, ThirtyTwoBitTileAndEmptyRanges) {
    TmemRig r;
    r.run(set_texture_image(2, 16, SRC));
    r.run(set_tile(0, 0, 3, 0, 8));
    // Two texels, but a 16-bit source word always gives four entries; step (32 << 3) >> 2 = 64,
    // halved: 32.
    r.run(load_tlut(0, 0, 0, 1 << 2, 0));
    // TMEM word 8 puts entry 0 at byte 64, and each entry is copied to offsets 0, 2, 2048 and
    // 2050.
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t off : {0u, 2u, 2048u, 2050u}) {
            EXPECT_EQ(r.rdp.tmem[64 + 32 * i + off], TmemRig::src(2 * i));
            EXPECT_EQ(r.rdp.tmem[64 + 32 * i + off + 1], TmemRig::src(2 * i + 1));
        }
    }
    EXPECT_EQ(r.nonzero(), 32u);

    TmemRig e;
    e.run(set_texture_image(2, 16, SRC));
    // In the first load sl 4 is past sh 3, and in the second tl 2 is past th 1; neither writes
    // TMEM.
    e.run(load_tlut(0, 4 << 2, 0, 3 << 2, 0));
    e.run(load_tlut(0, 0, 2 << 2, 3 << 2, 1 << 2));
    EXPECT_EQ(e.nonzero(), 0u);
}

TEST(RdpLoadTile, RowsFollowTheLineAndSwapOddRows) {
    TmemRig r;
    r.run(set_texture_image(1, 16, SRC));
    r.run(set_tile(0, 0, 1, 2, 4));                  // 8-bit, two words per row, at byte 32
    r.run(load_tile(0, 0, 1 << 2, 15 << 2, 2 << 2)); // rows 1 and 2, 16 texels each
    // Row 1 starts at source byte 16 and, as the first loaded row, is not swapped; row 2 lands one
    // line (16 bytes) later with its halves exchanged.
    for (uint32_t m = 0; m < 16; ++m) {
        EXPECT_EQ(r.rdp.tmem[32 + m], TmemRig::src(16 + m));
        EXPECT_EQ(r.rdp.tmem[48 + (m ^ 4)], TmemRig::src(32 + m));
    }
    EXPECT_EQ(r.nonzero(), 32u);
}

TEST(RdpLoadTile, FourBitOddCountRoundsUpToAByte) {
    TmemRig r;
    r.run(set_texture_image(0, 16, SRC));
    r.run(set_tile(0, 0, 0, 1, 0));
    r.run(load_tile(0, 2 << 2, 0, 4 << 2, 0)); // texels 2-4: 12 bits, two bytes from byte 1
    EXPECT_EQ(r.rdp.tmem[0], TmemRig::src(1));
    EXPECT_EQ(r.rdp.tmem[1], TmemRig::src(2));
    EXPECT_EQ(r.nonzero(), 2u);
}

TEST(RdpLoadTile, YuvSplitsChromaAndLuma) {
    TmemRig r;
    r.run(set_texture_image(2, 8, SRC, 1));
    r.run(set_tile(0, 1, 2, 1, 0));
    r.run(load_tile(0, 0, 0, 3 << 2, 0)); // two pairs: U Y0 V Y1 each
    const auto& t = r.rdp.tmem;
    EXPECT_EQ(t[0], TmemRig::src(0)); // U
    EXPECT_EQ(t[1], TmemRig::src(2)); // V
    EXPECT_EQ(t[2048], TmemRig::src(1));
    EXPECT_EQ(t[2049], TmemRig::src(3));
    // The second pair lands one halfword on, at bytes 2-3 and 2050-2051.
    EXPECT_EQ(t[2], TmemRig::src(4));
    EXPECT_EQ(t[3], TmemRig::src(6));
    EXPECT_EQ(t[2050], TmemRig::src(5));
    EXPECT_EQ(t[2051], TmemRig::src(7));
    EXPECT_EQ(r.nonzero(), 8u);
}

TEST(RdpLoadTile, ThirtyTwoBitRows) {
    TmemRig r;
    r.run(set_texture_image(3, 4, SRC));
    r.run(set_tile(0, 0, 3, 1, 0));
    r.run(load_tile(0, 1 << 2, 0, 2 << 2, 1 << 2)); // texels 1-2 of rows 0 and 1
    const auto& t = r.rdp.tmem;
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t j = 0; j < 2; ++j) {
            uint32_t p = (8 * y + 2 * j) ^ (y ? 4 : 0);
            uint32_t s = 4 * (1 + j + 4 * y);
            EXPECT_EQ(t[p], TmemRig::src(s));
            EXPECT_EQ(t[p + 1], TmemRig::src(s + 1));
            EXPECT_EQ(t[p + 2048], TmemRig::src(s + 2));
            EXPECT_EQ(t[p + 2049], TmemRig::src(s + 3));
        }
    }
    EXPECT_EQ(r.nonzero(), 16u);
}

TEST(RdpLoads, SnapshotReplacesRdram) {
    // A snapshot shorter than the load gives zeros for the rest, whatever RDRAM holds.
    TmemRig r;
    const uint8_t bytes[] = {0xA1, 0xA2, 0xA3};
    LoadSnapshot snap{SRC, bytes};
    r.run(set_texture_image(1, 16, SRC));
    r.run(load_block(0, 0, 0, 7, 0), &snap);
    EXPECT_EQ(r.rdp.tmem[0], 0xA1);
    EXPECT_EQ(r.rdp.tmem[2], 0xA3);
    // The load copies a whole 8-byte word, so bytes 3-7 come from past the snapshot's end.
    for (int m = 3; m < 8; ++m) EXPECT_EQ(r.rdp.tmem[size_t(m)], 0);

    // A source that runs past 16 MB continues in the snapshot, which wrapped to address 0.
    TmemRig w;
    const uint8_t wrap[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    LoadSnapshot snap2{0xFFFFF8, wrap};
    w.run(set_texture_image(1, 16, 0xFFFFF8));
    w.run(load_block(0, 0, 0, 15, 0), &snap2);
    for (uint32_t m = 0; m < 16; ++m) EXPECT_EQ(w.rdp.tmem[m], m + 1);

    // Without a snapshot the same load reads past RDRAM as zeros, then RDRAM from address 0.
    TmemRig n;
    n.mem[0] = 0x77;
    n.run(set_texture_image(1, 16, 0xFFFFF8));
    n.run(load_block(0, 0, 0, 15, 0));
    // Byte 7 is address 0xFFFFFF, beyond the 64 KB buffer; byte 8 is address 0x1000000, which the
    // test expects to read as RDRAM byte 0.
    EXPECT_EQ(n.rdp.tmem[7], 0);
    EXPECT_EQ(n.rdp.tmem[8], 0x77);
}

} // namespace
} // namespace orv
