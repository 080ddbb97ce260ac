/*
 * Measures, wraps, shortens and draws text with a TextContext's cached glyphs, and holds the
 * Unicode and number and time formatting helpers the header declares. Every width comes from
 * measure, which walks the characters through for_each_char and sums glyph advances, adding
 * kerning and tracking only between neighbours. draw_text follows the same pen path, so the width
 * it returns equals measure's. wrap splits text on white space, fills lines greedily through
 * measure and hands the last allowed line to ellipsize_end. fit repeats wrap over candidate sizes
 * until no line ends in the ellipsis, and relative_time_label compares calendar days from a
 * caller-supplied local-time function.
 */
#include "ui/text/text.h"

#include "base/utf8.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/convert.h"
#include "ui/text/fonts.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <deque>

namespace orv {
namespace {

// Three bytes in UTF-8 but one character, so it is measured as a single glyph, while fit tests for
// it as a byte suffix.
constexpr std::string_view ELLIPSIS = "…";

// Calls f(ch) for each character of the text as the style shows it.
template <typename F> void for_each_char(const TextStyle& style, std::string_view text, F&& f) {
    // Holds the upper-cased copy so that `text` can view it until the loop ends; it is declared
    // outside the if so it outlives that branch.
    std::string upper;
    if (style.uppercase) {
        upper = to_upper(text);
        text = upper;
    }
    size_t pos = 0;
    while (pos < text.size()) f(next_char(text, pos));
}

// Byte offsets of every character start, plus the end.
std::vector<size_t> char_bounds(std::string_view s) {
    std::vector<size_t> b;
    size_t pos = 0;
    while (pos < s.size()) {
        b.push_back(pos);
        next_char(s, pos);
    }
    // For an empty string this gives {0}, so size() - 1 is always the character count, zero
    // included.
    b.push_back(s.size());
    return b;
}

std::string_view trim_end_white(std::string_view s) {
    std::vector<size_t> b = char_bounds(s);
    // end counts the characters kept and steps back while the character before it is white space;
    // an all-white string stops at 0 and returns empty.
    size_t end = b.size() - 1;
    while (end > 0) {
        // next_char advances the position it is given, hence the copy.
        size_t p = b[end - 1];
        if (!is_white_space(next_char(s, p))) break;
        --end;
    }
    return s.substr(0, b[end]);
}

} // namespace

std::string to_upper(std::string_view s) {
    // Returns early so that no ICU buffers are built for an empty string.
    if (s.empty()) return {};
    UErrorCode err = U_ZERO_ERROR;
    int32_t n16 = 0;
    // UTF-16 never needs more units than the UTF-8 has bytes; invalid bytes become U+FFFD.
    std::u16string wide(s.size() + 1, u'\0');
    u_strFromUTF8WithSub(wide.data(), int32_t(wide.size()), &n16, s.data(), int32_t(s.size()),
                         0xFFFD, nullptr, &err);
    // Any conversion failure, here and after each later step, returns the input unchanged.
    if (U_FAILURE(err)) return std::string(s);
    wide.resize(size_t(n16));
    // Full upper-casing can turn one unit into several (ß into SS), so three times the room is
    // reserved.
    std::u16string upper(wide.size() * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    int32_t nu = u_strToUpper(upper.data(), int32_t(upper.size()), wide.data(), n16, "", &err);
    if (U_FAILURE(err)) return std::string(s);
    // Each UTF-16 unit encodes into at most three UTF-8 bytes.
    std::string out(size_t(nu) * 3 + 1, '\0');
    int32_t n8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &n8, upper.data(), nu, &err);
    if (U_FAILURE(err)) return std::string(s);
    out.resize(size_t(n8));
    return out;
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(UChar32(c));
}

float TextContext::measure(const TextStyle& style, std::string_view text) {
    float width = 0.0f;
    char32_t prev = 0;
    bool first = true;
    for_each_char(style, text, [&](char32_t c) {
        // Kerning and tracking go only between neighbours, so one character measures just its
        // advance and an empty string measures 0; in Plex Mono at 10 px, "abc…" measures 4 × 6 =
        // 24.
        if (!first) width += kern(style.font, style.size, prev, c) + style.tracking;
        width += glyph(style.font, style.size, c).advance;
        prev = c;
        first = false;
    });
    return width;
}

float Canvas::draw_text(float x, float baseline, std::string_view text, const TextStyle& style) {
    const Bounds b = visible();
    // The baseline is rounded once, so every glyph sits on the same pixel row; 20.5 and 21.0 both
    // land on row 21.
    const int64_t base_row = round_i32(baseline);
    const uint32_t cr = style.colour.r, cg = style.colour.g, cb = style.colour.b;
    float pen = 0.0f;
    char32_t prev = 0;
    bool first = true;
    bool direct = false;
    for_each_char(style, text, [&](char32_t c) {
        if (!first) pen += text_.kern(style.font, style.size, prev, c) + style.tracking;
        const Glyph& g = text_.glyph(style.font, style.size, c);
        if (g.width > 0 && g.height > 0) {
            // Direct mode is entered only when a glyph has ink, so blank text and runs of spaces
            // never enter it, and it is left once after the loop.
            if (!direct) {
                begin_direct();
                direct = true;
            }
            // Only the glyph origin is rounded while the pen stays unrounded, so rounding errors
            // do not build up along the line; top is the first coverage row because ymin runs from
            // the baseline up to the bottom row.
            const int64_t left = int64_t(round_i32(x + pen)) + g.xmin;
            const int64_t top = base_row - g.ymin - int64_t(g.height);
            // Row and column ranges are clipped against the visible bounds in glyph coordinates,
            // in 64 bits so that far-off positions cannot overflow; an empty range skips the
            // glyph.
            const int64_t r0 = std::max<int64_t>(0, b.y0 - top);
            const int64_t r1 = std::min<int64_t>(g.height, b.y1 - top);
            const int64_t c0 = std::max<int64_t>(0, b.x0 - left);
            const int64_t c1 = std::min<int64_t>(g.width, b.x1 - left);
            for (int64_t i = r0; i < r1; ++i) {
                const uint8_t* cov = g.coverage.data() + i * g.width;
                const int64_t row = (top + i) * int64_t(width_) + left;
                for (int64_t j = c0; j < c1; ++j) {
                    const uint32_t a = cov[j];
                    if (a == 0) continue;
                    // Four bytes per pixel with blue first; every pixel written becomes fully
                    // opaque.
                    uint8_t* px = pixels_.data() + size_t(row + j) * 4;
                    // Full coverage writes the colour outright, and partial coverage mixes with
                    // floor division: coverage 128 of 200 over 244 gives (244·127 + 200·128)/255 =
                    // 221.
                    if (a == 255) {
                        px[0] = uint8_t(cb);
                        px[1] = uint8_t(cg);
                        px[2] = uint8_t(cr);
                    } else {
                        const uint32_t na = 255 - a;
                        px[0] = uint8_t((px[0] * na + cb * a) / 255);
                        px[1] = uint8_t((px[1] * na + cg * a) / 255);
                        px[2] = uint8_t((px[2] * na + cr * a) / 255);
                    }
                    px[3] = 255;
                }
            }
        }
        // The advance is added even for glyphs with no ink, so spaces still move the pen.
        pen += g.advance;
        prev = c;
        first = false;
    });
    if (direct) end_direct();
    return pen;
}

float Canvas::draw_paragraph(float x, float top, float max_width, std::string_view text,
                             const TextStyle& style, float line_factor, unsigned max_lines) {
    std::vector<std::string> lines = text_.wrap(style, text, max_width, max_lines);
    // Lines are one pitch apart and each baseline sits one ascent below its line top; MONO at 10
    // px with factor 1.45 gives a 14.5 px pitch, so two lines return 29.
    const float pitch = line_factor * style.size;
    for (size_t i = 0; i < lines.size(); ++i) {
        float baseline = (float(i) * pitch + top) + text_.ascent(style.font, style.size);
        draw_text(x, baseline, lines[i], style);
    }
    return pitch * float(lines.size());
}

std::vector<std::string> TextContext::wrap(const TextStyle& style, std::string_view text,
                                           float max_width, unsigned max_lines) {
    // Measuring applies the style, so upper-casing and tracking count, but the returned lines keep
    // the input's own case.
    auto fits = [&](std::string_view s) { return measure(style, s) <= max_width; };
    std::deque<std::string> queue;
    {
        // Words are runs of characters without the White_Space property; newlines, tabs and
        // no-break spaces all separate words and come back as one plain space.
        size_t pos = 0, word_start = 0;
        bool in_word = false;
        while (pos < text.size()) {
            size_t at = pos;
            bool white = is_white_space(next_char(text, pos));
            if (white && in_word) queue.emplace_back(text.substr(word_start, at - word_start));
            if (!white && !in_word) word_start = at;
            in_word = !white;
        }
        if (in_word) queue.emplace_back(text.substr(word_start));
    }
    std::vector<std::string> lines;
    std::string current;
    for (;;) {
        if (queue.empty()) {
            // Pushes the line being built, or a single empty line when the text has no words, so
            // at least one line is always returned.
            if (!(current.empty() && !lines.empty())) lines.push_back(std::move(current));
            return lines;
        }
        std::string word = std::move(queue.front());
        queue.pop_front();
        std::string candidate = current.empty() ? word : current + " " + word;
        if (fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        // A word that does not fit closes the current line and is retried at the start of a fresh
        // one.
        if (!current.empty()) {
            queue.push_front(std::move(word));
        } else {
            // The word alone is wider than the line: take as many characters as fit, at least one.
            size_t pos = 0, head_end = 0;
            while (pos < word.size()) {
                size_t next = pos;
                next_char(word, next);
                // The first character is taken without measuring, so even a negative width moves
                // one character per line and the loop always ends.
                if (head_end > 0 && !fits(std::string_view(word).substr(0, next))) break;
                head_end = pos = next;
            }
            current = word.substr(0, head_end);
            // The rest of the split word goes back to the front of the queue as the next word.
            if (head_end < word.size()) queue.push_front(word.substr(head_end));
        }
        // On the last allowed line, the line and every remaining word, a split remainder included,
        // are rejoined with single spaces and cut by ellipsize_end: "abcdefghij" at 24 px and two
        // lines becomes "efgh ij", then "efg…". A queue that empties first returns with no
        // ellipsis.
        if (max_lines != 0 && lines.size() + 1 == max_lines) {
            std::string last = std::move(current);
            for (const std::string& w : queue) {
                last += ' ';
                last += w;
            }
            lines.push_back(ellipsize_end(style, last, max_width));
            return lines;
        }
        lines.push_back(std::move(current));
        current.clear();
    }
}

std::string TextContext::ellipsize_end(const TextStyle& style, std::string_view text,
                                       float max_width) {
    // Text that fits, the empty string included, comes back unchanged.
    if (measure(style, text) <= max_width) return std::string(text);
    std::vector<size_t> b = char_bounds(text);
    const size_t n = b.size() - 1;
    // k is the number of characters kept, from n - 1 down to 1, and white space before the
    // ellipsis is trimmed: "Hello world" at 47 px skips "Hello w…" (48 px) and returns "Hello…".
    // If nothing fits, the lone ellipsis is returned without being measured.
    for (size_t k = n; k-- > 1;) {
        std::string candidate(trim_end_white(text.substr(0, b[k])));
        candidate += ELLIPSIS;
        if (measure(style, candidate) <= max_width) return candidate;
    }
    return std::string(ELLIPSIS);
}

std::string TextContext::ellipsize_middle(const TextStyle& style, std::string_view text,
                                          float max_width) {
    if (measure(style, text) <= max_width) return std::string(text);
    std::vector<size_t> b = char_bounds(text);
    const size_t n = b.size() - 1;
    // m is the total of characters kept, with the odd one going to the head: "abcdef" tries
    // abc…ef, ab…ef, ab…f, a…f and a…, then falls back to "…"; a tail of 0 takes b[n], an empty
    // suffix.
    for (size_t m = n; m-- > 1;) {
        const size_t head = (m + 1) / 2, tail = m / 2;
        std::string candidate(text.substr(0, b[head]));
        candidate += ELLIPSIS;
        candidate += text.substr(b[n - tail]);
        if (measure(style, candidate) <= max_width) return candidate;
    }
    return std::string(ELLIPSIS);
}

TextContext::Fit TextContext::fit(const TextStyle& style, std::string_view text, float max_width,
                                  unsigned max_lines, const std::vector<float>& sizes) {
    // A line counts as cut when it ends with the ellipsis bytes, so a text that itself ends in "…"
    // never qualifies.
    auto ends_cut = [](const std::string& line) {
        return line.size() >= ELLIPSIS.size() &&
               std::string_view(line).substr(line.size() - ELLIPSIS.size()) == ELLIPSIS;
    };
    TextStyle s = style;
    // Sizes are tried in the order given, and the first whose wrap cuts no line wins.
    for (float size : sizes) {
        s.size = size;
        std::vector<std::string> lines = wrap(s, text, max_width, max_lines);
        bool cut = false;
        for (const std::string& l : lines) cut = cut || ends_cut(l);
        if (!cut) return {size, std::move(lines)};
    }
    // When no size qualifies, the last one is used with its cut lines; an empty list falls back to
    // the style's own size.
    s.size = sizes.empty() ? style.size : sizes.back();
    return {s.size, wrap(s, text, max_width, max_lines)};
}

std::string group_digits(uint64_t n) {
    std::string digits = std::to_string(n);
    // Numbers shorter than six digits are zero-padded to six.
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A space goes before each digit that has a multiple of three digits from it to the end:
        // "001234" gets one before index 3, and 1000000 gets spaces before indexes 1 and 4.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

bool system_local_time(int64_t unix_seconds, std::tm& out) {
    const std::time_t t = std::time_t(unix_seconds);
    // localtime_r returns null when the time cannot be converted, which this turns into false.
    return localtime_r(&t, &out) != nullptr;
}

std::string relative_time_label(std::chrono::sys_seconds time) {
    // Now is truncated to whole seconds to match sys_seconds.
    return relative_time_label(
        time, std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()),
        system_local_time);
}

std::string relative_time_label(std::chrono::sys_seconds time, std::chrono::sys_seconds now,
                                LocalTimeFn local) {
    static constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{}, today{};
    // If either conversion fails, the fixed fallback label is returned.
    if (!local(time.time_since_epoch().count(), t) || !local(now.time_since_epoch().count(), today))
        return "some time ago";
    using namespace std::chrono;
    // Turns the local calendar fields into a day count, so subtracting one day finds yesterday
    // even across a month or year end.
    auto day_of = [](const std::tm& tm) {
        return sys_days(year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1)) /
                        day(unsigned(tm.tm_mday)));
    };
    const sys_days d = day_of(t), d_today = day_of(today);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d", t.tm_hour, t.tm_min);
    // A future day other than today falls through to the date forms.
    if (d == d_today) return std::string("today ") + clock;
    if (d == d_today - days(1)) return std::string("yesterday ") + clock;
    // The month index is wrapped into 0 to 11 before the lookup, so an out-of-range tm_mon cannot
    // index past the table.
    const char* mon = MONTHS[(t.tm_mon % 12 + 12) % 12];
    char buf[64];
    // The year is printed only when it differs from now's local year.
    if (t.tm_year == today.tm_year) {
        std::snprintf(buf, sizeof buf, "%s %d %s", mon, t.tm_mday, clock);
    } else {
        std::snprintf(buf, sizeof buf, "%s %d %lld %s", mon, t.tm_mday,
                      static_cast<long long>(t.tm_year) + 1900, clock);
    }
    return buf;
}

} // namespace orv
