/*
 * Turns TOML script text into an InputScript and turns each failure into a message that shows the
 * offending line with carets under the bad value. parse rejects input that toml_too_deep flags
 * before the parser runs. It then hands the parsed table to read_script, whose typed readers throw
 * ScriptError carrying the node's source region. parse catches that error and the parser's own
 * errors and renders both the same way. load reads the file and checks UTF-8 before calling parse,
 * adding the file's context to every error. input_for evaluates the loaded steps for one field and
 * port.
 */
#include "frontend/input_script.h"

#include "base/file_read.h"
#include "base/utf8.h"
#include "formats/toml_depth.h"

// The reader is compiled into this file alone, with the newer TOML syntax (multi-line inline
// tables, \e and \x escapes, times without seconds) switched on.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#include "formats/tomlpp.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace orv {

namespace {

// A load failure with the place of the value it is about.
struct ScriptError {
    std::string message;
    toml::source_region where;
};

// Every reader error leaves through here. The exception carries the node's source region, so parse
// can mark the exact value rather than its whole step.
[[noreturn]] void fail(const toml::node& at, std::string message) {
    throw ScriptError{std::move(message), at.source()};
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

// fmt's shortest form prints 2.0 as "2", which would read as an integer. Appending ".0" makes the
// message say `2.0`, as the tests expect. Text that already has a point or an exponent is kept as
// it is.
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0"; // "n": inf and nan
    return s;
}

// The found value, as the errors name it.
std::string describe(const toml::node& n) {
    // Scalars are shown with their value so the message names what was found. Arrays and tables
    // are called sequence and map, and every remaining kind falls to datetime.
    switch (n.type()) {
    case toml::node_type::integer: return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point:
        return fmt::format("floating point `{}`", float_text(n.as_floating_point()->get()));
    case toml::node_type::string: return "string " + debug_quoted(n.as_string()->get());
    case toml::node_type::boolean:
        return fmt::format("boolean `{}`", n.as_boolean()->get() ? "true" : "false");
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: return "datetime";
    }
}

[[noreturn]] void invalid_type(const toml::node& n, std::string_view expected) {
    fail(n, fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

// Non-integers, floats such as 2.0 included, are type errors. Integers outside [min, max] are
// value errors, so at = -1 gives "invalid value: integer `-1`, expected u32". `expected` names the
// target type in both messages.
int64_t read_int(const toml::node& n, int64_t min, int64_t max, std::string_view expected) {
    const auto* v = n.as_integer();
    if (!v) invalid_type(n, expected);
    const int64_t x = v->get();
    if (x < min || x > max)
        fail(n, fmt::format("invalid value: integer `{}`, expected {}", x, expected));
    return x;
}

uint32_t read_u32(const toml::node& n) {
    // The range check ahead of it makes the narrowing cast lossless.
    return static_cast<uint32_t>(read_int(n, 0, 4294967295, "u32"));
}
uint8_t read_u8(const toml::node& n) {
    return static_cast<uint8_t>(read_int(n, 0, 255, "u8"));
}

std::string read_string(const toml::node& n) {
    const auto* s = n.as_string();
    if (!s) invalid_type(n, "a string");
    return s->get();
}

// Each element must be a string naming a known button. The error is placed on that element, so the
// marker points at the bad name rather than at the whole list.
std::vector<std::string> read_buttons(const toml::node& n) {
    const auto* a = n.as_array();
    if (!a) invalid_type(n, "a sequence");
    std::vector<std::string> out;
    for (const toml::node& e : *a) {
        out.push_back(read_string(e));
        // Refused now, with the text evaluation gives, rather than when the step first becomes
        // active (which may be never).
        if (!button_bit(out.back())) fail(e, "unknown button " + out.back());
    }
    return out;
}

// Two signed bytes; values after the second are ignored.
std::array<int8_t, 2> read_stick(const toml::node& n) {
    constexpr std::string_view expected = "an array of length 2";
    const auto* a = n.as_array();
    if (!a) invalid_type(n, expected);
    std::array<int8_t, 2> xy{};
    for (size_t i = 0; i < 2; ++i) {
        // The length is checked only when the loop reaches an index. For [1], element 0 is
        // converted first and the length error follows; that error is placed on the array, not on
        // an element.
        if (i >= a->size())
            fail(n, fmt::format("invalid length {}, expected {}", a->size(), expected));
        xy[i] = static_cast<int8_t>(read_int(*a->get(i), -128, 127, "i8"));
    }
    return xy;
}

// Keys are read in table order. Unrecognised keys are ignored, and absent ones keep the Step
// defaults (frames 1, port 1). Only `at` is required; its absence is reported at the table itself,
// which for [[step]] is the header line.
Step read_step_table(const toml::table& t) {
    Step s;
    bool has_at = false;
    for (const auto& [key, value] : t) {
        const std::string_view k = key.str();
        if (k == "at") {
            s.at = read_u32(value);
            has_at = true;
        } else if (k == "buttons") {
            s.buttons = read_buttons(value);
        } else if (k == "stick") {
            s.stick = read_stick(value);
        } else if (k == "frames") {
            s.frames = read_u32(value);
        } else if (k == "every") {
            s.every = read_u32(value);
        } else if (k == "until") {
            s.until = read_u32(value);
        } else if (k == "port") {
            s.port = read_u8(value);
        }
    }
    if (!has_at) fail(t, "missing field `at`");
    return s;
}

// [at, buttons, stick, frames, every, until, port?]; values after the seventh are ignored.
Step read_step_array(const toml::array& a) {
    Step s;
    // Elements are converted before the length is judged, so [1, 2] reports the type of 2 rather
    // than the short length. At most seven are read; later ones are never looked at.
    const size_t n = std::min<size_t>(a.size(), 7);
    for (size_t i = 0; i < n; ++i) {
        const toml::node& v = *a.get(i);
        switch (i) {
        case 0: s.at = read_u32(v); break;
        case 1: s.buttons = read_buttons(v); break;
        case 2: s.stick = read_stick(v); break;
        case 3: s.frames = read_u32(v); break;
        case 4: s.every = read_u32(v); break;
        case 5: s.until = read_u32(v); break;
        case 6: s.port = read_u8(v); break;
        }
    }
    // Six elements are accepted, which leaves port at its default of 1. Any fewer is refused at
    // the array's own place.
    if (a.size() < 6)
        fail(a, fmt::format("invalid length {}, expected struct Step with 7 elements", a.size()));
    return s;
}

// `pak_at`: where the pak's value is.
InputScript read_script(const toml::table& root, toml::source_region& pak_at) {
    InputScript script;
    for (const auto& [key, value] : root) {
        const std::string_view k = key.str();
        if (k == "players") {
            script.players = read_u8(value);
        } else if (k == "pak") {
            script.pak = read_string(value);
            pak_at = value.source();
        } else if (k == "step") {
            const auto* steps = value.as_array();
            if (!steps) invalid_type(value, "a sequence");
            for (const toml::node& e : *steps) {
                if (const auto* t = e.as_table())
                    script.step.push_back(read_step_table(*t));
                else if (const auto* a = e.as_array())
                    script.step.push_back(read_step_array(*a));
                else
                    invalid_type(e, "struct Step");
            }
        }
    }
    return script;
}

// Skips line - 1 newlines to reach the 1-based line, then cuts at the next newline. A line past
// the end gives an empty view. A trailing \r from CRLF endings is dropped.
std::string_view line_of(std::string_view text, uint32_t line) {
    for (uint32_t l = 1; l < line; ++l) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return {};
        text.remove_prefix(nl + 1);
    }
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// The error with the offending line of the script and a marker under its place.
std::string render(std::string_view text, const toml::source_region& where,
                   std::string_view message) {
    const auto& begin = where.begin;
    if (begin.line == 0) return std::string(message);
    const std::string number = fmt::format("{}", begin.line);
    // The gutter is as wide as the line number, so the bars line up for multi-digit lines too.
    const std::string gutter(number.size(), ' ');
    size_t marks = 1;
    // A region that ends on its own line is marked across its whole width. For stick = [200, 0]
    // the value spans columns 10 to 13, giving nine spaces and then three carets. A region
    // spanning lines gets one caret.
    if (where.end.line == begin.line && where.end.column > begin.column)
        marks = where.end.column - begin.column;
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}",
                       begin.line, begin.column, gutter, number, line_of(text, begin.line), gutter,
                       std::string(begin.column - 1, ' '), std::string(marks, '^'), message);
}

} // namespace

// Compares lengths first, then bytes after folding both sides: ASCII upper case becomes lower case
// and '-' becomes '_', so "c-up" matches C_UP. Non-ASCII bytes and spaces compare as they are, so
// " A" and "CUP" match nothing. The first matching table entry wins.
std::optional<uint16_t> button_bit(std::string_view name) {
    auto fold = [](char c) {
        if (c == '-') return '_';
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (const ButtonBit& b : SCRIPT_BUTTON_NAMES) {
        if (b.name.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = fold(name[i]) == fold(b.name[i]);
        if (same) return b.bit;
    }
    return {};
}

bool Step::active(uint32_t field, uint8_t p) const {
    // A wrong port, or a field before `at`, is never active.
    if (p != port || field < at) return false;
    // Repeats only when every and until are both set and every is nonzero. The step is then on
    // below until while the offset into the current period is under frames. With at 10, every 30,
    // frames 5 and until 100, field 41 (offset 1) is on and field 45 (offset 5) is off. frames at
    // or above every holds the whole span; until at or below at gives nothing.
    if (every && until && *every != 0) return field < *until && (field - at) % *every < frames;
    // Otherwise the step is one press of `frames` fields from `at`. The sum is done in 64 bits, so
    // at 10 with frames 4294967295 stays on through the last field instead of wrapping. frames 0
    // is never on.
    return uint64_t{field} < uint64_t{at} + frames;
}

Result<InputScript> InputScript::parse(std::string_view text) {
    // The places count from after a byte-order mark, which the lines shown leave out.
    const std::string_view shown = without_bom(text);
    // Runs on the raw text before toml::parse, so input it flags never reaches the parser. The
    // reported place is rendered against the text without the mark.
    if (const std::optional<TextPlace> deep = toml_too_deep(text)) {
        const toml::source_position at{deep->line, deep->column};
        // A zero-width region at the reported place, so render draws a single caret.
        return Error(render(shown, {at, at, nullptr}, TOML_TOO_DEEP));
    }
    try {
        toml::table root = toml::parse(text);
        toml::source_region pak_at;
        InputScript script = read_script(root, pak_at);
        // An unknown pak does not stop the load. The script is returned with the rendered error
        // kept in pak_error.
        if (script.pak && std::find(SCRIPT_PAK_NAMES.begin(), SCRIPT_PAK_NAMES.end(),
                                    *script.pak) == SCRIPT_PAK_NAMES.end())
            script.pak_error = Error(render(shown, pak_at, "unknown pak " + *script.pak));
        return script;
    } catch (const toml::parse_error& e) {
        // The parser's own errors, such as duplicate keys or bad syntax, render exactly as the
        // readers' errors do.
        return Error(render(shown, e.source(), e.description()));
    } catch (const ScriptError& e) {
        return Error(render(shown, e.where, e.message));
    }
}

Result<InputScript> InputScript::load(const std::filesystem::path& path) {
    const std::string context = fmt::format("reading input script {}", path.string());
    Result<std::string> text = read_text_file(path);
    // A read failure passes through with the context in front, e.g. "reading input script PATH: No
    // such file or directory".
    if (!text) return std::move(text).error().context(context);
    // Places start after a byte-order mark, as the parser's do.
    const std::string_view read = without_bom(*text);
    // Checked before parsing, so a bad byte is reported by line and column. place_of turns its
    // byte offset into that place.
    if (const std::optional<size_t> bad = first_invalid_utf8(read)) {
        const TextPlace at = place_of(read, *bad);
        return Error::format("stream did not contain valid UTF-8 at line {}, column {}", at.line,
                             at.column)
            .context(context);
    }
    // The full text, mark included, goes to parse, which strips the mark again for display.
    Result<InputScript> script = parse(*text);
    if (!script) return std::move(script).error().context(context);
    // The deferred pak error gets the same context, so it names the script just as the load errors
    // do.
    if (script->pak_error) script->pak_error->context(context);
    return script;
}

Result<ControllerWord> InputScript::input_for(uint32_t field, uint8_t port) const {
    // Starts from no buttons and a centred stick, so a field with no active step gives word 0. A
    // button name is looked up only when its step is active, and an unknown name ends evaluation
    // with an error.
    uint16_t buttons = 0;
    std::array<int8_t, 2> stick{0, 0};
    for (const Step& s : step) {
        if (!s.active(field, port)) continue;
        for (const std::string& name : s.buttons) {
            auto bit = button_bit(name);
            if (!bit) return Error::format("unknown button {}", name);
            buttons |= *bit;
        }
        // A later active step's stick replaces an earlier one; steps without a stick leave it
        // unchanged.
        if (s.stick) stick = *s.stick;
    }
    // Each stick byte is cast to uint8_t before shifting, so a negative value cannot sign-extend
    // into the higher bits. For example, x -1 and y 2 with A|B give 0x02ffc000.
    return ControllerWord{buttons} | ControllerWord{static_cast<uint8_t>(stick[0])} << 16 |
           ControllerWord{static_cast<uint8_t>(stick[1])} << 24;
}

} // namespace orv
