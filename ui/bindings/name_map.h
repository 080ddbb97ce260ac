#pragma once
// Binding name maps, the "keymap" and "gamepad" tables of settings.toml: layout button name ->
// key label or pad button name, ordered by the bytes of the button names.

#include "ui/bindings/bindings.h"

#include <array>
#include <map>
#include <string>

namespace orv {

using NameMap = std::map<std::string, std::string>;

// The order in which a gamepad value is compared with the button names (code 0, "?", never).
inline constexpr std::array<PadButton, 19> PAD_BUTTON_MATCH_ORDER = {
    1, 2, 5, 4, 3, 6, 7, 9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

NameMap to_name_map(const KeyBindings& bindings);
NameMap to_name_map(const PadBindings& bindings);

// Each layout button named in the map takes the key or pad button its value names exactly;
// absent names, values that name nothing (or the Unknown key) and unknown map keys change
// nothing.
KeyBindings apply_name_map(const NameMap& map, KeyBindings bindings);
PadBindings apply_name_map(const NameMap& map, PadBindings bindings);

} // namespace orv
