/*
 * Checks clean_title against a table of file names and the title and subtitle each should give,
 * with nullptr marking names that give none. TitleParts is also tested on its own for skipped
 * empty parts, a moved article and repeated none at the end.
 */
#include "app/library/title.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct TitleCase {
    const char* file;
    const char* title; // nullptr: no result
    const char* subtitle;
};

// Rows cover separators and series names, nested and unclosed brackets, each tag rule, extension
// limits and white space. In "A - - - B" the separators take alternate dashes, leaving the parts
// "A", "-" and "B", so the middle dash becomes the title.
const TitleCase TITLE_CASES[] = {
    {"Harbor Patrol 64 (USA).z64", "Harbor Patrol 64", "USA"},
    {"Legend of Kestrel, The - Tides of Time (Europe) (En,Fr,De) (Rev 1).n64",
     "The Legend of Kestrel", "Tides of Time \xC2\xB7 Europe"},
    {"Famicom Mini - Cloud Runner (Japan).zip", "Cloud Runner", "Famicom Mini \xC2\xB7 Japan"},
    {"classic nes series - Cloud Runner.gba", "Cloud Runner", "classic nes series"},
    {"roms\\Brick Duel (U) [!].v64", "Brick Duel [!]", "U"},
    {"Sky Derby - Grand Prix - Turbo Edition.z64", "Grand Prix",
     "Turbo Edition \xC2\xB7 Sky Derby"},
    {"Tank Ace (v1.2) (Proto).z64", "Tank Ace", "Proto"},
    {"Quest, A - Long Road.z64", "A Quest", "Long Road"},
    {"Robo (Japan) (En, Ja) (v)", "Robo", "Japan \xC2\xB7 v"},
    {"Robo (Disk (Side A))", "Robo", "Disk (Side A)"},
    {"Puzzle Cube (Rev B)", "Puzzle Cube", ""},
    {"Puzzle Cube (Revision B)", "Puzzle Cube", "Revision B"},
    {"Rally (USA", "Rally (USA", ""},
    {"Pinball Vol.2", "Pinball Vol", ""},
    {"(Beta).z64", nullptr, nullptr},
    {"Robo.abcde", "Robo.abcde", ""},
    {"Robo.", "Robo.", ""},
    {"Robo.tar.gz", "Robo.tar", ""},
    {".z64", nullptr, nullptr},
    {"roms/", nullptr, nullptr},
    {"roms/Robo.z64", "Robo", ""},
    {"Robo )x( y.z64", "Robo )x( y", ""},
    {"Robo () ( ).z64", "Robo", ""},
    {"Robo (En).z64", "Robo", ""},
    {"Robo (EN).z64", "Robo", "EN"},
    {"Robo (En,).z64", "Robo", "En,"},
    {"Robo (Rev).z64", "Robo", ""},
    {"Robo (REV 2).z64", "Robo", ""},
    {"Robo (Review).z64", "Robo", ""},
    {"Robo (v.2).z64", "Robo", ""},
    {"Robo (V 1.0).z64", "Robo", "V 1.0"},
    {"Robo (v1a).z64", "Robo", "v1a"},
    {"A-B - C.z64", "A-B", "C"},
    {"A - - - B.z64", "-", "B \xC2\xB7 A"},
    {"Legend, the.z64", "Legend, the", ""},
    {"GAME BOY ADVANCE VIDEO - Cartoon Hour.zip", "Cartoon Hour", "GAME BOY ADVANCE VIDEO"},
    {"Famicom Mini - Cloud Runner - Disk 2.zip", "Cloud Runner", "Disk 2 \xC2\xB7 Famicom Mini"},
    {"A  -  B   C.z64", "A", "B C"},
    {"Robo.z64 ", "Robo.z64", ""},
    {" \t.z64", nullptr, nullptr},
    // Unicode white space (U+3000, U+00A0) trims and collapses like a blank.
    {"\xE3\x80\x80Robo\xC2\xA0\xC2\xA0Run\xE3\x80\x80.z64", "Robo Run", ""},
    {"(A) (B).z64", nullptr, nullptr},
};

TEST(CleanTitle, WorkedExamples) {
    for (const TitleCase& c : TITLE_CASES) {
        SCOPED_TRACE(c.file);
        auto got = clean_title(c.file);
        // A null title means clean_title must return none, and the subtitle is then not checked.
        if (!c.title) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->title, c.title);
        EXPECT_EQ(got->subtitle, c.subtitle);
    }
}

TEST(TitleParts, SkipsEmptyPartsAndMovesArticles) {
    // The separator at the very start and the doubled one each leave an empty part, which next
    // skips; the ", An" ending moves to the front.
    TitleParts parts(" - Kestrel, An -  - Tides");
    EXPECT_EQ(parts.next(), "An Kestrel");
    EXPECT_EQ(parts.next(), "Tides");
    EXPECT_EQ(parts.next(), std::nullopt);
    // A call after the end still gives none, since done_ stays set.
    EXPECT_EQ(parts.next(), std::nullopt);
}

} // namespace
} // namespace orv
