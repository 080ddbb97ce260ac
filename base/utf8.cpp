/*
 * Checks and decodes UTF-8 through one routine, utf8_sequence, which tests a single sequence
 * against the well-formed byte ranges and returns either its length or, through `bad`, how many
 * bytes make up the invalid piece. The other functions only loop over it. first_invalid_utf8 stops
 * at the first failure, next_char decodes one character, and the lossy copies keep valid sequences
 * and emit one U+FFFD for each invalid piece.
 */
#include "base/utf8.h"

namespace orv {

// Needs n >= 1, because p[0] is read unchecked. A continuation byte, C0, C1 or F5 to FF as lead
// gives bad = 1.
size_t utf8_sequence(const uint8_t* p, size_t n, size_t& bad) {
    uint8_t b = p[0];
    if (b < 0x80) return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        // Only the second byte's range is narrowed: E0 A0 rejects overlong forms, ED 9F stops
        // surrogates, and F0 90 and F4 8F bound the range to U+10FFFF.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (size_t j = 1; j <= need; ++j) {
        if (j >= n || p[j] < (j == 1 ? lo : 0x80) || p[j] > (j == 1 ? hi : 0xBF)) {
            // bad counts the lead and the good continuations before the failure. For E2 82 41, j =
            // 2 fails, so E2 82 is one bad unit and 41 is read next.
            bad = j;
            return 0;
        }
    }
    return need + 1;
}

std::optional<size_t> first_invalid_utf8(std::string_view s) {
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    size_t i = 0, bad = 0;
    while (i < s.size()) {
        size_t len = utf8_sequence(p + i, s.size() - i, bad);
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view s) {
    return !first_invalid_utf8(s);
}

char32_t next_char(std::string_view s, size_t& pos) {
    auto p = reinterpret_cast<const uint8_t*>(s.data()) + pos;
    size_t n = s.size() - pos, bad = 0;
    size_t len = utf8_sequence(p, n, bad);
    if (len == 0) {
        // bad is at least 1, so a loop over next_char always advances.
        pos += bad;
        return 0xFFFD;
    }
    pos += len;
    switch (len) {
    case 1: return p[0];
    case 2: return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    case 3: return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    default:
        return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
               char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    }
}

void append_utf8_lossy(std::string& out, const uint8_t* p, size_t n) {
    size_t i = 0, bad = 0;
    while (i < n) {
        size_t len = utf8_sequence(p + i, n - i, bad);
        if (len) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            // The UTF-8 encoding of U+FFFD.
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    append_utf8_lossy(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

} // namespace orv
