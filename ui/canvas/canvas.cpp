/*
 * Implements Canvas on a cairo image surface that wraps the pixels_ vector, so cairo and the
 * direct blits share one buffer. Shape calls build a path on cr_, set the transform and colour,
 * then fill or stroke, and cairo applies the clip. Direct blits write pixels_ themselves between
 * begin_direct and end_direct, which keeps cairo in step with the buffer, and they clip by hand
 * through visible(). allocate swaps in a new buffer only after cairo accepts it. The move
 * operations null the source's handles, so release frees each context and surface from one Canvas.
 */
#include "ui/canvas/canvas.h"

#include "base/panic.h"
#include "ui/canvas/convert.h"
#include "ui/canvas/shapes.h"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace orv {
namespace {

// Forwards the shape emitters' move, line, cubic and close calls to path calls on one cairo
// context, which it holds without owning.
struct CairoSink {
    cairo_t* cr;
    void move(double x, double y) { cairo_move_to(cr, x, y); }
    void line(double x, double y) { cairo_line_to(cr, x, y); }
    void cubic(double x1, double y1, double x2, double y2, double x, double y) {
        cairo_curve_to(cr, x1, y1, x2, y2, x, y);
    }
    void close() { cairo_close_path(cr); }
};

// Appends the segments to the current path in order. Move and Line read two coordinates from v,
// Cubic reads six and Close reads none.
void emit_path(cairo_t* cr, const Path& path) {
    for (const PathSegment& s : path.segments) {
        const auto& v = s.v;
        switch (s.op) {
        case PathSegment::Move: cairo_move_to(cr, v[0], v[1]); break;
        case PathSegment::Line: cairo_line_to(cr, v[0], v[1]); break;
        case PathSegment::Cubic: cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case PathSegment::Close: cairo_close_path(cr); break;
        }
    }
}

// False for a map that cannot be inverted: the rasteriser would stop working with it.
bool set_transform(cairo_t* cr, const Transform& t) {
    cairo_matrix_t m;
    // cairo takes xx, yx, xy, yy, x0, y0, so ky carries x into the new y and kx carries y into the
    // new x.
    cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
    // The determinant is taken in double so that two large float products cannot overflow. For
    // example, sx 2, sy 3 and kx, ky 0 give 6 and the map is set, while sx 0 gives 0 and cr_ keeps
    // its matrix.
    double det = double(t.sx) * t.sy - double(t.kx) * t.ky;
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(t.tx) || !std::isfinite(t.ty))
        return false;
    cairo_set_matrix(cr, &m);
    return true;
}

void set_colour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The thin-span rule of fill_rect: a span that covers no whole pixel and has a fractional edge
// becomes at least one whole pixel.
void snap_span(float& lo, float& hi) {
    // Worked case: lo 2.5, hi 3.5 gives ceil 3 >= floor 3 with fractional edges, so lo becomes
    // round(2.5) = 3 and hi becomes max(4, 4) = 4. A span 2.0 to 3.0 fails the first test and
    // stays as it is.
    if (std::ceil(lo) >= std::floor(hi) && (lo != std::floor(lo) || hi != std::floor(hi))) {
        float l = std::round(lo);
        hi = std::max(std::round(hi), l + 1.0f);
        lo = l;
    }
}

bool outline_rect_ok(float x, float y, float w, float h) {
    // Besides non-finite corners and negative sizes, this also refuses sizes of FLT_MAX or more,
    // including infinite ones.
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(x + w) && std::isfinite(y + h) &&
           w >= 0 && h >= 0 && w < FLT_MAX && h < FLT_MAX;
}

void emit_outline(cairo_t* cr, float x, float y, float w, float h) {
    // The start corner and the clockwise order fix where the dash pattern of dashed_rect begins.
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y);
    cairo_line_to(cr, x + w, y + h);
    cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
}

} // namespace

Canvas::Canvas(TextContext text) : text_(std::move(text)) {}

Canvas::Canvas(Canvas&& o) noexcept
    : width_(o.width_), height_(o.height_), pixels_(std::move(o.pixels_)),
      text_(std::move(o.text_)), clip_(o.clip_), surface_(o.surface_), cr_(o.cr_) {
    // The handles are nulled in o, so o's destructor releases nothing, and o is left with a zero
    // size.
    o.surface_ = nullptr;
    o.cr_ = nullptr;
    o.width_ = o.height_ = 0;
}

Canvas& Canvas::operator=(Canvas&& o) noexcept {
    if (this != &o) {
        // The old context and surface are destroyed before pixels_ is overwritten, so the surface
        // never outlives the buffer it wraps.
        release();
        width_ = o.width_;
        height_ = o.height_;
        pixels_ = std::move(o.pixels_);
        text_ = std::move(o.text_);
        clip_ = o.clip_;
        surface_ = o.surface_;
        cr_ = o.cr_;
        o.surface_ = nullptr;
        o.cr_ = nullptr;
        o.width_ = o.height_ = 0;
    }
    return *this;
}

Canvas::~Canvas() {
    release();
}

void Canvas::release() {
    // The context is destroyed before its surface. Both pointers are then nulled, so a second
    // call, for example from the destructor, does nothing.
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
    cr_ = nullptr;
    surface_ = nullptr;
}

Result<Canvas> Canvas::create(uint32_t width, uint32_t height, TextContext text) {
    Canvas c(std::move(text));
    // On failure the allocate error is returned, and c is destroyed with null handles.
    if (auto r = c.allocate(width, height); !r) return std::move(r).error();
    return c;
}

Result<void> Canvas::allocate(uint32_t width, uint32_t height) {
    if (width > MAX_SIDE || height > MAX_SIDE) {
        return Error::format("canvas {}x{} is larger than {} pixels on a side", width, height,
                             MAX_SIDE);
    }
    // At least 4 bytes, so a 0x0 canvas still has a real buffer to hand to cairo; for example, 3x2
    // gives 24 bytes.
    std::vector<uint8_t> pixels(std::max<size_t>(size_t(width) * height * 4, 4), 0);
    // The surface draws straight into the vector's storage. Moving the vector into pixels_ later
    // keeps that storage, because a vector move transfers it.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_ARGB32, int(width), int(height), int(width * 4));
    cairo_t* cr = cairo_create(s);
    // cairo reports a failed surface or context through the context status; both are destroyed and
    // the canvas keeps its old state.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        Error e = Error::format("canvas {}x{}: {}", width, height,
                                cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return e;
    }
    // Only now is the old state released, so a refused size leaves the canvas untouched; the old
    // surface goes before the old buffer it wraps.
    release();
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
    surface_ = s;
    cr_ = cr;
    // A clip set for the old size is dropped; the fresh context has no clip either.
    clip_.reset();
    // These settings are made once per context and hold for every later shape: winding fill and
    // source-over compositing.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    return {};
}

Result<void> Canvas::resize(uint32_t width, uint32_t height) {
    // A null cr_ means there is no buffer yet, so a call with the same size (for example 0x0 on a
    // moved-from canvas) still allocates.
    if (width == width_ && height == height_ && cr_) return {};
    return allocate(width, height);
}

std::array<uint8_t, 4> Canvas::rgba_at(uint32_t x, uint32_t y) const {
    if (x >= width_ || y >= height_) panic(fmt::format("pixel ({}, {}) out of range", x, y));
    const uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
    // Memory holds B, G, R, A, so the bytes are reordered to R, G, B, A.
    return {p[2], p[1], p[0], p[3]};
}

std::vector<uint8_t> Canvas::to_rgba() const {
    // The size comes from width_ * height_ rather than from pixels_.size(), which is at least 4,
    // so a 0x0 canvas yields an empty vector.
    std::vector<uint8_t> out(size_t(width_) * height_ * 4);
    for (size_t i = 0; i < out.size(); i += 4) {
        out[i] = pixels_[i + 2];
        out[i + 1] = pixels_[i + 1];
        out[i + 2] = pixels_[i];
        out[i + 3] = pixels_[i + 3];
    }
    return out;
}

Result<void> Canvas::write_png(const std::string& path) const {
    // Pending cairo drawing is flushed to the surface before it is encoded.
    cairo_surface_flush(surface_);
    cairo_status_t st = cairo_surface_write_to_png(surface_, path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        return Error(cairo_status_to_string(st)).context(fmt::format("writing {}", path));
    }
    return {};
}

void Canvas::clear(Rgb c) {
    begin_direct();
    // One native 0xAARRGGBB word, copied as bytes, matches cairo's native-endian ARGB32 on any
    // byte order; for example, r 0x12, g 0x34, b 0x56 gives 0xFF123456. With alpha 255, the
    // premultiplied and straight colours are the same.
    const uint32_t word = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    const size_t n = size_t(width_) * height_;
    uint8_t* p = pixels_.data();
    for (size_t i = 0; i < n; ++i) std::memcpy(p + i * 4, bytes, 4);
    end_direct();
}

void Canvas::clear_transparent() {
    begin_direct();
    // All-zero bytes are transparent black in premultiplied form.
    std::memset(pixels_.data(), 0, pixels_.size());
    end_direct();
}

void Canvas::set_clip(std::optional<ClipRect> clip) {
    clip_ = clip;
    apply_clip();
}

void Canvas::apply_clip() {
    // cairo_clip intersects with the current clip, so the clip is reset first; otherwise
    // successive set_clip calls could only shrink it.
    cairo_reset_clip(cr_);
    if (!clip_) return;
    // Whole-pixel edges: the clip is exactly the covered pixels. An empty or inverted rectangle
    // lets nothing through, for shapes, blits and text alike.
    cairo_new_path(cr_);
    if (clip_->w <= 0 || clip_->h <= 0) {
        // A zero-size rectangle makes an empty clip rather than no clip.
        cairo_rectangle(cr_, 0, 0, 0, 0);
    } else {
        cairo_rectangle(cr_, clip_->x, clip_->y, clip_->w, clip_->h);
    }
    cairo_clip(cr_);
}

Canvas::Bounds Canvas::visible() const {
    // The edges are computed in 64-bit, so x + w cannot overflow. For example, clip {-5, 10, 20,
    // 5} on 100x100 gives x 0 to 15 and y 10 to 15. A negative w or h counts as 0, which can leave
    // x1 <= x0; callers treat that as empty.
    Bounds b{0, 0, int64_t(width_), int64_t(height_)};
    if (clip_) {
        b.x0 = std::max<int64_t>(clip_->x, 0);
        b.y0 = std::max<int64_t>(clip_->y, 0);
        b.x1 = std::min<int64_t>(int64_t(clip_->x) + std::max(clip_->w, 0), width_);
        b.y1 = std::min<int64_t>(int64_t(clip_->y) + std::max(clip_->h, 0), height_);
    }
    return b;
}

void Canvas::begin_direct() {
    // cairo finishes any pending drawing into pixels_ before the buffer is written directly.
    cairo_surface_flush(surface_);
}

void Canvas::end_direct() {
    // cairo is told that the buffer changed outside it, so it must not rely on any copy it holds.
    cairo_surface_mark_dirty(surface_);
}

// The path is emitted under the transform and the matrix is reset before filling, so the transform
// shapes only the geometry. A non-invertible transform draws nothing.
template <typename Emit> void Canvas::fill_with(Rgb colour, const Transform& t, Emit&& emit) {
    cairo_new_path(cr_);
    if (!set_transform(cr_, t)) return;
    bool ok = emit();
    cairo_identity_matrix(cr_);
    if (!ok) {
        // An emitter that returns false may have left a partial path; it is dropped and nothing is
        // filled.
        cairo_new_path(cr_);
        return;
    }
    set_colour(cr_, colour);
    cairo_fill(cr_);
}

void Canvas::fill_rect(float x, float y, float w, float h, Rgb colour) {
    const float W = float(width_), H = float(height_);
    // A NaN origin counts as the canvas's near edge, and a negative origin is clamped to 0.
    float left = std::isnan(x) ? 0.0f : std::max(x, 0.0f);
    float top = std::isnan(y) ? 0.0f : std::max(y, 0.0f);
    // Far edges come from the unclamped origin, so x -10, w 5 gives right -5, which is below left
    // 0 and draws nothing. A NaN sum falls back to the far side of the canvas.
    float right = x + w, bottom = y + h;
    right = std::isnan(right) ? W : std::min(right, W);
    bottom = std::isnan(bottom) ? H : std::min(bottom, H);
    if (!(right > left && bottom > top)) return;
    // Snapping comes after clamping, so a thin sliver at the canvas edge still becomes one whole
    // pixel.
    snap_span(left, right);
    snap_span(top, bottom);
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) ||
        !std::isfinite(bottom) || right - left >= FLT_MAX || bottom - top >= FLT_MAX)
        return;
    cairo_new_path(cr_);
    // The size is computed in double so the difference keeps the float edges exactly.
    cairo_rectangle(cr_, left, top, double(right) - left, double(bottom) - top);
    set_colour(cr_, colour);
    cairo_fill(cr_);
}

void Canvas::fill_rounded_rect(float x, float y, float w, float h, std::array<float, 4> radii,
                               Rgb colour) {
    // When emit_rounded_rect returns false, fill_with discards its path and draws nothing; the
    // same holds for emit_circle below.
    fill_with(colour, Transform{}, [&] {
        CairoSink sink{cr_};
        return emit_rounded_rect(sink, x, y, w, h, radii);
    });
}

void Canvas::fill_circle(float cx, float cy, float r, Rgb colour) {
    fill_with(colour, Transform{}, [&] {
        CairoSink sink{cr_};
        return emit_circle(sink, cx, cy, r);
    });
}

void Canvas::fill_path(const Path& path, Rgb colour, const Transform& transform) {
    // emit_path has no way to refuse, so only a non-invertible transform stops the fill.
    fill_with(colour, transform, [&] {
        emit_path(cr_, path);
        return true;
    });
}

void Canvas::stroke_path(const Path& path, float width, Rgb colour, bool round_cap,
                         const Transform& transform) {
    // NaN and thin widths both become 1.05. A +infinity width passes this step and is refused at
    // the next one.
    if (std::isnan(width) || width < 1.05f) width = 1.05f;
    if (!std::isfinite(width)) return;
    cairo_new_path(cr_);
    // The path is cleared before this test, so a refused transform leaves no stale path behind.
    if (!set_transform(cr_, transform)) return;
    emit_path(cr_, path);
    // The width, miter limit, join and cap are set on every call because cr_ is shared with the
    // outline strokes.
    cairo_set_line_width(cr_, width);
    cairo_set_miter_limit(cr_, 4.0);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr_, round_cap ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    set_colour(cr_, colour);
    cairo_stroke(cr_);
    // The identity matrix is restored only after stroking, because cairo reads the matrix when it
    // strokes; the pen width is therefore in transformed units, unlike fill_with, which fills with
    // the identity matrix.
    cairo_identity_matrix(cr_);
}

void Canvas::frame_rect(float x, float y, float w, float h) {
    stroke_outline(x, y, w, h, INK, false);
}

void Canvas::dashed_rect(float x, float y, float w, float h, Rgb colour) {
    stroke_outline(x, y, w, h, colour, true);
}

// A rectangle's outline from its top-left corner clockwise, 1.5 px wide, butt caps, miter joins.
void Canvas::stroke_outline(float x, float y, float w, float h, Rgb colour, bool dashed) {
    if (!outline_rect_ok(x, y, w, h)) return;
    static const double DASH[2] = {4.0, 4.0};
    cairo_new_path(cr_);
    emit_outline(cr_, x, y, w, h);
    // Each setting is applied on every call, because stroke_path changes the same shared context.
    cairo_set_line_width(cr_, 1.5);
    cairo_set_miter_limit(cr_, 4.0);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    if (dashed) cairo_set_dash(cr_, DASH, 2, 0.0);
    set_colour(cr_, colour);
    cairo_stroke(cr_);
    // The dash is cleared so that later strokes on the shared context are solid.
    if (dashed) cairo_set_dash(cr_, nullptr, 0, 0.0);
}

void Canvas::draw_pixmap(PixmapRef image, float x, float y, const Transform& transform) {
    // The position is snapped to whole pixels and saturated to int32.
    const int32_t px = saturate_i32(x), py = saturate_i32(y);
    // The right and bottom edges must fit in int32, since cairo takes int sizes and positions.
    if (image.width > uint32_t(INT32_MAX) || image.height > uint32_t(INT32_MAX) ||
        int64_t(px) + image.width > INT32_MAX || int64_t(py) + image.height > INT32_MAX) {
        panic(fmt::format("pixmap {}x{} at ({}, {}) overflows the plane", image.width, image.height,
                          px, py));
    }
    if (image.width == 0 || image.height == 0 || !image.pixels) return;
    // The surface wraps the caller's pixels without copying them; it is only read as a pattern
    // source.
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(image.pixels), CAIRO_FORMAT_ARGB32, int(image.width),
        int(image.height), int(image.width * 4));
    if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(src);
        return;
    }
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(src);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
    // PAD extends the border pixels, so bilinear samples at the image edge do not fade towards
    // transparent.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_matrix_t m;
    // A pattern matrix maps user space to pattern space, so translating by (-px, -py) puts the
    // image's top-left corner at (px, py).
    cairo_matrix_init_translate(&m, -double(px), -double(py));
    cairo_pattern_set_matrix(pat, &m);
    cairo_new_path(cr_);
    if (set_transform(cr_, transform)) {
        cairo_rectangle(cr_, px, py, image.width, image.height);
        cairo_set_source(cr_, pat);
        // With antialiasing off, each pixel is either inside the rectangle's edges or outside,
        // even under a transform.
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        cairo_fill(cr_);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
        cairo_identity_matrix(cr_);
    }
    // The source is reset before the pattern and surface are destroyed, so cr_ holds no reference
    // to the caller's memory after this returns.
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(src);
}

Canvas::Bounds Canvas::visible_part(PixmapRef image, int32_t x, int32_t y) const {
    if (image.width == 0 || image.height == 0 || !image.pixels) return {0, 0, 0, 0};
    const Bounds b = visible();
    // Worked case: a 10x4 image at (-3, 2) with visible() {0, 0, 100, 100} gives x 0 to 7 and y 2
    // to 6.
    Bounds part{std::max<int64_t>(x, b.x0), std::max<int64_t>(y, b.y0),
                std::min<int64_t>(int64_t(x) + image.width, b.x1),
                std::min<int64_t>(int64_t(y) + image.height, b.y1)};
    if (part.x0 >= part.x1 || part.y0 >= part.y1) return {0, 0, 0, 0};
    return part;
}

void Canvas::copy_pixmap(PixmapRef image, int32_t x, int32_t y) {
    const auto [lo, top, hi, bottom] = visible_part(image, x, y);
    if (lo >= hi) return;
    begin_direct();
    const size_t bytes = size_t(hi - lo) * 4;
    for (int64_t row = top; row < bottom; ++row) {
        // The source offset is the visible part's position relative to (x, y); for example, lo 0
        // with x -3 starts at image column 3.
        const uint8_t* from = image.pixels + (size_t(row - y) * image.width + size_t(lo - x)) * 4;
        std::memcpy(pixels_.data() + (size_t(row) * width_ + size_t(lo)) * 4, from, bytes);
    }
    end_direct();
}

void Canvas::copy_pixmap_between_rows(PixmapRef image, uint32_t weight, int32_t x, int32_t y) {
    if (weight == 0) return copy_pixmap(image, x, y);
    // weight is capped at 256 so that keep cannot wrap; for example, 300 becomes 256, keep becomes
    // 0, and rows are taken wholly from the next row.
    weight = std::min<uint32_t>(weight, 256);
    const auto [lo, top, hi, bottom] = visible_part(image, x, y);
    if (lo >= hi) return;
    begin_direct();
    const size_t bytes = size_t(hi - lo) * 4;
    const size_t stride = size_t(image.width) * 4;
    const uint32_t keep = 256 - weight;
    for (int64_t row = top; row < bottom; ++row) {
        const size_t r = size_t(row - y);
        const uint8_t* a = image.pixels + r * stride + size_t(lo - x) * 4;
        // The image's last row pairs with itself, so it is copied unchanged.
        const uint8_t* next = r + 1 < image.height ? a + stride : a;
        uint8_t* out = pixels_.data() + (size_t(row) * width_ + size_t(lo)) * 4;
        for (size_t i = 0; i < bytes; ++i) {
            // Every byte, alpha included, is mixed with rounding; premultiplied bytes mix
            // consistently. For example, a 100, next 200 and weight 64 give (100 * 192 + 200 * 64
            // + 128) >> 8 = 125.
            out[i] = uint8_t((a[i] * keep + next[i] * weight + 128) >> 8);
        }
    }
    end_direct();
}

void Canvas::blit_indexed(std::span<const int16_t> indices, uint32_t width, uint32_t height,
                          std::span<const uint32_t> palette, int32_t x, int32_t y, uint32_t scale) {
    // The product is taken in 64-bit so it cannot wrap and slip past the size check.
    if (uint64_t(width) * height > indices.size()) {
        panic(fmt::format("index out of range: blit_indexed of {}x{} from {} indices", width,
                          height, indices.size()));
    }
    const Bounds b = visible();
    // When nothing is visible, the function returns before any palette index is checked.
    if (b.x0 >= b.x1 || b.y0 >= b.y1) return;
    begin_direct();
    uint8_t* base = pixels_.data();
    const size_t stride = size_t(width_) * 4;
    for (uint32_t r = 0; r < height; ++r) {
        const int16_t* src = indices.data() + size_t(r) * width;
        for (uint32_t dy = 0; dy < scale; ++dy) {
            // Each source row is written to scale destination rows; for example, scale 3, y 10 and
            // r 2 cover rows 16 to 18. A scale of 0 writes nothing.
            const int64_t row = int64_t(y) + int64_t(r) * scale + dy;
            if (row < b.y0 || row >= b.y1) continue;
            uint8_t* line = base + size_t(row) * stride;
            for (uint32_t c = 0; c < width; ++c) {
                const int16_t index = src[c];
                if (index < 0) continue;
                // Indices are checked only in rows that fall inside visible(), and a negative
                // index is skipped first.
                if (size_t(index) >= palette.size()) {
                    panic(fmt::format("index out of range: palette index {} of {} entries", index,
                                      palette.size()));
                }
                const int64_t col0 = int64_t(x) + int64_t(c) * scale;
                const int64_t lo = std::max(col0, b.x0);
                const int64_t hi = std::min(col0 + int64_t(scale), b.x1);
                if (lo >= hi) continue;
                // The palette's top byte is ignored and alpha is forced to 255, so the pixel is
                // opaque.
                const uint32_t word = 0xFF000000u | (palette[size_t(index)] & 0xFFFFFFu);
                for (int64_t col = lo; col < hi; ++col) std::memcpy(line + col * 4, &word, 4);
            }
        }
    }
    end_direct();
}

void Canvas::blit_rgb(std::span<const uint8_t> data, uint32_t width, uint32_t height, int32_t x,
                      int32_t y) {
    // The three-bytes-per-pixel size is computed in 64-bit so it cannot wrap.
    if (uint64_t(width) * height * 3 > data.size()) {
        panic(fmt::format("index out of range: blit_rgb of {}x{} from {} bytes", width, height,
                          data.size()));
    }
    const Bounds b = visible();
    if (b.x0 >= b.x1 || b.y0 >= b.y1) return;
    begin_direct();
    for (uint32_t r = 0; r < height; ++r) {
        const int64_t row = int64_t(y) + r;
        if (row < b.y0 || row >= b.y1) continue;
        // The horizontal span is the same for every row; only rows outside visible() are skipped.
        const int64_t lo = std::max<int64_t>(x, b.x0);
        const int64_t hi = std::min<int64_t>(int64_t(x) + width, b.x1);
        uint8_t* line = pixels_.data() + size_t(row) * width_ * 4;
        for (int64_t col = lo; col < hi; ++col) {
            const uint8_t* s = data.data() + (size_t(r) * width + size_t(col - x)) * 3;
            uint8_t* d = line + col * 4;
            // Source R, G, B become the B, G, R, A memory order with full alpha.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
    end_direct();
}

void Canvas::blit_scaled_0rgb(std::span<const uint32_t> picture, uint32_t width, uint32_t height,
                              int32_t x, int32_t y, uint32_t dw, uint32_t dh) {
    if (width == 0 || height == 0 || dw == 0 || dh == 0) return;
    // Dividing rather than multiplying avoids overflow of width * height; for example, 10 entries
    // at width 4 make 2 rows, fewer than 3, so nothing is drawn.
    if (picture.size() / width < height) return;
    const Bounds b = visible();
    const int64_t lo = std::max<int64_t>(x, b.x0), hi = std::min<int64_t>(int64_t(x) + dw, b.x1);
    const int64_t top = std::max<int64_t>(y, b.y0),
                  bottom = std::min<int64_t>(int64_t(y) + dh, b.y1);
    if (lo >= hi || top >= bottom) return;
    // column_map_ keeps its storage between calls, and each visible column's source index is
    // computed once instead of once per row.
    column_map_.resize(size_t(hi - lo));
    for (int64_t col = lo; col < hi; ++col) {
        const uint64_t j = uint64_t(col - x);
        // For example, width 4 and dw 10 map j 0 to 9 onto source columns 0, 0, 0, 1, 1, 2, 2, 2,
        // 3, 3.
        column_map_[size_t(col - lo)] = uint32_t(std::min<uint64_t>(width - 1, width * j / dw));
    }
    begin_direct();
    for (int64_t row = top; row < bottom; ++row) {
        const uint64_t j = uint64_t(row - y);
        const uint64_t sr = std::min<uint64_t>(height - 1, height * j / dh);
        const uint32_t* src = picture.data() + sr * width;
        uint8_t* line = pixels_.data() + (size_t(row) * width_ + size_t(lo)) * 4;
        const uint32_t* map = column_map_.data();
        const size_t n = size_t(hi - lo);
        for (size_t i = 0; i < n; ++i) {
            // The top byte of the source is masked off and the pixel is made opaque.
            const uint32_t word = 0xFF000000u | (src[map[i]] & 0xFFFFFFu);
            std::memcpy(line + i * 4, &word, 4);
        }
    }
    end_direct();
}

void Canvas::blend_path(const Path& path, Rgb colour, uint8_t alpha) {
    // No transform is applied, and the clip on cr_ stays in force.
    cairo_new_path(cr_);
    emit_path(cr_, path);
    cairo_set_source_rgba(cr_, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, alpha / 255.0);
    cairo_fill(cr_);
}

void Canvas::blend_rect(float x, float y, float w, float h, Rgb colour, uint8_t alpha) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(x + w) || !std::isfinite(y + h) ||
        w < 0 || h < 0)
        return;
    // save and restore bracket the clip reset and the operator change, so the stored clip applies
    // again to later drawing.
    cairo_save(cr_);
    cairo_reset_clip(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_set_source_rgba(cr_, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, alpha / 255.0);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

} // namespace orv
