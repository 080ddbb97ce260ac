/*
 * Paints the fixed elements of the light screens onto a Canvas: header and footer bands, keycaps
 * and hint groups, buttons, fact and field rows, and tabs. Each painter measures its text through
 * the canvas's TextContext, then fills rectangles and draws text at positions worked out from
 * those widths. The float-returning painters give back a width, so callers can lay out further
 * elements from it. draw_footer builds on draw_hint_group, which builds on draw_keycap, and
 * keycap_width repeats draw_keycap's width rule so a right-aligned hint can be placed before it is
 * drawn. The header rule at RULE_Y is shared with draw_tabs, whose selected bar lands on it.
 */
#include "ui/widgets/widgets.h"

#include "ui/text/text.h"

#include <algorithm>
#include <cmath>

namespace orv {
namespace {

// Side inset for the header and footer rules and for everything aligned to the right edge: the
// status, the tabs and the right-hand hint.
constexpr float MARGIN = 40.0f;
// Top of the header rule; the 1.5 px rule ends at 56, the height of the header band, and draw_tabs
// starts its selected bar at the same y.
constexpr float RULE_Y = 54.5f;

TextStyle style(float size, Rgb colour, uint8_t font, float tracking = 0.0f,
                bool uppercase = false) {
    // Field order of the TextStyle aggregate is size, tracking, colour, font, uppercase; the
    // defaults give no tracking and no case change.
    return TextStyle{size, tracking, colour, font, uppercase};
}

// The baseline of one line of text centred in a box of height h at top t.
float centred_baseline(Canvas& c, uint8_t font, float size, float top, float h) {
    // For example, if ascent plus descent came to 6, a 22 px box at top 10 gives 10 + (22 + 6) / 2
    // = 24.
    return top + (h + c.text().ascent(font, size) + c.text().descent(font, size)) / 2.0f;
}

TextStyle keycap_style(Rgb colour) {
    return style(11.0f, colour, 6);
}

TextStyle label_style(const Theme& t) {
    return style(13.0f, t.ink, 1);
}

TextStyle caps_style(Rgb colour) {
    return style(10.5f, colour, 2, 1.8f, true);
}

// The first two characters, whole.
std::string_view first_chars(std::string_view s, size_t n) {
    size_t pos = 0;
    // next_char advances pos by one whole character, so a multi-byte character is never cut; the
    // loop also stops at the end of s, so a shorter string comes back whole.
    for (size_t i = 0; i < n && pos < s.size(); ++i) next_char(s, pos);
    return s.substr(0, pos);
}

} // namespace

float draw_header(Canvas& c, std::string_view number, std::string_view title,
                  std::optional<std::string_view> caption,
                  const std::optional<HeaderStatus>& status, const Theme& theme) {
    const float W = float(c.width());
    // The band is repainted in paper first, so the header can be drawn again over an old one.
    c.fill_rect(0, 0, W, 56, theme.paper);
    c.fill_rect(MARGIN, RULE_Y, W - 2 * MARGIN, 1.5f, theme.ink);
    // The number and the title share one baseline, derived from the ascent of font 0 at size 30.
    const float g = 27.25f + 0.36f * c.text().ascent(0, 30);
    const float nw =
        c.draw_text(MARGIN, g, first_chars(number, 2), style(30, theme.red, 0, 0.3f, true));
    // The title starts 14 px after the number. The caption, or the returned x when there is none,
    // starts 18 px after the title.
    const float x1 = MARGIN + nw + 14;
    const float tw = c.draw_text(x1, g, title, style(22, theme.ink, 0, 0.3f, true));
    float x2 = x1 + tw + 18;
    if (caption) {
        const TextStyle s = caps_style(theme.muted);
        const std::string shown =
            c.text().ellipsize_middle(s, *caption, std::max(W - MARGIN - x2 - 260, 80.0f));
        x2 += c.draw_text(x2, g - 1, shown, s) + 14;
    }
    if (status) {
        const TextStyle s = status->mono ? style(11, theme.muted, 4) : caps_style(theme.muted);
        const float w = c.text().measure(s, status->text);
        // Centres a line box of 1.2 × size in the space above the rule, 1 px lower, then turns
        // that top into a baseline by adding the ascent.
        const float baseline = (RULE_Y - 1.2f * s.size) / 2 + 1 + c.text().ascent(s.font, s.size);
        // The status ends at the right margin and is not included in the returned x, so it can run
        // into a long caption.
        c.draw_text(W - MARGIN - w, baseline, status->text, s);
    }
    return x2;
}

void draw_footer(Canvas& c, std::span<const HintGroup> hints, const std::optional<RightHint>& right,
                 const Theme& theme) {
    const float W = float(c.width());
    // The footer band is the bottom 44 px; its 1 px rule is its top line.
    const float T = float(c.height()) - 44;
    c.fill_rect(0, T, W, 44, theme.paper);
    c.fill_rect(MARGIN, T, W - 2 * MARGIN, 1, theme.rule);
    // 22 px keycaps at T + 12 sit centred in the 44 px band.
    const float y = T + 12;
    float x = MARGIN;
    // Groups run left to right, 22 px apart, each starting where the returned width of the
    // previous one ends.
    for (const HintGroup& h : hints) x += draw_hint_group(c, x, y, h.keys, h.label, theme) + 22;
    if (right) {
        const float lw = c.text().measure(label_style(theme), right->label);
        const float kw = keycap_width(c.text(), right->key);
        const std::string keys[1] = {right->key};
        // Starting at W - MARGIN - lw - 8 - kw makes the keycap, the 8 px gap and the label end
        // exactly at the right margin. This holds only while keycap_width matches draw_keycap's
        // width.
        draw_hint_group(c, W - MARGIN - lw - 8 - kw, y, keys, right->label, theme);
    }
}

float draw_hint_group(Canvas& c, float x, float y, std::span<const std::string> keys,
                      std::string_view label, const Theme& theme) {
    float cursor = x;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Keycaps inside a group are 4 px apart.
        if (i > 0) cursor += 4;
        cursor += draw_keycap(c, cursor, y, keys[i], theme, 0);
    }
    const TextStyle s = label_style(theme);
    // The label starts 8 px after the last keycap and is centred in the 22 px keycap height. With
    // no keys it starts at x + 8.
    const float lw = c.draw_text(cursor + 8, centred_baseline(c, s.font, s.size, y, 22), label, s);
    // For example, two 22 px keycaps give 22 + 4 + 22 + 8 + the label width.
    return cursor + 8 + lw - x;
}

float keycap_width(TextContext& text, std::string_view label) {
    // The colour is irrelevant to measuring. Like draw_keycap, it adds 12 px of padding, has a 22
    // px minimum and rounds, so narrow or empty labels all give 22.
    return std::round(std::max(text.measure(keycap_style({}), label) + 12, 22.0f));
}

float draw_keycap(Canvas& c, float x, float y, std::string_view text, const Theme& theme,
                  int accent) {
    // Any accent other than 1 gives an ink rim.
    const Rgb rim = accent == 1 ? theme.red : theme.ink;
    const TextStyle s = keycap_style(rim);
    const float tw = c.text().measure(s, text);
    const float w = std::round(std::max(tw + 12, 22.0f));
    c.fill_rounded_rect(x, y, w, 22, {3, 3, 3, 3}, rim);
    // The face is inset 1.5 px on the left, top and right. Its 17.5 px height leaves a bottom rim
    // of 22 - 1.5 - 17.5 = 3 px.
    c.fill_rounded_rect(x + 1.5f, y + 1.5f, w - 3, 17.5f, {2, 2, 2, 2}, theme.paper);
    // Centred with the unrounded text width, so rounding w moves the text by at most half a pixel.
    c.draw_text(x + (w - tw) / 2, centred_baseline(c, s.font, s.size, y + 1.5f, 17.5f), text, s);
    return w;
}

float draw_primary_button(Canvas& c, float x, float y, float width, std::string_view label,
                          std::optional<std::string_view> hint, const Theme& theme) {
    c.fill_rect(x, y, width, 44, theme.ink);
    const TextStyle ls = style(14, theme.paper, 2);
    const float lw = c.text().measure(ls, label);
    auto mix = [](uint8_t p, uint8_t i) {
        // Moves each channel 65 % of the way from paper to ink. For example, red goes 0xF4 = 244 →
        // 244 + (26 - 244) × 0.65 = 102.3 → 102.
        return uint8_t(std::clamp(std::round(p + (float(i) - p) * 0.65f), 0.0f, 255.0f));
    };
    const Rgb hint_colour{mix(theme.paper.r, theme.ink.r), mix(theme.paper.g, theme.ink.g),
                          mix(theme.paper.b, theme.ink.b)};
    const TextStyle hs = style(12.5f, hint_colour, 4);
    // The hint's width includes its 10 px gap, so the label and hint are centred as one run. With
    // no hint, the label alone is centred.
    const float hw = hint ? c.text().measure(hs, *hint) + 10 : 0.0f;
    const float baseline = centred_baseline(c, 2, 14, y, 44);
    const float lx = x + (width - lw - hw) / 2;
    c.draw_text(lx, baseline, label, ls);
    if (hint) c.draw_text(lx + lw + 10, baseline, *hint, hs);
    return width;
}

float draw_outline_button(Canvas& c, float x, float y, float width, std::string_view label,
                          const Theme& theme) {
    c.fill_rect(x, y, width, 44, theme.ink);
    // The inner paper rectangle, 3 px narrower and 41 px tall, leaves a 1.5 px ink border on each
    // side.
    c.fill_rect(x + 1.5f, y + 1.5f, width - 3, 41, theme.paper);
    const TextStyle s = style(14, theme.ink, 2);
    const float lw = c.text().measure(s, label);
    c.draw_text(x + (width - lw) / 2, centred_baseline(c, 2, 14, y, 44), label, s);
    return width;
}

float draw_fact_row(Canvas& c, float x, float y, float column, std::string_view caption,
                    std::string_view value, bool mono, const Theme& theme) {
    // The caption's top is 2 px below y. The value's top is at y, and it starts at x + column so
    // the values of stacked rows line up.
    c.draw_text(x, y + 2 + c.text().ascent(2, 10.5f), caption, caps_style(theme.muted));
    const TextStyle vs = mono ? style(12.5f, theme.ink, 4) : style(13.5f, theme.ink, 3);
    return c.draw_text(x + column, y + c.text().ascent(vs.font, vs.size), value, vs);
}

float draw_field_row(Canvas& c, float x, float y, float width, std::string_view caption,
                     std::string_view value, std::string_view placeholder, bool focused) {
    // The colours come from THEME, not from a parameter as in the other painters.
    const Theme& t = THEME;
    const float cw =
        c.draw_text(x, y + 3 + c.text().ascent(2, 10.5f), caption, caps_style(t.muted));
    const float vx = x + cw + 12;
    const bool empty = value.empty();
    const TextStyle s = style(14, empty ? t.muted : t.ink, 1);
    const std::string shown =
        c.text().ellipsize_middle(s, empty ? placeholder : value, width - cw - 12);
    const float vw = c.draw_text(vx, y + c.text().ascent(1, 14), shown, s);
    // The 1.5 × 16 px caret goes 1 px after the drawn text, and only when there is real text; a
    // focused empty field shows no caret.
    if (focused && !empty) c.fill_rect(vx + vw + 1, y + 1, 1.5f, 16, t.red);
    // The underline runs from the value's start to the row's right end, in ink when focused and in
    // the rule colour otherwise.
    c.fill_rect(vx, y + 20, x + width - vx, 1, focused ? t.ink : t.rule);
    return width;
}

void draw_tabs(Canvas& c, std::span<const std::string> labels, size_t selected) {
    const Theme& t = THEME;
    const TextStyle base = style(13, t.ink, 2);
    std::vector<float> widths;
    widths.reserve(labels.size());
    float total = 0;
    for (const std::string& l : labels) {
        widths.push_back(c.text().measure(base, l));
        total += widths.back();
    }
    // Guarded because labels.size() - 1 on an empty span would wrap around as a size_t.
    if (!labels.empty()) total += 24.0f * float(labels.size() - 1);
    // The whole row of labels with its 24 px gaps ends at the right margin.
    float x = float(c.width()) - MARGIN - total;
    const float baseline = 20.45f + c.text().ascent(2, 13);
    for (size_t i = 0; i < labels.size(); ++i) {
        TextStyle s = base;
        if (i == selected) {
            // The 2.5 px red bar starts at RULE_Y, so it covers the 1.5 px header rule under the
            // selected label. A selected index past the end selects nothing.
            c.fill_rect(x, RULE_Y, widths[i], 2.5f, t.red);
        } else {
            s.colour = t.muted;
        }
        c.draw_text(x, baseline, labels[i], s);
        x += widths[i] + 24;
    }
}

} // namespace orv
