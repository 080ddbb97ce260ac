/*
 * Checks wav_file byte for byte. An empty frame list must give exactly the 44-byte header, with
 * 44100 as 0x44,0xAC,0,0 and 176400 as 0x10,0xB1,2,0. Two frames must give 52 bytes, with both
 * size fields updated and the samples written low half first.
 */
#include "formats/wav.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The last byte is widened before the 24-bit shift so that a high bit cannot land in the sign of
// an int.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(Wav, HeaderAndFrames) {
    const std::vector<uint8_t> empty = wav_file({});
    const std::vector<uint8_t> header{'R', 'I', 'F',  'F',  36,  0,   0,    0,    'W', 'A', 'V',
                                      'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                      2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,
                                      0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
    EXPECT_EQ(empty, header);

    // Left (low half) first, each sample little-endian.
    const std::vector<uint8_t> two = wav_file(std::vector<uint32_t>{0xFFFE'0001, 0x8000'7FFF});
    // 44 header bytes plus two frames of four.
    ASSERT_EQ(two.size(), 52u);
    EXPECT_EQ(u32_at(two, 4), 36u + 8);
    EXPECT_EQ(u32_at(two, 40), 8u);
    EXPECT_EQ(std::vector<uint8_t>(two.begin() + 44, two.end()),
              (std::vector<uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));
}

} // namespace
} // namespace orv
