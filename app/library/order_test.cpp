/*
 * Checks fold_lower against full Unicode lower-casing, and checks that compare_entries breaks ties
 * by title, then subtitle, then path, and that sort_entries keeps equal keys in their incoming
 * order.
 */
#include "app/library/order.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

LibraryEntry entry(std::string title, std::string subtitle, std::string path) {
    LibraryEntry e;
    e.title = std::move(title);
    e.subtitle = std::move(subtitle);
    e.path = std::move(path);
    return e;
}

TEST(EntryOrder, FoldsWithFullUnicodeLowerCasing) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Zephyr", "zephyr"},
        {"\xC3\x89"
         "clair",
         "\xC3\xA9"
         "clair"},                                                // É -> é
        {"\xC4\xB0", "i\xCC\x87"},                                // İ -> i + U+0307
        {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},                 // ΑΣ -> ας
        {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"}, // ΑΣΑ -> ασα
        {"\xCE\xA3", "\xCF\x83"},                                 // Σ alone -> σ
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fold_lower(c.in), c.out) << c.in;
}

TEST(EntryOrder, TitleThenSubtitleThenPath) {
    // Titles that differ only in case fold alike, so neither entry sorts before the other.
    EXPECT_FALSE(compare_entries(entry("zephyr", "", "/a"), entry("Zephyr", "", "/a")));
    EXPECT_FALSE(compare_entries(entry("Zephyr", "", "/a"), entry("zephyr", "", "/a")));
    // The subtitles decide, "a" before folded "b", even though the first path sorts later.
    EXPECT_TRUE(compare_entries(entry("Zephyr", "a", "/b"), entry("zephyr", "B", "/a")));
    EXPECT_TRUE(compare_entries(entry("Rally", "", "/z"), entry("Rally 64", "", "/a")));
    EXPECT_TRUE(compare_entries(entry("", "", "/z"), entry("a", "", "/a")));
    // É folds to é, whose first byte 0xC3 is above every ASCII letter, so Zebra sorts first.
    EXPECT_TRUE(compare_entries(entry("Zebra", "", "/a"), entry("\xC3\x89"
                                                                "clair",
                                                                "", "/a")));
    // Paths compare by component: "x" is a prefix of "x y", so it sorts first, although byte for
    // byte '/' (0x2F) comes after ' ' (0x20).
    EXPECT_TRUE(compare_entries(entry("G", "", "/x/Game.z64"), entry("G", "", "/x y/Game.z64")));
    // Path case is not folded: 'R' (0x52) sorts before 'r' (0x72).
    EXPECT_TRUE(compare_entries(entry("G", "", "/Roms/a.z64"), entry("G", "", "/roms/a.z64")));
    EXPECT_FALSE(compare_entries(entry("G", "", "/roms/a.z64"), entry("G", "", "/roms//a.z64")));
}

TEST(EntryOrder, StableSort) {
    std::vector<LibraryEntry> list = {entry("b", "", "/1"), entry("A", "", "/2"),
                                      entry("a", "", "/r//x"), entry("a", "", "/r/x")};
    sort_entries(list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].path, "/2");
    EXPECT_EQ(list[1].path, "/r//x"); // equal keys keep their order
    EXPECT_EQ(list[2].path, "/r/x");
    EXPECT_EQ(list[3].path, "/1");
    std::vector<LibraryEntry> none;
    sort_entries(none);
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace orv
