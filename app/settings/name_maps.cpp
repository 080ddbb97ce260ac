#include "app/settings/name_maps.h"

#include "app/settings/hotkeys.h"

#include <array>

namespace orv {

NameMap key_name_map(const KeyBindings& bindings) {
    NameMap out;
    for (size_t i = 0; i < bindings.layout.names.size(); ++i) {
        out.emplace(bindings.layout.names[i], key_label(bindings.keys[i]));
    }
    return out;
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
    NameMap out;
    for (size_t i = 0; i < bindings.layout.names.size(); ++i) {
        out.emplace(bindings.layout.names[i], pad_button_name(bindings.buttons[i]));
    }
    return out;
}

PadBindings apply_pad_name_map(PadBindings bindings, const NameMap& map) {
    static constexpr std::array<PadButton, 19> SEARCH_ORDER = {
        1, 2, 5, 4, 3, 6, 7, 9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    for (size_t i = 0; i < bindings.layout.names.size(); ++i) {
        auto entry = map.find(bindings.layout.names[i]);
        if (entry == map.end()) continue;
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
