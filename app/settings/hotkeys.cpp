/*
 * Converts hotkeys between the stored form, action names mapped to keycap labels, and the resolved
 * form of key-to-action pairs with a fast-forward key. to_bindings keeps one key per action;
 * resolve rebuilds eleven pairs from DEFAULT_HOTKEYS, overriding each with a usable stored key.
 */
#include "app/settings/hotkeys.h"

namespace orv {

std::string_view hotkey_action_name(HotkeyAction action) {
    static constexpr std::array<std::string_view, HOTKEY_ACTION_COUNT> NAMES = {
        "pause",      "frame_step", "dump_io",     "screenshot", "save_now",
        "save_state", "load_state", "save_states", "reset",      "full_screen",
    };
    // Indexed by enum value, so the names must follow HotkeyAction's declaration order.
    return NAMES[static_cast<size_t>(action)];
}

std::optional<KeyCode> key_by_label(std::string_view label) {
    for (int code = 0; code < KEY_CODE_COUNT; ++code) {
        auto key = static_cast<KeyCode>(code);
        if (key_label(key) == label) return key;
    }
    return std::nullopt;
}

HotkeyBindings Hotkeys::to_bindings() const {
    HotkeyBindings out;
    for (int a = 0; a < HOTKEY_ACTION_COUNT; ++a) {
        auto action = static_cast<HotkeyAction>(a);
        for (const HotkeyPair& p : pairs) {
            // Skipping Escape makes pause store its second default, the Pause key.
            if (p.action == action && p.key != KeyCode::Escape) {
                out.keys.emplace(hotkey_action_name(action), key_label(p.key));
                break;
            }
        }
    }
    out.fast_forward = key_label(fast_forward);
    return out;
}

HotkeyBindings HotkeyBindings::defaults() {
    return Hotkeys{{DEFAULT_HOTKEYS.begin(), DEFAULT_HOTKEYS.end()}, KeyCode::Tab}.to_bindings();
}

Hotkeys HotkeyBindings::resolve() const {
    Hotkeys out;
    out.pairs.push_back(DEFAULT_HOTKEYS[0]);
    // Starts at 1 so the fixed Escape pair, copied above, is never overridden.
    for (size_t i = 1; i < DEFAULT_HOTKEYS.size(); ++i) {
        HotkeyPair pair = DEFAULT_HOTKEYS[i];
        auto entry = keys.find(std::string(hotkey_action_name(pair.action)));
        if (entry != keys.end()) {
            auto key = key_by_label(entry->second);
            // Unmatched, Escape or Unknown labels keep the default key.
            if (key && *key != KeyCode::Escape && *key != KeyCode::Unknown) pair.key = *key;
        }
        out.pairs.push_back(pair);
    }
    auto ff = key_by_label(fast_forward);
    // Unmatched or Unknown labels fall back to Tab.
    out.fast_forward = ff && *ff != KeyCode::Unknown ? *ff : KeyCode::Tab;
    return out;
}

} // namespace orv
