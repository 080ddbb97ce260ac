#pragma once
// The VI's picture of a field taken while the machine runs on: the VI registers as the field
// left them and a copy of the frame buffer bytes the picture reads, made once the RDP has drawn
// them. The picture is the one the machine would have shown right after the field; the copy
// keeps the machine waiting only when it touches those bytes before they were copied.

#include "core/picture.h"
#include "core/rcp/vi.h"
#include "core/rdp/workers.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orv {

struct PictureRequest {
    Vi vi;
    bool tv = true; // the TV raster, else the frame buffer at its own size
    std::shared_ptr<RdpReadCopy> copy;

    // Waits for the copy and decodes the picture into `into`, whose buffer is reused.
    void take(Picture& into) const;
    Picture take() const {
        Picture picture;
        take(picture);
        return picture;
    }
    // The copy's buffer, for the next request once this one is taken.
    std::vector<uint8_t> reclaim();
};

} // namespace orv
