/*
 * Drives parse_pif_commands and run_joybus on a bus built from a minimum-size test cart. Each test
 * lays bytes into PIF RAM, directly or through write_list and write_command. It then runs the
 * parse and the answers together through exchange, or one at a time. Finally it checks the
 * recorded (channel, offset) list, the PIF RAM bytes and the controller or save state. The parse
 * clears the control byte's parse bit, so a later run_joybus without a new parse answers the same
 * list.
 */
#include "core/bus/bus.h"
#include "core/pif/pak.h"
#include "tests/support/cart.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Keeps bits 5-15 of a pak address and fills bits 0-4 with its pak_address_crc;
// ControllerPakWriteThenRead flips bit 0 of such an address to get one the pak rejects.
uint16_t with_crc(uint16_t a) {
    return uint16_t((a & 0xFFE0) | pak_address_crc(a));
}

using Commands = std::vector<std::pair<uint8_t, uint8_t>>;

class Joybus : public ::testing::Test {
  protected:
    Bus bus{test::CartBuilder(RomImage::MIN_SIZE).image(), false};

    // Writes a command list at byte 0 (the rest of PIF RAM zero) and sets the parse bit.
    void write_list(std::initializer_list<uint8_t> bytes, uint8_t control = 0x01) {
        // The zeros after the list read as channel skips, so a list with no end mark runs on
        // through them; control 0x01 carries the parse bit, 0x80 does not.
        bus.pif_ram.fill(0);
        size_t i = 0;
        for (uint8_t b : bytes) bus.pif_ram[i++] = b;
        bus.pif_ram[63] = control;
    }

    void exchange() {
        // Parsing first makes run_joybus answer the frames just recorded rather than the previous
        // list.
        bus.parse_pif_commands();
        bus.run_joybus();
    }

    std::vector<uint8_t> ram(size_t from, size_t len) const {
        return {bus.pif_ram.begin() + from, bus.pif_ram.begin() + from + len};
    }

    // A one-command list for a channel: `channel` skip bytes, then the command frame with its
    // receive bytes set to 0xEE, then the end mark.
    void write_command(uint8_t channel, uint8_t tx, uint8_t rx, std::vector<uint8_t> send) {
        bus.pif_ram.fill(0);
        // Starting at `channel` leaves `channel` zero skip bytes from the fill before the frame,
        // so channel 4 puts the frame at byte 4 and the parse records {4, 4}; the 0xEE bytes show
        // which receive bytes a reply leaves untouched.
        size_t pos = channel;
        bus.pif_ram[pos++] = tx;
        bus.pif_ram[pos++] = rx;
        for (uint8_t b : send) bus.pif_ram[pos++] = b;
        for (int i = 0; i < (rx & 0x3F); i++) bus.pif_ram[pos++] = 0xEE;
        bus.pif_ram[pos] = 0xFE;
        bus.pif_ram[63] = 0x01;
    }
};

TEST_F(Joybus, ButtonsOfPortOneOverwriteTheEndMark) {
    bus.controllers[0].buttons = 0x9021;
    bus.controllers[0].stick_x = 12;
    bus.controllers[0].stick_y = -5;
    // tx 1, rx 4, command 0x01: the reply goes to bytes 3-6, over the 0xFE at byte 3; buttons
    // 0x9021 give 0x90 0x21, stick_x 12 gives 0x0C and stick_y -5 gives 0xFB.
    write_list({0x01, 0x04, 0x01, 0xFE});
    exchange();
    EXPECT_EQ(bus.pif_commands, (Commands{{0, 0}}));
    EXPECT_EQ(ram(0, 7), (std::vector<uint8_t>{0x01, 0x04, 0x01, 0x90, 0x21, 0x0C, 0xFB}));
    EXPECT_EQ(bus.pif_ram[63], 0x00);
}

TEST_F(Joybus, StatusOfEachPort) {
    bus.controllers[0].pak = PakKind::ControllerPak;
    bus.controllers[0].pak_changed = true;
    bus.controllers[0].pak_memory.assign(CONTROLLER_PAK_SIZE, 0);
    bus.controllers[1].connected = true;
    // Port 3 stays unplugged.
    bus.controllers[3].connected = true;
    bus.controllers[3].pak = PakKind::RumblePak;
    // Each frame follows a 0xFF filler, so the frames sit at 1, 8, 15 and 22; port 2 sends command
    // 0xFF instead of 0x00.
    write_list({0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, // port 1
                0xFF, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, // port 2, reset
                0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, // port 3
                0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, // port 4
                0xFE});
    exchange();
    EXPECT_EQ(bus.pif_commands, (Commands{{0, 1}, {1, 8}, {2, 15}, {3, 22}}));
    EXPECT_EQ(ram(1, 6), (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x05, 0x00, 0x03}));
    EXPECT_EQ(ram(8, 6), (std::vector<uint8_t>{0x01, 0x03, 0xFF, 0x05, 0x00, 0x02}));
    // The unplugged port gets the error bit in its receive length (0x03 becomes 0x83) and keeps
    // its 0xFF receive bytes.
    EXPECT_EQ(ram(15, 6), (std::vector<uint8_t>{0x01, 0x83, 0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ram(22, 6), (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x05, 0x00, 0x01}));
    EXPECT_FALSE(bus.controllers[0].pak_changed);

    // Without a new parse the same list is answered again; the pak change is reported once.
    bus.run_joybus();
    // Port 1's last reply byte drops from 0x03 to 0x01 because the first answer cleared
    // pak_changed.
    EXPECT_EQ(ram(1, 6), (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x05, 0x00, 0x01}));
    // run_joybus cut port 3's length back to 0x03 and the error set it to 0x83 again.
    EXPECT_EQ(bus.pif_ram[16], 0x83);
}

TEST_F(Joybus, ParseNeedsTheControlBitAndKeepsTheOldList) {
    write_list({0x01, 0x04, 0x01, 0xFE});
    bus.parse_pif_commands();
    // Control 0x80 lacks the parse bit, so the list stays {0, 0} and byte 63 is left as written.
    write_list({0x00, 0x01, 0x04, 0x01, 0xFE}, 0x80);
    bus.parse_pif_commands();
    EXPECT_EQ(bus.pif_commands, (Commands{{0, 0}}));
    EXPECT_EQ(bus.pif_ram[63], 0x80);
    // Setting bit 0 parses the new list, one skip and then a frame at byte 1 on channel 1, and
    // clears only that bit, leaving 0x80.
    bus.pif_ram[63] = 0x81;
    bus.parse_pif_commands();
    EXPECT_EQ(bus.pif_commands, (Commands{{1, 1}}));
    EXPECT_EQ(bus.pif_ram[63], 0x80);
}

TEST_F(Joybus, ListShapes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> list;
        Commands expected;
    };
    // Traces: two skips put the frame at byte 2 on channel 2; in "frame past the end stops" the
    // second frame at byte 4 has rx 0x3F, and 4 + 2 + 1 + 63 = 70 runs past the end, so only {0,
    // 0} is kept; five skips reach channel 5 and end the loop; 0x41 and 0xC1 both give length 1.
    const Case cases[] = {
        {"skips advance the channel", {0x00, 0x00, 0x01, 0x04, 0x01, 0, 0, 0, 0, 0xFE}, {{2, 2}}},
        {"fillers do not", {0xFF, 0xFD, 0xFF, 0x01, 0x04, 0x01, 0, 0, 0, 0, 0xFE}, {{0, 3}}},
        {"end mark stops", {0x01, 0x01, 0x01, 0x00, 0xFE, 0x01, 0x01, 0x01, 0x00}, {{0, 0}}},
        {"skipped command keeps its channel",
         {0x81, 0x04, 0x01, 0, 0, 0, 0, 0x01, 0x04, 0x01, 0, 0, 0, 0, 0xFE},
         {{0, 0}, {1, 7}}},
        {"at most five channels", {0, 0, 0, 0, 0, 0x01, 0x01, 0x01, 0x00}, {}},
        {"channel four is the last",
         {0, 0, 0, 0, 0x01, 0x01, 0x01, 0x00, 0x01, 0x01, 0x01},
         {{4, 4}}},
        {"frame past the end stops",
         {0x01, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x01, 0x01, 0x01, 0x01, 0x00},
         {{0, 0}}},
        {"length bits 6 and 7 are not lengths", {0x41, 0xC1, 0x01, 0x00, 0xFE}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroing per case makes the bytes after each list read as skips, which the lists without
        // an end mark rely on.
        bus.pif_ram.fill(0);
        std::copy(c.list.begin(), c.list.end(), bus.pif_ram.begin());
        bus.pif_ram[63] = 0x01;
        bus.parse_pif_commands();
        EXPECT_EQ(bus.pif_commands, c.expected);
    }
}

TEST_F(Joybus, LastFrameMayEndAtByteSixtyFour) {
    // Fillers up to byte 54, then a frame of 2 + 1 + 6 bytes whose last byte is the control byte.
    bus.pif_ram.fill(0xFF);
    // 55 + 2 + 1 + 6 = 64: the frame just fits, with receive bytes 58-63.
    bus.pif_ram[55] = 0x01;
    bus.pif_ram[56] = 0x06;
    bus.pif_ram[57] = 0x01;
    bus.pif_ram[63] = 0x01;
    bus.controllers[0].buttons = 0x1234;
    exchange();
    EXPECT_EQ(bus.pif_commands, (Commands{{0, 55}}));
    // The four reply bytes fill 58-61, byte 62 keeps its 0xFF and byte 63 is the control byte
    // cleared by the parse.
    EXPECT_EQ(ram(58, 6), (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00, 0xFF, 0x00}));
}

TEST_F(Joybus, SkippedCommandIsLeftAlone) {
    bus.controllers[1].connected = true;
    bus.controllers[1].buttons = 0xABCD;
    // The first frame has bit 7 of its send length set, so it is parsed but not answered and its
    // 0x44 keeps bit 6; the second, on channel 1, has 0x44 cut to 0x04 and gets the buttons.
    write_list({0x81, 0x44, 0x01, 0, 0, 0, 0, 0x01, 0x44, 0x01, 0, 0, 0, 0, 0xFE});
    exchange();
    EXPECT_EQ(ram(0, 7), (std::vector<uint8_t>{0x81, 0x44, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(ram(7, 7), (std::vector<uint8_t>{0x01, 0x04, 0x01, 0xAB, 0xCD, 0, 0}));
}

TEST_F(Joybus, ReplyIsCutOrPaddedByTheReceiveLength) {
    bus.controllers[0].buttons = 0x0102;
    bus.controllers[0].stick_x = 3;
    bus.controllers[0].stick_y = 4;
    struct Case {
        uint8_t tx, rx;
        std::vector<uint8_t> frame; // bytes 0.. after the exchange
    };
    // The reply is four bytes at 2 + tx: rx 2 keeps two of them, rx 6 leaves the last two receive
    // bytes 0xEE, tx 3 moves it to byte 5 past two 0xEE send bytes, and rx 0 writes nothing.
    const Case cases[] = {
        {0x01, 0x02, {0x01, 0x02, 0x01, 0x01, 0x02, 0xFE, 0xEE}},
        {0x01, 0x06, {0x01, 0x06, 0x01, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xFE}},
        // A longer send length moves the reply.
        {0x03, 0x04, {0x03, 0x04, 0x01, 0xEE, 0xEE, 0x01, 0x02, 0x03, 0x04, 0xFE}},
        {0x01, 0x00, {0x01, 0x00, 0x01, 0xFE}},
    };
    for (const Case& c : cases) {
        bus.pif_ram.fill(0xEE);
        bus.pif_ram[0] = c.tx;
        bus.pif_ram[1] = c.rx;
        bus.pif_ram[2] = 0x01;
        bus.pif_ram[2 + c.tx + c.rx] = 0xFE;
        bus.pif_ram[63] = 0x01;
        exchange();
        EXPECT_EQ(ram(0, c.frame.size()), c.frame) << int(c.tx) << " " << int(c.rx);
    }
}

TEST_F(Joybus, UnknownCommandAndDisconnectedPortSetTheErrorBit) {
    bus.controllers[0].buttons = 0xFFFF;
    // Command 0x07 fails on the plugged port 1 and command 0x01 fails on the unplugged port 2;
    // both lengths go from 0x44 to 0x04 and then take the error bit, and the 0xAA receive bytes
    // stay.
    write_list({0x01, 0x44, 0x07, 0xAA, 0xAA, 0xAA, 0xAA, // unknown command on port 1
                0x01, 0x04, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, // buttons of unplugged port 2
                0xFE});
    exchange();
    EXPECT_EQ(ram(0, 7), (std::vector<uint8_t>{0x01, 0x84, 0x07, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(ram(7, 7), (std::vector<uint8_t>{0x01, 0x84, 0x01, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST_F(Joybus, CommandsRunLastFirst) {
    Controller& c = bus.controllers[0];
    c.pak = PakKind::RumblePak;
    c.pak_changed = true;
    bus.pif_ram.fill(0);
    bus.pif_ram[0] = 0x01;
    bus.pif_ram[1] = 0x03;
    bus.pif_ram[7] = 0x01;
    bus.pif_ram[8] = 0x03;
    // Set without a parse: two status frames on channel 0, command byte 0 from the fill; the frame
    // at 7 runs first and reports the pak change (0x03), then the one at 0 finds it cleared
    // (0x01).
    bus.pif_commands = {{0, 0}, {0, 7}};
    bus.run_joybus();
    EXPECT_EQ(ram(3, 3), (std::vector<uint8_t>{0x05, 0x00, 0x01}));
    EXPECT_EQ(ram(10, 3), (std::vector<uint8_t>{0x05, 0x00, 0x03}));
}

TEST_F(Joybus, ControllerPakWriteThenRead) {
    Controller& c = bus.controllers[0];
    c.pak = PakKind::ControllerPak;
    c.pak_memory.assign(CONTROLLER_PAK_SIZE, 0);
    uint16_t addr = with_crc(0x0600);
    std::vector<uint8_t> send = {0x03, uint8_t(addr >> 8), uint8_t(addr)};
    for (int i = 0; i < 32; i++) send.push_back(uint8_t(i));
    // tx 0x23 = 35 bytes: command 0x03, two address bytes and 32 data bytes; rx 1 puts the data
    // CRC at 2 + 35 = 37.
    write_command(0, 0x23, 0x01, send);
    exchange();
    EXPECT_EQ(bus.pif_ram[1], 0x01);
    EXPECT_EQ(bus.pif_ram[37], 0x33);
    EXPECT_TRUE(c.pak_dirty);
    for (int i = 0; i < 32; i++) EXPECT_EQ(c.pak_memory[0x600 + i], i);

    // Read back with command 0x02 and rx 0x21 = 33: the data lands at bytes 5-36 and the CRC again
    // at 37.
    write_command(0, 0x03, 0x21, {0x02, uint8_t(addr >> 8), uint8_t(addr)});
    exchange();
    for (int i = 0; i < 32; i++) EXPECT_EQ(bus.pif_ram[5 + i], i);
    EXPECT_EQ(bus.pif_ram[37], 0x33);

    // A wrong address CRC: nothing written, the CRC comes back complemented.
    c.pak_dirty = false;
    // Flipping bit 0 of the low address byte breaks its CRC; the new first data byte changes the
    // complemented CRC that comes back.
    send[2] ^= 0x01;
    send[3] = 0x77;
    write_command(0, 0x23, 0x01, send);
    exchange();
    EXPECT_EQ(bus.pif_ram[37], uint8_t(~pak_data_crc(&send[3])));
    EXPECT_FALSE(c.pak_dirty);
    EXPECT_EQ(c.pak_memory[0x600], 0);
}

TEST_F(Joybus, PakSendBytesWrapAroundPifRam) {
    Controller& c = bus.controllers[0];
    c.pak = PakKind::ControllerPak;
    c.pak_memory.assign(CONTROLLER_PAK_SIZE, 0);
    uint16_t addr = with_crc(0x0020);
    // Fillers, then a write whose send length covers only the command and address: its data
    // bytes are bytes 45-63 and then 0-12.
    for (size_t i = 0; i < 64; i++) bus.pif_ram[i] = i < 40 ? 0xFD : uint8_t(i);
    // tx 3 covers only the command and address, so the data starts at 45: bytes 45-63 give 19 of
    // the 32 and bytes 0-12 the other 13.
    bus.pif_ram[40] = 0x03;
    bus.pif_ram[41] = 0x01;
    bus.pif_ram[42] = 0x03;
    bus.pif_ram[43] = uint8_t(addr >> 8);
    bus.pif_ram[44] = uint8_t(addr);
    bus.pif_ram[63] = 0x41;
    exchange();
    std::vector<uint8_t> expected;
    for (int i = 45; i < 63; i++) expected.push_back(uint8_t(i));
    expected.push_back(0x40); // the control byte after the parse
    while (expected.size() < 32) expected.push_back(0xFD);
    EXPECT_EQ(std::vector<uint8_t>(c.pak_memory.begin() + 0x20, c.pak_memory.begin() + 0x40),
              expected);
    // The reply lands at 40 + 2 + 3 = 45, over a data byte already read into the pak.
    EXPECT_EQ(bus.pif_ram[45], pak_data_crc(expected.data()));
}

TEST_F(Joybus, RumblePakArmAndMotor) {
    Controller& c = bus.controllers[0];
    c.pak = PakKind::RumblePak;
    auto read_block = [&](uint16_t addr) {
        write_command(0, 0x03, 0x21, {0x02, uint8_t(addr >> 8), uint8_t(addr)});
        exchange();
        return ram(5, 33);
    };
    auto write_block = [&](uint16_t addr, uint8_t value) {
        std::vector<uint8_t> send = {0x03, uint8_t(addr >> 8), uint8_t(addr)};
        send.resize(35, value);
        write_command(0, 0x23, 0x01, send);
        exchange();
        return bus.pif_ram[37];
    };
    std::vector<uint8_t> zeros(33, 0);
    // A fresh rumble pak reads as zeros with CRC 0.
    EXPECT_EQ(read_block(0x8001), zeros);
    // Writing 0x80 arms the pak; reading back then gives 32 bytes of 0x80 and the same CRC 0xB8.
    EXPECT_EQ(write_block(0x8001, 0x80), 0xB8);
    EXPECT_TRUE(c.rumble_armed);
    std::vector<uint8_t> armed(32, 0x80);
    armed.push_back(0xB8);
    EXPECT_EQ(read_block(0x8001), armed);

    EXPECT_EQ(write_block(with_crc(0xC000), 0x01), 0xEB);
    EXPECT_TRUE(c.rumble_on);
    EXPECT_EQ(write_block(with_crc(0xC000), 0x00), 0x00);
    EXPECT_FALSE(c.rumble_on);
}

TEST_F(Joybus, PakCommandsOnAJustPluggedPakFail) {
    Controller& c = bus.controllers[0];
    c.pak = PakKind::RumblePak;
    c.pak_changed = true;
    // With pak_changed set the read returns 32 zero bytes and CRC 0xFF, and the flag stays set for
    // a status command to report.
    write_command(0, 0x03, 0x21, {0x02, 0x80, 0x01});
    exchange();
    std::vector<uint8_t> invalid(32, 0);
    invalid.push_back(0xFF);
    EXPECT_EQ(ram(5, 33), invalid);
    EXPECT_TRUE(c.pak_changed);
}

TEST_F(Joybus, EepromStatusBySaveKind) {
    struct Case {
        SaveKind kind;
        std::vector<uint8_t> frame;
    };
    // Each frame sits at byte 4 on channel 4, and frame[2] is the command sent; the EEPROM kinds
    // and Unknown answer three bytes, while the others get the error bit (0x83) and keep their
    // 0xEE receive bytes.
    const Case cases[] = {
        {SaveKind::Unknown, {0x01, 0x03, 0x00, 0x00, 0x80, 0x00}},
        {SaveKind::Eeprom4k, {0x01, 0x03, 0x00, 0x00, 0x80, 0x00}},
        {SaveKind::Eeprom16k, {0x01, 0x03, 0xFF, 0x00, 0xC0, 0x00}},
        {SaveKind::Sram32k, {0x01, 0x83, 0x00, 0xEE, 0xEE, 0xEE}},
        {SaveKind::Flash1m, {0x01, 0x83, 0x00, 0xEE, 0xEE, 0xEE}},
        {SaveKind::None, {0x01, 0x83, 0x00, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        bus.save.kind = c.kind;
        bus.save.data.assign(save_size(c.kind), 0xFF);
        bus.save.detected = false;
        write_command(4, 0x01, 0x03, {c.frame[2]});
        exchange();
        EXPECT_EQ(ram(4, 6), c.frame);
        EXPECT_EQ(bus.save.kind, c.kind);
        EXPECT_FALSE(bus.save.detected);
    }
}

TEST_F(Joybus, EepromWriteDetectsAndReadsBack) {
    bus.save.kind = SaveKind::Unknown;
    bus.save.data.clear();
    std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
    // Block 70 is past the 64 blocks of a 4 Kbit chip, so the unknown chip becomes 16 Kbit and the
    // block lands at 70 * 8 = 560-567, the rest reading 0xFF.
    std::vector<uint8_t> send = {0x05, 70};
    send.insert(send.end(), block.begin(), block.end());
    write_command(4, 0x0A, 0x01, send);
    exchange();
    EXPECT_EQ(bus.save.kind, SaveKind::Eeprom16k);
    ASSERT_EQ(bus.save.data.size(), 2048u);
    EXPECT_EQ(std::vector<uint8_t>(bus.save.data.begin() + 560, bus.save.data.begin() + 568),
              block);
    EXPECT_EQ(bus.save.data[559], 0xFF);
    EXPECT_EQ(bus.save.data[568], 0xFF);
    EXPECT_TRUE(bus.save.dirty);
    // The receive length stays 0x01 with no error, and the one-byte reply sits at 4 + 2 + 10 = 16.
    EXPECT_EQ(bus.pif_ram[4 + 1], 0x01);
    EXPECT_EQ(bus.pif_ram[4 + 12], 0x00);

    // Read command 0x04 with tx 2 puts the 8 bytes at 4 + 2 + 2 = 8.
    write_command(4, 0x02, 0x08, {0x04, 70});
    exchange();
    EXPECT_EQ(ram(8, 8), block);
}

TEST_F(Joybus, EepromReadDetectsFourKbit) {
    bus.save.kind = SaveKind::Unknown;
    bus.save.data.clear();
    // Block 63 is the last one a 4 Kbit chip holds, so the first read sizes the save to 512 bytes
    // of 0xFF without marking it dirty.
    write_command(4, 0x02, 0x08, {0x04, 63});
    exchange();
    EXPECT_EQ(bus.save.kind, SaveKind::Eeprom4k);
    EXPECT_EQ(bus.save.data.size(), 512u);
    EXPECT_EQ(ram(8, 8), std::vector<uint8_t>(8, 0xFF));
    EXPECT_FALSE(bus.save.dirty);
}

TEST_F(Joybus, EepromHighBlockOnAFourKbitChip) {
    // A detected 4 Kbit chip grows to 16 Kbit; one known from the game id wraps to block 0.
    for (bool detected : {true, false}) {
        SCOPED_TRACE(detected);
        bus.save.kind = SaveKind::Eeprom4k;
        bus.save.data.assign(512, 0x00);
        for (int i = 0; i < 8; i++) bus.save.data[i] = uint8_t(0x10 + i);
        bus.save.detected = detected;
        bus.save.dirty = false;
        // Block 64: a detected chip grows to 2048 bytes, the new ones 0xFF and the save dirty; one
        // not detected wraps to block 0 and returns 0x10-0x17.
        write_command(4, 0x02, 0x08, {0x04, 64});
        exchange();
        std::vector<uint8_t> expected(8, 0xFF);
        if (!detected) expected = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
        EXPECT_EQ(ram(8, 8), expected);
        EXPECT_EQ(bus.save.kind, detected ? SaveKind::Eeprom16k : SaveKind::Eeprom4k);
        EXPECT_EQ(bus.save.data.size(), detected ? 2048u : 512u);
        EXPECT_EQ(bus.save.dirty, detected);

        write_command(4, 0x0A, 0x01, {0x05, 65, 9, 9, 9, 9, 9, 9, 9, 9});
        exchange();
        // Block 65 lands at 65 * 8 = 520 on the grown chip and wraps to block 1, byte 8, on the
        // other.
        size_t at = detected ? 65 * 8 : 8;
        EXPECT_EQ(bus.save.data[at], 9);
        EXPECT_EQ(bus.save.data[at + 7], 9);
        EXPECT_EQ(bus.save.data[at + 8], detected ? 0xFF : 0x00);
        EXPECT_TRUE(bus.save.dirty);
    }
}

TEST_F(Joybus, EepromWriteBytesPastTheEndAreZero) {
    bus.save.kind = SaveKind::Eeprom4k;
    bus.save.data.assign(512, 0xAA);
    // Skips for channels 0-3, fillers, then a write at byte 58 whose data starts at byte 62.
    for (size_t i = 0; i < 64; i++) bus.pif_ram[i] = i < 4 ? 0x00 : 0xFF;
    // tx 1 counts only the command, so the block number comes from byte 61 and the data from 62
    // on: 0x5C, the control byte 0xC1 with bit 0 cleared, then six zeros rather than a wrap to
    // byte 0 as pak data does.
    bus.pif_ram[58] = 0x01;
    bus.pif_ram[59] = 0x01;
    bus.pif_ram[60] = 0x05;
    bus.pif_ram[61] = 2;
    bus.pif_ram[62] = 0x5C;
    bus.pif_ram[63] = 0xC1;
    exchange();
    EXPECT_EQ(bus.pif_commands, (Commands{{4, 58}}));
    EXPECT_EQ(std::vector<uint8_t>(bus.save.data.begin() + 16, bus.save.data.begin() + 24),
              (std::vector<uint8_t>{0x5C, 0xC0, 0, 0, 0, 0, 0, 0}));
    // The reply goes to 58 + 2 + 1 = 61, over the block number.
    EXPECT_EQ(bus.pif_ram[61], 0x00); // the reply
    EXPECT_TRUE(bus.save.dirty);
}

TEST_F(Joybus, EepromCommandsFailForOtherSaveChips) {
    bus.save.kind = SaveKind::Sram32k;
    bus.save.data.assign(32768, 0x11);
    // An EEPROM write on SRAM is refused: the length 0x01 becomes 0x81 and the data stays 0x11.
    write_command(4, 0x0A, 0x01, {0x05, 1, 9, 9, 9, 9, 9, 9, 9, 9});
    exchange();
    EXPECT_EQ(bus.pif_ram[5], 0x81);
    EXPECT_EQ(bus.save.data[8], 0x11);
    EXPECT_FALSE(bus.save.dirty);
}

} // namespace
} // namespace orv
