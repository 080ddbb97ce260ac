// Two-cycle span functions into 32-bit images.

#include "core/rdp/span_draw.h"

namespace orv::span_detail {

SpanFn two_cycle_span32(int texel_size) {
    return pick_tex<true, 3, false>(texel_size);
}

} // namespace orv::span_detail
