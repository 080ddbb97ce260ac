/*
 * Checks the VI clock from_region picks per header letter: B for MPAL, eight letters for PAL, and
 * NTSC for any other byte, including lowercase, zero and 0xFF.
 */
#include "core/rcp/vi.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(VideoStandard, ClockByHeaderLetter) {
    EXPECT_EQ(VideoStandard::from_region('B').vi_clock, 48'628'316u);
    for (char r : {'D', 'F', 'I', 'P', 'S', 'U', 'X', 'Y'})
        EXPECT_EQ(VideoStandard::from_region(uint8_t(r)).vi_clock, 49'656'530u);
    for (uint8_t r : {uint8_t('E'), uint8_t('J'), uint8_t('b'), uint8_t(0), uint8_t(0xFF)})
        EXPECT_EQ(VideoStandard::from_region(r).vi_clock, 48'681'812u);
}

} // namespace
} // namespace orv
