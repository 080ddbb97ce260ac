#include "app/file_checks.h"

#include "app/library/index.h"
#include "app/library/systems.h"
#include "app/settings/settings.h"
#include "formats/toml.h"

#include <algorithm>
#include <vector>

namespace orv::file_checks {

namespace {

// How many values deep a document is (its top-level values are 1 deep), without recursing.
size_t depth(const toml::Table& table) {
    size_t deepest = 0;
    std::vector<std::pair<const toml::Value*, size_t>> todo;
    for (const auto& [key, value] : table) todo.emplace_back(&value, 1);
    while (!todo.empty()) {
        const auto [value, level] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, level);
        if (const auto* t = value->get<toml::Table>()) {
            for (const auto& [key, v] : *t) todo.emplace_back(&v, level + 1);
        } else if (const auto* a = value->get<toml::Array>()) {
            for (const toml::Value& v : *a) todo.emplace_back(&v, level + 1);
        }
    }
    return deepest;
}

} // namespace

std::string settings_case(std::string_view bytes) {
    auto read = Settings::from_text(bytes);
    if (!read) return {};
    // The settings keep the whole document: none may be deeper than the reader allows.
    if (depth(read->extra) > 2 * TOML_MAX_NESTING) return "a document nested too deep was read";
    auto text = encode_settings(*read);
    if (!text) return "encoding failed: " + text.error().to_string();
    auto again = Settings::from_text(*text);
    if (!again) return "the written file does not read back";
    auto text2 = encode_settings(*again);
    if (!text2 || *text2 != *text) return "a second save differs from the first";
    Settings a = *read, b = *again;
    a.extra.clear();
    b.extra.clear();
    if (!(a == b)) return "the record changed through a save";
    return {};
}

namespace {

// Parse, render, parse again: the second reading must equal the first.
template <typename Parse, typename Render>
std::string round_trip(std::string_view bytes, Parse parse, Render render, std::string_view what) {
    auto first = parse(bytes);
    if (!first) return {};
    auto again = parse(render(*first));
    if (!again) {
        return fmt::format("the written {} does not read back: {}", what,
                           again.error().to_string());
    }
    if (!(*again == *first)) return fmt::format("the {} changed through a write", what);
    return {};
}

} // namespace

std::string index_case(std::string_view bytes) {
    return round_trip(bytes, parse_index, render_index, "index");
}

namespace {

// Whatever the direct reader accepts, the TOML reader reads as the same value.
template <typename Direct, typename General>
std::string same_reading(std::string_view bytes, Direct direct_reader, General general_reader) {
    auto direct = direct_reader(bytes);
    if (!direct) return {};
    auto general = general_reader(bytes);
    if (!general) {
        return fmt::format("read directly, refused by the TOML reader: {}",
                           general.error().to_string());
    }
    if (!(*general == *direct)) return "the two readers give different values";
    return {};
}

} // namespace

std::string index_form_case(std::string_view bytes) {
    return same_reading(bytes, parse_written_index, parse_index_toml);
}

std::string systems_form_case(std::string_view bytes) {
    return same_reading(bytes, parse_written_systems, parse_systems_toml);
}

std::string systems_case(std::string_view bytes) {
    return round_trip(bytes, parse_systems, render_systems, "systems file");
}

} // namespace orv::file_checks
