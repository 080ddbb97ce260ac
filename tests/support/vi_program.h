#pragma once
// The stores with which a synthetic cartridge's boot program shows a picture: the VI set to
// 16-bit pixels, 320 a row, from RDRAM 0x100000, in the usual NTSC window (237 lines), with its
// interrupt on half-line 0x200. They leave T5 holding the VI's register base and overwrite T6.

#include "tests/support/mips.h"

#include <array>
#include <cstdint>

namespace orv::test {

inline constexpr std::array<uint32_t, 23> VI_320_16BIT_PROGRAM = {
    mips::lui(mips::T5, 0xA440),           mips::ori(mips::T6, mips::R0, 2),
    mips::sw(mips::T6, 0x00, mips::T5),    mips::lui(mips::T6, 0x0010),
    mips::sw(mips::T6, 0x04, mips::T5),    mips::ori(mips::T6, mips::R0, 320),
    mips::sw(mips::T6, 0x08, mips::T5),    mips::ori(mips::T6, mips::R0, 0x200),
    mips::sw(mips::T6, 0x0C, mips::T5),    mips::ori(mips::T6, mips::R0, 0x20D),
    mips::sw(mips::T6, 0x18, mips::T5),    mips::ori(mips::T6, mips::R0, 0xC15),
    mips::sw(mips::T6, 0x1C, mips::T5),    mips::lui(mips::T6, 0x006C),
    mips::ori(mips::T6, mips::T6, 0x02EC), mips::sw(mips::T6, 0x24, mips::T5),
    mips::lui(mips::T6, 0x0025),           mips::ori(mips::T6, mips::T6, 0x01FF),
    mips::sw(mips::T6, 0x28, mips::T5),    mips::ori(mips::T6, mips::R0, 0x200),
    mips::sw(mips::T6, 0x30, mips::T5),    mips::ori(mips::T6, mips::R0, 0x400),
    mips::sw(mips::T6, 0x34, mips::T5),
};

} // namespace orv::test
