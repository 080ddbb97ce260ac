#pragma once
// Shape outlines emitted into any path sink (a path under construction, or the rasteriser
// directly), so that the canvas fills common shapes without building a path object.

#include <algorithm>
#include <array>
#include <cmath>

namespace orv {

// Returns false (and emits nothing) when the shape cannot be drawn.
template <typename Sink>
bool emit_rounded_rect(Sink& s, float x, float y, float w, float h, std::array<float, 4> r) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w < 0 ||
        h < 0)
        return false;
    const float k = 0.5523f;
    float half = std::min(w * 0.5f, h * 0.5f);
    for (float& v : r) v = v > 0 ? std::min(v, half) : 0.0f; // NaN and negatives give 0
    const float R = x + w, B = y + h;
    s.move(x + r[0], y);
    s.line(R - r[1], y);
    if (r[1] > 0) s.cubic(R - r[1] + k * r[1], y, R, y + r[1] - k * r[1], R, y + r[1]);
    s.line(R, B - r[2]);
    if (r[2] > 0) s.cubic(R, B - r[2] + k * r[2], R - r[2] + k * r[2], B, R - r[2], B);
    s.line(x + r[3], B);
    if (r[3] > 0) s.cubic(x + r[3] - k * r[3], B, x, B - r[3] + k * r[3], x, B - r[3]);
    s.line(x, y + r[0]);
    if (r[0] > 0) s.cubic(x, y + r[0] - k * r[0], x + r[0] - k * r[0], y, x + r[0], y);
    s.close();
    return true;
}

// Four quarter arcs, clockwise from the rightmost point.
template <typename Sink> bool emit_circle(Sink& s, float cx, float cy, float r) {
    if (!(r > 0) || !std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy)) return false;
    const float k = 0.5522847f * r;
    s.move(cx + r, cy);
    s.cubic(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    s.cubic(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    s.cubic(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    s.cubic(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    s.close();
    return true;
}

} // namespace orv
