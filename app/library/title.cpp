/*
 * Turns a cartridge file name into a shelf title and subtitle. clean_title strips the folder and a
 * short extension and splits the rest into plain title text and bracketed tags at depth one. It
 * keeps only the tags keep_tag accepts, collapses white space, then uses TitleParts to cut the
 * text at " - " and choose which part is the title. White space is recognized on UTF-8 sequences
 * of up to three bytes, so trimming and collapsing treat Unicode blanks like ASCII ones.
 */
#include "app/library/title.h"

#include "base/utf8.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orv {
namespace {

constexpr std::string_view PART_SEPARATOR = " - ";
// TitleParts moves these from a trailing ", X" to the front; they are matched with exact case.
constexpr std::array<std::string_view, 3> ARTICLES = {"The", "A", "An"};
// When one of these is the first of exactly two parts, compared ignoring ASCII case, the second
// part becomes the title.
constexpr std::array<std::string_view, 3> SERIES = {"Classic NES Series", "Famicom Mini",
                                                    "Game Boy Advance Video"};
constexpr std::string_view SUBTITLE_JOINER = " \xC2\xB7 ";

bool is_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Length of the white-space character starting at i, or 0.
size_t space_at(std::string_view s, size_t i) {
    // Only sequence lengths 1 to 3 are decoded into a code point here; any other length
    // utf8_sequence reports counts as not white space.
    auto p = reinterpret_cast<const uint8_t*>(s.data()) + i;
    size_t bad = 0;
    size_t len = utf8_sequence(p, s.size() - i, bad);
    uint32_t cp;
    switch (len) {
    case 1: cp = p[0]; break;
    case 2: cp = (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F); break;
    case 3:
        cp = (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        break;
    default: return 0; // no white space needs four bytes
    }
    return is_white_space(cp) ? len : 0;
}

// Length of a white-space character that ends at `end`, or 0.
size_t space_before(std::string_view s, size_t end) {
    // Tries starts one to three bytes back and accepts the first whose white-space character is
    // exactly that long, so that it ends at end.
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = space_at(s, b);
        if (!n) break;
        b += n;
    }
    while (e > b) {
        // Passing only the prefix up to e keeps space_at from reading a sequence past the current
        // end.
        size_t n = space_before(s.substr(0, e), e);
        if (!n) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

char lower(char c) {
    // Only ASCII letters are folded; other bytes, including parts of UTF-8 sequences, pass through
    // unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A list of language codes such as "En,Fr,De".
bool is_language_list(std::string_view tag) {
    // Every comma-separated piece, trimmed, must be one uppercase then one lowercase ASCII letter:
    // "En, Ja" passes, while "EN" or "En," (empty last piece) fails, so that tag is kept.
    size_t start = 0;
    for (;;) {
        size_t comma = tag.find(',', start);
        std::string_view piece = trim(tag.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (piece.size() != 2 || piece[0] < 'A' || piece[0] > 'Z' || piece[1] < 'a' ||
            piece[1] > 'z') {
            return false;
        }
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// Whether a bracketed tag is kept for the subtitle.
bool keep_tag(std::string_view tag) {
    if (tag.empty()) return false;
    if (is_language_list(tag)) return false;
    std::string low(tag);
    for (char& c : low) c = lower(c);
    // A tag starting with "rev" in any case is dropped when the rest, trimmed, holds only letters,
    // digits and dots. "Rev 1", "REV 2" and "Review" go; "Revision B" stays because of its inner
    // space.
    if (low.size() >= 3 && low.compare(0, 3, "rev") == 0) {
        for (char c : trim(tag.substr(3))) {
            if (c != '.' && !is_alnum(c)) return true;
        }
        return false;
    }
    // A tag of two or more characters starting with v or V and followed only by digits and dots is
    // dropped, as "v1.2" or "v.2" are. A lone "v", "V 1.0" and "v1a" are kept.
    if (low.size() >= 2 && low[0] == 'v') {
        for (size_t i = 1; i < low.size(); ++i) {
            if (low[i] != '.' && !is_digit(low[i])) return true;
        }
        return false;
    }
    return true;
}

// Joins the pieces between runs of white space with single spaces.
std::string collapse(std::string_view s) {
    std::string out;
    size_t i = 0;
    // gap records white space seen since the last kept byte. One space is written only before the
    // next non-space byte and never at the start, so leading and trailing runs vanish.
    bool gap = false;
    while (i < s.size()) {
        size_t n = space_at(s, i);
        if (n) {
            gap = true;
            i += n;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += s[i++];
    }
    return out;
}

} // namespace

std::optional<std::string> TitleParts::next() {
    // Each pass takes the piece up to the next separator, or the rest once none is left. Pieces
    // empty after trimming are skipped by looping, so a call gives a non-empty part or none, and
    // gives none again after done_ is set.
    while (!done_) {
        size_t sep = text_.find(PART_SEPARATOR, pos_);
        std::string_view piece;
        if (sep == std::string_view::npos) {
            piece = text_.substr(pos_);
            done_ = true;
        } else {
            piece = text_.substr(pos_, sep - pos_);
            pos_ = sep + PART_SEPARATOR.size();
        }
        piece = trim(piece);
        std::string part(piece);
        for (std::string_view article : ARTICLES) {
            // The article must follow exactly ", ". "Legend of Kestrel, The" becomes "The Legend
            // of Kestrel", while "Legend, the" differs in case and stays as it is.
            if (piece.size() >= article.size() + 2 && piece.ends_with(article) &&
                piece.substr(piece.size() - article.size() - 2, 2) == ", ") {
                part = std::string(article) + " " +
                       std::string(piece.substr(0, piece.size() - article.size() - 2));
                break;
            }
        }
        if (!part.empty()) return part;
    }
    return std::nullopt;
}

std::string_view trim_white_space(std::string_view text) {
    return trim(text);
}

std::optional<CleanTitle> clean_title(std::string_view file_name) {
    // Both slash kinds count as folder separators; a name ending in one leaves nothing and gives
    // none.
    size_t slash = file_name.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);

    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = name.substr(dot + 1);
        // Only a final dot followed by one to four ASCII letters or digits marks an extension.
        // "Robo.tar.gz" loses ".gz" and "Pinball Vol.2" loses ".2", while "Robo.abcde", "Robo."
        // and "Robo.z64 " (trailing space) keep theirs.
        bool is_ext = !ext.empty() && ext.size() <= 4;
        for (char c : ext) is_ext = is_ext && is_alnum(c);
        if (is_ext) name = name.substr(0, dot);
    }
    name = trim(name);
    if (name.empty()) return std::nullopt;

    // depth counts open brackets: text inside goes to group and becomes a tag when depth one
    // closes, while deeper brackets stay inside group, so "(Disk (Side A))" yields "Disk (Side
    // A)". A close bracket with nothing open is ordinary title text.
    int depth = 0;
    std::string title, group;
    std::vector<std::string> tags;
    for (char c : name) {
        if (c == '(') {
            if (++depth >= 2) group += c;
        } else if (c == ')' && depth == 0) {
            title += c;
        } else if (c == ')' && depth >= 2) {
            --depth;
            group += c;
        } else if (c == ')') {
            depth = 0;
            std::string_view tag = trim(group);
            if (keep_tag(tag)) tags.emplace_back(tag);
            group.clear();
        } else if (depth > 0) {
            group += c;
        } else {
            title += c;
        }
    }
    // An unclosed bracket puts its text back into the title, so "Rally (USA" stays whole.
    if (depth > 0) title += "(" + group;

    std::string collapsed = collapse(title);
    std::vector<std::string> parts;
    TitleParts reader(collapsed);
    while (auto part = reader.next()) parts.push_back(std::move(*part));
    // A name of only tags and white space, such as "(A) (B)", leaves no part and gives none.
    if (parts.empty()) return std::nullopt;

    CleanTitle out;
    std::vector<std::string> pieces;
    // One part is the title. Two parts give a title and a subtitle, swapped when the first names a
    // series. With three or more, the second is the title and the subtitle lists the rest, then
    // the first: "Sky Derby - Grand Prix - Turbo Edition" gives "Grand Prix" with "Turbo Edition"
    // then "Sky Derby".
    if (parts.size() == 1) {
        out.title = parts[0];
    } else if (parts.size() == 2) {
        bool series = false;
        for (std::string_view s : SERIES) series = series || equal_ignoring_ascii_case(parts[0], s);
        out.title = series ? parts[1] : parts[0];
        pieces.push_back(series ? parts[0] : parts[1]);
    } else {
        out.title = parts[1];
        for (size_t i = 2; i < parts.size(); ++i) pieces.push_back(parts[i]);
        pieces.push_back(parts[0]);
    }
    // Kept tags follow the parts in file order, all joined by SUBTITLE_JOINER; with no pieces the
    // subtitle stays empty.
    for (std::string& t : tags) pieces.push_back(std::move(t));
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.subtitle += SUBTITLE_JOINER;
        out.subtitle += pieces[i];
    }
    return out;
}

} // namespace orv
