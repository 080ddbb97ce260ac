// One-cycle span functions (the opaque surface has its own).

#include "core/rdp/span_draw.h"

namespace orv::span_detail {

SpanFn one_cycle_span(int img_size, int texel_size) {
    return img_size == 2 ? pick_tex<false, 2, false>(texel_size)
                         : pick_tex<false, 3, false>(texel_size);
}

} // namespace orv::span_detail
