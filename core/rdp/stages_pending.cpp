// Placeholders for the span walker, the texture unit and the pixel pipeline, which land separately.
// Remove this file when they do: their definitions replace these.

#include "core/rdp/rdp.h"

namespace orv {

void Rdp::draw_spans(const EdgeRecord&, RdramSpan) {}
void Rdp::copy_pixel(RdramSpan, int32_t, int32_t, uint32_t, int32_t, int32_t) {}
TileCoords Rdp::tile_coord(const RdpTile&, int32_t, int32_t) const {
    return {};
}
Texel Rdp::fetch_texel(const RdpTile&, int32_t, int32_t) const {
    return {};
}
Texel Rdp::sample_tile(uint32_t, int32_t, int32_t) const {
    return {};
}
uint32_t Rdp::fetch_copy_texel(const RdpTile&, int32_t, int32_t, uint8_t) const {
    return 0;
}
void Rdp::shade_pixel(const EdgeRecord&, const TexelNeeds&, RdramSpan, int32_t, int32_t, uint32_t) {
}
Texel Rdp::combine_cycle(int, const Texel&, const Texel&, const Texel&, const Texel&,
                         int32_t) const {
    return {};
}

} // namespace orv
