// Drawing of the library screen: header with caption and FIND, the list panel with its cartridge
// cards, the right column with the television, and the footer.

#include "app/library/capture.h"
#include "base/utf8.h"
#include "frontend/desktop/pixels.h"
#include "frontend/screens/draw_helpers.h"
#include "frontend/screens/library.h"
#include "ui/text/text.h"
#include "ui/widgets/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// Panel, card, slot and scrollbar colours. The three MARK_ colours are taken from
// PIXEL_MARK_PALETTE by index, so the empty library's television matches the mark blitted from
// that same palette.
constexpr Rgb PANEL_BODY = rgb_hex(0x262420);
constexpr Rgb PANEL_INNER = rgb_hex(0x1C1B19);
constexpr Rgb PANEL_DOTS = rgb_hex(0x282622);
constexpr Rgb CARD_SHADOW = rgb_hex(0x0D0C0B);
constexpr Rgb CARD_EDGE = rgb_hex(0x8B8B95);
constexpr Rgb CONSOLE_FILL = rgb_hex(0x161514);
constexpr Rgb SLOT_OUTLINE = rgb_hex(0x4A4640);
constexpr Rgb SLOT_CAPTION = rgb_hex(0x9C958A);
constexpr Rgb SLOT_CODE = rgb_hex(0x6B665C);
constexpr Rgb SCROLLBAR = rgb_hex(0x4D4D4F);
constexpr Rgb UNREADABLE_LABEL = rgb_hex(0x6E6E74);
constexpr Rgb UNREADABLE_TEXT = rgb_hex(0xE8E8E8);
constexpr Rgb EMPTY_LABEL = rgb_hex(0xCFCFD6);
constexpr Rgb MARK_DARK = rgb_hex(PIXEL_MARK_PALETTE[2]);
constexpr Rgb MARK_LIGHT = rgb_hex(PIXEL_MARK_PALETTE[0]);
constexpr Rgb MARK_DIM = rgb_hex(PIXEL_MARK_PALETTE[4]);

// ROW_PITCH is the vertical step between grid rows. library_layout (content height, page rows) and
// draw (card_y, scrolling into view) both use it, so a change affects both the same way. CARD_W
// and CARD_H also fix a card's hit region in add_region.
constexpr float CARD_W = 156, CARD_H = 108, ROW_PITCH = 154;
constexpr float TV_W = 436, TV_H = 288;
constexpr float VALUE_W = 328;

// Label and text colour pairs. label_colours picks one by hashing the cartridge code modulo 12.
constexpr std::array<std::array<uint32_t, 2>, 12> LABEL_PALETTE = {{
    {0xEFE4C4, 0x1F4D2B},
    {0x7A1F1F, 0xF6E7C8},
    {0x101010, 0xF2F2F2},
    {0xD8392C, 0xFFFFFF},
    {0xECE8DE, 0x222222},
    {0x2E4A6B, 0xF1E6C8},
    {0xF2C230, 0x1B1B1B},
    {0xE8761E, 0x1B1B1B},
    {0x17242F, 0xA6E36A},
    {0x1A1A2E, 0xD8C58A},
    {0x2A2A2A, 0xE6E6E6},
    {0xF3EFE6, 0x1D1D35},
}};

// The argument order differs from TextStyle's field order: here tracking comes after colour and
// font, and upper-case comes last.
TextStyle style(float size, uint8_t font, Rgb colour, float tracking = 0, bool upper = false) {
    return TextStyle{size, tracking, colour, font, upper};
}

// Tracked upper-case captions in font 2 at 10.5. The asc(c, 2, 10.5f) calls beside caps(...)
// assume this font and size.
TextStyle caps(Rgb colour) {
    return style(10.5f, 2, colour, 1.8f, true);
}

// Baselines below are computed as a top edge plus this ascent, so the glyph tops land on the given
// y.
float asc(Canvas& c, uint8_t font, float size) {
    return c.text().ascent(font, size);
}

// Centres on cx by moving left by half of the width measured in style s.
void centred_text(Canvas& c, float cx, float baseline, std::string_view text, const TextStyle& s) {
    c.draw_text(cx - c.text().measure(s, text) / 2, baseline, text, s);
}

std::string file_name(const std::filesystem::path& path) {
    return utf8_lossy(path.filename().native());
}

// The white-space-separated words of a title.
std::vector<std::string_view> title_words(std::string_view text) {
    // Scans one character at a time with next_char, which moves pos past the character; `at` keeps
    // the character's start. At each white space the run since `start` is kept if it is non-empty,
    // so "Super  Kart" gives "Super" and "Kart" with no empty word.
    std::vector<std::string_view> words;
    size_t start = 0, pos = 0;
    while (pos < text.size()) {
        const size_t at = pos;
        if (is_white_space(next_char(text, pos))) {
            if (at > start) words.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    // The last word has no space after it, so the loop never pushes it.
    if (text.size() > start) words.push_back(text.substr(start));
    return words;
}

// The gaps of the right column, normal or tight.
struct Gaps {
    // Vertical spacings of the right column, used by draw_selected and draw_empty_library. The
    // tight set applies when library_layout finds the column too short.
    float tv = 20, title = 8, wordmark = 38.6f, facts = 33, pitch = 23, buttons = 38;
};
Gaps gaps(bool tight) {
    if (tight) return {12, 4, 34.6f, 24, 21, 27};
    return {};
}

// The card position of display-list index k, as the grid places it.
std::optional<size_t> card_position(const VisibleEntries& v, const Library& lib,
                                    const std::optional<std::filesystem::path>& selected) {
    // Returns card positions as the draw loop numbers them: 0 is the console slot and i is
    // indices[i - 1]. With indices {4, 9, 2} and entry 9 selected, the result is 2. The result is
    // empty when nothing is selected, when the path is not in the library, or when the filter
    // hides it.
    if (!selected) return std::nullopt;
    std::optional<size_t> k;
    for (size_t i = 0; i < lib.entries.size(); ++i) {
        if (path_eq(lib.entries[i].path.native(), selected->native())) {
            k = i;
            break;
        }
    }
    if (!k) return std::nullopt;
    if (v.console == *k) return 0;
    auto it = std::find(v.indices.begin(), v.indices.end(), *k);
    if (it == v.indices.end()) return std::nullopt;
    return size_t(it - v.indices.begin()) + 1;
}

// Moves each channel of the label 12% toward the text colour, rounded and clamped. Label r 0 and
// text r 200 give 24. Fills the cover area of a card that has no cached strip.
Rgb mix12(Rgb label, Rgb text) {
    auto m = [](uint8_t a, uint8_t b) {
        return uint8_t(std::clamp(std::round(a + 0.12f * (float(b) - a)), 0.0f, 255.0f));
    };
    return {m(label.r, text.r), m(label.g, text.g), m(label.b, text.b)};
}

const TitlePicture* picture_of(const Library& lib, const std::filesystem::path& path) {
    auto it = lib.pictures.find(path.native());
    return it == lib.pictures.end() ? nullptr : &it->second;
}

// The mark's roles as indices into PIXEL_MARK_PALETTE: `colours` gives the index of roles 1 to 4
// (negative: not drawn).
std::array<int16_t, 256> mark_indices(std::array<int16_t, 4> colours) {
    const std::array<uint8_t, 256>& grid = pixel_mark_grid_table();
    std::array<int16_t, 256> out{};
    // Grid value 0 gives -1, which is not drawn. Values 1 to 4 take their palette index from
    // `colours`, where a negative index also stays undrawn.
    for (size_t i = 0; i < 256; ++i) out[i] = grid[i] == 0 ? -1 : colours[grid[i] - 1];
    return out;
}

enum class EmptyState { NoFolders, Scanning, NothingFound };

EmptyState empty_state(const Library& lib) {
    // Having no folders takes precedence over scanning.
    if (lib.folders.empty()) return EmptyState::NoFolders;
    return lib.scanning ? EmptyState::Scanning : EmptyState::NothingFound;
}

// Paints the shadowed panel body, the inner area and the dot grid for a list of w x h pixels.
Canvas paint_backdrop(Canvas& like, uint32_t w, uint32_t h) {
    // The image is 52 px larger in each direction to hold a 26 px margin for the shadow. draw
    // places it at (14, 56), so the body lands at (40, 82), which is list_rect's corner.
    auto made = Canvas::create(w + 52, h + 52, TextContext(like.text().shared_fonts()));
    Canvas img = std::move(made).value();
    img.clear(THEME.paper);
    const float fw = float(w), fh = float(h);
    // Twelve rounded outlines, each 1 px larger than the last and offset 10 px down. Each blends
    // black, so the shadow darkens where more layers overlap near the body.
    for (int i = 12; i >= 1; --i) {
        const float fi = float(i);
        const float r = 26 + fi;
        if (auto p = rounded_rect_path(26 - fi, 36 - fi, fw + 2 * fi, fh + 2 * fi, {r, r, r, r}))
            img.blend_path(*p, Rgb{0, 0, 0}, 3);
    }
    img.fill_rounded_rect(26, 26, fw, fh, {26, 26, 26, 26}, PANEL_BODY);
    img.fill_rounded_rect(38, 38, fw - 24, fh - 24, {16, 16, 16, 16}, PANEL_INNER);
    // 2x2 dots on a 4 px step inside the inner area, which spans 38 to w + 14. The dots stop
    // before w + 10, which leaves a margin at the inner area's right and bottom edges.
    for (float y = 42; y < fh + 10; y += 4) {
        for (float x = 42; x < fw + 10; x += 4) img.fill_rect(x, y, 2, 2, PANEL_DOTS);
    }
    return img;
}

} // namespace

// Any other string, including an empty one, reads "no save".
std::string save_type_label(std::string_view save) {
    if (save == "eeprom4k") return "4 Kbit EEPROM";
    if (save == "eeprom16k") return "16 Kbit EEPROM";
    if (save == "sram32k") return "256 Kbit SRAM";
    if (save == "flash1m") return "1 Mbit FlashRAM";
    if (save == "unknown") return "found when played";
    return "no save";
}

// Trailing slashes are stripped (but never the last remaining character), and the last component
// gets a "/". "/home/a/Games/" gives "Games/". A root, ".", ".." or empty last component falls
// back to the whole path, so "/" stays "/".
std::string folder_label(const std::filesystem::path& path) {
    std::string_view s = path.native();
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    const size_t slash = s.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (last.empty() || last == "/" || last == "." || last == "..")
        return utf8_lossy(path.native());
    return utf8_lossy(last) + "/";
}

std::string list_summary(const std::vector<std::filesystem::path>& folders) {
    if (folders.empty()) return {};
    if (folders.size() == 1) return folder_label(folders[0]);
    // Three folders give "Games/ +2".
    return fmt::format("{} +{}", folder_label(folders[0]), folders.size() - 1);
}

std::string rom_size_label(uint64_t bytes) {
    constexpr uint64_t MB = 1048576;
    // Below 1 MiB the size is rounded up to whole KB with a minimum of 1: 0 bytes give "1 KB" and
    // 1025 give "2 KB". Whole MiB print exactly; other sizes print with one decimal, so 13107200
    // gives "12.5 MB".
    if (bytes < MB) return fmt::format("{} KB", std::max<uint64_t>((bytes + 1023) / 1024, 1));
    if (bytes % MB == 0) return fmt::format("{} MB", bytes / MB);
    return fmt::format("{:.1f} MB", double(bytes) / double(MB));
}

std::string play_time_label(uint64_t t) {
    // 59 gives "0:59" and 3725 gives "1:02:05".
    if (t < 3600) return fmt::format("{}:{:02}", t / 60, t % 60);
    return fmt::format("{}:{:02}:{:02}", t / 3600, t / 60 % 60, t % 60);
}

std::string played_label(uint64_t p) {
    if (p == 0) return "not yet";
    // Seconds are dropped, so 59 seconds played gives "0:00" rather than "not yet".
    return fmt::format("{}:{:02}", p / 3600, p / 60 % 60);
}

std::string library_caption(const Library& lib) {
    // Singular only for exactly one entry; an empty library reads "0 games".
    std::string s =
        fmt::format("{} game{}", lib.entries.size(), lib.entries.size() == 1 ? "" : "s");
    const std::string summary = list_summary(lib.folders);
    if (!summary.empty()) s += " · " + summary;
    if (lib.scanning) s += " · scanning";
    return s;
}

std::array<Rgb, 2> label_colours(std::string_view code) {
    size_t index = 1;
    if (!code.empty()) {
        // FNV-1a over the code's bytes, so the same code always gets the same pair. An empty code
        // uses pair 1.
        uint32_t h = 0x811C9DC5u;
        for (char ch : code) h = (h ^ uint8_t(ch)) * 0x01000193u;
        index = h % 12;
    }
    return {rgb_hex(LABEL_PALETTE[index][0]), rgb_hex(LABEL_PALETTE[index][1])};
}

LibraryLayout library_layout(float W, float H, bool empty_list, size_t visible) {
    LibraryLayout L;
    // The list takes the width left after the television column and the margins, but never less
    // than 220. W = 1280 gives list_w 720, inner_w 656 and columns floor(666 / 166) = 4.
    L.list_w = std::max(W - 80 - 44 - TV_W, 220.0f);
    L.inner_w = L.list_w - 64;
    L.columns = uint64_t(std::max(std::floor((L.inner_w + 10) / 166), 1.0f));
    const float C = float(L.columns);
    if (L.columns == 1) {
        L.pitch = 156;
        L.grid_w = 156;
    } else {
        // The gap between cards is clamped to 10–24 px. With 4 columns in 656 px, g = (656 − 624)
        // / 3 ≈ 10.7, so pitch ≈ 166.7. A wider list leaves grid_w below inner_w, and grid_x then
        // centres the grid.
        const float g = std::clamp((L.inner_w - 156 * C) / (C - 1), 10.0f, 24.0f);
        L.pitch = 156 + g;
        L.grid_w = 156 * C + (C - 1) * g;
    }
    // One extra card for the console slot. An empty library shows three full rows of placeholders
    // instead.
    L.cards = empty_list ? 3 * L.columns : uint64_t(visible) + 1;
    L.rows = (L.cards + L.columns - 1) / L.columns;
    L.content_h = ROW_PITCH * float(L.rows) + 60;
    // The list is as tall as its content, capped at the window height minus 152 (never less than
    // 214). At H = 800 this gives list_h ≤ 648, visible_h 624 and page_rows 4.
    L.list_h = std::min(L.content_h, std::max(H - 152, 214.0f));
    L.scroll_max = std::max(L.content_h - L.list_h, 0.0f);
    L.visible_h = std::max(L.list_h - 24, 0.0f);
    L.page_rows = uint64_t(std::max(std::floor(L.visible_h / ROW_PITCH), 1.0f));
    L.grid_x = 72 + (L.inner_w - L.grid_w) / 2;
    L.right_x = std::max(W - 476, L.list_w + 56);
    L.tv_top = H < 720 ? 68 : 82;
    // At H = 800 the column has 674 px, so the layout is not tight.
    L.tight = H - L.tv_top - 44 < 572;
    return L;
}

void draw_cartridge_icon(Canvas& c, float x, float y, float w, float h) {
    c.fill_rounded_rect(x, y, w, h, {3, 3, 3, 3}, rgb_hex(0xA9A9B3));
    c.fill_rect(x + 4, y, w - 8, 1.5f, rgb_hex(0xCFCFD6));
    c.fill_rect(x, y + 3, 9, h - 6, rgb_hex(0x8B8B95));
    // Two notches centred at a quarter and three quarters of the height, each 12 px tall with a
    // lighter 2 px line through its middle.
    for (float cy : {y + 0.25f * h, y + 0.75f * h}) {
        c.fill_rect(x + 2, cy - 6, 5, 12, rgb_hex(0x9C9CA6));
        c.fill_rect(x + 2, cy - 1, 5, 2, rgb_hex(0xB4B4BD));
    }
}

namespace {

// What one draw works with.
struct Frame {
    // Borrowed for one draw only. `s` is written to (regions and button rects) while drawing.
    Canvas& c;
    LibraryScreen& s;
    const Library& lib;
    const LibraryLayout& L;
    const VisibleEntries& v;
    Gaps gap;
};

void draw_keycaps(Frame& f, float X, float T) {
    draw_keycap(f.c, X + 362, T + 101, "X", THEME, 1);
    draw_keycap(f.c, X + 362, T + 155, "Z", THEME, 0);
}

// The cartridge standing behind the television, its label in `label`.
void draw_cartridge_behind(Frame& f, float X, float T, Rgb label) {
    // Drawn before the television and the label title, so the television shapes cover the
    // cartridge's lower part.
    draw_cartridge_icon(f.c, X + 77, T, 150, 84);
    f.c.fill_rounded_rect(X + 92, T + 8, 129, 52, {3, 3, 3, 3}, label);
}

void draw_card(Frame& f, size_t i, float x, float y, std::optional<size_t> ringed) {
    Canvas& c = f.c;
    // i is a card position of at least 1; position 0 is the console slot and is never drawn here.
    const LibraryEntry& e = f.lib.entries[f.v.indices[i - 1]];
    const auto hv = f.s.hover.find(e.path.native());
    const float hover = hv == f.s.hover.end() ? 0.0f : hv->second;
    // Eases the lift out: a hover of 0.5 lifts the card 3 px and a full hover lifts it 4 px. The
    // shadow stays at y + 3, so it shows beneath a lifted card.
    const float yl = y - 4 * (1 - (1 - hover) * (1 - hover));

    c.fill_rounded_rect(x, y + 3, CARD_W, CARD_H, {3, 3, 3, 3}, CARD_SHADOW);
    draw_cartridge_icon(c, x, yl, CARD_W, CARD_H);
    c.fill_rect(x + 3, yl + 106, 150, 2, CARD_EDGE);
    if (ringed == i) {
        if (auto p = rounded_rect_path(x - 1, yl - 1, 158, 110, {4, 4, 4, 4}))
            c.stroke_path(*p, 2, THEME.red, false);
    }
    // An unreadable entry has no usable title or code, so it gets the grey label and shows its
    // file name in up to three lines.
    const bool unreadable = e.problem.has_value();
    const auto [label, ink] =
        unreadable ? std::array<Rgb, 2>{UNREADABLE_LABEL, UNREADABLE_TEXT} : label_colours(e.code);
    c.fill_rounded_rect(x + 12, yl + 9, 138, 90, {3, 3, 3, 3}, label);
    TextContext& t = c.text();
    if (unreadable) {
        const TextStyle st = style(12, 0, ink, 0.3f, true);
        const auto fit = t.fit(st, file_name(e.path), 126, 3, {12, 11, 10});
        TextStyle ls = st;
        ls.size = fit.size;
        for (size_t j = 0; j < fit.lines.size(); ++j)
            c.draw_text(x + 18, yl + 15 + 0.95f * fit.size * float(j) + asc(c, 0, fit.size),
                        fit.lines[j], ls);
        c.draw_text(x + 18, yl + 82 + asc(c, 4, 9.5f), "UNREADABLE", style(9.5f, 4, ink));
    } else {
        // Strips come only from cover_cache, which draw fills before this loop. Without a strip, a
        // tinted block of the same 52 x 90 size stands in.
        const auto cover = f.s.cover_cache.find(e.path.native());
        if (cover != f.s.cover_cache.end()) {
            c.blit_rgb(cover->second.rgb, 52, 90, int32_t(x + 12), int32_t(yl + 9));
        } else {
            c.fill_rounded_rect(x + 12, yl + 9, 52, 90, {3, 0, 0, 3}, mix12(label, ink));
        }
        const TextStyle ts = style(13, 0, ink, 0.3f, true);
        const std::vector<std::string_view> words = title_words(e.title);
        std::vector<float> sizes;
        // Offers fit only sizes at which each word alone fits 77 px. A word 82 px wide at 13 but
        // 75 px at 12 leaves {12, 11, 10}. If no size qualifies, 10 is used anyway.
        for (float size : {13.0f, 12.0f, 11.0f, 10.0f}) {
            TextStyle probe = ts;
            probe.size = size;
            bool fits = true;
            for (std::string_view w : words) fits = fits && t.measure(probe, w) <= 77;
            if (fits) sizes.push_back(size);
        }
        if (sizes.empty()) sizes.push_back(10);
        const auto fit = t.fit(ts, e.title, 77, 3, sizes);
        TextStyle ls = ts;
        ls.size = fit.size;
        for (size_t j = 0; j < fit.lines.size(); ++j)
            c.draw_text(x + 70, yl + 14 + 0.9f * fit.size * float(j) + asc(c, 0, fit.size),
                        fit.lines[j], ls);
        // u lies below the last title line. The subtitle is drawn only if 10 px remain above the
        // code line. With three lines at 13, u is yl + 52.1, so it fits.
        const float u = yl + 14 + 0.9f * fit.size * float(fit.lines.size()) + 3;
        if (!e.subtitle.empty() && yl + 83 > u + 10) {
            const TextStyle ss = style(8.5f, 2, ink);
            c.draw_text(x + 70, u + asc(c, 2, 8.5f), t.ellipsize_end(ss, e.subtitle, 77), ss);
        }
        const TextStyle cs = style(8.4f, 4, ink);
        c.draw_text(x + 70, yl + 85 + asc(c, 4, 8.4f),
                    t.ellipsize_end(cs, fmt::format("N64 · {}", e.code), 77), cs);
    }
}

void add_region(Frame& f, float x, float y, const std::filesystem::path& path) {
    // Cuts the card to the same viewport that draw clips to. A card wholly outside the viewport
    // adds no region, so a click never hits a hidden card.
    const float right_edge = 52 + std::max(f.L.list_w - 24, 0.0f);
    const float left = std::max(x, 52.0f), top = std::max(y, 94.0f);
    const float right = std::min(x + CARD_W, right_edge);
    const float bottom = std::min(y + CARD_H, 94 + f.L.visible_h);
    if (right > left && bottom > top)
        f.s.row_regions.push_back({{left, top, right - left, bottom - top}, path});
}

// The console slot is card 0. It gets a region only when the library has a console game. It is
// ringed when that game is the selection.
void draw_console_slot(Frame& f, float x, float y, bool ringed) {
    Canvas& c = f.c;
    c.fill_rect(x + 7, y - 7, 142, 112, CONSOLE_FILL);
    c.dashed_rect(x + 7, y - 7, 142, 112, ringed ? THEME.red : SLOT_OUTLINE);
    centred_text(c, x + 78, y + 35 + asc(c, 2, 10.5f), "IN THE CONSOLE", caps(SLOT_CAPTION));
    const TextStyle cs = style(10.5f, 4, SLOT_CODE);
    if (f.lib.entries.empty()) {
        centred_text(c, x + 78, y + 53 + asc(c, 4, 10.5f), "ORVINTALE", cs);
    } else if (f.v.console) {
        const LibraryEntry& e = f.lib.entries[*f.v.console];
        centred_text(c, x + 78, y + 53 + asc(c, 4, 10.5f), e.code, cs);
        add_region(f, x, y, e.path);
    }
}

void draw_placeholder(Frame& f, size_t i, float x, float y) {
    Canvas& c = f.c;
    c.dashed_rect(x + 7, y - 7, 142, 112, SLOT_OUTLINE);
    // Only the first placeholder carries the message; the others are outlines.
    if (i != 1) return;
    const TextStyle st = caps(SLOT_CAPTION);
    const float a = asc(c, 2, 10.5f);
    centred_text(c, x + 78, y + 25 + a, "EMPTY", st);
    std::string message;
    switch (empty_state(f.lib)) {
    case EmptyState::NoFolders: message = "ADD A FOLDER IN SETTINGS"; break;
    case EmptyState::Scanning: message = "LOOKING FOR GAMES…"; break;
    case EmptyState::NothingFound:
        message = fmt::format("PUT .Z64 FILES IN {}", list_summary(f.lib.folders));
        break;
    }
    const auto lines = c.text().wrap(st, message, 118, 2);
    for (size_t j = 0; j < lines.size(); ++j)
        centred_text(c, x + 78, y + 45 + 15 * float(j) + a, lines[j], st);
}

std::string last_state_value(const LibraryScreen& s, const std::filesystem::path& path) {
    const NewestState& n = s.newest_state;
    // "…" when newest_state is not yet looked up or describes another cartridge.
    if (!n.describes(path)) return "…";
    if (n.tag == NewestState::None) return "none";
    // clock_now, when set, replaces the system clock so that relative times are reproducible.
    const auto now =
        s.clock_now
            ? *s.clock_now
            : std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("FR {} · {} · {}", group_digits(n.fields_run),
                       play_time_label(n.play_seconds),
                       relative_time_label(n.saved, now, s.local_time));
}

void draw_selected(Frame& f, const LibraryEntry& e) {
    Canvas& c = f.c;
    TextContext& t = c.text();
    const float X = f.L.right_x, T = f.L.tv_top;
    const bool unreadable = e.problem.has_value();
    const auto [label, ink] =
        unreadable ? std::array<Rgb, 2>{UNREADABLE_LABEL, UNREADABLE_TEXT} : label_colours(e.code);
    const std::string name = file_name(e.path);

    // Paint order matters: cartridge, its label title, then the television over both, then the
    // picture inside the screen area at (24, 72).
    draw_cartridge_behind(f, X, T, label);
    {
        const TextStyle st = style(16, 0, ink, 0.3f, true);
        // One line on the 117 px label. If fit returns no line, nothing is drawn.
        const auto fit = t.fit(st, unreadable ? name : e.title, 117, 1, {16, 14, 12, 11});
        if (!fit.lines.empty()) {
            TextStyle ls = st;
            ls.size = fit.size;
            centred_text(c, X + 156.5f, T + 22 + asc(c, 0, fit.size), fit.lines[0], ls);
        }
    }
    c.draw_drawing(f.s.television.shapes, X, T);

    const TitlePicture* pic = unreadable ? nullptr : picture_of(f.lib, e.path);
    const int32_t px = int32_t(X + 24), py = int32_t(T + 72);
    // A picture of exactly 256 x 192 with enough bytes is blitted as is. Any other picture is
    // scaled again on every frame, without a cache.
    if (pic && pic->width == 256 && pic->height == 192 && pic->pixels.size() >= 256 * 192 * 3) {
        c.blit_rgb(pic->pixels, 256, 192, px, py);
    } else if (pic) {
        const std::vector<uint8_t> scaled = scale_cover(*pic, 256, 192);
        c.blit_rgb(scaled, 256, 192, px, py);
    } else {
        c.fill_rect(X + 24, T + 72, 256, 192, THEME.paper2);
        centred_text(c, X + 152, T + 161 + asc(c, 2, 10.5f), unreadable ? "UNREADABLE" : e.code,
                     caps(THEME.muted));
    }
    c.frame_rect(X + 23.25f, T + 71.25f, 257.5f, 193.5f);
    draw_keycaps(f, X, T);

    const float y0 = T + TV_H + f.gap.tv;
    const TextStyle ts = style(34, 0, THEME.ink, 0.3f, true);
    const auto fit = t.fit(ts, unreadable ? name : e.title, TV_W, 2, {34, 30, 26});
    TextStyle ls = ts;
    ls.size = fit.size;
    for (size_t j = 0; j < fit.lines.size(); ++j)
        c.draw_text(X, y0 + 0.9f * fit.size * float(j) + asc(c, 0, fit.size), fit.lines[j], ls);
    const float y1 = y0 + 0.9f * fit.size * float(fit.lines.size()) + f.gap.title;
    if (!e.subtitle.empty()) {
        const TextStyle ss = style(15, 3, THEME.muted);
        c.draw_text(X, y1 + asc(c, 3, 15), t.ellipsize_end(ss, e.subtitle, TV_W), ss);
    }
    const float y2 = y1 + f.gap.facts, Fp = f.gap.pitch;
    const TextStyle mono = style(12.5f, 4, THEME.ink);
    if (unreadable) {
        draw_fact_row(c, X, y2, 108, "FILE", t.ellipsize_middle(mono, name, VALUE_W), true, THEME);
        c.draw_text(X, y2 + Fp + 2 + asc(c, 2, 10.5f), "PROBLEM", caps(THEME.muted));
        const TextStyle ps = style(13.5f, 3, THEME.ink);
        const auto lines = t.wrap(ps, *e.problem, VALUE_W, 3);
        for (size_t j = 0; j < lines.size(); ++j)
            c.draw_text(X + 108, y2 + Fp + 19 * float(j) + asc(c, 3, 13.5f), lines[j], ps);
        // Unreadable games get no buttons, so play_rect and resume_rect stay reset.
        return;
    }
    // A game missing from the index reads "not yet".
    std::string played = played_label(0);
    for (const IndexEntry& ie : f.lib.index) {
        if (path_eq(ie.path, e.path.native())) {
            played = played_label(ie.played_secs);
            break;
        }
    }
    draw_fact_row(c, X, y2, 108, "SYSTEM", "Nintendo 64", false, THEME);
    draw_fact_row(c, X, y2 + Fp, 108, "CARTRIDGE",
                  t.ellipsize_end(mono,
                                  fmt::format("{} · {} · {}", e.code, rom_size_label(e.rom_len),
                                              save_type_label(e.save)),
                                  VALUE_W),
                  true, THEME);
    draw_fact_row(c, X, y2 + 2 * Fp, 108, "LAST STATE", last_state_value(f.s, e.path), true, THEME);
    draw_fact_row(c, X, y2 + 3 * Fp, 108, "PLAYED", played, true, THEME);
    const float yb = y2 + 3 * Fp + f.gap.buttons;
    draw_primary_button(c, X, yb, 290, "Play", "X", THEME);
    f.s.play_rect = LibraryRect{X, yb, 290, 44};
    // The Resume button appears only when a state was found for this very game. Otherwise
    // resume_rect stays reset.
    if (f.s.newest_state.tag == NewestState::Found && f.s.newest_state.describes(e.path)) {
        draw_outline_button(c, X + 302, yb, 134, "Resume state", THEME);
        f.s.resume_rect = LibraryRect{X + 302, yb, 134, 44};
    }
}

// No buttons are drawn here, so every button rect stays reset for this frame.
void draw_no_selection(Frame& f) {
    Canvas& c = f.c;
    const float X = f.L.right_x, T = f.L.tv_top;
    c.draw_drawing(f.s.television.shapes, X, T);
    draw_keycaps(f, X, T);
    c.draw_paragraph(X, T + TV_H + f.gap.tv, TV_W,
                     "No cartridge in the console. Choose one with the arrow keys.",
                     style(15, 3, THEME.muted), 1.45f, 3);
}

void draw_empty_library(Frame& f) {
    Canvas& c = f.c;
    TextContext& t = c.text();
    const float X = f.L.right_x, T = f.L.tv_top;
    const EmptyState state = empty_state(f.lib);

    draw_cartridge_behind(f, X, T, EMPTY_LABEL);
    {
        // In its own colours: ink, cream, red, grey.
        const auto idx = mark_indices({2, 0, 3, 1});
        const TextStyle ws = style(14, 0, THEME.ink, 0.3f, true);
        const float w = t.measure(ws, "ORVINTALE");
        // Centres the mark (16 px plus a 6 px gap) and the word together within the 129 px label
        // that starts at X + 92.
        const float a = X + 92 + (129 - (w + 22)) / 2;
        c.blit_indexed(idx, 16, 16, PIXEL_MARK_PALETTE, int32_t(std::round(a)), int32_t(T + 20), 1);
        c.draw_text(a + 22, T + 19 + asc(c, 0, 14), "ORVINTALE", ws);
    }
    c.draw_drawing(f.s.television.shapes, X, T);
    c.fill_rect(X + 24, T + 72, 256, 192, MARK_DARK);
    {
        // Only the ink, in cream, and the red.
        const auto idx = mark_indices({0, -1, 3, -1});
        // At scale 3 the mark is 48 px wide, and (256 − 48) / 2 = 104 centres it on the screen.
        c.blit_indexed(idx, 16, 16, PIXEL_MARK_PALETTE, int32_t(X + 24) + 104, int32_t(T + 72) + 44,
                       3);
    }
    draw_pixel_text(c, X + 99, T + 180, "ORVINTALE", MARK_LIGHT, 2);
    std::string message;
    switch (state) {
    case EmptyState::NoFolders: message = "ADD A FOLDER IN SETTINGS"; break;
    case EmptyState::Scanning: message = "LOOKING FOR GAMES…"; break;
    case EmptyState::NothingFound: message = "NO GAMES YET"; break;
    }
    size_t n = 0;
    // Counts characters rather than bytes, because "…" takes several bytes. Each character is
    // taken as 6 px less 1 at the end: "NO GAMES YET" has 12 characters, is 71 px wide, and gets m
    // = 92.
    for (size_t pos = 0; pos < message.size(); ++n) next_char(message, pos);
    const float m = n == 0 ? 128 : std::floor((256 - (6 * float(n) - 1)) / 2);
    draw_pixel_text(c, X + 24 + m, T + 212, message, MARK_DIM, 1);
    c.frame_rect(X + 23.25f, T + 71.25f, 257.5f, 193.5f);
    draw_keycaps(f, X, T);

    const float y0 = T + TV_H + f.gap.tv;
    c.draw_text(X, y0 + asc(c, 0, 34), "ORVINTALE", style(34, 0, THEME.ink, 0.3f, true));
    c.draw_text(X, y0 + f.gap.wordmark + asc(c, 3, 15), "Larch Quorle · No. 5",
                style(15, 3, THEME.muted));
    const float y2 = y0 + f.gap.wordmark + f.gap.facts, Fp = f.gap.pitch;
    const std::string summary = list_summary(f.lib.folders);
    std::string games;
    switch (state) {
    case EmptyState::NoFolders: games = "no folder yet"; break;
    case EmptyState::Scanning: games = fmt::format("{} · scanning…", summary); break;
    case EmptyState::NothingFound: games = fmt::format("{} · empty", summary); break;
    }
    draw_fact_row(c, X, y2, 150, "GAMES", games, true, THEME);
    draw_fact_row(c, X, y2 + Fp, 150, "CARTRIDGES",
                  "Nintendo 64: .z64, .n64, .v64, or one in a .zip.", false, THEME);
    draw_fact_row(c, X, y2 + 2 * Fp, 150, "SAVES", "A save file per game, in Orvintale's folder.",
                  false, THEME);
    const float yb = y2 + 2 * Fp + f.gap.buttons;
    // With no folders, Settings is the primary button. Otherwise opening the folder is primary and
    // Settings is the outline button. folder_rect is set only in that second case.
    if (state == EmptyState::NoFolders) {
        draw_primary_button(c, X, yb, 290, "Settings", "X", THEME);
        f.s.settings_rect = LibraryRect{X, yb, 290, 44};
    } else {
        draw_primary_button(c, X, yb, 290, fmt::format("Open {}", summary), "X", THEME);
        f.s.folder_rect = LibraryRect{X, yb, 290, 44};
        draw_outline_button(c, X + 302, yb, 134, "Settings", THEME);
        f.s.settings_rect = LibraryRect{X + 302, yb, 134, 44};
    }
}

void draw_library_footer(Frame& f) {
    std::vector<HintGroup> hints;
    // Hints depend on whether the library has games and folders. Esc reads "Clear find" while a
    // query is entered.
    if (!f.lib.entries.empty()) {
        hints = {{{"↑", "↓", "←", "→"}, "Choose"},
                 {{"X"}, "Play"},
                 {{"Z"}, "Eject"},
                 {{"F3"}, "Resume"},
                 {{"F2"}, "States"}};
    } else if (f.lib.folders.empty()) {
        hints = {{{"X"}, "Settings"}};
    } else {
        hints = {{{"X"}, fmt::format("Open {}", list_summary(f.lib.folders))}};
    }
    draw_footer(f.c, hints, RightHint{"Esc", f.s.query.empty() ? "Quit" : "Clear find"}, THEME);
}

} // namespace

void LibraryScreen::draw(Canvas& c, const Library& lib) {
    const float W = float(c.width()), H = float(c.height());
    const VisibleEntries v = visible_entries(lib);
    const bool empty_list = lib.entries.empty();
    const LibraryLayout L = library_layout(W, H, empty_list, v.indices.size());
    // Stores the layout numbers on the screen so library_update can page, step columns and limit
    // scrolling between draws. Both scroll values are clamped because a resize or a new filter can
    // shrink the content.
    columns = L.columns;
    page_rows = L.page_rows;
    scroll_max = L.scroll_max;
    scroll = std::clamp(scroll, 0.0f, scroll_max);
    scroll_target = std::clamp(scroll_target, 0.0f, scroll_max);
    const float C = float(L.columns);

    // Bring the selected card into view.
    if (dirty) {
        dirty = false;
        if (!empty_list) {
            if (auto p = card_position(v, lib, selected)) {
                // t is the selected card's top within the content. lo is the least scroll that
                // shows its bottom (t + 136), and hi is the most scroll that keeps its top 22 px
                // in view. For position 9 with 4 columns, t is 361 and, with list_h 648,
                // scroll_target is kept within [0, 339]. Only scroll_target moves here.
                const float t = ROW_PITCH * float(*p / L.columns) + 53;
                const float lo = std::max(t + 136 - L.list_h, 0.0f);
                const float hi = std::max(t - 22, lo);
                scroll_target = std::clamp(std::clamp(scroll_target, lo, hi), 0.0f, scroll_max);
            }
        }
    }

    c.clear(THEME.paper);
    // Regions and button rects are rebuilt on every frame, so hit tests never see an earlier
    // frame's.
    row_regions.clear();
    play_rect.reset();
    resume_rect.reset();
    folder_rect.reset();
    settings_rect.reset();

    const float x = draw_header(c, "01", "Library", std::nullopt, std::nullopt, THEME);
    const TextStyle cs = caps(THEME.muted);
    // The caption is cut in the middle to fit between the header title and the FIND field.
    c.draw_text(x, 26.25f + 0.36f * asc(c, 0, 30),
                c.text().ellipsize_middle(cs, library_caption(lib), std::max(W - 322 - x, 0.0f)),
                cs);
    draw_field_row(c, W - 266, 20, 226, "FIND", query, "Title or code", find_focused);
    find_rect = {W - 266, 10, 226, 36};
    list_rect = {40, 82, L.list_w, L.list_h};

    const uint32_t bw = uint32_t(std::round(L.list_w)), bh = uint32_t(std::round(L.list_h));
    // Repainted only when the list's whole-pixel size changes, so scrolling reuses the backdrop.
    // counters.backdrops counts the repaints.
    if (!panel_backdrop.image || panel_backdrop.list_w != bw || panel_backdrop.list_h != bh) {
        panel_backdrop.image.reset();
        panel_backdrop.image = paint_backdrop(c, bw, bh);
        panel_backdrop.list_w = bw;
        panel_backdrop.list_h = bh;
        ++counters.backdrops;
    }
    c.draw_pixmap(panel_backdrop.image->pixmap(), 14, 56);

    // The considered cards: those whose extent meets the visible list.
    const size_t N = L.cards;
    const float top = 94, bottom = 94 + L.visible_h;
    // A card's extent runs from about y − 8 to y + 116. first_row skips rows that end above the
    // list: a scroll of 500 starts at row 2. The loop stops at the first card below the bottom,
    // because rows only grow downward.
    auto card_y = [&](size_t i) { return 135 + ROW_PITCH * float(i / L.columns) - scroll; };
    const size_t first_row = size_t(std::max(std::floor((scroll - 157) / ROW_PITCH), 0.0f));
    std::vector<size_t> considered;
    for (size_t i = first_row * L.columns; i < N; ++i) {
        const float y = card_y(i);
        if (y - 8 > bottom) break;
        if (y + 116 >= top) considered.push_back(i);
    }
    // Null for placeholders and for an empty console slot.
    auto card_path = [&](size_t i) -> const std::filesystem::path* {
        if (empty_list) return nullptr;
        if (i == 0) return v.console ? &lib.entries[*v.console].path : nullptr;
        return &lib.entries[v.indices[i - 1]].path;
    };
    // Strips are built only for considered cards, and rebuilt only when the picture's serial
    // changes. Entries are never removed here.
    for (size_t i : considered) {
        const std::filesystem::path* path = card_path(i);
        if (!path) continue;
        const TitlePicture* pic = picture_of(lib, *path);
        if (!pic) continue;
        auto it = cover_cache.find(path->native());
        if (it != cover_cache.end() && it->second.serial == pic->serial) continue;
        CoverStrip strip{pic->serial, scale_cover(*pic, 52, 90)};
        if (it == cover_cache.end())
            cover_cache.emplace(path->native(), std::move(strip));
        else
            it->second = std::move(strip);
        ++counters.covers;
    }
    const std::optional<size_t> ringed =
        empty_list ? std::nullopt : card_position(v, lib, selected);

    Frame f{c, *this, lib, L, v, gaps(L.tight)};
    // Clips to the same viewport that add_region uses. The clip is lifted afterwards so the right
    // column and scrollbar draw uncut.
    c.set_clip(ClipRect{52, 94, int32_t(std::ceil(std::max(L.list_w - 24, 0.0f))),
                        int32_t(std::ceil(L.visible_h))});
    for (size_t i : considered) {
        const float cx = L.grid_x + float(i % L.columns) * L.pitch;
        const float cy = card_y(i);
        if (i == 0) {
            draw_console_slot(f, cx, cy, ringed == size_t(0));
        } else if (empty_list) {
            draw_placeholder(f, i, cx, cy);
        } else {
            draw_card(f, i, cx, cy, ringed);
            add_region(f, cx, cy, *card_path(i));
        }
    }
    c.set_clip(std::nullopt);
    (void)C;

    if (scroll_max > 0) {
        const float Vh = L.visible_h;
        // The thumb takes the visible share of a track 16 px shorter than the viewport, with a
        // minimum of 24 px. With Vh 624 and scroll_max 1000, the thumb is about 234 px tall.
        const float th = std::max(Vh * (Vh - 16) / (Vh + scroll_max), 24.0f);
        c.fill_rounded_rect(52 + std::max(L.list_w - 24, 0.0f) - 7,
                            102 + (scroll / scroll_max) * (Vh - 16 - th), 3, th,
                            {1.5f, 1.5f, 1.5f, 1.5f}, SCROLLBAR);
    }

    // An empty library shows its own view even with a selection. A selection missing from the
    // library shows the no-selection view.
    const LibraryEntry* chosen = selected ? find_entry(lib.entries, *selected) : nullptr;
    if (empty_list)
        draw_empty_library(f);
    else if (chosen)
        draw_selected(f, *chosen);
    else
        draw_no_selection(f);
    draw_library_footer(f);
}

} // namespace orv
