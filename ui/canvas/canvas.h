#pragma once
// The software canvas everything of the interface is drawn on: premultiplied pixels, a clip
// rectangle, shapes through an anti-aliased rasteriser (cairo), two direct pixel blits, and text.
//
// Pixel layout: the rasteriser's native one, a 32-bit word 0xAARRGGBB per pixel with
// premultiplied alpha (bytes B, G, R, A in memory), rows packed (stride width * 4). A window can
// present it as 0RGB words directly; rgba_at and to_rgba give R, G, B, A bytes.

#include "base/error.h"
#include "ui/canvas/path.h"
#include "ui/canvas/rgb.h"
#include "ui/text/fonts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace orv {

struct Shape;

// Columns x to x + w - 1, rows y to y + h - 1.
struct ClipRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ClipRect&) const = default;
};

// A read-only image in the canvas's pixel layout (for example another canvas).
struct PixmapRef {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline constexpr Rgb INK = rgb_hex(0x1A1A1A);

class Canvas {
  public:
    // The largest side the rasteriser can hold.
    static constexpr uint32_t MAX_SIDE = 32767;

    // A zeroed (transparent black) canvas; sizes beyond MAX_SIDE are refused.
    static Result<Canvas> create(uint32_t width, uint32_t height, TextContext text);
    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    // Same size: nothing changes. Otherwise zeroed pixels and no clip. A size beyond MAX_SIDE is
    // refused and leaves the canvas as it was.
    Result<void> resize(uint32_t width, uint32_t height);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const uint8_t* pixels() const { return pixels_.data(); }
    PixmapRef pixmap() const { return {pixels_.data(), width_, height_}; }
    // Premultiplied R, G, B, A of one pixel, and of the whole canvas row by row.
    std::array<uint8_t, 4> rgba_at(uint32_t x, uint32_t y) const;
    std::vector<uint8_t> to_rgba() const;
    Result<void> write_png(const std::string& path) const;

    TextContext& text() { return text_; }

    // Every pixel becomes the opaque colour; the clip is ignored.
    void clear(Rgb colour);
    // Every pixel becomes transparent black; the clip is ignored.
    void clear_transparent();
    void set_clip(std::optional<ClipRect> clip);
    std::optional<ClipRect> clip() const { return clip_; }

    // Clamped to the canvas; a span that covers no whole pixel is snapped to whole pixels.
    void fill_rect(float x, float y, float w, float h, Rgb colour);
    void fill_rounded_rect(float x, float y, float w, float h, std::array<float, 4> radii,
                           Rgb colour);
    void fill_circle(float cx, float cy, float r, Rgb colour);
    void fill_path(const Path& path, Rgb colour, const Transform& transform = {});
    // Widths below 1.05 are drawn 1.05 wide; miter joins (limit 4), butt or round caps.
    void stroke_path(const Path& path, float width, Rgb colour, bool round_cap,
                     const Transform& transform = {});
    // The 1.5 px ink outline, centred on the rectangle's edge.
    void frame_rect(float x, float y, float w, float h);
    // 1.5 px outline, 4 px on and 4 px off from the top-left corner clockwise.
    void dashed_rect(float x, float y, float w, float h, Rgb colour);
    // The image at the whole pixel (x, y), then through the transform; bilinear, edges extended.
    void draw_pixmap(PixmapRef image, float x, float y, const Transform& transform = {});
    // The image's pixels copied 1:1 with its top-left corner at (x, y), inside the clip; no
    // blending.
    void copy_pixmap(PixmapRef image, int32_t x, int32_t y);
    // As copy_pixmap, each row mixed with the image's next row: `weight` / 256 of the next row
    // (the last row has none and is copied). Shows the image moved up by a fraction of a pixel.
    void copy_pixmap_between_rows(PixmapRef image, uint32_t weight, int32_t x, int32_t y);
    // Palette entries are 0xRRGGBB; a negative index is transparent. No blending.
    void blit_indexed(std::span<const int16_t> indices, uint32_t width, uint32_t height,
                      std::span<const uint32_t> palette, int32_t x, int32_t y, uint32_t scale);
    // A 0RGB picture scaled by nearest neighbour into dw x dh pixels at (x, y), opaque, inside
    // the clip. Destination column j takes source column min(width - 1, width * j / dw), rows
    // alike. An empty picture or a picture shorter than width * height draws nothing.
    void blit_scaled_0rgb(std::span<const uint32_t> picture, uint32_t width, uint32_t height,
                          int32_t x, int32_t y, uint32_t dw, uint32_t dh);
    // The colour at alpha / 255 over the rectangle, source-over and anti-aliased; the clip does
    // not apply. Nothing for a non-finite edge or a negative size.
    void blend_rect(float x, float y, float w, float h, Rgb colour, uint8_t alpha);
    // The path filled with the colour at alpha / 255, source-over and anti-aliased, inside the
    // clip.
    void blend_path(const Path& path, Rgb colour, uint8_t alpha);
    // Packed 24-bit R, G, B rows, copied 1:1.
    void blit_rgb(std::span<const uint8_t> data, uint32_t width, uint32_t height, int32_t x,
                  int32_t y);

    // Text (ui/text/text.cpp): returns the advance width.
    float draw_text(float x, float baseline, std::string_view text, const TextStyle& style);
    // Wraps and draws; returns the height used (line_factor * size per line).
    float draw_paragraph(float x, float top, float max_width, std::string_view text,
                         const TextStyle& style, float line_factor, unsigned max_lines);
    // A parsed drawing (ui/drawings/drawing.cpp), translated by (dx, dy).
    void draw_drawing(std::span<const Shape> shapes, float dx, float dy);

    // The pixels that blits and text may write: the clip rectangle cut to the canvas.
    struct Bounds {
        int64_t x0, y0, x1, y1; // x1, y1 exclusive
    };
    Bounds visible() const;

  private:
    // The part of a pixmap placed at (x, y) that falls inside visible(); empty when x0 >= x1.
    Bounds visible_part(PixmapRef image, int32_t x, int32_t y) const;
    Canvas(TextContext text);
    Result<void> allocate(uint32_t width, uint32_t height);
    void release();
    void apply_clip();
    void stroke_outline(float x, float y, float w, float h, Rgb colour, bool dashed);
    void begin_direct();
    void end_direct();
    template <typename Emit> void fill_with(Rgb colour, const Transform& t, Emit&& emit);

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint8_t> pixels_;
    TextContext text_;
    std::optional<ClipRect> clip_;
    std::vector<uint32_t> column_map_; // kept between scaled blits
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

} // namespace orv
