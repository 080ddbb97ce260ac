// Two-cycle span functions (the opaque surface has its own).

#include "core/rdp/span_draw.h"

namespace orv::span_detail {

SpanFn two_cycle_span(int img_size, int texel_size) {
    return img_size == 2 ? pick_tex<true, 2, false>(texel_size)
                         : pick_tex<true, 3, false>(texel_size);
}

} // namespace orv::span_detail
