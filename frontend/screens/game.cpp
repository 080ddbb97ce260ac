/*
 * Lays out and draws the game screen each frame: the picture between a top bar and a hint bar,
 * and, when an overlay is open, a right-hand panel holding the pause menu or the resume prompt,
 * with the picture dimmed behind it. Every draw clears `regions` and refills it through add_region
 * as items are drawn, each clipped to where it can be seen; hit() then looks them up, the last
 * drawn first. draw() sets picture_rect from place_picture and sets panel_visible_ before the
 * panel's draw functions read it. draw_thumbnail reuses the thumb_ buffer for each slot.
 */
#include "frontend/screens/game.h"

#include "frontend/desktop/pixels.h"
#include "frontend/screens/draw_helpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orv {

namespace {

constexpr Rgb BACKGROUND = rgb_hex(0x141414);
constexpr Rgb PANEL = rgb_hex(0x1C1B19);
constexpr Rgb RULE = rgb_hex(0x3A3733);
constexpr Rgb BRIGHT = rgb_hex(0xEDE6D6);
constexpr Rgb MUTED = rgb_hex(0xA39D90);
constexpr Rgb FAINT = rgb_hex(0x8C8679);
constexpr Rgb ACCENT = rgb_hex(0xE5483C);

// Bar heights and panel width in pixels; content starts 26 pixels into the panel, so 26 + 350
// leaves 24 on its right.
constexpr float TOP_BAR = 56.0f;
constexpr float HINT_BAR = 44.0f;
constexpr float PANEL_W = 400.0f;
constexpr float CONTENT_W = 350.0f;

TextStyle style(float size, uint8_t font, Rgb colour, float tracking = 0.0f, bool upper = false) {
    return TextStyle{size, tracking, colour, font, upper};
}

// Rounds to a whole pixel, so text drawn at a half-pixel centre still sits on the pixel grid.
float centred_baseline(Canvas& c, const TextStyle& s, float y) {
    TextContext& t = c.text();
    return std::round(y + (t.ascent(s.font, s.size) + t.descent(s.font, s.size)) / 2.0f);
}

// The baseline one ascent below y, so the text's top sits at y.
float top_baseline(Canvas& c, const TextStyle& s, float y) {
    return y + c.text().ascent(s.font, s.size);
}

// Draws the text centred on y; returns its advance.
float text_centred(Canvas& c, float x, float y, std::string_view text, const TextStyle& s) {
    return c.draw_text(x, centred_baseline(c, s, y), text, s);
}

// The border lies inside (x, y, w, h): each side is a fill of thickness t along one edge.
void outline(Canvas& c, float x, float y, float w, float h, float t, Rgb colour) {
    c.fill_rect(x, y, w, t, colour);
    c.fill_rect(x, y + h - t, w, t, colour);
    c.fill_rect(x, y, t, h, colour);
    c.fill_rect(x + w - t, y, t, h, colour);
}

// Must match the width keycap() computes from the same style, so callers can right-align a keycap
// before drawing it: text width plus 6 pixels a side, at least 26, rounded.
float keycap_width(Canvas& c, std::string_view key) {
    const float m = c.text().measure(style(12.0f, 4, MUTED), key);
    return std::round(std::max(m + 12.0f, 26.0f));
}

// A keycap at (x, y); returns its width.
float keycap(Canvas& c, float x, float y, std::string_view key, Rgb colour) {
    const TextStyle s = style(12.0f, 4, colour);
    const float m = c.text().measure(s, key);
    const float kw = std::round(std::max(m + 12.0f, 26.0f));
    outline(c, x, y, kw, 24.0f, 1.5f, colour);
    text_centred(c, x + (kw - m) / 2.0f, y + 12.0f, key, s);
    return kw;
}

// An empty overlap gives zero width or height, never negative, which add_region then drops.
RectF intersect(RectF a, RectF b) {
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// NaN gives 0 and out-of-range values clamp, since converting those floats to an integer is
// undefined; float(INT32_MAX) rounds up to 2^31, which the >= test catches.
int32_t saturate_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v <= float(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (v >= float(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// !(v > 0) sends NaN and negatives to 0; 4294967295.0f is 2^32 as a float, so the test catches
// everything that does not fit.
uint32_t saturate_u32(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
    return uint32_t(v);
}

void stroke_polyline(Canvas& c, std::initializer_list<std::array<float, 2>> points, float width,
                     Rgb colour) {
    // The first point starts the path and each later one adds a line to it.
    Path p;
    for (const auto& pt : points) {
        const auto op = p.segments.empty() ? PathSegment::Move : PathSegment::Line;
        p.segments.push_back({op, {pt[0], pt[1], 0, 0, 0, 0}});
    }
    c.stroke_path(p, width, colour, true);
}

// The four-corner full-screen icon in a 24-unit box.
void stroke_icon(Canvas& c, float x, Rgb colour) {
    // 20 / 24 scales the 24-unit box to 20 pixels; at x = F + 12 and y 17.5 it is centred in the
    // 44-pixel button at (F, 5.5), whose centre is (F + 22, 27.5).
    constexpr float k = 0.8333333f;
    auto at = [&](float px, float py) { return std::array<float, 2>{x + px * k, 17.5f + py * k}; };
    stroke_polyline(c, {at(4, 9), at(4, 4), at(9, 4)}, 1.8f, colour);
    stroke_polyline(c, {at(20, 9), at(20, 4), at(15, 4)}, 1.8f, colour);
    stroke_polyline(c, {at(4, 15), at(4, 20), at(9, 20)}, 1.8f, colour);
    stroke_polyline(c, {at(20, 15), at(20, 20), at(15, 20)}, 1.8f, colour);
}

// The two-option toggle with its right edge at `right`; returns the two segments.
std::array<RectF, 2> draw_segmented_toggle(Canvas& c, float right, float centre_y,
                                           const std::array<std::string, 2>& labels,
                                           uint8_t selected) {
    // Each segment is its label plus 12 pixels a side; the outer width adds the two 1.5-pixel
    // borders, and the returned segments lie inside the border, 36 pixels tall, for use as hit
    // regions.
    const TextStyle s = style(13.0f, 1, BRIGHT);
    const float w0 = c.text().measure(s, labels[0]) + 24.0f;
    const float w1 = c.text().measure(s, labels[1]) + 24.0f;
    const float tw = w0 + w1 + 3.0f;
    const float x0 = std::round(right - tw), y0 = std::round(centre_y - 19.5f);
    outline(c, x0, y0, tw, 39.0f, 1.5f, BRIGHT);
    const std::array<RectF, 2> seg = {RectF{x0 + 1.5f, y0 + 1.5f, w0, 36.0f},
                                      RectF{x0 + 1.5f + w0, y0 + 1.5f, w1, 36.0f}};
    for (size_t i = 0; i < 2; ++i) {
        TextStyle ls = s;
        // The selected segment is filled and its label drawn in the background colour, so it reads
        // inverted.
        if (i == selected) {
            c.fill_rect(seg[i].x, seg[i].y, seg[i].w, seg[i].h, BRIGHT);
            ls.colour = BACKGROUND;
        }
        text_centred(c, seg[i].x + 12.0f, seg[i].y + 18.0f, labels[i], ls);
    }
    return seg;
}

// The logo block at the panel's top.
void draw_logo_header(Canvas& c, float x, std::string_view tagline) {
    // Drawn twice one pixel apart, which thickens the pixel strokes.
    draw_pixel_text(c, x, 84.0f, "ORVINTALE", BRIGHT, 3.0f);
    draw_pixel_text(c, x + 1.0f, 84.0f, "ORVINTALE", BRIGHT, 3.0f);
    draw_pixel_text(c, x + 304.0f, 89.0f, "No.5", ACCENT, 2.0f);
    const TextStyle s = style(12.0f, 4, MUTED);
    // The tagline is shortened with an ellipsis to the content width.
    const std::string shown = c.text().ellipsize_end(s, tagline, CONTENT_W);
    c.draw_text(x, top_baseline(c, s, 109.0f), shown, s);
}

// A filled bar with a label and a keycap centred together.
void draw_primary_button(Canvas& c, float x, float y, std::string_view label,
                         std::string_view key) {
    c.fill_rect(x, y, CONTENT_W, 52.0f, BRIGHT);
    const TextStyle s = style(18.0f, 2, BACKGROUND);
    const float lw = c.text().measure(s, label);
    const float kw = keycap_width(c, key);
    // Label, a 12-pixel gap and the keycap are centred as one group: lx = x + (350 - lw - 12 - kw)
    // / 2.
    const float lx = x + (CONTENT_W - lw - 12.0f - kw) / 2.0f;
    text_centred(c, lx, y + 26.0f, label, s);
    keycap(c, lx + lw + 12.0f, std::round(y + 26.0f - 12.0f), key, BACKGROUND);
}

} // namespace

Placement place_picture(float area_w, float area_h, uint64_t height, uint8_t fit,
                        PictureSize size) {
    // Heights of 301 lines or more are halved; a zero height is taken as one line so the divisions
    // below stay finite. The picture is laid out 4:3 on these lines.
    uint64_t lines = height >= 301 ? height >> 1 : height;
    if (lines == 0) lines = 1;
    const float L = float(lines);
    const float A = 4.0f * L / 3.0f;
    Placement p;
    float pw = 0, ph = 0;
    // fit 1 scales to the largest size that fits, at least a quarter; otherwise the picture takes
    // a whole multiple of its line count.
    if (fit == 1) {
        float s = std::min(area_w / A, area_h / L);
        if (std::isnan(s)) s = area_w / A;
        s = std::max(s, 0.25f);
        ph = std::floor(L * s);
        pw = std::floor(s * A);
        p.mode = "fill";
    } else {
        // Example: area 1280 x 664, height 240: A = 320, n = min(4, 2) = 2, so 640 x 480 at x =
        // 320, y = 92 + 56 = 148. A scale from size.scale caps the multiple; it is at least 1 even
        // when the picture overflows the area.
        const uint32_t n = saturate_u32(std::min(std::floor(area_w / A), std::floor(area_h / L)));
        uint32_t m = size.scale ? std::min(std::max(n, 1u), *size.scale) : n;
        m = std::max(m, 1u);
        pw = std::round(A * float(m));
        ph = L * float(m);
        p.multiple = m;
        p.mode = fmt::format("{}× integer", m);
    }
    // Centred in the area and moved down by the top bar, so the rectangle is in window
    // coordinates.
    p.rect = {std::floor((area_w - pw) * 0.5f), std::floor((area_h - ph) * 0.5f + TOP_BAR), pw, ph};
    return p;
}

std::string save_time_label(std::chrono::sys_seconds time, std::chrono::sys_seconds now,
                            LocalTimeFn local) {
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{}, n{};
    // "?" when the save time cannot be made local; the clock form needs the same local year and
    // day of year as now, else, or when now cannot be made local, the month and day are shown.
    if (!local(time.time_since_epoch().count(), t)) return "?";
    const bool have_now = local(now.time_since_epoch().count(), n);
    if (have_now && t.tm_year == n.tm_year && t.tm_yday == n.tm_yday) {
        return fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
    }
    // The clamp keeps a bad month inside the table.
    return fmt::format("{} {}", MONTHS[std::clamp(t.tm_mon, 0, 11)], t.tm_mday);
}

std::optional<std::string> save_line(const GameView& v) {
    // A failed save outranks one not kept, which outranks a written time; with none of them there
    // is no line.
    if (v.save_failed) return "save not written";
    if (v.save_not_kept) return "save not kept";
    if (v.saved_at) return "save written " + save_time_label(*v.saved_at, v.now, v.local_time);
    return std::nullopt;
}

void blit_picture(Canvas& canvas, std::span<const uint32_t> pixels, uint64_t width, uint64_t height,
                  RectF rect) {
    // Empty or wider-than-32-bit sources draw nothing; the target is at least 1 x 1 and its corner
    // is saturated into range.
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return;
    const uint32_t dw = saturate_u32(std::max(rect.w, 1.0f));
    const uint32_t dh = saturate_u32(std::max(rect.h, 1.0f));
    canvas.blit_scaled_0rgb(pixels, uint32_t(width), uint32_t(height), saturate_i32(rect.x),
                            saturate_i32(rect.y), dw, dh);
}

// Searched last-first, so where regions overlap the one drawn last wins. The pointer is into
// `regions`, which the next draw clears.
const HitRegion* GameScreen::hit(float x, float y) const {
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        if (it->contains(x, y)) return &*it;
    }
    return nullptr;
}

void GameScreen::add_region(RectF r, HitId id, uint8_t data, RectF visible) {
    // A region takes clicks only where its item can be seen.
    const RectF v = intersect(r, visible);
    // Items hidden under a bar, or outside the panel, take no clicks.
    if (v.w <= 0 || v.h <= 0) return;
    regions.push_back({v.x, v.y, v.w, v.h, id, data});
}

void GameScreen::draw_thumbnail(Canvas& c, const app::SlotInfo& slot, RectF rect) {
    const auto table = rgb555_colours();
    // Short thumbnails are padded with zero pixels and long ones cut at THUMB_PIXELS.
    thumb_.resize(app::THUMB_PIXELS);
    const size_t n = std::min(slot.thumbnail.size(), app::THUMB_PIXELS);
    const bool grey = slot.problem.has_value();
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = slot.thumbnail[i];
        // A slot with a problem is shown grey; the 0x7FFF mask keeps the index inside the
        // 32768-entry colour table.
        thumb_[i] = table[(grey ? grey555(v) : v) & 0x7FFF];
    }
    std::fill(thumb_.begin() + ptrdiff_t(n), thumb_.end(), 0u);
    blit_picture(c, thumb_, app::THUMB_WIDTH, app::THUMB_HEIGHT, rect);
}

// Draw order matters: the top bar and hint bar are filled after the picture and panel, so they
// cover anything running into them.
void GameScreen::draw(Canvas& c, const GameView& v) {
    regions.clear();
    const float W = float(c.width()), H = float(c.height());
    c.set_clip(std::nullopt);
    c.clear(BACKGROUND);
    const bool open = overlay != Overlay::None;

    // Picture.
    const float AW = open ? std::max(W - PANEL_W, 160.0f) : W;
    const float AH = std::max(H - TOP_BAR - HINT_BAR, 1.0f);
    const Placement place = place_picture(AW, AH, v.height, v.fit, v.picture_size);
    picture_rect = place.rect;
    // The clip keeps a large or fill-scaled picture out of the bars.
    c.set_clip(ClipRect{0, int32_t(TOP_BAR), saturate_i32(AW), saturate_i32(AH)});
    blit_picture(c, v.pixels, v.width, v.height, picture_rect);
    c.set_clip(std::nullopt);
    if (open) {
        // The picture area is dimmed to about 158/255 black while an overlay is open.
        fill_translucent_rect(c, 0, TOP_BAR, std::min(AW, W), std::min(H - TOP_BAR, AH), Rgb{},
                              158);
    }

    // Top bar.
    const RectF top_visible{0, 0, W, std::clamp(H - HINT_BAR, 0.0f, TOP_BAR)};
    c.fill_rect(0, 0, W, TOP_BAR, BACKGROUND);
    c.fill_rect(0, 55, W, 1, RULE);
    stroke_polyline(c, {{35.25f, 22.25f}, {30.0f, 27.5f}, {35.25f, 32.75f}}, 1.8f, MUTED);
    const float library_w = text_centred(c, 48.0f, 27.5f, "Library", style(15.0f, 1, MUTED));
    add_region({20.0f, 5.5f, library_w + 32.0f, 44.0f}, HitId::LibraryButton, 0, top_visible);

    // right is the status text's right limit; with no overlay the three buttons, laid out from the
    // right edge, move it left.
    float right = W - 24.0f;
    if (!open) {
        const float F = W - 68.0f;
        outline(c, F, 5.5f, 44, 44, 1.5f, v.full_screen ? BRIGHT : RULE);
        stroke_icon(c, F + 12.0f, v.full_screen ? BRIGHT : MUTED);
        add_region({F, 5.5f, 44, 44}, HitId::FullScreenButton, 0, top_visible);
        const float P = F - 60.0f;
        outline(c, P, 5.5f, 44, 44, 1.5f, BRIGHT);
        c.fill_rect(P + 17.5f, 22.25f, 3.0f, 10.5f, BRIGHT);
        c.fill_rect(P + 23.5f, 22.25f, 3.0f, 10.5f, BRIGHT);
        add_region({P, 5.5f, 44, 44}, HitId::PauseButton, 0, top_visible);
        const TextStyle s = style(14.0f, 1, BRIGHT);
        const float bw = c.text().measure(s, "Save state") + 28.0f;
        const float S = P - 16.0f - bw;
        outline(c, S, 7.5f, bw, 40.0f, 1.5f, BRIGHT);
        text_centred(c, S + 14.0f, 27.5f, "Save state", s);
        add_region({S, 7.5f, bw, 40.0f}, HitId::SaveStateButton, 0, top_visible);
        right = S - 16.0f;
    }

    // Status line.
    {
        std::string text;
        const bool notice = v.notice.has_value();
        // The pause menu shows a notice after the title; any open overlay otherwise shows
        // "paused"; with no overlay a notice replaces the usual speed, scaling and size line.
        if (overlay == Overlay::PauseMenu && notice) {
            text = fmt::format("{} · {}", v.title, *v.notice);
        } else if (open) {
            text = fmt::format("{} · paused", v.title);
        } else if (notice) {
            text = *v.notice;
        } else {
            text = fmt::format("{} · {:.1f} fps · {} · {}×{}", v.title, v.fps, place.mode, v.width,
                               v.height);
            if (v.fast_forward) text += fmt::format(" · fast forward {}", v.ff_label);
        }
        // A notice is bright except under the resume prompt.
        const bool bright = notice && overlay != Overlay::ResumePrompt;
        const TextStyle s = style(12.0f, 4, bright ? BRIGHT : MUTED);
        const float lx = 48.0f + library_w + 16.0f;
        // A long notice keeps its end too: what failed, and why.
        const float room = std::max(right - lx, 40.0f);
        const std::string shown = notice ? c.text().ellipsize_middle(s, text, room)
                                         : c.text().ellipsize_end(s, text, room);
        const float tw = c.text().measure(s, shown);
        // Centred on the window, but kept between lx and right - tw; when there is no room it
        // starts at lx.
        const float x = std::clamp((W - tw) / 2.0f, lx, std::max(lx, right - tw));
        text_centred(c, x, 27.5f, shown, s);
    }

    // Overlay panel.
    if (open) {
        const float PX = W - PANEL_W;
        c.fill_rect(PX, TOP_BAR, PANEL_W, AH, PANEL);
        c.fill_rect(PX, TOP_BAR, 2.0f, AH, BRIGHT);
        // The panel's clickable part is what lies above the hint bar; it must be set before the
        // panel draws add their regions.
        panel_visible_ = intersect({PX, TOP_BAR, PANEL_W, AH},
                                   {0, TOP_BAR, W, std::max(H - HINT_BAR - TOP_BAR, 0.0f)});
        const float X = PX + 26.0f;
        if (overlay == Overlay::PauseMenu) {
            draw_logo_header(c, X, fmt::format("paused · {}", v.title));
            draw_pause_menu(c, v, X, AH, place.multiple);
        } else {
            draw_logo_header(c, X, fmt::format("{} · where you left off", v.title));
            draw_resume_prompt(c, X);
        }
    }

    // Hint bar.
    c.fill_rect(0, H - HINT_BAR, W, HINT_BAR, BACKGROUND);
    c.fill_rect(0, H - HINT_BAR, W, 1, RULE);
    const float centre = H - HINT_BAR + 22.5f;
    using Hint = std::pair<const char*, const char*>;
    static constexpr Hint PLAIN[] = {
        {"Esc", "Pause"}, {"F5", "Save state"}, {"F7", "Load state"}, {"Tab", "Fast forward"}};
    static constexpr Hint PAUSE[] = {{"Esc", "Resume"}, {"↑↓", "Move"}, {"Enter", "Choose"}};
    static constexpr Hint RESUME[] = {{"Enter", "Resume"}, {"Esc", "Start over"}};
    std::span<const Hint> hints = overlay == Overlay::PauseMenu      ? std::span<const Hint>(PAUSE)
                                  : overlay == Overlay::ResumePrompt ? std::span<const Hint>(RESUME)
                                                                     : std::span<const Hint>(PLAIN);
    float x = 24.0f;
    // Each hint is a keycap, an 8-pixel gap, its label and a 20-pixel gap before the next.
    for (const Hint& h : hints) {
        const float kw = keycap(c, x, std::round(centre - 12.0f), h.first, MUTED);
        const float lw = text_centred(c, x + kw + 8.0f, centre, h.second, style(13.0f, 1, MUTED));
        x = x + kw + 8.0f + lw + 20.0f;
    }
    std::string version = "orvintale 1.0.0";
    if (std::optional<std::string> line = save_line(v); !open && line) version += " · " + *line;
    const TextStyle vs = style(11.0f, 4, FAINT);
    const float vx = W - 24.0f - c.text().measure(vs, version);
    // The version and save line are drawn only if they start right of the last hint; otherwise
    // they are dropped rather than overlap it.
    if (vx > x) text_centred(c, vx, centre, version, vs);
}

void GameScreen::draw_resume_prompt(Canvas& c, float X) {
    const TextStyle title = style(34.0f, 0, BRIGHT, 0.3f, true);
    c.draw_text(X, top_baseline(c, title, 137.0f), "Resume?", title);
    const float hp = c.draw_paragraph(X, 189.0f, CONTENT_W,
                                      "The picture is where you quit last time. Resume from "
                                      "there, or start the game from the beginning.",
                                      style(15.0f, 3, MUTED), 1.45f, 4);
    // The buttons follow the paragraph's drawn height; Start over sits 60 below Resume, 52 for the
    // button and an 8-pixel gap.
    float N = 189.0f + hp + 16.0f;
    draw_primary_button(c, X, N, "Resume", "Enter");
    add_region({X, N, CONTENT_W, 52.0f}, HitId::ResumeButton, 0, panel_visible_);
    N += 60.0f;
    outline(c, X, N, CONTENT_W, 44.0f, 1.5f, BRIGHT);
    text_centred(c, X + 12.0f, N + 22.0f, "Start over", style(14.0f, 1, BRIGHT));
    keycap(c, X + CONTENT_W - 12.0f - keycap_width(c, "Esc"), std::round(N + 22.0f - 12.0f), "Esc",
           MUTED);
    add_region({X, N, CONTENT_W, 44.0f}, HitId::StartOverButton, 0, panel_visible_);
}

void GameScreen::draw_pause_menu(Canvas& c, const GameView& v, float X, float AH,
                                 uint32_t multiple) {
    // Panels at least 640 tall get larger gaps, taller setting rows and a larger margin under the
    // quit line.
    const bool roomy = AH >= 640.0f;
    const float G = roomy ? 16.0f : 8.0f, RH = roomy ? 52.0f : 44.0f, QM = roomy ? 46.0f : 22.0f;
    // The focused item gets a 3-pixel ring set 6 pixels outside it.
    auto ring = [&](uint8_t index, RectF r) {
        if (focus == index) outline(c, r.x, r.y, r.w, r.h, 3.0f, BRIGHT);
    };

    const float B = 125.0f + G;
    draw_primary_button(c, X, B, "Resume", "Esc");
    add_region({X, B, CONTENT_W, 52.0f}, HitId::MenuItem, MENU_RESUME, panel_visible_);
    ring(MENU_RESUME, {X - 6, B - 6, 362, 64});

    const float T = B + 52.0f + G;
    const std::string ff = fmt::format("Fast forward {}", v.ff_label);
    const std::array<std::pair<std::string_view, std::string_view>, 4> items = {
        {{"Save state", "F5"}, {"Load state…", "F7"}, {ff, "Tab"}, {"Controls…", ""}}};
    for (size_t i = 0; i < 4; ++i) {
        // A two-column grid: 171-wide cells 179 apart and 44-tall rows 52 apart; item i is menu
        // index i + 1.
        const float x = X + 179.0f * float(i % 2), y = T + 52.0f * float(i / 2);
        const uint8_t index = uint8_t(i + 1);
        const bool filled = index == MENU_FAST_FORWARD && v.fast_forward;
        if (filled) {
            c.fill_rect(x, y, 171, 44, BRIGHT);
        } else {
            outline(c, x, y, 171, 44, 1.5f, BRIGHT);
        }
        text_centred(c, x + 12.0f, y + 22.0f, items[i].first,
                     style(14.0f, 1, filled ? BACKGROUND : BRIGHT));
        if (!items[i].second.empty()) {
            keycap(c, x + 171.0f - 12.0f - keycap_width(c, items[i].second),
                   std::round(y + 22.0f - 12.0f), items[i].second, filled ? BACKGROUND : MUTED);
        }
        add_region({x, y, 171, 44}, HitId::MenuItem, index, panel_visible_);
        ring(index, {x - 6, y - 6, 183, 56});
    }

    // States.
    const TextStyle caps = style(11.0f, 2, MUTED, 1.8f, true);
    c.draw_text(X, top_baseline(c, caps, T + 96.0f + G), "States", caps);
    const float P = T + 96.0f + G + 22.0f;
    // The first slot of the group of four holding v.slot: slots 1-4 give 1, slot 6 gives ((5 & ~3)
    // + 1) = 5; slot 0 shows the first group.
    const uint8_t first = v.slot == 0 ? 1 : uint8_t(((v.slot - 1) & ~3) + 1);
    for (uint8_t k = 0; k < 4; ++k) {
        const uint8_t s = uint8_t(first + k);
        const float x = X + 89.0f * k;
        const bool current = s == v.slot;
        const app::SlotInfo* info =
            size_t(s - 1) < v.slots.size() && v.slots[s - 1] ? &*v.slots[s - 1] : nullptr;
        std::string caption;
        Rgb colour;
        if (!info) {
            c.dashed_rect(x, P, 81, 61, current ? BRIGHT : RULE);
            caption = fmt::format("{} · empty", s);
            colour = current ? BRIGHT : FAINT;
        } else {
            draw_thumbnail(c, *info, {x, P, 81, 61});
            if (current) {
                outline(c, x - 2, P - 2, 85, 65, 2.0f, BRIGHT);
            } else {
                outline(c, x - 1, P - 1, 83, 63, 1.0f, RULE);
            }
            caption = fmt::format("{} · {}", s, save_time_label(info->saved, v.now, v.local_time));
            colour = current ? BRIGHT : MUTED;
        }
        const TextStyle cs = style(10.0f, 4, colour);
        c.draw_text(x, top_baseline(c, cs, P + 67.0f), caption, cs);
        // The 81-pixel-tall region covers the 61-pixel thumbnail and its caption below.
        add_region({x, P, 81, 81}, HitId::SlotThumbnail, s, panel_visible_);
    }
    ring(MENU_STATES, {X - 6, P - 6, 362, 93});

    // Setting rows.
    float Q = P + 81.0f + G;
    c.fill_rect(X, Q, CONTENT_W, 1, RULE);
    const std::string multiple_text =
        v.fit == 1 ? "Integer" : fmt::format("Integer · {}×", multiple);
    struct Row {
        const char* label;
        std::array<std::string, 2> options;
        uint8_t selected;
        HitId id;
        std::array<uint8_t, 2> data;
        uint8_t focus;
    };
    // data is what each segment's click sends: Screen sends 0 or 1 for integer or fill; the other
    // two send 1 for their first option and 0 for the second, matching `selected`.
    const std::array<Row, 3> rows = {{
        {"Screen",
         {multiple_text, "Fill"},
         uint8_t(v.fit == 1 ? 1 : 0),
         HitId::ScreenToggle,
         {0, 1},
         MENU_SCREEN},
        {"Frame queue",
         {"2 fields", "Off"},
         uint8_t(v.frame_queue ? 0 : 1),
         HitId::FrameQueueToggle,
         {1, 0},
         MENU_FRAME_QUEUE},
        {"Picture",
         {"TV", "Framebuffer"},
         uint8_t(v.tv_picture ? 0 : 1),
         HitId::PictureToggle,
         {1, 0},
         MENU_PICTURE},
    }};
    for (size_t i = 0; i < rows.size(); ++i) {
        // Rows are RH apart, with rules between them, above the first and below the last.
        if (i > 0) {
            Q += RH;
            c.fill_rect(X, Q - 1, CONTENT_W, 1, RULE);
        }
        const Row& r = rows[i];
        text_centred(c, X, Q + RH / 2.0f, r.label, caps);
        const auto seg =
            draw_segmented_toggle(c, X + CONTENT_W, Q + RH / 2.0f, r.options, r.selected);
        add_region(seg[0], r.id, r.data[0], panel_visible_);
        add_region(seg[1], r.id, r.data[1], panel_visible_);
        ring(r.focus,
             {seg[0].x - 6, seg[0].y - 6, seg[1].x + seg[1].w - seg[0].x + 12, seg[0].h + 12});
    }
    c.fill_rect(X, Q + RH - 1, CONTENT_W, 1, RULE);

    // Quit.
    const float y = std::max(Q + RH + 22.0f, AH + TOP_BAR - QM);
    const float qw = text_centred(c, X, y, "Quit to library", style(15.0f, 1, MUTED));
    c.fill_rect(X, y + 9.0f, qw, 1, MUTED);
    // A 44-pixel-tall region centred on the quit text's line.
    add_region({X, y - 22.0f, qw, 44.0f}, HitId::MenuItem, MENU_QUIT, panel_visible_);
    ring(MENU_QUIT, {X - 10, y - 20, qw + 20, 40});
    if (std::optional<std::string> text = save_line(v)) {
        const TextStyle s = style(11.0f, 4, FAINT);
        // The save line is right-aligned to the content edge on the quit line.
        text_centred(c, X + CONTENT_W - c.text().measure(s, *text), y, *text, s);
    }
}

} // namespace orv
