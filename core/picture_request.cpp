// Pictures taken after the drawing they show, while the machine runs the next field.

#include "core/picture_request.h"

namespace orv {

void PictureRequest::take(Picture& into) const {
    copy->wait();
    const std::span<const uint8_t> rdram(copy->bytes.data(), copy->end);
    if (tv) {
        draw_tv_picture(vi, rdram, into);
    } else {
        draw_framebuffer_picture(vi, rdram, into);
    }
}

std::vector<uint8_t> PictureRequest::reclaim() {
    if (!copy || !copy->done.load()) return {};
    return std::move(copy->bytes);
}

} // namespace orv
