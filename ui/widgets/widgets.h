#pragma once
// Painters of the light screens' elements. Each draws at the position it is given, keeps no
// state, and returns the width it used where callers lay out further elements from it.
// Fixed geometry: a 56 px header band, a 44 px footer band, 40 px side margins, 44 px buttons,
// 22 px keycaps.

#include "ui/canvas/canvas.h"
#include "ui/widgets/theme.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct HintGroup {
    std::vector<std::string> keys; // one keycap each
    std::string label;
};

struct HeaderStatus {
    std::string text;
    bool mono = false;
};

struct RightHint {
    std::string key;
    std::string label;
};

// Returns the x where the left-hand texts end.
float draw_header(Canvas& c, std::string_view number, std::string_view title,
                  std::optional<std::string_view> caption,
                  const std::optional<HeaderStatus>& status, const Theme& theme);
void draw_footer(Canvas& c, std::span<const HintGroup> hints, const std::optional<RightHint>& right,
                 const Theme& theme);
float draw_hint_group(Canvas& c, float x, float y, std::span<const std::string> keys,
                      std::string_view label, const Theme& theme);
// accent 0: ink rim; 1: red rim.
float draw_keycap(Canvas& c, float x, float y, std::string_view text, const Theme& theme,
                  int accent);
// The width a keycap for `text` takes.
float keycap_width(TextContext& text, std::string_view label);
float draw_primary_button(Canvas& c, float x, float y, float width, std::string_view label,
                          std::optional<std::string_view> hint, const Theme& theme);
float draw_outline_button(Canvas& c, float x, float y, float width, std::string_view label,
                          const Theme& theme);
// Returns the drawn width of the value.
float draw_fact_row(Canvas& c, float x, float y, float column, std::string_view caption,
                    std::string_view value, bool mono, const Theme& theme);
float draw_field_row(Canvas& c, float x, float y, float width, std::string_view caption,
                     std::string_view value, std::string_view placeholder, bool focused);
void draw_tabs(Canvas& c, std::span<const std::string> labels, size_t selected);

} // namespace orv
