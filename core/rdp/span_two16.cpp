// Two-cycle span functions into 16-bit images (the opaque surface has its own).

#include "core/rdp/span_draw.h"

namespace orv::span_detail {

SpanFn two_cycle_span16(int texel_size) {
    return pick_tex<true, 2, false>(texel_size);
}

} // namespace orv::span_detail
