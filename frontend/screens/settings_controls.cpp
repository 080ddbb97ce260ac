// The Controls card of the settings screen: the controller seen from above with each button's
// keyboard and gamepad keycaps beside it, the stick and D-pad arrows, the emulator-key grid with
// dotted leaders, and the two pak choice rows.

#include "frontend/screens/settings_painter.h"

#include "ui/widgets/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// One cell of the emulator-key grid. The action counts only for EmulatorKey cells; for any other
// source the binding is built with action 0, so the fast-forward cell's Pause is never read.
struct EmulatorKeyEntry {
    BindingSource source;
    HotkeyAction action;
    const char* label;
};

// Five rows of two sub-columns, left sub-column first.
constexpr std::array<std::array<EmulatorKeyEntry, 2>, 5> EMULATOR_KEY_GRID = {{
    {{{BindingSource::FastForwardKey, HotkeyAction::Pause, "Fast forward (on/off)"},
      {BindingSource::EmulatorKey, HotkeyAction::SaveState, "Save state"}}},
    {{{BindingSource::EmulatorKey, HotkeyAction::Pause, "Pause"},
      {BindingSource::EmulatorKey, HotkeyAction::LoadState, "Load state"}}},
    {{{BindingSource::EmulatorKey, HotkeyAction::FrameStep, "Advance one field"},
      {BindingSource::EmulatorKey, HotkeyAction::SaveNow, "Write the save file"}}},
    {{{BindingSource::EmulatorKey, HotkeyAction::Screenshot, "Screenshot"},
      {BindingSource::EmulatorKey, HotkeyAction::Reset, "Reset"}}},
    {{{BindingSource::EmulatorKey, HotkeyAction::SaveStates, "Save states"},
      {BindingSource::EmulatorKey, HotkeyAction::FullScreen, "Full screen"}}},
}};

// Top-to-bottom order of the right-hand callouts: entry k is drawn on callout row r[k], so the
// count must match the eight anchors in controls(). The names also set the diagram's scale,
// through the widest callout.
constexpr std::array<std::string_view, 8> RIGHT_BUTTONS = {"R",      "C_UP", "C_RIGHT", "C_LEFT",
                                                           "C_DOWN", "B",    "A",       "START"};

// The C buttons and START get their own spellings; every other bit uses its name from
// N64_BUTTON_BITS.
std::string callout_label(uint16_t bit) {
    switch (bit) {
    case n64::C_UP: return "C-Up";
    case n64::C_DOWN: return "C-Down";
    case n64::C_LEFT: return "C-Left";
    case n64::C_RIGHT: return "C-Right";
    case n64::START: return "START";
    default: return N64_BUTTON_BITS.names[button_index(N64_BUTTON_BITS, bit)];
    }
}

} // namespace

// Shows "…" while this very binding is being captured, so its keycap reads as waiting for a key.
// Otherwise it shows the live key or pad button. An emulator-key action with no key gives "?", as
// does a source value outside the four cases.
std::string SettingsPainter::binding_label(const SettingsRow& b) const {
    if (s.capture.source == b.source &&
        same_binding(s.capture.source, s.capture.action, s.capture.button, b.source, b.action,
                     b.button))
        return "…";
    switch (BindingSource(b.source)) {
    case BindingSource::Keyboard: return std::string(key_label(v.keys.key_for(b.button)));
    case BindingSource::Gamepad: return std::string(pad_button_name(v.pads.button_for(b.button)));
    // Goes through emulator_key, which prefers a key other than Escape when the action has
    // several.
    case BindingSource::EmulatorKey: {
        const std::optional<KeyCode> k = emulator_key(v.hotkeys, HotkeyAction(b.action));
        return k ? std::string(key_label(*k)) : std::string("?");
    }
    case BindingSource::FastForwardKey: return std::string(key_label(v.hotkeys.fast_forward));
    }
    return "?";
}

// Draws one binding's keycap, records its click region and focus, and returns its width so callers
// can lay out the next cap. With right set, x is the cap's right edge.
float SettingsPainter::binding_keycap(const SettingsRow& b, float x, float y, bool right) {
    const std::string text = binding_label(b);
    const float width = keycap_width(c.text(), text);
    if (right) x -= width;
    // The halo lasts while a matching change is under HALO_LIFETIME old, or stamped later than
    // now. A change 100 ms old glows; one 300 ms old does not. Only the first matching change that
    // qualifies draws it.
    for (const BindingChange& ch : s.changes) {
        if (!same_binding(ch.source, ch.action, ch.button, b.source, b.action, b.button)) continue;
        if (ch.at > now || now - ch.at < HALO_LIFETIME) {
            c.fill_rounded_rect(x - 3, y - 3, width + 6, 28, {6, 6, 6, 6}, HALO);
            break;
        }
    }
    // selected_copy is cached by frame() at the start of the draw, so every keycap compares
    // against the same selected row.
    const bool selected = s.selected_copy.is(RowKind::BindingRow) && is_selected(b);
    const bool capturing =
        s.capture.active() && same_binding(s.capture.source, s.capture.action, s.capture.button,
                                           b.source, b.action, b.button);
    draw_keycap(c, x, y, text, t, selected || capturing ? 1 : 0);
    // All keycaps are in column 0, the left card, which reveal_step scrolls when this keycap holds
    // the focus.
    hit(SettingsHitKind::Row, 0, b, x, y, width, 22, 0);
    if (selected) s.focus = SettingsFocus{0, x, y, width, 22};
    return width;
}

// Measures without drawing, using the same arithmetic as button_callout. This lets controls() size
// the diagram before anything is placed.
float SettingsPainter::binding_pair_width(uint16_t bit, bool stacked) {
    const float kw =
        keycap_width(c.text(), binding_label(SettingsRow::binding(BindingSource::Keyboard, bit)));
    const float pw =
        keycap_width(c.text(), binding_label(SettingsRow::binding(BindingSource::Gamepad, bit)));
    return stacked ? std::max(kw, pw) : kw + 4 + pw;
}

// The keyboard cap comes first and the gamepad cap second. Stacked, the gamepad cap sits 26 px
// lower and each cap is aligned on its own. Side by side, the pair is one block with a 4 px gap. x
// is already adjusted here, so binding_keycap is always called with right false.
float SettingsPainter::button_callout(uint16_t bit, float x, float y, bool right, bool stacked) {
    const SettingsRow kb = SettingsRow::binding(BindingSource::Keyboard, bit);
    const SettingsRow pb = SettingsRow::binding(BindingSource::Gamepad, bit);
    const float kw = keycap_width(c.text(), binding_label(kb));
    const float pw = keycap_width(c.text(), binding_label(pb));
    const float pair = stacked ? std::max(kw, pw) : kw + 4 + pw;
    if (stacked) {
        binding_keycap(kb, right ? x - kw : x, y, false);
        binding_keycap(pb, right ? x - pw : x, y + 26, false);
    } else {
        const float left = right ? x - pair : x;
        binding_keycap(kb, left, y, false);
        binding_keycap(pb, left + kw + 4, y, false);
    }
    return pair;
}

float SettingsPainter::controls(float cx, float cw, float y0) {
    // The 38 px left inset matches choice_row's column-0 inset. The content width ac leaves 66 px
    // of the card's width for margins.
    const float x = cx + 38, ac = cw - 66;
    const float P = y0 + 46;
    const float ph = c.draw_paragraph(
        x, P, std::min(ac, 440.0f),
        "Click a keycap, then press the new key or pad button: the keyboard's first, then every "
        "gamepad's. The arrows push the stick (Left Shift: half way); a pad's sticks are the "
        "stick and the C buttons. The keyboard is player 1; players 2 to 4 are the second to "
        "fourth gamepads.",
        text_style(13.5f, 3, t.muted), 1.45f, 5);

    // Scale of the diagram from the widest right-hand callout.
    const TextStyle label_style = text_style(13, 2, t.ink);
    // M is the widest right-hand callout: its keycap pair, an 8 px gap and its label.
    float M = 0;
    for (std::string_view name : RIGHT_BUTTONS) {
        const uint16_t bit = button_bit_by_name(name);
        M = std::max(M,
                     binding_pair_width(bit, false) + 8 + measure(label_style, callout_label(bit)));
    }
    // The right callouts start 378·sc px from x, so the scale is what is left after M, over 378,
    // clamped to 0.5 to 1. For example, ac 400 and M 200 give 0.529, which also stacks the pairs.
    // Ac 600 and M 200 clamp to 1.
    const float sc = std::clamp((ac - M) / 378.0f, 0.5f, 1.0f);
    const bool stacked = sc < 0.75f;
    // No callout row may start less than 30 px below the paragraph.
    const float ymin = P + ph + 30;
    const float Dy = P + ph + (stacked ? 20.0f : 0.0f);

    // At full scale the drawing is drawn as it is. Otherwise each shape is rebuilt as a path and
    // filled or stroked through a scale-and-translate transform.
    if (std::abs(sc - 1.0f) < 0.001f) {
        c.draw_drawing(s.controller.shapes, x, Dy);
    } else {
        const Transform tr{sc, 0, 0, sc, x, Dy};
        for (const Shape& shape : s.controller.shapes) {
            std::optional<Path> path;
            if (auto* r = std::get_if<RoundedRect>(&shape.geometry)) {
                path = rounded_rect_path(r->x, r->y, r->width, r->height,
                                         {r->rx, r->rx, r->rx, r->rx});
            } else if (auto* ci = std::get_if<Circle>(&shape.geometry)) {
                path = circle_path(ci->cx, ci->cy, ci->r);
            } else {
                path = segments_path(std::get<SegmentList>(shape.geometry));
            }
            if (!path) continue;
            if (shape.style.fill) c.fill_path(*path, *shape.style.fill, tr);
            if (shape.style.stroke)
                c.stroke_path(*path, shape.style.stroke_width, *shape.style.stroke,
                              shape.style.round_cap, tr);
        }
    }

    // Callout rows.
    const float h = stacked ? 48.0f : 22.0f, p = stacked ? 50.0f : 24.0f;
    // Rows 36 px apart at full scale, one per right-hand button.
    constexpr std::array<float, 8> anchors = {20, 56, 92, 128, 164, 200, 236, 272};
    std::array<float, 8> r{};
    r[0] = std::max(Dy + anchors[0] * sc, ymin);
    // Each row keeps to its scaled anchor but stays at least p below the row before. For example,
    // stacked at sc 0.6 the anchors are only 21.6 px apart, so the rows fall every 50 px instead.
    for (size_t k = 1; k < 8; ++k) r[k] = std::max(Dy + anchors[k] * sc, r[k - 1] + p);

    // X is the right edge that every left-hand keycap pair and arrow row is aligned to.
    const float X = x + 126 * sc;
    auto left_label = [&](uint16_t bit, float y, float width) {
        const std::string label = callout_label(bit);
        const float lw = measure(label_style, label);
        // The label goes 8 px left of its keycaps, but never further left than 30 px before x.
        c.draw_text(std::max(X - width - 8 - lw, x - 30), box_baseline(label_style, y, 22), label,
                    label_style);
    };
    left_label(n64::L, r[0], button_callout(n64::L, X, r[0], true, stacked));
    // Z goes below L's callout, at its own scaled anchor, and not above ymin. Unstacked,
    // r[0]+h+p-22 is r[0]+24; stacked it is r[0]+76.
    const float yZ = std::max({r[0] + h + p - 22, Dy + 56 * sc, ymin});
    left_label(n64::Z, yZ, button_callout(n64::Z, X, yZ, true, stacked));

    // Stick and D-pad arrows, keyboard rows then gamepad rows.
    const std::array<uint16_t, 4> arrows = {button_bit_by_name("UP"), button_bit_by_name("DOWN"),
                                            button_bit_by_name("LEFT"),
                                            button_bit_by_name("RIGHT")};
    // The 30 px gap leaves room for the "Stick · D-pad" label drawn 24 px above yA.
    const float yA = std::max({yZ + h + 30, Dy + 146 * sc, ymin + 24});
    // Stacked, the four arrows take two rows per source, four rows in all; otherwise one row each
    // for keyboard and gamepad.
    const size_t per_row = stacked ? 2 : 4;
    float row_y = yA;
    float last_bottom = yA + 22;
    for (BindingSource src : {BindingSource::Keyboard, BindingSource::Gamepad}) {
        for (size_t first = 0; first < arrows.size(); first += per_row) {
            const size_t count = std::min(per_row, arrows.size() - first);
            float total = 0;
            for (size_t k = 0; k < count; ++k)
                total += keycap_width(c.text(),
                                      binding_label(SettingsRow::binding(src, arrows[first + k])));
            // Starts far enough left that the row, with its 4 px gaps, ends at X.
            float kx = X - total - 4 * float(count - 1);
            for (size_t k = 0; k < count; ++k)
                kx +=
                    binding_keycap(SettingsRow::binding(src, arrows[first + k]), kx, row_y, false) +
                    4;
            // The bottom of the last arrow row is what the emulator-key section is placed under.
            last_bottom = row_y + 22;
            row_y += 26;
        }
    }
    const std::string stick = "Stick · D-pad";
    c.draw_text(X - measure(label_style, stick), box_baseline(label_style, yA - 24, 22), stick,
                label_style);

    // Right-hand callouts.
    const float XR = x + 378 * sc;
    for (size_t k = 0; k < RIGHT_BUTTONS.size(); ++k) {
        const uint16_t bit = button_bit_by_name(RIGHT_BUTTONS[k]);
        const float w = button_callout(bit, XR, r[k], false, stacked);
        c.draw_text(XR + w + 8, box_baseline(label_style, r[k], 22), callout_label(bit),
                    label_style);
    }

    // Emulator keys.
    const float E = std::max(last_bottom, r[7] + h) + 18;
    const TextStyle cap = text_style(10.5f, 2, t.muted, 1.8f, true);
    c.draw_text(x, top_baseline(cap, E), "Emulator keys", cap);
    const float G = E + 24;
    // Two equal sub-columns with a 32 px gutter; each keycap is right-aligned to its sub-column's
    // right edge.
    const float sw = std::floor((ac - 32) * 0.5f);
    const TextStyle es = text_style(13.5f, 3, t.ink);
    for (size_t row = 0; row < EMULATOR_KEY_GRID.size(); ++row) {
        const float y = G + 26 * float(row);
        for (size_t j = 0; j < 2; ++j) {
            const EmulatorKeyEntry& e = EMULATOR_KEY_GRID[row][j];
            const float xj = x + float(j) * (sw + 32);
            const SettingsRow b = SettingsRow::binding(
                e.source, 0,
                e.source == BindingSource::EmulatorKey ? uint8_t(e.action) : uint8_t(0));
            const float kw = binding_keycap(b, xj + sw, y, true);
            const float lw = c.draw_text(xj, box_baseline(es, y, 22), e.label, es);
            // Dotted leader: 1 px on, 3 px off.
            const float from = xj + lw + 8, to = xj + sw - kw - 8;
            for (float d = from; d < to; d += 4)
                c.fill_rect(d, y + 15 - 0.525f, std::min(1.0f, to - d), 1.05f, t.muted);
        }
    }

    // Five grid rows of 26 px end at G+130, so the pak rows start 10 px below the grid.
    const float y1 = choice_row(SettingsRow::of(RowKind::ControllerPakRow), 1, "Controller pak",
                                "In every controller. The Rumble Pak shakes the player's "
                                "gamepad; a Controller Pak keeps a file per game and player.",
                                cx, cw, G + 140, 0);
    const float y2 = choice_row(SettingsRow::of(RowKind::ExpansionPakRow), 2, "Expansion Pak",
                                "4 MB more memory, which a few games need and some use for more "
                                "detail. Takes effect when a game starts; a save state made with "
                                "the other setting does not load.",
                                cx, cw, y1, 0);
    return y2 + 6;
}

} // namespace orv
