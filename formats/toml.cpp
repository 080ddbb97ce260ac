#include "formats/toml.h"

#include "base/utf8.h"

#include "formats/tomlpp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace orv::toml {

bool Value::operator==(const Value& o) const {
    if (data.index() != o.data.index()) return false;
    if (auto d = get<double>()) {
        // Two NaNs of a document are the same value for our purposes.
        double e = *o.get<double>();
        return (*d == e && std::signbit(*d) == std::signbit(e)) || (*d != *d && e != e);
    }
    return data == o.data;
}

namespace {

// ---- big unsigned integers --------------------------------------------------------------------
//
// toml++ holds integers as int64. Before parsing, decimal literals in value position whose value
// lies above 2^63 - 1 (and fits 64 bits) are replaced by a string that carries the digits behind
// a marker no document can contain (a per-parse random nonce after a NUL); conversion turns such
// strings back into BigUnsigned.

// The offset just after the string that starts at `i` (its opening quote), basic or literal,
// single- or multi-line. An unterminated single-line string ends at its line feed, an
// unterminated multi-line one at the text's end: the parser reports either.
size_t after_string(std::string_view in, size_t i) {
    const auto at = [in](size_t k) { return k < in.size() ? in[k] : '\0'; };
    const char q = in[i];
    const bool triple = at(i + 1) == q && at(i + 2) == q;
    i += triple ? 3 : 1;
    while (i < in.size()) {
        const char c = in[i];
        if (q == '"' && c == '\\') {
            i += 2;
            continue;
        }
        if (!triple && c == '\n') return i;
        ++i;
        if (c != q) continue;
        if (!triple) return i;
        if (at(i) == q && at(i + 1) == q) {
            i += 2;
            // Up to two more quotes belong to the content.
            for (int extra = 0; extra < 2 && at(i) == q; ++extra) ++i;
            return i;
        }
    }
    return std::min(i, in.size());
}

class BigIntegerPass {
  public:
    BigIntegerPass(std::string_view text, std::string marker)
        : in_(text), marker_(std::move(marker)) {}

    std::string run() {
        while (i_ < in_.size()) step();
        flush(in_.size());
        return std::move(out_);
    }

  private:
    enum Context : char { Top = 'T', InArray = 'A', InTable = 'I' };

    char at(size_t k) const { return k < in_.size() ? in_[k] : '\0'; }
    Context context() const { return stack_.empty() ? Top : stack_.back(); }
    bool value_position() const { return context() == InArray || expect_value_; }

    void flush(size_t upto) {
        out_.append(in_.substr(copied_, upto - copied_));
        copied_ = upto;
    }

    void skip_string() { i_ = after_string(in_, i_); }

    void skip_header() {
        // A table header: keys only, possibly quoted.
        while (i_ < in_.size() && in_[i_] != '\n') {
            char c = in_[i_];
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            ++i_;
            if (c == ']') {
                if (at(i_) == ']') ++i_;
                return;
            }
        }
    }

    static bool token_char(char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '_' || c == '+' || c == '-' || c == '.' || c == ':';
    }

    void token() {
        size_t start = i_;
        while (i_ < in_.size() && token_char(in_[i_])) ++i_;
        if (value_position()) replace_if_big(start, i_);
        if (context() != InArray) expect_value_ = false;
    }

    void replace_if_big(size_t start, size_t end) {
        std::string_view t = in_.substr(start, end - start);
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        if (t.empty() || t[0] < '1' || t[0] > '9') return; // no leading zero, no sign, no prefix
        uint64_t v = 0;
        bool last_digit = false;
        for (char c : t) {
            if (c == '_') {
                if (!last_digit) return;
                last_digit = false;
                continue;
            }
            if (c < '0' || c > '9') return;
            unsigned d = static_cast<unsigned>(c - '0');
            if (v > (UINT64_MAX - d) / 10) return; // too large even for 64 bits
            v = v * 10 + d;
            last_digit = true;
        }
        if (!last_digit || v <= static_cast<uint64_t>(INT64_MAX)) return;
        flush(start);
        out_ += '"';
        out_ += marker_;
        out_ += std::to_string(v);
        out_ += '"';
        copied_ = end;
    }

    void step() {
        char c = in_[i_];
        switch (c) {
        case '#':
            while (i_ < in_.size() && in_[i_] != '\n') ++i_;
            return;
        case '\n':
            if (context() == Top) expect_value_ = false;
            ++i_;
            return;
        case '"':
        case '\'':
            skip_string();
            if (context() != InArray) expect_value_ = false;
            return;
        case '[':
            if (context() == Top && !expect_value_) {
                skip_header();
                return;
            }
            stack_.push_back(InArray);
            ++i_;
            return;
        case '{':
            stack_.push_back(InTable);
            expect_value_ = false;
            ++i_;
            return;
        case ']':
        case '}':
            if (!stack_.empty()) stack_.pop_back();
            if (context() != InArray) expect_value_ = false;
            ++i_;
            return;
        case '=':
            expect_value_ = true;
            ++i_;
            return;
        case ',':
            expect_value_ = context() == InArray;
            ++i_;
            return;
        default:
            if (token_char(c)) {
                token();
                return;
            }
            ++i_;
        }
    }

    std::string_view in_;
    std::string marker_;
    std::string out_;
    size_t i_ = 0;
    size_t copied_ = 0;
    std::vector<Context> stack_;
    bool expect_value_ = false;
};

std::string new_marker() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("\\u0000u64:{:016x}:", rng());
}

// ---- nesting depth ----------------------------------------------------------------------------
//
// The scan knows only what can nest: table headers, keys with their dots, inline arrays and
// tables, and the strings and comments that hide brackets. An inline table's braces add no level
// of their own: a table is one level however it is spelled (a header segment, a dotted key's
// segment, or a key whose value is in braces), so the writer, which spells tables as it likes,
// never writes a document deeper than the one it read. Where the text is not TOML it goes
// on as best it can: toml++ stops at the first error, and what it built before lay in text the
// scan read as TOML.

static_assert(TOML_MAX_NESTING == 100, "TOML_TOO_DEEP names the limit");

class DepthScan {
  public:
    explicit DepthScan(std::string_view text) : in_(text) {}

    // The offset of the first segment or bracket beyond the limit, or nothing.
    std::optional<size_t> run() {
        while (i_ < in_.size() && !beyond_) step();
        return beyond_;
    }

  private:
    enum class Expect { Key, Value, Other };
    struct Open {
        char bracket; // '[' or '{'
        size_t level;
    };

    char at(size_t k) const { return k < in_.size() ? in_[k] : '\0'; }

    void step() {
        const char c = in_[i_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i_;
        } else if (c == '\n') {
            ++i_;
            if (open_.empty()) expect_ = Expect::Key;
        } else if (c == '#') {
            while (i_ < in_.size() && in_[i_] != '\n') ++i_;
        } else if (expect_ == Expect::Key) {
            key_position(c);
        } else if (expect_ == Expect::Value) {
            value_position(c);
        } else {
            after_value(c);
        }
    }

    size_t level() const { return open_.empty() ? table_level_ : open_.back().level; }

    void key_position(char c) {
        if (open_.empty() && c == '[') {
            ++i_;
            if (at(i_) == '[') ++i_;
            table_level_ = key(0);
            expect_ = Expect::Other; // the closing brackets, then the line's end
            return;
        }
        if (c == '}' && closes(c)) return;
        const size_t start = i_;
        const size_t k = key(level());
        if (i_ == start) { // not a key: the parser reports it
            ++i_;
            expect_ = Expect::Other;
            return;
        }
        while (at(i_) == ' ' || at(i_) == '\t') ++i_;
        if (at(i_) == '=') {
            ++i_;
            value_level_ = k;
            expect_ = Expect::Value;
        } else {
            expect_ = Expect::Other;
        }
    }

    void value_position(char c) {
        if (c == '[') {
            const size_t l = value_level_ + 1;
            if (deeper(l)) return;
            open_.push_back({c, l});
            ++i_;
            value_level_ = l;
            expect_ = Expect::Value;
        } else if (c == '{') {
            // The table is the level its key (or array) already counted, as under a header.
            open_.push_back({c, value_level_});
            ++i_;
            expect_ = Expect::Key;
        } else if (c == '"' || c == '\'') {
            skip_string();
            expect_ = Expect::Other;
        } else if (c == ',' || c == ']' || c == '}') {
            // An empty array, a comma before its end, or no value: the parser reports the last.
            after_value(c);
        } else {
            // A number, boolean or date: up to whatever can end a value.
            while (i_ < in_.size() && !ends_value(in_[i_])) ++i_;
            expect_ = Expect::Other;
        }
    }

    void after_value(char c) {
        if (c == ',' && !open_.empty()) {
            ++i_;
            if (open_.back().bracket == '[') {
                value_level_ = open_.back().level;
                expect_ = Expect::Value;
            } else {
                expect_ = Expect::Key;
            }
        } else if ((c == ']' || c == '}') && closes(c)) {
        } else if (c == '"' || c == '\'') {
            skip_string();
        } else {
            ++i_;
        }
    }

    // Closes the innermost inline array or table when `c` ends it.
    bool closes(char c) {
        if (open_.empty() || open_.back().bracket != (c == ']' ? '[' : '{')) return false;
        open_.pop_back();
        ++i_;
        expect_ = Expect::Other;
        return true;
    }

    bool deeper(size_t l) {
        if (l > TOML_MAX_NESTING) beyond_ = i_;
        return beyond_.has_value();
    }

    static bool ends_value(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' ||
               c == '}' || c == '#';
    }

    // The length of the bare-key character at `k`, 0 when there is none: the parser's own rule
    // (with the newer syntax, '+' and many non-ASCII letters), on the UTF-8 character there.
    size_t bare_at(size_t k) const {
        if (k >= in_.size()) return 0;
        size_t end = k;
        return ::toml::impl::is_bare_key_character(next_char(in_, end)) ? end - k : 0;
    }

    // A key of dotted segments, each bare or quoted; gives `from` plus its segments.
    size_t key(size_t from) {
        size_t l = from;
        while (true) {
            while (at(i_) == ' ' || at(i_) == '\t') ++i_;
            const char c = at(i_);
            const bool bare = bare_at(i_) != 0;
            if (!bare && c != '"' && c != '\'') return l;
            if (deeper(l + 1)) return l;
            ++l;
            if (bare) {
                while (const size_t n = bare_at(i_)) i_ += n;
            } else {
                skip_string();
            }
            while (at(i_) == ' ' || at(i_) == '\t') ++i_;
            if (at(i_) != '.') return l;
            ++i_;
        }
    }

    void skip_string() { i_ = after_string(in_, i_); }

    std::string_view in_;
    size_t i_ = 0;
    std::optional<size_t> beyond_;
    std::vector<Open> open_;
    Expect expect_ = Expect::Key;
    size_t table_level_ = 0; // of the last header
    size_t value_level_ = 0; // of the key or array whose value comes next
};

// ---- conversion from toml++ -------------------------------------------------------------------

struct Converter {
    std::string marker; // as it reads after parsing: NUL, "u64:", nonce, ":"

    Value value(const ::toml::node& n) const {
        switch (n.type()) {
        case ::toml::node_type::table: return table(*n.as_table());
        case ::toml::node_type::array: {
            Array a;
            for (const ::toml::node& e : *n.as_array()) a.push_back(value(e));
            return a;
        }
        case ::toml::node_type::string: {
            const std::string& s = n.as_string()->get();
            if (!marker.empty() && s.size() > marker.size() &&
                s.compare(0, marker.size(), marker) == 0) {
                uint64_t v = 0;
                std::from_chars(s.data() + marker.size(), s.data() + s.size(), v);
                return BigUnsigned{v};
            }
            return s;
        }
        case ::toml::node_type::integer: return int64_t{n.as_integer()->get()};
        case ::toml::node_type::floating_point: return n.as_floating_point()->get();
        case ::toml::node_type::boolean: return n.as_boolean()->get();
        default: {
            std::ostringstream text;
            if (auto d = n.as_date())
                text << *d;
            else if (auto t = n.as_time())
                text << *t;
            else if (auto dt = n.as_date_time())
                text << *dt;
            return DateTime{text.str()};
        }
        }
    }

    Table table(const ::toml::table& t) const {
        Table out;
        for (auto&& [k, v] : t) out.emplace(std::string(k.str()), value(v));
        return out;
    }
};

// ---- writing ----------------------------------------------------------------------------------

bool is_table_array(const Value& v) {
    auto a = v.get<Array>();
    if (!a || a->empty()) return false;
    for (const Value& e : *a) {
        if (!e.get<Table>()) return false;
    }
    return true;
}

struct Writer {
    std::string out;
    std::optional<Error> error;

    void fail(std::string message) {
        if (!error) error = Error(std::move(message));
    }

    void text(std::string_view s) {
        if (!valid_utf8(s)) fail("a string is not valid UTF-8");
        out += quote(s);
    }

    void inline_value(const Value& v) {
        if (auto s = v.get<std::string>()) {
            text(*s);
        } else if (auto i = v.get<int64_t>()) {
            out += std::to_string(*i);
        } else if (auto d = v.get<double>(); d && std::isnan(*d)) {
            // The reader gives "-nan" back without its sign: every NaN is written alike.
            out += "nan";
        } else if (auto d = v.get<double>()) {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, *d);
            std::string_view f(buf, static_cast<size_t>(r.ptr - buf));
            out += f;
            if (f.find_first_of(".ein") == std::string_view::npos) out += ".0";
        } else if (auto b = v.get<bool>()) {
            out += *b ? "true" : "false";
        } else if (auto t = v.get<DateTime>()) {
            out += t->text;
        } else if (auto a = v.get<Array>()) {
            out += '[';
            for (size_t i = 0; i < a->size(); ++i) {
                if (i) out += ", ";
                inline_value((*a)[i]);
            }
            out += ']';
        } else if (auto t = v.get<Table>()) {
            if (t->empty()) {
                out += "{}";
                return;
            }
            out += "{ ";
            bool first = true;
            for (const auto& [k, e] : *t) {
                if (!first) out += ", ";
                first = false;
                name(k);
                out += " = ";
                inline_value(e);
            }
            out += " }";
        } else {
            fail(
                fmt::format("integer {} does not fit a TOML integer", v.get<BigUnsigned>()->value));
        }
    }

    void name(std::string_view k) {
        if (!valid_utf8(k)) fail("a key is not valid UTF-8");
        out += key(k);
    }

    void header(const std::vector<std::string_view>& path, bool array) {
        if (!out.empty()) out += '\n';
        out += array ? "[[" : "[";
        for (size_t i = 0; i < path.size(); ++i) {
            if (i) out += '.';
            name(path[i]);
        }
        out += array ? "]]\n" : "]\n";
    }

    void table(const Table& t, std::vector<std::string_view>& path) {
        for (const auto& [k, v] : t) {
            if (v.get<Table>() || is_table_array(v)) continue;
            name(k);
            out += " = ";
            inline_value(v);
            out += '\n';
        }
        for (const auto& [k, v] : t) {
            if (auto sub = v.get<Table>()) {
                path.push_back(k);
                header(path, false);
                table(*sub, path);
                path.pop_back();
            } else if (is_table_array(v)) {
                path.push_back(k);
                for (const Value& e : *v.get<Array>()) {
                    header(path, true);
                    table(*e.get<Table>(), path);
                }
                path.pop_back();
            }
        }
    }
};

} // namespace

} // namespace orv::toml

namespace orv {

TextPlace place_of(std::string_view text, size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const size_t line_start = before.rfind('\n') + 1; // 0 when there is no line feed
    TextPlace place;
    place.line = static_cast<uint32_t>(std::count(before.begin(), before.end(), '\n') + 1);
    place.column = 1;
    for (char c : before.substr(line_start)) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++place.column;
    }
    return place;
}

std::optional<TextPlace> toml_too_deep(std::string_view text) {
    text = without_bom(text);
    const std::optional<size_t> at = toml::DepthScan(text).run();
    if (!at) return std::nullopt;
    return place_of(text, *at);
}

} // namespace orv

namespace orv::toml {

Result<Table> parse(std::string_view text, ParseOptions options) {
    if (!valid_utf8(text)) return Error("the text is not valid UTF-8");
    if (const std::optional<TextPlace> deep = toml_too_deep(text)) {
        return Error::format("TOML parse error at line {}, column {}: {}", deep->line, deep->column,
                             TOML_TOO_DEEP);
    }
    std::string rewritten;
    Converter convert;
    if (options.big_unsigned) {
        std::string marker = new_marker();
        rewritten = BigIntegerPass(text, marker).run();
        text = rewritten;
        // "\u0000" reads back as one NUL.
        convert.marker.assign(1, '\0');
        convert.marker.append(marker, 6);
    }
    try {
        ::toml::table t = ::toml::parse(text);
        return convert.table(t);
    } catch (const ::toml::parse_error& e) {
        return Error::format("TOML parse error at line {}, column {}: {}", e.source().begin.line,
                             e.source().begin.column, e.description());
    }
}

Result<std::string> render(const Table& table) {
    Writer w;
    std::vector<std::string_view> path;
    w.table(table, path);
    if (w.error) return std::move(*w.error);
    return std::move(w.out);
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string quote_lossy(std::string_view text) {
    if (valid_utf8(text)) return quote(text);
    std::string lossy;
    append_utf8_lossy(lossy, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return quote(lossy);
}

std::string key(std::string_view text) {
    bool bare = !text.empty();
    for (char c : text) {
        bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-');
    }
    return bare ? std::string(text) : quote(text);
}

std::string describe(const Value& v) {
    if (auto s = v.get<std::string>()) return fmt::format("string \"{}\"", *s);
    if (auto i = v.get<int64_t>()) return fmt::format("integer `{}`", *i);
    if (auto u = v.get<BigUnsigned>()) return fmt::format("integer `{}`", u->value);
    if (auto d = v.get<double>()) return fmt::format("floating point `{}`", *d);
    if (auto b = v.get<bool>()) return fmt::format("boolean `{}`", *b);
    if (v.get<DateTime>()) return "datetime";
    if (v.get<Array>()) return "sequence";
    return "map";
}

std::optional<int64_t> get_int(const Value& v, int64_t min, int64_t max) {
    auto i = v.get<int64_t>();
    if (!i || *i < min || *i > max) return std::nullopt;
    return *i;
}

std::optional<uint64_t> get_u64(const Value& v) {
    if (auto u = v.get<BigUnsigned>()) return u->value;
    if (auto i = get_int(v, 0, INT64_MAX)) return static_cast<uint64_t>(*i);
    return std::nullopt;
}

std::optional<bool> get_bool(const Value& v) {
    if (auto b = v.get<bool>()) return *b;
    return std::nullopt;
}

const std::string* get_string(const Value& v) {
    return v.get<std::string>();
}

std::optional<std::vector<std::string>> get_strings(const Value& v) {
    auto a = v.get<Array>();
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const Value& e : *a) {
        auto s = e.get<std::string>();
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

std::optional<std::map<std::string, std::string>> get_string_map(const Value& v) {
    auto t = v.get<Table>();
    if (!t) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, e] : *t) {
        auto s = e.get<std::string>();
        if (!s) return std::nullopt;
        out.emplace(k, *s);
    }
    return out;
}

} // namespace orv::toml
