/*
 * Checks that each binding table survives being written to a name map and read back, and how
 * reading treats texts that match nothing.
 */
#include "app/settings/name_maps.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(NameMaps, KeysRoundTripAndKeepWhatDoesNotMatch) {
    KeyBindings d = default_key_bindings(N64_BUTTON_BITS);
    NameMap map = key_name_map(d);
    // The N64 layout gives 14 named buttons.
    EXPECT_EQ(map.size(), 14u);
    EXPECT_EQ(apply_key_name_map(d, map).keys, d.keys);

    KeyBindings b = apply_key_name_map(
        d, {{"A", "Space"}, {"B", "?"}, {"Z", "a"}, {"START", "NumPad3"}, {"NOPE", "Q"}});
    EXPECT_EQ(b.key_for(n64::A), KeyCode::Space);
    EXPECT_EQ(b.key_for(n64::B), KeyCode::Z); // "?" is the unknown key: kept
    EXPECT_EQ(b.key_for(n64::Z), KeyCode::A); // labels are case-sensitive: kept
    EXPECT_EQ(b.key_for(n64::START), KeyCode::NumPad3);
}

TEST(NameMaps, PadButtonsSearchInTheirOrder) {
    PadBindings d = default_pad_bindings(N64_BUTTON_BITS);
    EXPECT_EQ(apply_pad_name_map(d, pad_name_map(d)).buttons, d.buttons);
    PadBindings b =
        apply_pad_name_map(d, {{"A", "?"}, {"B", "C"}, {"Z", "D\xE2\x86\x92"}, {"L", "south"}});
    EXPECT_EQ(b.button_for(n64::A), 1); // "?" never matches
    EXPECT_EQ(b.button_for(n64::B), 3);
    EXPECT_EQ(b.button_for(n64::Z), 19);
    EXPECT_EQ(b.button_for(n64::L), 7);
    // The text "C" chose button 3, and writing the table again gives "C" back for B.
    EXPECT_EQ(pad_name_map(b).at("B"), "C");
}

} // namespace
} // namespace orv
