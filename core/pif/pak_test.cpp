/*
 * Checks both pak CRCs against fixed values, and the address CRC against an independent bitwise
 * CRC over all 2048 high parts. Then drives pak_read and pak_write through Controller Pak round
 * trips, rejected accesses and the Rumble Pak's arming and motor ranges. Test controllers come
 * from controller_with, whose 0x5A filler shows which memory bytes a write touched, and valid
 * addresses come from with_crc.
 */
#include "core/pif/pak.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace orv {
namespace {

using Block = std::array<uint8_t, PAK_BLOCK_SIZE>;

Block filled(uint8_t v) {
    Block b;
    b.fill(v);
    return b;
}

Block counting() {
    Block b;
    // Bytes 0 to 31; its data CRC is 0x33, which several tests rely on.
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i);
    return b;
}

// The address with its CRC in bits 4-0.
uint16_t with_crc(uint16_t a) {
    // Keeps address bits 15 to 5 and replaces the low five with their CRC, e.g. with_crc(0x8000)
    // is 0x8001.
    return uint16_t((a & 0xFFE0) | pak_address_crc(a));
}

// Bitwise CRC-5, polynomial x^5 + x^4 + x^2 + 1, over address bits 15 to 5.
uint8_t bitwise_address_crc(uint16_t a) {
    // Feeds one address bit per step, highest first, XORing in 0x15 when the bit leaving the 5-bit
    // register differs from the input bit; it shares no table with pak_address_crc.
    unsigned crc = 0;
    for (int bit = 15; bit >= 5; bit--) {
        unsigned in = (a >> bit) & 1;
        unsigned top = (crc >> 4) & 1;
        crc = (crc << 1) & 0x1F;
        if (top ^ in) crc ^= 0x15;
    }
    return uint8_t(crc);
}

Controller controller_with(PakKind pak) {
    Controller c;
    c.connected = true;
    c.pak = pak;
    // Only a Controller Pak gets memory; the 0x5A filler differs from what the tests write, so
    // untouched bytes are easy to spot.
    if (pak == PakKind::ControllerPak) c.pak_memory.assign(CONTROLLER_PAK_SIZE, 0x5A);
    return c;
}

TEST(PakCrc, AddressCrcKnownValuesAndEveryAddress) {
    EXPECT_EQ(pak_address_crc(0x8000), 0x01);
    EXPECT_EQ(pak_address_crc(0xC000), 0x1B);
    EXPECT_EQ(pak_address_crc(0x0020), 0x15);
    EXPECT_EQ(pak_address_crc(0x7FE0), 0x0C);
    EXPECT_EQ(pak_address_crc(0x0000), 0x00);
    // The low five bits do not take part.
    EXPECT_EQ(pak_address_crc(0x801F), 0x01);
    for (unsigned hi = 0; hi < 2048; hi++) {
        uint16_t a = uint16_t(hi << 5);
        ASSERT_EQ(pak_address_crc(a), bitwise_address_crc(a)) << std::hex << a;
    }
}

TEST(PakCrc, DataCrcKnownValues) {
    struct Case {
        Block data;
        uint8_t crc;
    };
    const Case cases[] = {
        {filled(0x00), 0x00}, {filled(0x80), 0xB8}, {filled(0x01), 0xEB},
        {filled(0xFF), 0x0A}, {counting(), 0x33},
    };
    for (const Case& c : cases) EXPECT_EQ(pak_data_crc(c.data.data()), c.crc);
}

TEST(ControllerPak, WriteThenReadRoundTrip) {
    Controller c = controller_with(PakKind::ControllerPak);
    Block data = counting();
    uint16_t addr = with_crc(0x0420);
    EXPECT_EQ(pak_write(c, addr, data.data()), 0x33);
    EXPECT_TRUE(c.pak_dirty);
    for (size_t i = 0; i < PAK_BLOCK_SIZE; i++) EXPECT_EQ(c.pak_memory[0x420 + i], i);
    // The bytes on either side keep the filler: a write covers exactly its 32-byte block.
    EXPECT_EQ(c.pak_memory[0x41F], 0x5A);
    EXPECT_EQ(c.pak_memory[0x440], 0x5A);

    auto reply = pak_read(c, addr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reply.begin()));
    EXPECT_EQ(reply[PAK_BLOCK_SIZE], 0x33);

    // The last block of the memory.
    c.pak_dirty = false;
    Block ones = filled(0x01);
    // 0x7FE0 is the last block, ending at byte 32767, which still fits the 32 KB memory.
    EXPECT_EQ(pak_write(c, with_crc(0x7FE0), ones.data()), 0xEB);
    EXPECT_EQ(c.pak_memory[CONTROLLER_PAK_SIZE - 1], 0x01);
    EXPECT_TRUE(c.pak_dirty);
}

TEST(ControllerPak, AboveTheMemoryReadsZeroAndIgnoresWrites) {
    Controller c = controller_with(PakKind::ControllerPak);
    std::vector<uint8_t> before = c.pak_memory;
    Block data = counting();
    // 0x8000 is a valid address, so the write reports the true CRC, but it lies past the memory,
    // so nothing is stored.
    EXPECT_EQ(pak_write(c, with_crc(0x8000), data.data()), 0x33);
    EXPECT_EQ(c.pak_memory, before);
    EXPECT_FALSE(c.pak_dirty);
    auto reply = pak_read(c, with_crc(0x8000));
    // Zero data whose CRC is also zero, so even the CRC byte reads 0.
    for (uint8_t b : reply) EXPECT_EQ(b, 0);
}

TEST(Pak, InvalidAccessesChangeNothing) {
    struct Case {
        const char* name;
        PakKind pak;
        bool changed;
        uint16_t addr;
    };
    // 0xC000 has low bits zero but its address CRC is 0x1B, so the Rumble Pak case is rejected.
    const Case cases[] = {
        {"no pak", PakKind::None, false, with_crc(0x0040)},
        {"pak just plugged", PakKind::ControllerPak, true, with_crc(0x0040)},
        {"wrong address crc", PakKind::ControllerPak, false, uint16_t(with_crc(0x0040) ^ 1)},
        {"rumble wrong address crc", PakKind::RumblePak, false, 0xC000},
    };
    Block data = filled(0x01);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Controller c = controller_with(k.pak);
        c.pak_changed = k.changed;
        std::vector<uint8_t> before = c.pak_memory;
        // filled(0x01) has data CRC 0xEB, so a rejected write answers its complement 0x14.
        EXPECT_EQ(pak_write(c, k.addr, data.data()), uint8_t(~0xEB));
        EXPECT_EQ(c.pak_memory, before);
        EXPECT_FALSE(c.pak_dirty);
        EXPECT_FALSE(c.rumble_on);
        auto reply = pak_read(c, k.addr);
        for (size_t i = 0; i < PAK_BLOCK_SIZE; i++) EXPECT_EQ(reply[i], 0);
        EXPECT_EQ(reply[PAK_BLOCK_SIZE], 0xFF);
        // A rejected access leaves pak_changed as it was; neither pak function clears it.
        EXPECT_EQ(c.pak_changed, k.changed);
    }
}

TEST(RumblePak, ArmingProbe) {
    Controller c = controller_with(PakKind::RumblePak);
    const uint16_t probe = 0x8001; // CRC of 0x8000 is 0x01
    auto reply = pak_read(c, probe);
    for (size_t i = 0; i < PAK_BLOCK_SIZE; i++) EXPECT_EQ(reply[i], 0x00);
    EXPECT_EQ(reply[PAK_BLOCK_SIZE], 0x00);

    Block arm = filled(0x80);
    EXPECT_EQ(pak_write(c, probe, arm.data()), 0xB8);
    EXPECT_TRUE(c.rumble_armed);
    reply = pak_read(c, with_crc(0xBFE0));
    for (size_t i = 0; i < PAK_BLOCK_SIZE; i++) EXPECT_EQ(reply[i], 0x80);
    EXPECT_EQ(reply[PAK_BLOCK_SIZE], 0xB8);

    // Only the last byte counts.
    Block last_off = filled(0x80);
    last_off[31] = 0xFE;
    pak_write(c, probe, last_off.data());
    EXPECT_FALSE(c.rumble_armed);
    Block last_on = filled(0x00);
    last_on[31] = 0x80;
    pak_write(c, probe, last_on.data());
    EXPECT_TRUE(c.rumble_armed);
    EXPECT_FALSE(c.rumble_on);
}

TEST(RumblePak, MotorFollowsBitZeroOfTheLastByte) {
    Controller c = controller_with(PakKind::RumblePak);
    const uint16_t motor = with_crc(0xC000);
    Block on = filled(0x00);
    // Bit 0 of 0x03 turns the motor on; writing the motor range leaves arming alone.
    on[31] = 0x03;
    pak_write(c, motor, on.data());
    EXPECT_TRUE(c.rumble_on);
    EXPECT_FALSE(c.rumble_armed);
    auto reply = pak_read(c, with_crc(0xFFE0));
    for (size_t i = 0; i < PAK_BLOCK_SIZE; i++) EXPECT_EQ(reply[i], 0x01);
    EXPECT_EQ(reply[PAK_BLOCK_SIZE], 0xEB);

    Block off = filled(0x01);
    off[31] = 0xFE;
    pak_write(c, motor, off.data());
    EXPECT_FALSE(c.rumble_on);
    // Last byte 0xFE has bit 0 clear, so the motor stops and the motor range reads zeros again.
    reply = pak_read(c, motor);
    for (uint8_t b : reply) EXPECT_EQ(b, 0);
}

TEST(RumblePak, LowAddressesReadZeroAndIgnoreWrites) {
    Controller c = controller_with(PakKind::RumblePak);
    c.rumble_armed = true;
    c.rumble_on = true;
    Block data = filled(0x80);
    data[31] = 0x80;
    // Below 0x8000 a Rumble Pak ignores the data but still answers with its CRC, 0xB8 for all
    // 0x80.
    EXPECT_EQ(pak_write(c, with_crc(0x4000), data.data()), 0xB8);
    EXPECT_TRUE(c.rumble_armed);
    EXPECT_TRUE(c.rumble_on);
    auto reply = pak_read(c, with_crc(0x7FE0));
    for (uint8_t b : reply) EXPECT_EQ(b, 0);
}

} // namespace
} // namespace orv
