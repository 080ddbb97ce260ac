#pragma once
// The embedded line drawings and the pixel mark: a reader of the small SVG subset they are
// written in, and the 16x16 grid of colour roles of the mark.

#include "ui/canvas/path.h"
#include "ui/canvas/rgb.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace orv {

struct ShapeStyle {
    std::optional<Rgb> fill;
    std::optional<Rgb> stroke;
    float stroke_width = 1.0f;
    bool round_cap = false;
};

struct RoundedRect {
    float x = 0, y = 0, width = 0, height = 0, rx = 0;
};
struct Circle {
    float cx = 0, cy = 0, r = 0;
};
using SegmentList = std::vector<PathSegment>;

struct Shape {
    std::variant<RoundedRect, Circle, SegmentList> geometry;
    ShapeStyle style;
};

struct Drawing {
    std::vector<Shape> shapes;
    float width = 0; // of the last svg element; informs layout only
    float height = 0;

    // Reads what it can; never fails.
    static Drawing parse(std::string_view text);
};

// The embedded SVG texts.
extern const std::string_view CONTROLLER_DRAWING;
extern const std::string_view TELEVISION_DRAWING;
extern const std::string_view SELECTION_RING_DRAWING;
extern const std::string_view PIXEL_MARK_DRAWING;

// Reader helpers.
std::optional<std::string_view> attr_value(std::string_view tag, std::string_view name);
ShapeStyle style_from_tag(std::string_view tag, const ShapeStyle& inherited);
std::optional<Rgb> parse_colour(std::string_view value);
// Applies one path command to its pending numbers (which it leaves empty).
void apply_path_command(char command, std::vector<float>& numbers, SegmentList& segments,
                        std::array<float, 2>& current);
SegmentList parse_path_data(std::string_view d);

// Colour roles of the pixel mark: 0 empty, 1 ink, 2 cream, 3 red, 4 grey; byte 16 * row + column.
using PixelMarkGrid = std::array<uint8_t, 256>;
// The grid of a mark drawing; the program's own mark is computed once and kept.
PixelMarkGrid pixel_mark_grid_of(std::string_view svg);
const PixelMarkGrid& pixel_mark_grid();

} // namespace orv
