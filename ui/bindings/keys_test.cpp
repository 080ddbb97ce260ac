/*
 * Checks the keycap labels against the enum codes, that all names and all labels are distinct, and
 * the pad button names with their out-of-range fallback.
 */
#include "ui/bindings/keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orv {
namespace {

TEST(KeyLabel, SpecialAndPlainLabels) {
    struct Case {
        int code;
        const char* label;
    };
    // Codes are KeyCode values: 51 to 54 are the arrows, 66 is Backspace, 82 to 85 are the shift
    // and control keys, and 102 and 103 are the alt keys. Neighbours such as 68 End and 104
    // LeftSuper keep their names.
    const Case cases[] = {
        {0, "0"},           {7, "7"},        {9, "9"},           {10, "A"},
        {35, "Z"},          {36, "F1"},      {40, "F5"},         {50, "F15"},
        {51, "↓"},          {52, "←"},       {53, "→"},          {54, "↑"},
        {55, "Apostrophe"}, {65, "Slash"},   {66, "Bksp"},       {67, "Del"},
        {68, "End"},        {69, "Enter"},   {70, "Esc"},        {74, "PageDown"},
        {76, "Pause"},      {77, "Space"},   {78, "Tab"},        {81, "ScrollLock"},
        {82, "L Shift"},    {83, "R Shift"}, {84, "L Ctrl"},     {85, "R Ctrl"},
        {86, "NumPad0"},    {89, "NumPad3"}, {96, "NumPadDot"},  {101, "NumPadEnter"},
        {102, "L Alt"},     {103, "R Alt"},  {104, "LeftSuper"}, {105, "RightSuper"},
        {106, "?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_label(static_cast<KeyCode>(c.code)), c.label) << "code " << c.code;
    }
}

TEST(KeyLabel, NamesAndLabelsAreDistinctAndOutOfRangeIsUnknown) {
    std::set<std::string> labels, names;
    for (int i = 0; i < KEY_CODE_COUNT; ++i) {
        labels.insert(std::string(key_label(static_cast<KeyCode>(i))));
        names.insert(std::string(key_name(static_cast<KeyCode>(i))));
    }
    // 107 distinct entries means no two keys share a label or a name, so a stored label points
    // back to a single key.
    EXPECT_EQ(labels.size(), size_t(KEY_CODE_COUNT));
    EXPECT_EQ(names.size(), size_t(KEY_CODE_COUNT));
    EXPECT_EQ(key_name(KeyCode::Key7), "Key7");
    EXPECT_EQ(key_name(KeyCode::NumPadAsterisk), "NumPadAsterisk");
    EXPECT_EQ(key_label(static_cast<KeyCode>(200)), "?");
    // 107 is the first code past Unknown.
    EXPECT_EQ(key_name(static_cast<KeyCode>(107)), "Unknown");
}

TEST(PadButtonNames, TableAndRange) {
    EXPECT_EQ(PAD_BUTTON_NAMES[0], "?");
    EXPECT_EQ(PAD_BUTTON_NAMES[1], "South");
    EXPECT_EQ(PAD_BUTTON_NAMES[9], "LT");
    EXPECT_EQ(PAD_BUTTON_NAMES[14], "L Stick");
    EXPECT_EQ(PAD_BUTTON_NAMES[19], "D→");
    EXPECT_EQ(pad_button_name(13), "Mode");
    // 20 is the first code past the table.
    EXPECT_EQ(pad_button_name(20), "?");
}

} // namespace
} // namespace orv
