/*
 * Converts key and pad binding tables to and from maps of button name to stored text. Both
 * directions walk the layout's names in order, so map entries that name no layout button are never
 * looked at, and a text that matches nothing keeps the button's current value.
 */
#include "app/settings/name_maps.h"

#include "app/settings/hotkeys.h"

#include <array>

namespace orv {

namespace {

// entries must hold at least as many items as the layout has names; emplace keeps the first value
// if a name repeats.
template <typename T, typename Name>
NameMap name_map(const ButtonLayout& layout, const std::vector<T>& entries, Name name) {
    NameMap out;
    for (size_t i = 0; i < layout.names.size(); ++i) out.emplace(layout.names[i], name(entries[i]));
    return out;
}

} // namespace

NameMap key_name_map(const KeyBindings& bindings) {
    return name_map(bindings.layout, bindings.keys, key_label);
}

KeyBindings apply_key_name_map(KeyBindings bindings, const NameMap& map) {
    for (size_t i = 0; i < bindings.layout.names.size(); ++i) {
        auto entry = map.find(bindings.layout.names[i]);
        if (entry == map.end()) continue;
        auto key = key_by_label(entry->second);
        if (key && *key != KeyCode::Unknown) bindings.keys[i] = *key;
    }
    return bindings;
}

NameMap pad_name_map(const PadBindings& bindings) {
    return name_map(bindings.layout, bindings.buttons, pad_button_name);
}

PadBindings apply_pad_name_map(PadBindings bindings, const NameMap& map) {
    static constexpr std::array<PadButton, 19> SEARCH_ORDER = {
        1, 2, 5, 4, 3, 6, 7, 9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    for (size_t i = 0; i < bindings.layout.names.size(); ++i) {
        auto entry = map.find(bindings.layout.names[i]);
        if (entry == map.end()) continue;
        // Button 0 is not in the order, so it is never picked; where two buttons share a name, the
        // earlier one in this order wins.
        for (PadButton b : SEARCH_ORDER) {
            if (pad_button_name(b) == entry->second) {
                bindings.buttons[i] = b;
                break;
            }
        }
    }
    return bindings;
}

} // namespace orv
