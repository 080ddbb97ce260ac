#pragma once
// Pictures of the video output: RGBA pixels with their size, and their frame hash; the VI's
// scan-out drawn from its registers and RDRAM.

#include <cstdint>
#include <span>
#include <vector>

namespace orv {

struct Vi;

struct Picture {
    std::vector<uint8_t> pixels; // width * height * 4 bytes, rows top down, R G B A with A = 255
    uint32_t width = 0;
    uint32_t height = 0;

    // A picture of opaque black pixels.
    static Picture black(uint32_t width, uint32_t height);

    // XXH3-64 (seed 0) of width and height as little-endian u32s followed by the pixel bytes.
    uint64_t frame_hash() const;
};

// The RDRAM bytes [begin, end) a picture reads (not clipped to RDRAM; empty when it reads none).
struct ReadRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// The VI scan-out on a 640-column TV raster: 640 x 237, or 640 x 474 with doubled lines. `out`
// is overwritten whole; its buffer is reused.
void draw_tv_picture(const Vi& vi, std::span<const uint8_t> rdram, Picture& out);
ReadRange tv_picture_reads(const Vi& vi);
// Where the TV raster's lines start in the frame buffer (bytes x 2048, counting the origin, the
// Y offset and V_START): fields of equal value show the same lines, and a larger value shows
// lines further down.
int64_t tv_line_start(const Vi& vi);

// The visible frame buffer at its own size, or 320 x 240 black. `out` is overwritten whole.
void draw_framebuffer_picture(const Vi& vi, std::span<const uint8_t> rdram, Picture& out);
ReadRange framebuffer_picture_reads(const Vi& vi);

} // namespace orv
