// The settings screen's drawing: the open book of two page cards on the desk, sections with
// radio chips, the volume ruler, the note box, folder rows, tabs, folios and the footer.

#include "frontend/screens/settings_painter.h"

#include "ui/text/text.h"
#include "ui/widgets/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv {

namespace {

Rgb shade(Rgb base, float a) {
    auto ch = [a](uint8_t v) {
        return uint8_t(std::clamp(std::round(float(v) * (1.0f - a)), 0.0f, 255.0f));
    };
    return {ch(base.r), ch(base.g), ch(base.b)};
}

// Truncates toward zero for the clip rectangle. NaN gives 0, and values past int32's range
// saturate at its ends instead of overflowing the cast.
int32_t trunc_sat(float v) {
    if (std::isnan(v)) return 0;
    if (v <= float(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (v >= float(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// Fills the rectangle but for the hole, which is painted over afterwards anyway.
void fill_around(Canvas& c, Rect4 r, Rect4 hole, Rgb colour) {
    // The hole is clamped into r, and the four strips are the parts above, below, left and right
    // of it. A hole outside r collapses to a zero-sized one at r's edge, so r is filled whole.
    const float top = std::clamp(hole.y, r.y, r.y + r.h);
    const float bottom = std::clamp(hole.y + hole.h, top, r.y + r.h);
    const float left = std::clamp(hole.x, r.x, r.x + r.w);
    const float right = std::clamp(hole.x + hole.w, left, r.x + r.w);
    c.fill_rect(r.x, r.y, r.w, top - r.y, colour);
    c.fill_rect(r.x, bottom, r.w, r.y + r.h - bottom, colour);
    c.fill_rect(r.x, top, left - r.x, bottom - top, colour);
    c.fill_rect(right, top, r.x + r.w - right, bottom - top, colour);
}

// Indexed by page, then by column.
constexpr std::array<std::array<const char*, 2>, 3> COLUMN_TITLES = {{
    {"Controls", "Screen & sound"},
    {"Library", "Sound & timing"},
    {"Saves", "Autosave"},
}};

constexpr std::array<const char*, 3> TAB_LABELS = {"Controls · Screen & sound", "System", "Saves"};

} // namespace

// The first key bound to the action that is not Escape. Escape is returned only when it is the
// action's only key, and none when the action has no key.
std::optional<KeyCode> emulator_key(const Hotkeys& hotkeys, HotkeyAction action) {
    std::optional<KeyCode> first;
    for (const HotkeyPair& p : hotkeys.pairs) {
        if (p.action != action) continue;
        if (p.key != KeyCode::Escape) return p.key;
        if (!first) first = p.key;
    }
    return first;
}

void SettingsPainter::selection_bar(uint64_t column, float x, float top, float bottom,
                                    float width) {
    // The red bar sits 14 px left of the content and is inset from the row's top and bottom. The
    // focus it records is what reveal_step scrolls to.
    c.fill_rect(x - 14, top + 10, 3, bottom - top - 16, t.red);
    s.focus = SettingsFocus{column, x, top, width, bottom - top};
}

// Must run first in each draw: it forgets the last draw's hit regions and focus, and sets the card
// rectangles that the columns, scrolling and reveal read.
void SettingsPainter::frame() {
    const float W = float(c.width()), H = float(c.height());
    c.clear(t.paper);
    s.hits.clear();
    s.focus.reset();
    s.selected_copy = s.selected_row(v.settings);
    c.fill_rect(0, 56, W, H - 100, t.paper2);
    const float avail = H - 100;
    // When the space left after 98 px of margin is at least 560, the cards use it, capped at 720.
    // Otherwise they take avail−34, at least 200. At 800 px high, avail is 700, giving 602. At 600
    // px, avail is 500 and 402 falls short, giving 466.
    const float ch =
        avail - 98 >= 560 ? std::min(avail - 98, 720.0f) : std::max(avail - 34, 200.0f);
    // Two cards with 60 px outer margins and a 20 px spine between them. At 1280 wide each card is
    // 570.
    const float cw = std::max(std::floor((W - 140) * 0.5f), 200.0f);
    s.cards[0] = {60, 74, cw, ch};
    s.cards[1] = {80 + cw, 74, cw, ch};
    for (const Rect4& card : s.cards) {
        // Fourteen rings from the outside in, each shifted 5 px down and darker toward the card,
        // form a soft drop shadow. fill_around leaves the card itself unpainted, since the card is
        // filled over afterwards.
        for (int i = 14; i >= 1; --i) {
            const float k = 1.0f - float(i) / 15.0f;
            const float fi = float(i);
            fill_around(c, {card.x - fi, 74 - fi + 5, cw + 2 * fi, ch + 2 * fi}, card,
                        shade(t.paper2, 0.11f * k * k));
        }
    }
    c.fill_rect(60 + cw, 74, 20, ch, SPINE);
    for (const Rect4& card : s.cards) c.fill_rect(card.x, card.y, card.w, card.h, t.paper);
    // An 18-column gradient on both inner edges darkens toward the spine, like the fold of an open
    // book.
    for (int i = 0; i < 18; ++i) {
        const float k = 1.0f - float(i) / 18.0f;
        const Rgb colour = shade(t.paper, 0.1f * k * k);
        c.fill_rect(60 + cw - 1 - float(i), 74, 1, ch, colour);
        c.fill_rect(80 + cw + float(i), 74, 1, ch, colour);
    }
}

// Returns the section's top and the y where its content starts: 30 px down without help, or below
// the paragraph plus 5 px. Only the last digit of number is drawn.
std::pair<float, float> SettingsPainter::section_heading(float x, float y, float w, int number,
                                                         std::string_view title,
                                                         std::string_view help) {
    c.fill_rect(x, y, w, 1, t.rule);
    const TextStyle ns = text_style(15, 2, t.red);
    c.draw_text(x, top_baseline(ns, y + 8), fmt::format("{}", number % 10), ns);
    const TextStyle ts = text_style(13, 2, t.ink, 0.4f, true);
    c.draw_text(x + 34, top_baseline(ts, y + 9), title, ts);
    if (help.empty()) return {y, y + 30};
    const float ph =
        c.draw_paragraph(x + 34, y + 27, w - 34, help, text_style(13.5f, 3, t.muted), 1.34f, 2);
    return {y, y + 27 + ph + 5};
}

// Lays out the row's choices as radio chips, records one Choice hit region per chip carrying its
// index, and returns the y where the next section starts.
float SettingsPainter::choice_row(const SettingsRow& row, int number, std::string_view title,
                                  std::string_view help, float card_x, float card_w, float y,
                                  uint64_t col) {
    const float x0 = card_x + (col == 0 ? 38.0f : 28.0f);
    const float ac = card_w - 66;
    auto [top, v0] = section_heading(x0, y, ac, number, title, help);
    float vy = v0;
    const std::vector<std::string> labels =
        row_choice_labels(row.kind, v.settings, v.audio_devices);
    const std::optional<uint64_t> current = row_choice_index(row.kind, v.settings, v.audio_devices);
    const bool selected = is_selected(row);
    const float start = x0 + 34;
    float K = start;
    for (uint64_t i = 0; i < labels.size(); ++i) {
        const bool on = current && *current == i;
        // The current choice turns red only while the row itself is selected.
        TextStyle ls = text_style(13, 1, on && selected ? t.red : t.ink);
        const float lw = measure(ls, labels[i]);
        // A chip moves to a new line when it would cross the right edge, but never when it is the
        // first chip on its line; an over-long label overflows instead of wrapping forever.
        if (K > start && K + lw + 22 > x0 + ac) {
            vy += 22;
            K = start;
        }
        c.fill_rect(K, vy + 1, 14, 14, t.ink);
        c.fill_rect(K + 1.5f, vy + 2.5f, 11, 11, t.paper);
        if (on) c.fill_rect(K + 3.5f, vy + 4.5f, 7, 7, t.ink);
        c.draw_text(K + 22, box_baseline(ls, vy + 1, 14), labels[i], ls);
        hit(SettingsHitKind::Choice, i, row, K, vy, lw + 22, 18, col);
        // Each chip advances by 22 px for the box and label gap, the label width, and a 22 px gap
        // before the next chip.
        K += lw + 44;
    }
    const float bottom = vy + 26;
    if (selected) selection_bar(col, x0, top, bottom, ac);
    return bottom;
}

float SettingsPainter::screen_and_sound(float x, float ac, float y0, float cw) {
    const Rect4 card = s.cards[1];
    float y = choice_row(SettingsRow::of(RowKind::PictureSizeRow), 1, "Picture size",
                         "The picture is always 4:3, whatever size the game draws at. "
                         "Whole-number sizes count 240 lines a step: at 1280 × 800 the picture "
                         "fits 2×.",
                         card.x, card.w, y0 + 42, 1);
    y = choice_row(SettingsRow::of(RowKind::ScreenRow), 2, "Screen",
                   "Integer keeps the size above. Fill makes the picture as large as the window "
                   "allows, still 4:3.",
                   card.x, card.w, y, 1);

    // Volume ruler.
    auto [top, hb] = section_heading(x, y, ac, 3, "Volume", "");
    // The ruler is at most 360 px wide and 112 px narrower than the card.
    const float L = x + 34, tw = std::min(cw - 112, 360.0f), d = hb + 4;
    c.fill_rect(L, d + 8, tw, 1.5f, t.ink);
    const TextStyle tick = text_style(8.5f, 4, t.muted);
    // Eleven ticks for volumes 0 to 10; those at 0, 5 and 10 are taller and labelled.
    for (int k = 0; k <= 10; ++k) {
        const float exact = float(k) * tw / 10 + L;
        const float tx = std::round(exact);
        if (k % 5 == 0) {
            c.fill_rect(tx, d, 1, 8, t.ink);
            const std::string label = fmt::format("{}", k);
            c.draw_text(exact - measure(tick, label) / 2, top_baseline(tick, d + 12), label, tick);
        } else {
            c.fill_rect(tx, d + 3, 1, 5, t.ink);
        }
    }
    // The knob sits at the volume clamped to 10. Volume 7 on a 360 px ruler puts it 252 px from
    // the left end.
    const float kx = float(std::min<uint8_t>(v.settings.volume, 10)) * tw / 10 + L;
    Path knob;
    knob.segments = {{PathSegment::Move, {kx - 5, d - 3}},
                     {PathSegment::Line, {kx + 5, d - 3}},
                     {PathSegment::Line, {kx, d + 6}},
                     {PathSegment::Close, {}}};
    c.fill_path(knob, t.red);
    const SettingsRow vol = SettingsRow::of(RowKind::VolumeRow);
    // The click region reaches 6 px past each end of the ruler and spans 34 px down from the
    // heading.
    hit(SettingsHitKind::Volume, 0, vol, L - 6, hb, tw + 12, 34, 1);
    const float bottom = d + 38;
    if (is_selected(vol)) selection_bar(1, x, top, bottom, ac);
    c.fill_rect(x, bottom, ac, 1, t.rule);

    // Note box.
    const float T = bottom + 14;
    const std::optional<KeyCode> save_key = emulator_key(v.hotkeys, HotkeyAction::SaveNow);
    // The note names the SaveNow key, or F6 when that action has no key.
    const std::string key = save_key ? std::string(key_label(*save_key)) : std::string("F6");
    const float kw = keycap_width(c.text(), key);
    const TextStyle ns = text_style(13.5f, 3, t.ink);
    // The note is laid out word by word because a keycap sits inline in it.
    struct Item {
        std::string word; // empty: the keycap
        bool glued;
        float w, x = 0;
        size_t line = 0;
    };
    std::vector<Item> items;
    // Splits at white space; next_char advances pos past each character. glue_first marks the
    // first word as glued to the item before it, so ". Save" follows the keycap with no space.
    auto add_words = [&](std::string_view text, bool glue_first) {
        size_t pos = 0, start = 0;
        bool first = true;
        auto flush = [&](size_t end) {
            if (end > start) {
                const std::string w(text.substr(start, end - start));
                items.push_back({w, glue_first && first, measure(ns, w)});
                first = false;
            }
        };
        while (pos < text.size()) {
            const size_t at = pos;
            if (is_white_space(next_char(text, pos))) {
                flush(at);
                start = pos;
            }
        }
        flush(text.size());
    };
    add_words("A game's own saves go in its save file, written as it saves, when you quit, or "
              "when you press",
              false);
    items.push_back({"", false, kw});
    add_words(". Save states belong to this emulator only, and loading one never takes the save "
              "file back in time.",
              true);
    const float space = measure(ns, " ");
    // The words start 74 px into the box, after the 60 px label block and a 14 px pad, and keep 14
    // px clear of the right edge.
    const float limit = ac - 88;
    size_t line = 0;
    float lx = 0;
    bool empty = true;
    // Greedy line filling: an item wraps only when it is not the first on its line, so a single
    // overwide item stays on its own line.
    for (Item& it : items) {
        const float gap = (empty || it.glued) ? 0.0f : space;
        if (!empty && lx + gap + it.w > limit) {
            ++line;
            lx = 0;
            it.x = 0;
        } else {
            it.x = lx + gap;
        }
        it.line = line;
        lx = it.x + it.w;
        empty = false;
    }
    const float n = float(line + 1);
    // The box is 19.575 px per line plus 26, at least 58. Three lines give 84.725.
    const float bh = std::max(n * 19.575f + 26, 58.0f);
    c.fill_rect(x, T, 60, bh, t.ink);
    const TextStyle nl = text_style(10.5f, 2, t.paper, 1.8f, true);
    c.draw_text(x + (60 - measure(nl, "Note")) / 2, top_baseline(nl, T + (bh - 12.6f) / 2), "Note",
                nl);
    c.fill_rect(x + 60, T, ac - 60, 1.5f, t.ink);
    c.fill_rect(x + 60, T + bh - 1.5f, ac - 60, 1.5f, t.ink);
    c.fill_rect(x + ac - 1.5f, T, 1.5f, bh, t.ink);
    for (const Item& it : items) {
        // The keycap is drawn slightly above the text top so it centres on the line.
        const float line_top = T + 13 + 19.575f * float(it.line);
        if (it.word.empty()) {
            draw_keycap(c, x + 74 + it.x, line_top - 1.2125f, key, t, 0);
        } else {
            c.draw_text(x + 74 + it.x, top_baseline(ns, line_top), it.word, ns);
        }
    }
    return T + bh + 12;
}

// Each folder records two hit regions with its index: the path text as a Row and the Del keycap as
// RemoveFolder. Paths are shortened in the middle so the Del keycap always fits.
float SettingsPainter::library_folders(float x, float ac, float y0) {
    float y = section_heading(x, y0 + 42, ac, 1, "Library folders",
                              "Games in these folders appear in the library. The folder of a "
                              "game opened from the command line is always included.")
                  .second;
    const float fx = x + 34, fw = ac - 34;
    const auto& folders = v.settings.library_folders;
    if (folders.empty()) {
        const TextStyle es = text_style(13.5f, 3, t.muted);
        c.draw_text(fx, top_baseline(es, y), "No folders added yet.", es);
        y += 26;
    }
    const float kw = keycap_width(c.text(), "Del");
    for (uint64_t i = 0; i < folders.size(); ++i) {
        const SettingsRow row = SettingsRow::library_folder(i);
        const bool selected = is_selected(row);
        const TextStyle fs = text_style(12.5f, 4, selected ? t.red : t.ink);
        const std::string shown = c.text().ellipsize_middle(fs, folders[i], fw - kw - 16);
        c.draw_text(fx, box_baseline(fs, y, 22), shown, fs);
        draw_keycap(c, fx + fw - kw, y, "Del", t, selected ? 1 : 0);
        hit(SettingsHitKind::Row, 0, row, fx, y, fw - kw - 8, 22, 0);
        hit(SettingsHitKind::RemoveFolder, 0, row, fx + fw - kw, y, kw, 22, 0);
        if (selected) s.focus = SettingsFocus{0, fx, y, fw, 22};
        c.fill_rect(fx, y + 25, fw, 1, t.rule);
        y += 30;
    }
    const float ya = y + 6;
    // The add-folder field shows the typed path only while that row is the one being edited;
    // otherwise it is empty with a placeholder.
    const bool editing = s.typed_path && s.edited_row.is(RowKind::AddFolderRow);
    const bool add_selected = s.selected_copy.is(RowKind::AddFolderRow);
    draw_field_row(c, fx, ya, fw, "Add folder", editing ? *s.typed_path : std::string(),
                   "/home/you/Games", editing || add_selected);
    hit(SettingsHitKind::Row, 0, SettingsRow::of(RowKind::AddFolderRow), fx, ya - 2, fw, 26, 0);
    if (add_selected) s.focus = SettingsFocus{0, fx, ya - 2, fw, 26};
    return ya + 46;
}

float SettingsPainter::sound_and_timing(float cx, float cw, float y0) {
    const std::optional<KeyCode> ff = v.hotkeys.fast_forward;
    const std::string ff_help =
        fmt::format("Normally the sound sets the pace. {} switches fast forward on and off; it "
                    "runs up to this speed.",
                    key_label(*ff));
    float y = y0 + 42;
    y = choice_row(SettingsRow::of(RowKind::AudioDeviceRow), 2, "Audio device",
                   "Where the sound goes. Default follows the system's choice.", cx, cw, y, 1);
    y = choice_row(SettingsRow::of(RowKind::AudioRow), 3, "Audio",
                   "On plays sound. Muted keeps the device open but plays silence. Off opens no "
                   "device.",
                   cx, cw, y, 1);
    y = choice_row(SettingsRow::of(RowKind::PacingRow), 4, "Pacing",
                   "Audio-clocked keeps sound and picture in step; wall clock ignores the sound "
                   "buffer.",
                   cx, cw, y, 1);
    y = choice_row(SettingsRow::of(RowKind::FastForwardLimitRow), 5, "Fast-forward limit", ff_help,
                   cx, cw, y, 1);
    y = choice_row(SettingsRow::of(RowKind::FrameQueueRow), 6, "Frame queue",
                   "The game runs up to 2 fields ahead of the screen on its own thread, so a busy "
                   "moment does not drop a frame. Off answers your buttons a field or two sooner, "
                   "on a fast machine.",
                   cx, cw, y, 1);
    return y + 12;
}

// The second line names the running game's folder under "States". Without one, it names the first
// library folder, or "Beside each cartridge" when the list is empty, both under "Library".
float SettingsPainter::where_things_go(float x, float ac, float y0) {
    const float hb =
        section_heading(x, y0 + 42, ac, 1, "Where things go",
                        "Cartridge saves are files of their own, one per game. Save states "
                        "(.s1.state … .s8.state) and the resume point (.s9.state) are written "
                        "beside the cartridge.")
            .second;
    const TextStyle cap = text_style(10.5f, 2, t.muted, 1.8f, true);
    const TextStyle pv = text_style(12.5f, 4, t.ink);
    c.draw_text(x + 34, top_baseline(cap, hb + 3), "Saves", cap);
    const std::string saves =
        v.saves_folder ? v.saves_folder->string() : std::string("(no data folder)");
    c.draw_text(x + 134, top_baseline(pv, hb), c.text().ellipsize_middle(pv, saves, ac - 134), pv);
    c.draw_text(x + 34, top_baseline(cap, hb + 29), s.game_folder ? "States" : "Library", cap);
    std::string second = "Beside each cartridge";
    if (s.game_folder) {
        second = s.game_folder->string();
    } else if (!v.settings.library_folders.empty()) {
        second = v.settings.library_folders.front();
    }
    c.draw_text(x + 134, top_baseline(pv, hb + 26), c.text().ellipsize_middle(pv, second, ac - 134),
                pv);
    const float next =
        section_heading(x, hb + 62, ac, 2, "Cartridge saves",
                        "A game that saves to its cartridge's EEPROM keeps it in a .eep file of "
                        "its own, and each player's Controller Pak in a .mpk file. Loading a save "
                        "state never takes them back in time.")
            .second;
    return next + 12;
}

float SettingsPainter::autosave(float cx, float cw, float x, float ac, float y0) {
    const float y = choice_row(SettingsRow::of(RowKind::AutosaveRow), 2, "Autosave",
                               "The save file is written this often while the game changes it, "
                               "and always on quit.",
                               cx, cw, y0 + 42, 1);
    auto [top, hb] = section_heading(x, y, ac, 3, "Look at the files",
                                     "Show the folder of the current game, or the first library "
                                     "folder.");
    // The button is its label plus 44 px, at least 140 px, rounded to whole pixels.
    const float bw =
        std::max(std::round(measure(text_style(14, 2, t.ink), "Open folder") + 44), 140.0f);
    draw_outline_button(c, x + 34, hb + 2, bw, "Open folder", t);
    hit(SettingsHitKind::Row, 0, SettingsRow::of(RowKind::OpenFolderRow), x + 34, hb + 2, bw, 44,
        1);
    const float bottom = hb + 58;
    if (s.selected_copy.is(RowKind::OpenFolderRow)) selection_bar(1, x, top, bottom, ac);
    const float end = choice_row(SettingsRow::of(RowKind::ResumeRow), 4, "Resume",
                                 "Quitting mid-game keeps your place. Next time: ask whether to "
                                 "resume, resume straight away, or always start fresh.",
                                 cx, cw, hb + 58, 1);
    return end + 12;
}

void SettingsPainter::column(uint64_t col) {
    const Rect4 card = s.cards[col];
    // Clipped to the card minus its bottom 30 px, which keep the folio. y0 moves up by the
    // column's scroll.
    c.set_clip(
        ClipRect{trunc_sat(card.x), trunc_sat(card.y), trunc_sat(card.w), trunc_sat(card.h - 30)});
    const float x = card.x + (col == 0 ? 38.0f : 28.0f);
    const float ac = card.w - 66;
    const float y0 = card.y + 24 - s.scroll[col];
    const TextStyle title = text_style(40, 0, t.ink, 0.3f, true);
    c.draw_text(x, top_baseline(title, y0), COLUMN_TITLES[std::min<uint64_t>(s.page, 2)][col],
                title);
    float end = y0;
    // The page, clamped to 2, times 2 plus the column picks the section; 5 and anything clamped
    // there fall to autosave.
    switch (std::min<uint64_t>(s.page, 2) * 2 + col) {
    case 0: end = controls(card.x, card.w, y0); break;
    case 1: end = screen_and_sound(x, ac, y0, card.w); break;
    case 2: end = library_folders(x, ac, y0); break;
    case 3: end = sound_and_timing(card.x, card.w, y0); break;
    case 4: end = where_things_go(x, ac, y0); break;
    default: end = autosave(card.x, card.w, x, ac, y0); break;
    }
    tail(col, end);
}

// Clears the clip first, so the scrollbar and folio are never cut off by it.
void SettingsPainter::tail(uint64_t col, float end) {
    c.set_clip(std::nullopt);
    const Rect4 card = s.cards[col];
    // end is in scrolled coordinates; adding the scroll back gives the height from the card's top,
    // whatever the scroll.
    s.content_height[col] = end + s.scroll[col] - card.y;
    const float vh = card.h - 30;
    const float maxs = std::max(s.content_height[col] - vh, 0.0f);
    // Clamps the scroll to 0..maxs here, so a stale or overshooting offset is corrected once the
    // content is measured.
    s.scroll[col] = std::min(maxs, std::max(s.scroll[col], 0.0f));
    if (maxs > 0) {
        // The thumb is sized in proportion to the visible share, at least 24 px. A 572 px view of
        // 800 px content gives a 409 px thumb and 228 px of travel.
        const float th = std::max(vh * vh / s.content_height[col], 24.0f);
        c.fill_rect(card.x + card.w - 8, card.y + 6 + (vh - 12 - th) * s.scroll[col] / maxs, 3, th,
                    t.rule);
    }
    const TextStyle fs = text_style(11, 4, t.muted);
    // The page numbers run 4 and 5 on page 0, 6 and 7 on page 1, and 8 and 9 on page 2.
    const std::string folio = fmt::format("— {} —", 4 + 2 * std::min<uint64_t>(s.page, 2) + col);
    c.draw_text(card.x + (card.w - measure(fs, folio)) / 2, top_baseline(fs, card.y + card.h - 28),
                folio, fs);
}

// Runs after both columns have drawn, so the focus and content heights are this frame's. The new
// offset only shows on the next draw. reveal is cleared either way.
void SettingsPainter::reveal_step() {
    if (s.reveal && s.focus) {
        const uint64_t col = std::min<uint64_t>(s.focus->column, 1);
        const Rect4 card = s.cards[col];
        const float maxs = std::max(s.content_height[col] - (card.h - 30), 0.0f);
        const float fy = s.focus->y, fh = s.focus->h;
        float& off = s.scroll[col];
        // The scroll keeps the focused item between 8 px below the card's top and 40 px above its
        // bottom, clamped to the column's range.
        if (card.y + 8 > fy) {
            off = std::min(maxs, std::max(off - (card.y + 8 - fy), 0.0f));
        } else if (fy + fh > card.y + card.h - 40) {
            off = std::min(maxs, std::max(off + fy + fh - (card.y + card.h - 40), 0.0f));
        }
    }
    s.reveal = false;
}

void SettingsPainter::header_and_tabs() {
    draw_header(c, "04", "Settings", std::nullopt, std::nullopt, t);
    const TextStyle ts = text_style(13, 2, t.ink);
    std::array<float, 3> w{};
    for (size_t i = 0; i < 3; ++i) w[i] = measure(ts, TAB_LABELS[i]);
    // The tabs are right-aligned 40 px from the edge, with 24 px between labels. Each click region
    // reaches 6 px past its label and spans the 56 px header.
    float x = float(c.width()) - 40 - (w[0] + w[1] + w[2] + 48);
    for (size_t i = 0; i < 3; ++i) {
        s.tabs[i] = {x - 6, 0, w[i] + 12, 56};
        x += w[i] + 24;
    }
    const std::vector<std::string> labels(TAB_LABELS.begin(), TAB_LABELS.end());
    draw_tabs(c, labels, std::min<uint64_t>(s.page, 2));
}

void SettingsPainter::footer() {
    // The normal hints show only when no capture and no typed path are in progress; otherwise the
    // footer shows a single prompt for the capture or the path.
    if (!s.capture.active() && !s.typed_path) {
        auto key = [&](uint16_t bit) { return std::string(key_label(v.keys.key_for(bit))); };
        const std::vector<HintGroup> hints = {
            {{key(button_bit_by_name("UP")), key(button_bit_by_name("DOWN"))}, "Choose"},
            {{key(n64::A)}, "Change"},
            {{key(n64::L), key(n64::R)}, "Turn the page"},
        };
        draw_footer(c, hints, RightHint{key(n64::B), "Back"}, t);
        return;
    }
    draw_footer(c, {}, std::nullopt, t);
    const char* prompt = "Press the new key · Esc cancels";
    if (s.capture.source == uint8_t(BindingSource::Gamepad)) {
        prompt = "Press a pad button · Esc cancels";
    } else if (!s.capture.active()) {
        prompt = "Type the path · Enter confirms · Esc cancels";
    }
    const TextStyle ps = text_style(13, 1, t.ink);
    c.draw_text(40, top_baseline(ps, float(c.height()) - 44 + 15.2f), prompt, ps);
}

// The order matters. frame resets the hits and focus and sets the cards; the columns record
// regions and the focus; reveal_step reads them; the header and footer are drawn last and
// unclipped.
void SettingsScreen::draw(Canvas& canvas, const SettingsView& view, Instant now) {
    SettingsPainter p{*this, canvas, view, now};
    p.frame();
    p.column(0);
    p.column(1);
    p.reveal_step();
    p.header_and_tabs();
    p.footer();
}

} // namespace orv
