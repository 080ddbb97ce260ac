#pragma once
// Vector paths as the canvas hands them to the rasteriser.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv {

struct PathSegment {
    enum Op : uint8_t { Move = 0, Line = 1, Cubic = 2, Close = 3 };
    Op op = Move;
    std::array<float, 6> v{}; // move/line: x, y; cubic: x1, y1, x2, y2, x, y
};

// A finished path: at least one line or curve, all coordinates finite.
struct Path {
    std::vector<PathSegment> segments;
};

// An affine map: (x, y) -> (sx*x + kx*y + tx, ky*x + sy*y + ty).
struct Transform {
    float sx = 1, kx = 0, ky = 0, sy = 1, tx = 0, ty = 0;
    static Transform translate(float dx, float dy) { return {1, 0, 0, 1, dx, dy}; }
};

// Replays segments into a path: a move after a move replaces it, a line or curve after a close
// starts again at the last move point. None when nothing drawable remains.
std::optional<Path> segments_path(std::span<const PathSegment> segments);

// Radii in the order top-left, top-right, bottom-right, bottom-left; each is clamped to
// [0, half the shorter side].
std::optional<Path> rounded_rect_path(float x, float y, float w, float h,
                                      std::array<float, 4> radii);

// The closed circle outline, four quarter arcs; none for a radius of 0 or less.
std::optional<Path> circle_path(float cx, float cy, float r);

} // namespace orv
