// TMEM loads: palettes, straight runs of texels and rectangles of texels.
//
// Rows are `line` * 8 bytes apart; odd rows have the two 32-bit halves of every 64-bit word
// exchanged; 32-bit texels keep red/green in the low half and blue/alpha 2 KB higher.

#include "core/rdp/rdp.h"

namespace orv {

namespace {

// Extracts n bits of w from bit lo upward; n must stay below 64 for the mask shift to be defined.
inline uint32_t bits(uint64_t w, unsigned lo, unsigned n) {
    return uint32_t((w >> lo) & ((uint64_t(1) << n) - 1));
}

// Source byte of a load at RDRAM address a (32-bit, not yet reduced).
inline uint8_t source_byte(RdramSpan rdram, const LoadSnapshot* snap, uint32_t a) {
    // With a snapshot, addresses are taken relative to its base. An address before the base wraps
    // to a large unsigned index and, like one past the end, reads as 0.
    if (snap) {
        uint32_t i = a - snap->base;
        return i < snap->bytes.size() ? snap->bytes[i] : 0;
    }
    return rdp_read8(rdram, a);
}

// Stores the four coordinate fields of a load command in its tile and returns the tile.
inline RdpTile& set_load_coords(std::array<RdpTile, 8>& tiles, uint64_t w) {
    // The tile index is in bits 24-26, followed by four 12-bit fields; load_tile and load_tlut
    // read these as 10.2, while load_block reads them as a texel range and DxT.
    RdpTile& t = tiles[bits(w, 24, 3)];
    t.sl = bits(w, 44, 12);
    t.tl = bits(w, 32, 12);
    t.sh = bits(w, 12, 12);
    t.th = bits(w, 0, 12);
    return t;
}

// Number of 64-bit words that hold r bits.
inline uint32_t words_for_bits(uint32_t r) {
    // Counts full 64-bit words, plus one for any remainder in bits 2-5: 12 bits give one word, 64
    // give one and 68 give two.
    return (r >> 6) + ((r & 0x3C) ? 1 : 0);
}

} // namespace

void Rdp::load_tlut(uint64_t w, RdramSpan rdram, const LoadSnapshot* snapshot) {
    const RdpTile& tile = set_load_coords(tiles, w);
    const uint32_t sl = tile.sl >> 2, tl = tile.tl >> 2, sh = tile.sh >> 2, th = tile.th >> 2;
    // A reversed range loads nothing, though the tile already holds the new coordinates.
    if (sh < sl || th < tl) return;
    const uint32_t isize = texture_image.size;
    const uint32_t b = 4u << isize;
    const uint32_t words_per_row = words_for_bits((sh - sl + 1) * b);
    if (words_per_row == 0) return;
    // A 16-bit image gives four entries per source word, one per halfword; other sizes take only
    // the first halfword of each word.
    const uint32_t per_word = isize == 2 ? 4 : 1;
    // A 4-bit tile steps 32 >> 2 = 8 bytes from a 16-bit image and 32 >> 1 = 16 from an 8-bit one;
    // a 32-bit tile from a 16-bit image steps 64, halved below to 32.
    const uint32_t step = (32u << tile.size) >> (isize >= 2 ? isize : 1);
    const uint32_t base = tile.tmem * 8;
    // i keeps counting across rows, so entries from later rows follow on in TMEM.
    uint32_t i = 0;
    for (uint32_t y = tl; y <= th; ++y) {
        const uint32_t src = texture_image.address + ((sl + y * texture_image.width) * b) / 8;
        for (uint32_t k = 0; k < words_per_row; ++k) {
            for (uint32_t e = 0; e < per_word; ++e, ++i) {
                const uint32_t at = src + 8 * k + 2 * e;
                const uint8_t hi = source_byte(rdram, snapshot, at);
                const uint8_t lo = source_byte(rdram, snapshot, at + 1);
                // A 32-bit tile gets two copies in the low half and two more 2048 bytes up; other
                // tiles get four copies that fill one 8-byte word.
                if (tile.size == 3) {
                    const uint32_t a = ((i * step) / 2 + base) & 0x7FC;
                    for (uint32_t off : {0u, 2u, 2048u, 2050u}) {
                        tmem[a + off] = hi;
                        tmem[a + off + 1] = lo;
                    }
                } else {
                    const uint32_t a = (base + i * step) & 0xFF8;
                    for (uint32_t off = 0; off < 8; off += 2) {
                        tmem[a + off] = hi;
                        tmem[a + off + 1] = lo;
                    }
                }
            }
        }
    }
}

void Rdp::load_block(uint64_t w, RdramSpan rdram, const LoadSnapshot* snapshot) {
    const RdpTile& tile = set_load_coords(tiles, w);
    const uint32_t sl = tile.sl, tl = tile.tl, sh = tile.sh, dxt = tile.th;
    // Here sl and sh are texel indexes, not 10.2; a span of more than 2048 texels or a reversed
    // range loads nothing.
    if (sh < sl || sh - sl > 2047) return;
    const uint32_t n = sh - sl + 1;
    const uint32_t b = 4u << texture_image.size;
    const uint32_t k = (((sl + tl * texture_image.width) * b) >> 3) + texture_image.address;
    const uint32_t d = tile.tmem * 8;
    // The hardware's T accumulator (1.11) decides which source words land on odd rows.
    auto swizzle = [dxt](uint32_t word) { return ((dxt * word) & 0x800) ? 4u : 0u; };
    if (texture_image.size == 3) {
        for (uint32_t j = 0; j < n; ++j) {
            // 32-bit texels take 2 bytes per half, so four fit in a TMEM word, but the accumulator
            // advances once per pair: with DxT 1024, texels 4 to 7 give 2048 and 3072 and land
            // swapped.
            const uint32_t a = ((d + 2 * j) & 0x7FE) ^ swizzle(j / 2);
            const uint32_t src = k + 4 * j;
            tmem[a] = source_byte(rdram, snapshot, src);
            tmem[a + 1] = source_byte(rdram, snapshot, src + 1);
            tmem[a + 2048] = source_byte(rdram, snapshot, src + 2);
            tmem[a + 2049] = source_byte(rdram, snapshot, src + 3);
        }
        return;
    }
    // Other sizes copy whole 64-bit words, so a partial last word still brings in all 8 bytes.
    const uint32_t count = 8 * words_for_bits(n * b);
    for (uint32_t m = 0; m < count; ++m)
        tmem[((d + m) & 0xFFF) ^ swizzle(m / 8)] = source_byte(rdram, snapshot, k + m);
}

void Rdp::load_tile(uint64_t w, RdramSpan rdram, const LoadSnapshot* snapshot) {
    const RdpTile& tile = set_load_coords(tiles, w);
    const uint32_t sl = tile.sl >> 2, tl = tile.tl >> 2, sh = tile.sh >> 2, th = tile.th >> 2;
    if (sh < sl || th < tl) return;
    const uint32_t isize = texture_image.size;
    const uint32_t b = 4u << isize;
    const uint32_t width = texture_image.width, addr = texture_image.address;
    uint32_t row = tile.tmem * 8;
    for (uint32_t y = tl; y <= th; ++y, row += tile.line * 8) {
        // The swap follows each row's parity counted from tl, so the first loaded row is never
        // swapped.
        const uint32_t x = ((y - tl) & 1) ? 4 : 0;
        if (isize == 2 && tile.fmt == 1) {
            // YUV: chroma to the low half, luma to the high half.
            uint32_t q = 0;
            // Each pair of texels is 4 source bytes: the first and third go to the low half at pa
            // and pa + 1, the second and fourth 2048 bytes up.
            for (uint32_t p = sl; p <= sh; p += 2, ++q) {
                const uint32_t src = addr + 2 * (p + y * width);
                const uint32_t pa = ((row + 2 * q) & 0x7FF) ^ x;
                tmem[pa] = source_byte(rdram, snapshot, src);
                tmem[pa + 2048] = source_byte(rdram, snapshot, src + 1);
                tmem[(pa + 1) & 0x7FF] = source_byte(rdram, snapshot, src + 2);
                tmem[(pa + 1) | 0x800] = source_byte(rdram, snapshot, src + 3);
            }
        } else if (isize == 3) {
            for (uint32_t j = 0; j <= sh - sl; ++j) {
                const uint32_t src = addr + 4 * (sl + j + y * width);
                const uint32_t pa = ((row + 2 * j) & 0x7FE) ^ x;
                tmem[pa] = source_byte(rdram, snapshot, src);
                tmem[pa + 1] = source_byte(rdram, snapshot, src + 1);
                tmem[pa + 2048] = source_byte(rdram, snapshot, src + 2);
                tmem[pa + 2049] = source_byte(rdram, snapshot, src + 3);
            }
        } else {
            const uint32_t r = (sh - sl + 1) * b;
            // This path copies bytes, not words: 12 bits of 4-bit texels give 1 + 1 = 2 bytes.
            const uint32_t count = (r >> 3) + ((r & 4) ? 1 : 0);
            const uint32_t src = addr + (((sl + y * width) * b) >> 3);
            for (uint32_t m = 0; m < count; ++m)
                tmem[((row + m) & 0xFFF) ^ x] = source_byte(rdram, snapshot, src + m);
        }
    }
}

} // namespace orv
