#pragma once
// The settings screen's painter: one draw's context and the painting steps, shared by the page
// drawing (settings_draw.cpp) and the Controls card (settings_controls.cpp).

#include "frontend/screens/settings.h"
#include "ui/text/fonts.h"
#include "ui/widgets/theme.h"

#include <string>
#include <string_view>
#include <utility>

namespace orv {

inline constexpr Rgb SPINE = rgb_hex(0xD7D0C1);
inline constexpr Rgb HALO = rgb_hex(0xE09A90);

inline TextStyle text_style(float size, uint8_t font, Rgb colour, float tracking = 0.0f,
                            bool upper = false) {
    return TextStyle{size, tracking, colour, font, upper};
}

struct SettingsPainter {
    SettingsScreen& s;
    Canvas& c;
    const SettingsView& v;
    Instant now;
    Theme t = THEME;

    // Text placement: baseline at top + ascent, and centred in a box of height h from top.
    float top_baseline(const TextStyle& st, float top) const {
        return top + c.text().ascent(st.font, st.size);
    }
    float box_baseline(const TextStyle& st, float top, float h) const {
        return top +
               (h + c.text().ascent(st.font, st.size) + c.text().descent(st.font, st.size)) / 2.0f;
    }
    float measure(const TextStyle& st, std::string_view text) { return c.text().measure(st, text); }
    bool is_selected(const SettingsRow& row) const { return row.same(s.selected_copy); }
    void hit(SettingsHitKind kind, uint64_t choice, const SettingsRow& row, float x, float y,
             float w, float h, uint64_t column) {
        s.hits.push_back({kind, choice, row, x, y, w, h, column});
    }
    void selection_bar(uint64_t column, float x, float top, float bottom, float width);

    void frame();
    void column(uint64_t col);
    void tail(uint64_t col, float end);
    void reveal_step();
    void header_and_tabs();
    void footer();

    std::pair<float, float> section_heading(float x, float y, float w, int number,
                                            std::string_view title, std::string_view help);
    float choice_row(const SettingsRow& row, int number, std::string_view title,
                     std::string_view help, float card_x, float card_w, float y, uint64_t col);

    float screen_and_sound(float x, float ac, float y0, float cw);
    float library_folders(float x, float ac, float y0);
    float sound_and_timing(float cx, float cw, float y0);
    float where_things_go(float x, float ac, float y0);
    float autosave(float cx, float cw, float x, float ac, float y0);

    // The Controls card (settings_controls.cpp).
    float controls(float cx, float cw, float y0);
    std::string binding_label(const SettingsRow& b) const;
    float binding_keycap(const SettingsRow& b, float x, float y, bool right);
    float binding_pair_width(uint16_t bit, bool stacked);
    float button_callout(uint16_t bit, float x, float y, bool right, bool stacked);
};

// The keycap text of the first non-Escape key of an emulator action, else its first key.
std::optional<KeyCode> emulator_key(const Hotkeys& hotkeys, HotkeyAction action);

} // namespace orv
