/*
 * Tests the colour tables: the per-channel widening of 15-bit pixels, that each table is built
 * once, that the mark grid holds only colour roles, and two palette entries.
 */
#include "frontend/desktop/pixels.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(PixelTables, Rgb555WidensEachChannel) {
    struct Case {
        uint16_t pixel;
        uint32_t colour;
    };
    // Red sits in the low five bits yet lands in the 0xFF0000 byte; bit 15 (0x8000, 0xFFFF)
    // changes nothing; red 16 widens to 0x84.
    const Case cases[] = {
        {0x0000, 0x000000}, {0x7FFF, 0xFFFFFF}, {0x001F, 0xFF0000}, {0x03E0, 0x00FF00},
        {0x7C00, 0x0000FF}, {0x0001, 0x080000}, {0x0421, 0x080808}, {0x8000, 0x000000},
        {0xFFFF, 0xFFFFFF}, {0x0010, 0x840000},
    };
    for (const Case& c : cases) EXPECT_EQ(rgb555_colour(c.pixel), c.colour) << c.pixel;
    // The same data pointer on two calls shows the table is not rebuilt.
    EXPECT_EQ(rgb555_colours().data(), rgb555_colours().data()); // built once
}

// Every grid entry is a role from 0 to 4, and at least one is not empty.
TEST(PixelTables, MarkGridIsBuiltOnceWithRolesOnly) {
    const auto& grid = pixel_mark_grid_table();
    EXPECT_EQ(&grid, &pixel_mark_grid_table());
    int coloured = 0;
    for (uint8_t role : grid) {
        EXPECT_LE(role, 4);
        coloured += role != 0;
    }
    EXPECT_GT(coloured, 0);
}

TEST(PixelTables, MarkPalette) {
    EXPECT_EQ(PIXEL_MARK_PALETTE[2], 0x181818u);
    EXPECT_EQ(PIXEL_MARK_PALETTE[3], 0xD03828u);
}

} // namespace
} // namespace orv
