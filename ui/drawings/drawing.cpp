/*
 * Reads SVG-style markup into a Drawing of styled shapes, and paints such drawings onto a Canvas.
 * Drawing::parse scans tags by hand and keeps a stack of ShapeStyle values for nested g elements.
 * rect, circle and path elements become RoundedRect, Circle or SegmentList geometry; path data
 * goes through parse_path_data and apply_path_command. Canvas::draw_drawing turns each geometry
 * into a Path and fills, then strokes, it under a translation. pixel_mark_grid_of reduces filled
 * paths to a 16 by 16 grid of colour roles, which pixel_mark_grid caches.
 */
#include "ui/drawings/drawing.h"

#include "ui/canvas/canvas.h"
#include "ui/canvas/convert.h"
#include "ui/text/text.h"

#include <charconv>
#include <cmath>

// Declares, for each name, a C-linkage byte array and a 64-bit length defined outside this file;
// the string views below refer to those bytes in place.
#define ORV_EMBEDDED(name)                                                                         \
    extern "C" const char name##_data[];                                                           \
    extern "C" const uint64_t name##_size;
ORV_EMBEDDED(drawing_controller)
ORV_EMBEDDED(drawing_television)
ORV_EMBEDDED(drawing_selection_ring)
ORV_EMBEDDED(drawing_pixel_mark)
#undef ORV_EMBEDDED

namespace orv {

const std::string_view CONTROLLER_DRAWING(drawing_controller_data, drawing_controller_size);
const std::string_view TELEVISION_DRAWING(drawing_television_data, drawing_television_size);
const std::string_view SELECTION_RING_DRAWING(drawing_selection_ring_data,
                                              drawing_selection_ring_size);
const std::string_view PIXEL_MARK_DRAWING(drawing_pixel_mark_data, drawing_pixel_mark_size);

namespace {

// Strips white space by whole characters as next_char decodes them. Going backwards, it steps over
// continuation bytes (10xxxxxx) to a lead byte and decodes one character. It stops unless that
// character is white space whose decoding ends exactly at end.
std::string_view trim(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t p = start;
        if (!is_white_space(next_char(s, p))) break;
        start = p;
    }
    s.remove_prefix(start);
    // Trailing white space: step back over whole characters.
    size_t end = s.size();
    for (;;) {
        size_t back = end;
        while (back > 0 && (uint8_t(s[back - 1]) & 0xC0) == 0x80) --back;
        if (back == 0) break;
        --back;
        size_t p = back;
        if (!is_white_space(next_char(s, p)) || p != end) break;
        end = back;
    }
    return s.substr(0, end);
}

// A decimal f32, the whole text; one leading "+" is allowed.
std::optional<float> parse_f32(std::string_view s) {
    // A sign after the plus is refused, so "+-1" and "++1" fail; std::from_chars does not accept a
    // leading plus itself.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing text fails the whole parse rather than giving a prefix: "1.5px" gives none, as does
    // an out-of-range value.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A missing, empty or unparsable attribute reads as 0, so a rect without width gets width 0.
float number_attr(std::string_view tag, std::string_view name) {
    auto v = attr_value(tag, name);
    if (!v) return 0.0f;
    return parse_f32(trim(*v)).value_or(0.0f);
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Skips leading slashes so "/g" and "g" give the same name, then ends at the first slash or white
// space: "rect x='1'/" gives "rect".
std::string_view element_name(std::string_view tag) {
    size_t pos = 0;
    while (pos < tag.size() && tag[pos] == '/') ++pos;
    size_t start = pos;
    while (pos < tag.size()) {
        size_t at = pos;
        char32_t c = next_char(tag, pos);
        if (c == '/' || is_white_space(c)) return tag.substr(start, at - start);
    }
    return tag.substr(start);
}

} // namespace

std::optional<std::string_view> attr_value(std::string_view tag, std::string_view name) {
    if (name.empty()) return std::nullopt;
    size_t from = 0;
    for (;;) {
        size_t at = tag.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + name.size();
        // A match preceded by a letter, digit or hyphen is part of a longer name, so looking up
        // "width" skips "stroke-width"; the name must also be followed directly by "=".
        if (at > 0 && (is_ascii_alnum(tag[at - 1]) || tag[at - 1] == '-')) continue;
        if (from >= tag.size() || tag[from] != '=') continue;
        // The character after "=" opens the value, which runs to its next occurrence.
        if (from + 1 >= tag.size()) return std::nullopt;
        // Whatever character follows "=" acts as the quote. If it never appears again, the lookup
        // gives none rather than the rest of the tag.
        const char quote = tag[from + 1];
        size_t close = tag.find(quote, from + 2);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(from + 2, close - (from + 2));
    }
}

// Hex digits only, after any number of leading '#' and one '+': "#1a2b3c" gives (0x1A, 0x2B,
// 0x3C). Up to eight digits fit in v, of which the low 24 bits are used. A colour name other than
// "none" fails, and "none" gives the same result as a failure.
std::optional<Rgb> parse_colour(std::string_view value) {
    std::string_view s = trim(value);
    if (s == "none") return std::nullopt;
    while (!s.empty() && s[0] == '#') s.remove_prefix(1);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Starts from the inherited style. A present fill or stroke replaces it even when unparsable,
// which turns that paint off, while an unparsable stroke-width keeps the inherited width.
ShapeStyle style_from_tag(std::string_view tag, const ShapeStyle& inherited) {
    ShapeStyle s = inherited;
    if (auto v = attr_value(tag, "fill")) s.fill = parse_colour(*v);
    if (auto v = attr_value(tag, "stroke")) s.stroke = parse_colour(*v);
    if (auto v = attr_value(tag, "stroke-width")) {
        if (auto w = parse_f32(trim(*v))) s.stroke_width = *w;
    }
    // Only "round" sets round caps; no value clears an inherited one.
    if (auto v = attr_value(tag, "stroke-linecap"); v && *v == "round") s.round_cap = true;
    return s;
}

// Emits segments for the numbers gathered after one command letter, and always empties n. M, L and
// C are absolute; h and v are relative to cur, the current point kept across calls. Other letters,
// and 0 for no command yet, drop their numbers. Example: with cur (2,3), 'h' with 4 and -1 gives
// lines to (6,3) and (5,3).
void apply_path_command(char command, std::vector<float>& n, SegmentList& out,
                        std::array<float, 2>& cur) {
    auto seg = [&](PathSegment::Op op, std::initializer_list<float> v) {
        PathSegment s{op, {}};
        std::copy(v.begin(), v.end(), s.v.begin());
        out.push_back(s);
    };
    switch (command) {
    case 'M':
    case 'L':
        // An incomplete trailing pair is skipped.
        for (size_t i = 0; i + 1 < n.size(); i += 2) {
            seg(command == 'M' ? PathSegment::Move : PathSegment::Line, {n[i], n[i + 1]});
            cur = {n[i], n[i + 1]};
        }
        break;
    case 'C':
        // Leftover numbers short of a full group of six are ignored.
        for (size_t i = 0; i + 5 < n.size(); i += 6) {
            seg(PathSegment::Cubic, {n[i], n[i + 1], n[i + 2], n[i + 3], n[i + 4], n[i + 5]});
            cur = {n[i + 4], n[i + 5]};
        }
        break;
    case 'h':
        for (float dx : n) {
            cur[0] += dx;
            seg(PathSegment::Line, {cur[0], cur[1]});
        }
        break;
    case 'v':
        for (float dy : n) {
            cur[1] += dy;
            seg(PathSegment::Line, {cur[0], cur[1]});
        }
        break;
    case 'Z':
    case 'z': seg(PathSegment::Close, {}); break;
    default: break;
    }
    n.clear();
}

// Digits, '.' and 'e' extend a number; '-' starts a new one unless it begins one or follows 'e';
// any other non-letter separates numbers. A letter flushes the number, applies the previous
// command, then becomes current, while Z and z apply at once. "M1-2h3" gives a move to (1,-2) and
// a line to (4,-2). A token that from_chars rejects, such as "1.2.3", is dropped.
SegmentList parse_path_data(std::string_view d) {
    SegmentList out;
    std::vector<float> numbers;
    std::string gathered;
    std::array<float, 2> cur{0, 0};
    char command = 0;
    auto finish = [&] {
        if (gathered.empty()) return;
        if (auto v = parse_f32(gathered)) numbers.push_back(*v);
        gathered.clear();
    };
    for (char c : d) {
        // This test comes before the letter test, so 'e' is never taken as a command.
        if ((c >= '0' && c <= '9') || c == '.' || c == 'e') {
            gathered += c;
        } else if (c == '-') {
            if (gathered.empty() || gathered.back() == 'e') {
                gathered += c;
            } else {
                finish();
                gathered.push_back('-');
            }
        } else if (is_ascii_letter(c)) {
            finish();
            apply_path_command(command, numbers, out, cur);
            command = c;
            if (c == 'Z' || c == 'z') {
                apply_path_command(c, numbers, out, cur);
                command = 0;
            }
        } else {
            finish();
        }
    }
    finish();
    apply_path_command(command, numbers, out, cur);
    return out;
}

// Walks the text from each '<' to the next '>'. Text outside tags is ignored and comments are
// skipped whole. An unclosed comment ends the parse, while a tag without '>' runs to the end of
// the text and is still read. stack.back() is the style in force.
Drawing Drawing::parse(std::string_view text) {
    Drawing d;
    std::vector<ShapeStyle> stack(1);
    size_t pos = 0;
    for (;;) {
        size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) return d;
        if (text.substr(lt + 1, 3) == "!--") {
            size_t end = text.find("-->", lt + 4);
            if (end == std::string_view::npos) return d;
            pos = end + 3;
            continue;
        }
        size_t gt = text.find('>', lt + 1);
        std::string_view tag = text.substr(
            lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - (lt + 1));
        pos = gt == std::string_view::npos ? text.size() : gt + 1;
        const bool self_closing = !tag.empty() && tag.back() == '/';
        const bool closing = !tag.empty() && tag.front() == '/';
        const std::string_view name = element_name(tag);
        if (closing) {
            // Only g closings matter, and the base style at index 0 is never popped, so stray
            // closing tags cannot empty the stack.
            if (name == "g" && stack.size() > 1) stack.pop_back();
            continue;
        }
        if (name == "g") {
            ShapeStyle s = style_from_tag(tag, stack.back());
            // A self-closing g has no children, so its merged style is computed but not pushed.
            if (!self_closing) stack.push_back(s);
        } else if (name == "svg") {
            d.width = number_attr(tag, "width");
            d.height = number_attr(tag, "height");
            // The svg tag sets the drawing size and merges its style into the current top of the
            // stack, so later shapes inherit it.
            stack.back() = style_from_tag(tag, stack.back());
        } else if (name == "rect") {
            // rx alone sets all four corner radii.
            d.shapes.push_back({RoundedRect{number_attr(tag, "x"), number_attr(tag, "y"),
                                            number_attr(tag, "width"), number_attr(tag, "height"),
                                            number_attr(tag, "rx")},
                                style_from_tag(tag, stack.back())});
        } else if (name == "circle") {
            d.shapes.push_back(
                {Circle{number_attr(tag, "cx"), number_attr(tag, "cy"), number_attr(tag, "r")},
                 style_from_tag(tag, stack.back())});
        } else if (name == "path") {
            // A path without d gets an empty segment list, which segments_path refuses, so it
            // draws nothing.
            d.shapes.push_back({parse_path_data(attr_value(tag, "d").value_or("")),
                                style_from_tag(tag, stack.back())});
        }
    }
}

// Every shape is moved by (dx, dy) through the transform, not by editing its coordinates. Shapes
// whose path is refused (non-finite values, negative size, non-positive radius, nothing drawn) are
// skipped. The fill is painted before the stroke, so the stroke lies on top.
void Canvas::draw_drawing(std::span<const Shape> shapes, float dx, float dy) {
    const Transform t = Transform::translate(dx, dy);
    for (const Shape& shape : shapes) {
        std::optional<Path> path;
        if (auto* r = std::get_if<RoundedRect>(&shape.geometry)) {
            path = rounded_rect_path(r->x, r->y, r->width, r->height, {r->rx, r->rx, r->rx, r->rx});
        } else if (auto* c = std::get_if<Circle>(&shape.geometry)) {
            path = circle_path(c->cx, c->cy, c->r);
        } else {
            path = segments_path(std::get<SegmentList>(shape.geometry));
        }
        if (!path) continue;
        if (shape.style.fill) fill_path(*path, *shape.style.fill, t);
        if (shape.style.stroke) {
            stroke_path(*path, shape.style.stroke_width, *shape.style.stroke, shape.style.round_cap,
                        t);
        }
    }
}

// Only filled SegmentList shapes count, and each listed fill colour maps to a role from 1 to 4.
// Each sub-path becomes the bounding box of its move and line points, with cubics ignored. That
// box, rounded to whole cells, marks cells row-major, and later shapes overwrite earlier ones.
// Move(2,3), Line(5,3), Line(5,4), Close marks row 3, columns 2 to 4.
PixelMarkGrid pixel_mark_grid_of(std::string_view svg) {
    PixelMarkGrid grid{};
    const Drawing d = Drawing::parse(svg);
    for (const Shape& shape : d.shapes) {
        const auto* segs = std::get_if<SegmentList>(&shape.geometry);
        if (!segs || !shape.style.fill) continue;
        const Rgb f = *shape.style.fill;
        uint8_t role = 0;
        if (f == rgb_hex(0x181818) || f == rgb_hex(0xEDE6D6))
            role = 1;
        else if (f == rgb_hex(0xF0E8D8))
            role = 2;
        else if (f == rgb_hex(0xD03828) || f == rgb_hex(0xE5483C))
            role = 3;
        else if (f == rgb_hex(0xB8B0A0))
            role = 4;
        if (role == 0) continue;
        bool open = false;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        auto paint = [&] {
            if (!open) return;
            open = false;
            // The counters are 64-bit, so r * 16 + c cannot overflow even when the rounded bounds
            // are near the int32 limits; cells outside the grid are skipped.
            for (int64_t r = round_i32(y0); r < round_i32(y1); ++r) {
                for (int64_t c = round_i32(x0); c < round_i32(x1); ++c) {
                    if (r >= 0 && r < 16 && c >= 0 && c < 16) grid[size_t(r * 16 + c)] = role;
                }
            }
        };
        for (const PathSegment& s : *segs) {
            switch (s.op) {
            case PathSegment::Move:
                paint();
                open = true;
                x0 = x1 = s.v[0];
                y0 = y1 = s.v[1];
                break;
            case PathSegment::Line:
                // A line before any move is ignored.
                if (!open) break;
                x0 = std::min(x0, s.v[0]);
                x1 = std::max(x1, s.v[0]);
                y0 = std::min(y0, s.v[1]);
                y1 = std::max(y1, s.v[1]);
                break;
            case PathSegment::Cubic: break;
            case PathSegment::Close: paint(); break;
            }
        }
        // A final sub-path without a close is still painted.
        paint();
    }
    return grid;
}

const PixelMarkGrid& pixel_mark_grid() {
    // Built once on the first call and shared afterwards; the language serialises that first
    // initialisation.
    static const PixelMarkGrid grid = pixel_mark_grid_of(PIXEL_MARK_DRAWING);
    return grid;
}

} // namespace orv
