#pragma once
// A rectangle in canvas pixels, as the screens record what they drew.

namespace orv {

struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const RectF&) const = default;
};

} // namespace orv
