// The TV standards and the VI line length they give.

#include "core/rcp/vi.h"

namespace orv {

// The PAL letters give 625 half-lines and B gives MPAL; every other byte, lowercase letters and
// zero included, falls to NTSC.
VideoStandard VideoStandard::from_region(uint8_t region) {
    switch (region) {
    case 'D':
    case 'F':
    case 'I':
    case 'P':
    case 'S':
    case 'U':
    case 'X':
    case 'Y': return {VideoKind::Pal, 0, 49'656'530, 3177, 625};
    case 'B': return {VideoKind::Mpal, 2, 48'628'316, 3093, 525};
    default: return {VideoKind::Ntsc, 1, 48'681'812, 3093, 525};
    }
}

uint64_t vi_line_length_fixed(uint32_t h_sync, const VideoStandard& standard) {
    uint64_t h = h_sync & 0xFFF;
    if (h == 0) h = standard.default_h_sync;
    // Multiplying before dividing keeps the 16-bit fraction: NTSC's default 3093 gives 3094 VI
    // ticks, about 5958.33 CPU cycles.
    return (h + 1) * CPU_CLOCK * 65536 / standard.vi_clock;
}

} // namespace orv
