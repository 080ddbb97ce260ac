/*
 * Converts bindings to and from maps of layout button name to label. build writes one pair per
 * button, up to the shorter of the entries and the names. apply walks the layout names, looks each
 * one up in the map, and lets the matcher decide whether the value replaces the entry. Map keys
 * that are not layout names are never read, so they drop out on the next build.
 */
#include "ui/bindings/name_map.h"

#include "base/panic.h"

#include <algorithm>
#include <optional>

namespace orv {

namespace {

template <typename Entries, typename Label>
NameMap build(const ButtonLayout& layout, const Entries& entries, Label label) {
    NameMap map;
    const size_t n = std::min(entries.size(), layout.names.size());
    for (size_t i = 0; i < n; ++i)
        map.insert_or_assign(layout.names[i], std::string(label(entries[i])));
    return map;
}

template <typename Entries, typename Match>
void apply(const NameMap& map, const ButtonLayout& layout, Entries& entries, Match match) {
    for (size_t i = 0; i < layout.names.size(); ++i) {
        auto it = map.find(layout.names[i]);
        if (it == map.end()) continue;
        // A layout name found in the map but with no entry of its own stops the program instead of
        // writing past the vector.
        if (i >= entries.size()) panic("binding layout has more names than entries");
        if (auto value = match(it->second)) entries[i] = *value;
    }
}

} // namespace

NameMap to_name_map(const KeyBindings& b) {
    return build(b.layout, b.keys, key_label);
}

NameMap to_name_map(const PadBindings& b) {
    return build(b.layout, b.buttons, pad_button_name);
}

KeyBindings apply_name_map(const NameMap& map, KeyBindings b) {
    apply(map, b.layout, b.keys, [](const std::string& value) -> std::optional<KeyCode> {
        for (int code = 0; code < KEY_CODE_COUNT; ++code) {
            const auto key = static_cast<KeyCode>(code);
            // The comparison is exact, so "x" or the name "Key7" matches nothing.
            if (key_label(key) != value) continue;
            // Unknown's label "?" is refused, which leaves the entry as it was.
            if (key == KeyCode::Unknown) return std::nullopt;
            return key;
        }
        return std::nullopt;
    });
    return b;
}

PadBindings apply_name_map(const NameMap& map, PadBindings b) {
    apply(map, b.layout, b.buttons, [](const std::string& value) -> std::optional<PadButton> {
        // Code 0, "?", is not in the order, so a stored "?" leaves the button unchanged.
        for (PadButton code : PAD_BUTTON_MATCH_ORDER) {
            if (PAD_BUTTON_NAMES[code] == value) return code;
        }
        return std::nullopt;
    });
    return b;
}

} // namespace orv
