/*
 * Tests the hotkey table: the stored labels of the defaults, resolve() turning a label map into
 * key pairs, to_bindings() turning pairs back into labels, their round trip, and the label lookup
 * for every key code. Expected values start from the default pairs with one pair changed, so each
 * case names only the pair it moves.
 */
#include "app/settings/hotkeys.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The resolved defaults: every pair of DEFAULT_HOTKEYS, with Tab as the fast-forward key.
Hotkeys defaults() {
    return {{DEFAULT_HOTKEYS.begin(), DEFAULT_HOTKEYS.end()}, KeyCode::Tab};
}

TEST(Hotkeys, DefaultStoredForm) {
    HotkeyBindings b = HotkeyBindings::defaults();
    EXPECT_EQ(b.fast_forward, "Tab");
    EXPECT_EQ(b.keys, (std::map<std::string, std::string>{
                          {"dump_io", "F10"},
                          {"frame_step", "N"},
                          {"full_screen", "F11"},
                          {"load_state", "F7"},
                          {"pause", "Pause"},
                          {"reset", "F4"},
                          {"save_now", "F6"},
                          {"save_state", "F5"},
                          {"save_states", "F2"},
                          {"screenshot", "F12"},
                      }));
}

TEST(Hotkeys, ResolveTable) {
    struct Case {
        const char* action; // nullptr: no keys entry
        const char* label;
        const char* fast_forward;
        size_t pair; // index into DEFAULT_HOTKEYS that changes
        KeyCode key; // its key after resolving
        KeyCode ff;
    };
    // Each row sets at most one action label and the fast-forward label. An empty or unknown label
    // such as "", "?" or "Shift" leaves the default, and "Esc" is taken for fast-forward but not
    // for pause, which keeps Pause.
    const Case cases[] = {
        {nullptr, "", "", 0, KeyCode::Escape, KeyCode::Tab},
        {"pause", "Esc", "Tab", 1, KeyCode::Pause, KeyCode::Tab},
        {"pause", "P", "Tab", 1, KeyCode::P, KeyCode::Tab},
        {"reset", "?", "Tab", 9, KeyCode::F4, KeyCode::Tab},
        {"save_state", "f5", "Tab", 6, KeyCode::F5, KeyCode::Tab},
        {"save_state", "F8", "Tab", 6, KeyCode::F8, KeyCode::Tab},
        {"frame_step", "F12", "Tab", 2, KeyCode::F12, KeyCode::Tab},
        {"no_action", "F9", "Esc", 0, KeyCode::Escape, KeyCode::Escape},
        {nullptr, "", "?", 0, KeyCode::Escape, KeyCode::Tab},
        {nullptr, "", "Shift", 0, KeyCode::Escape, KeyCode::Tab},
        {nullptr, "", "L Shift", 0, KeyCode::Escape, KeyCode::LeftShift},
        {"screenshot", "\xE2\x86\x91", "Tab", 4, KeyCode::Up, KeyCode::Tab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action ? c.action : "(none)");
        HotkeyBindings b;
        if (c.action) b.keys[c.action] = c.label;
        b.fast_forward = c.fast_forward;
        Hotkeys want = defaults();
        want.pairs[c.pair].key = c.key;
        want.fast_forward = c.ff;
        Hotkeys got = b.resolve();
        EXPECT_EQ(got, want);
        // Both F12 pairs stay when frame_step moves there.
        EXPECT_EQ(got.pairs.size(), 11u);
        // An action name that resolve does not know never reaches the stored form.
        EXPECT_EQ(got.to_bindings().keys.count("no_action"), 0u);
    }
}

TEST(Hotkeys, ToBindingsTakesFirstPairNotOnEscape) {
    Hotkeys h = defaults();
    // A second save_state pair is added after the default F5 one; to_bindings stores the first, so
    // F8 is not stored.
    h.pairs.push_back({KeyCode::F8, HotkeyAction::SaveState});
    h.pairs[3].key = KeyCode::Escape; // dump_io's only pair
    // Fast-forward is stored even on Escape, as "Esc", unlike an action's pair.
    h.fast_forward = KeyCode::Escape;
    HotkeyBindings b = h.to_bindings();
    EXPECT_EQ(b.keys.at("save_state"), "F5");
    EXPECT_EQ(b.keys.count("dump_io"), 0u);
    EXPECT_EQ(b.keys.at("pause"), "Pause");
    EXPECT_EQ(b.fast_forward, "Esc");
}

TEST(Hotkeys, ResolveGivesBackWhatToBindingsStored) {
    Hotkeys h = defaults();
    const KeyCode keys[] = {KeyCode::Space,   KeyCode::Key1, KeyCode::A,        KeyCode::F1,
                            KeyCode::NumPad3, KeyCode::Left, KeyCode::RightAlt, KeyCode::Delete,
                            KeyCode::Enter,   KeyCode::F15};
    // Pairs 1 to 10 get the ten keys in turn, so pair 1 takes Space and pair 10 takes F15; pair 0
    // keeps its default key.
    for (size_t i = 1; i < h.pairs.size(); ++i) h.pairs[i].key = keys[(i - 1) % 10];
    h.fast_forward = KeyCode::Backspace;
    EXPECT_EQ(h.to_bindings().resolve(), h);
}

TEST(Hotkeys, EveryLabelFindsItsKey) {
    // Every code's label must lead back to that same code, so no two key codes share a label.
    for (int code = 0; code < KEY_CODE_COUNT; ++code) {
        auto key = static_cast<KeyCode>(code);
        EXPECT_EQ(key_by_label(key_label(key)), key) << code;
    }
    EXPECT_EQ(key_by_label("nope"), std::nullopt);
}

} // namespace
} // namespace orv
