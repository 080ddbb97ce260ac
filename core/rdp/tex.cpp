// Texture unit: tile coordinates, texel fetch and decode from TMEM, palette, filtering and the
// YUV conversion.

#include "core/rdp/rdp.h"
#include "core/rdp/texel.h"

#include <algorithm>

namespace orv {

using texel::odd_row_swap;
using texel::tmem_row;

// Delegates to texel::tile_coord, the routine the specialised span functions also use, so both
// paths produce identical coordinates.
TileCoords Rdp::tile_coord(const RdpTile& tile, int32_t s, int32_t t) const {
    return texel::tile_coord(tile, s, t);
}

// Reads the current TLUT mode bits at call time, then dispatches on the low two bits of the size
// field; this is raw decode, with no filtering and no YUV conversion.
Texel Rdp::fetch_texel(const RdpTile& tile, int32_t s, int32_t t) const {
    const texel::SampleModes m = texel::sample_modes(*this);
    switch (tile.size & 3) {
    case 0: return texel::fetch<0>(tmem.data(), m, tile, s, t);
    case 1: return texel::fetch<1>(tmem.data(), m, tile, s, t);
    case 2: return texel::fetch<2>(tmem.data(), m, tile, s, t);
    default: return texel::fetch<3>(tmem.data(), m, tile, s, t);
    }
}

// Only the low three bits of tile_index select one of the eight tiles, so 11 reads tile 3.
Texel Rdp::sample_tile(uint32_t tile_index, int32_t s, int32_t t) const {
    return texel::sample_any(tmem.data(), texel::sample_modes(*this), tiles[tile_index & 7], s, t);
}

uint32_t Rdp::fetch_copy_texel(const RdpTile& tile, int32_t s, int32_t t,
                               uint8_t target_size) const {
    const uint32_t row = tmem_row(tile, t);
    const uint32_t x = odd_row_swap(t);
    const uint32_t us = uint32_t(s);
    const bool to8 = target_size == 1;
    auto palette = [&](uint32_t index) {
        // Palette entries sit 8 bytes apart from byte 2048; an 8-bit target keeps only the entry's
        // first byte.
        uint32_t p = (2048 + index * 8) & 0xFFF;
        uint32_t hi = tmem[p], lo = tmem[p + 1];
        return to8 ? hi : (hi << 8) | lo;
    };
    switch (tile.size & 3) {
    case 0: {
        uint8_t b = tmem[((row + uint32_t(s / 2)) & 0xFFF) ^ x];
        uint32_t n = (us & 1) ? (b & 15) : (b >> 4);
        // Without TLUT an 8-bit target gets the nibble doubled, 0xB becoming 0xBB; a 16-bit target
        // always goes through the palette.
        if (to8 && !other_modes.en_tlut) return n * 17;
        return palette(((tile.palette << 4) | n) & 0xFF);
    }
    case 1: {
        uint8_t b = tmem[((row + us) & 0xFFF) ^ x];
        if (to8 && !other_modes.en_tlut) return b;
        return palette(b);
    }
    default: {
        // 16-bit and 32-bit tiles both read one 16-bit texel here; with TLUT its high byte is the
        // palette index.
        uint32_t p = ((row + 2 * us) & 0xFFE) ^ x;
        uint32_t hi = tmem[p], lo = tmem[p + 1];
        if (other_modes.en_tlut) return palette(hi);
        return to8 ? hi : (hi << 8) | lo;
    }
    }
}

} // namespace orv
