// The opaque surface's span functions, one- and two-cycle, into 16-bit images.

#include "core/rdp/span_draw.h"

namespace orv::span_detail {

SpanFn opaque_span(bool two, int texel_size) {
    return two ? pick_tex<true, 2, true>(texel_size) : pick_tex<false, 2, true>(texel_size);
}

} // namespace orv::span_detail
