#pragma once
// Binding tables as the name maps settings.toml stores: button name to key label, and button
// name to pad button name.

#include "ui/bindings/bindings.h"

#include <map>
#include <string>

namespace orv {

using NameMap = std::map<std::string, std::string>;

NameMap key_name_map(const KeyBindings& bindings);
// Each button named in the map takes the first key whose label equals the map's text; no match,
// or a match on the unknown key, keeps the button's key. Other entries are ignored.
KeyBindings apply_key_name_map(KeyBindings bindings, const NameMap& map);

NameMap pad_name_map(const PadBindings& bindings);
// As for keys, trying the pad buttons 1, 2, 5, 4, 3, 6, 7, 9, 8, 10 and 11 to 19 in this order;
// "?" (no button) never matches.
PadBindings apply_pad_name_map(PadBindings bindings, const NameMap& map);

} // namespace orv
