// Pictures taken after the drawing they show, while the machine runs the next field.

#include "core/picture_request.h"

#include "core/machine.h"

#include <algorithm>

namespace orv {

PictureRequest Machine::request_picture(bool tv, std::vector<uint8_t> buffer) {
    PictureRequest request{bus.vi, tv, nullptr};
    const auto [begin, end] = tv ? tv_picture_reads(bus.vi) : framebuffer_picture_reads(bus.vi);
    const uint64_t size = bus.rdram.size();
    request.copy =
        bus.rdp.read_copy(uint32_t(std::min(begin, size)), uint32_t(std::min(end, size)),
                          RdramSpan(bus.rdram.data(), bus.rdram.size()), std::move(buffer));
    return request;
}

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
