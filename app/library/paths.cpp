#include "app/library/paths.h"

#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orv {
namespace {

// Parts of a path in order: an optional root, then components. Kinds rank root < "." < ".." <
// name.
enum class PartKind : int { Root = 0, Dot = 1, DotDot = 2, Name = 3 };

struct Part {
    PartKind kind;
    std::string_view name;
};

class PartReader {
  public:
    explicit PartReader(std::string_view p) : p_(p) {
        if (!p_.empty() && p_[0] == '/') {
            root_pending_ = true;
            rooted_ = true;
        }
    }

    bool next(Part& out) {
        if (root_pending_) {
            root_pending_ = false;
            out = {PartKind::Root, {}};
            return true;
        }
        while (pos_ < p_.size()) {
            size_t end = p_.find('/', pos_);
            if (end == std::string_view::npos) end = p_.size();
            std::string_view c = p_.substr(pos_, end - pos_);
            pos_ = end + 1;
            bool first = first_;
            if (c.empty()) continue;
            first_ = false;
            if (c == ".") {
                // A leading "." of a relative path is kept; every other one is dropped.
                if (first && !rooted_) {
                    out = {PartKind::Dot, c};
                    return true;
                }
                continue;
            }
            out = {c == ".." ? PartKind::DotDot : PartKind::Name, c};
            return true;
        }
        return false;
    }

  private:
    std::string_view p_;
    size_t pos_ = 0;
    bool root_pending_ = false;
    bool rooted_ = false;
    bool first_ = true;
};

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
}

constexpr uint32_t ESCAPE_BASE = 0x10FD00;

void append_code_point(std::string& out, uint32_t cp) {
    // Only used for U+10FD80..U+10FDFF: always four bytes.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The code point of a valid four-byte sequence.
uint32_t decode4(const uint8_t* p) {
    return (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
           (uint32_t(p[2] & 0x3F) << 6) | uint32_t(p[3] & 0x3F);
}

bool is_escape(uint32_t cp) {
    return cp >= ESCAPE_BASE + 0x80 && cp <= ESCAPE_BASE + 0xFF;
}

// Whether the component that starts at `s` is "." or "..".
bool dot_part(std::string_view p, size_t s) {
    auto ends = [&](size_t i) { return i == p.size() || p[i] == '/'; };
    return s < p.size() && p[s] == '.' && (ends(s + 1) || (p[s + 1] == '.' && ends(s + 2)));
}

// The order of two paths when the first byte at which they differ decides it; none when the
// parts must be read. Whatever comes before the component holding that byte is the same in both
// and so gives equal parts; what comes after it does not count once that component differs.
std::optional<std::strong_ordering> quick_order(std::string_view a, std::string_view b) {
    using O = std::strong_ordering;
    const size_t n = std::min(a.size(), b.size());
    size_t k = 0;
    while (k < n && a[k] == b[k]) ++k;
    const bool a_ends = k == a.size(), b_ends = k == b.size();
    if (a_ends && b_ends) return O::equal;
    const bool a_sep = !a_ends && a[k] == '/', b_sep = !b_ends && b[k] == '/';
    if (k == 0) {
        // Nothing in common: no parts, a root, or a first component.
        if (a_ends || (a_sep && !b_ends)) return O::less;
        if (b_ends || b_sep) return O::greater;
    }
    size_t s = k;
    while (s > 0 && a[s - 1] != '/') --s;
    const bool a_more = !a_ends && !a_sep, b_more = !b_ends && !b_sep;
    if (a_more && b_more) {
        if (dot_part(a, s) || dot_part(b, s)) return std::nullopt;
        return static_cast<unsigned char>(a[k]) <=> static_cast<unsigned char>(b[k]);
    }
    // One component ends at k and the other goes on: the shorter name sorts first.
    if (b_more && s < k && !dot_part(a, s)) return O::less;
    if (a_more && s < k && !dot_part(b, s)) return O::greater;
    return std::nullopt;
}

std::strong_ordering compare_parts(std::string_view a, std::string_view b) {
    PartReader ra(a), rb(b);
    Part pa, pb;
    for (;;) {
        bool ha = ra.next(pa), hb = rb.next(pb);
        if (!ha || !hb) return ha <=> hb;
        if (pa.kind != pb.kind) return static_cast<int>(pa.kind) <=> static_cast<int>(pb.kind);
        if (pa.kind == PartKind::Name) {
            auto c = compare_bytes(pa.name, pb.name);
            if (c != 0) return c;
        }
    }
}

} // namespace

std::string path_key(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    PartReader r(path);
    Part part;
    bool first = true;
    while (r.next(part)) {
        if (part.kind == PartKind::Root) {
            out += '/';
            continue;
        }
        if (!first) out += '/';
        first = false;
        out.append(part.kind == PartKind::Dot ? std::string_view(".") : part.name);
    }
    return out;
}

std::strong_ordering path_cmp(std::string_view a, std::string_view b) {
    if (auto quick = quick_order(a, b)) return *quick;
    return compare_parts(a, b);
}

bool path_eq(std::string_view a, std::string_view b) {
    return path_cmp(a, b) == 0;
}

std::optional<std::string_view> path_folder_part(std::string_view path) {
    const bool rooted = !path.empty() && path[0] == '/';
    size_t end = path.size();
    while (end > 0) {
        size_t start = path.rfind('/', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view c = path.substr(start, end - start);
        // Empty components and "." (unless it leads a relative path) are no components.
        if (!c.empty() && !(c == "." && (rooted || start != 0))) return path.substr(0, start);
        if (start == 0) break;
        end = start - 1;
    }
    return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) {
    const std::string& s = path.native();
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    std::string out;
    out.reserve(s.size());
    size_t i = 0, bad = 0;
    while (i < s.size()) {
        size_t len = utf8_sequence(p + i, s.size() - i, bad);
        if (len == 4 && is_escape(decode4(p + i))) {
            bad = 4; // a genuine character of the escape range goes byte by byte
            len = 0;
        }
        if (len) {
            out.append(s, i, len);
            i += len;
            continue;
        }
        for (size_t j = 0; j < bad; ++j) append_code_point(out, ESCAPE_BASE + p[i + j]);
        i += bad;
    }
    return out;
}

std::filesystem::path text_path(std::string_view text) {
    auto p = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    out.reserve(text.size());
    size_t i = 0, bad = 0;
    while (i < text.size()) {
        size_t len = utf8_sequence(p + i, text.size() - i, bad);
        if (len == 4 && is_escape(decode4(p + i))) {
            out += static_cast<char>(decode4(p + i) - ESCAPE_BASE);
        } else if (len) {
            out.append(text.substr(i, len));
        } else {
            len = bad; // text that is not UTF-8 passes through as bytes
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return std::filesystem::path(std::move(out));
}

std::string stored_path_text(std::string_view text) {
    return valid_utf8(text) ? std::string(text) : path_text(std::filesystem::path(text));
}

std::string path_display(std::string_view text) {
    std::string bytes = text_path(text).native();
    std::string out;
    append_utf8_lossy(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

} // namespace orv
