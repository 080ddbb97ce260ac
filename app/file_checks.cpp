#include "app/file_checks.h"

#include "app/library/index.h"
#include "app/library/systems.h"
#include "app/settings/settings.h"

namespace orv::file_checks {

std::string settings_case(std::string_view bytes) {
    auto read = Settings::from_text(bytes);
    if (!read) return {};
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

std::string index_case(std::string_view bytes) {
    auto index = parse_index(bytes);
    if (!index) return {};
    auto again = parse_index(render_index(*index));
    if (!again) return "the written index does not read back: " + again.error().to_string();
    if (*again != *index) return "the index changed through a write";
    return {};
}

std::string systems_case(std::string_view bytes) {
    auto map = parse_systems(bytes);
    if (!map) return {};
    auto again = parse_systems(render_systems(*map));
    if (!again) return "the written systems file does not read back: " + again.error().to_string();
    if (*again != *map) return "the systems map changed through a write";
    return {};
}

} // namespace orv::file_checks
