/*
 * Checks SaveMemory through its public calls, mostly with tables of rows run in a loop. chip
 * builds a chip of one kind with a blank buffer and detected left false; read_word joins four
 * read_byte results high byte first, the order write_word stores in. The tests cover the kind
 * tables, which accesses decide a kind, SRAM mirroring, FlashRAM modes, erase, programming and the
 * clamping of a pending erase, and EEPROM detection, growth and block wrapping.
 */
#include "core/save/save.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orv {
namespace {

// A chip as the game-id table builds it: kind and a blank buffer, not detected.
SaveMemory chip(SaveKind kind) {
    // Because detected stays false, eeprom_block never grows a 4 Kbit chip built here.
    SaveMemory s;
    s.kind = kind;
    s.data.assign(save_size(kind), 0xFF);
    return s;
}

uint32_t read_word(const SaveMemory& s, uint32_t addr) {
    uint32_t w = 0;
    // Each step shifts the word left before ORing in the next byte, so bytes 01 02 03 04 read as
    // 0x01020304.
    for (uint32_t i = 0; i < 4; i++) w = (w << 8) | s.read_byte(addr + i);
    return w;
}

TEST(SaveKinds, SizesIdsAndExtensions) {
    struct Row {
        SaveKind kind;
        size_t size;
        const char* id;
        const char* ext;
    };
    const Row rows[] = {
        {SaveKind::None, 0, "none", ""},
        {SaveKind::Unknown, 0, "unknown", ""},
        {SaveKind::Eeprom4k, 512, "eeprom4k", "eep"},
        {SaveKind::Eeprom16k, 2048, "eeprom16k", "eep"},
        {SaveKind::Sram32k, 32768, "sram32k", "sra"},
        {SaveKind::Flash1m, 131072, "flash1m", "fla"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(save_size(r.kind), r.size) << r.id;
        EXPECT_EQ(save_kind_id(r.kind), r.id);
        EXPECT_EQ(save_kind_extension(r.kind), r.ext) << r.id;
    }
}

TEST(SaveDetection, TriggersDecideTheKind) {
    enum class Trigger { CpuRead, WordWrite, PiDma };
    struct Row {
        Trigger trigger;
        uint32_t addr;
        SaveKind expect;
    };
    // A CPU read keeps only bits 15-28, so 0xA8000000 matches, while a PI DMA start compares bits
    // 15-31, so 0x88000000 does not. A word write decides Flash1m whenever bit 16 is set, and SRAM
    // only up to 0x08007FFF.
    const Row rows[] = {
        {Trigger::CpuRead, 0x08000000, SaveKind::Sram32k},
        {Trigger::CpuRead, 0x08007FFF, SaveKind::Sram32k},
        {Trigger::CpuRead, 0xA8000000, SaveKind::Sram32k}, // upper three bits ignored
        {Trigger::CpuRead, 0x08008000, SaveKind::Unknown},
        {Trigger::CpuRead, 0x08010000, SaveKind::Unknown},
        {Trigger::CpuRead, 0x10000000, SaveKind::Unknown},
        {Trigger::WordWrite, 0x08010000, SaveKind::Flash1m},
        {Trigger::WordWrite, 0x0FFF0000, SaveKind::Flash1m}, // command register mirror
        {Trigger::WordWrite, 0x08000000, SaveKind::Sram32k},
        {Trigger::WordWrite, 0x08007FFC, SaveKind::Sram32k},
        {Trigger::WordWrite, 0x08008000, SaveKind::Unknown}, // dropped
        {Trigger::WordWrite, 0x0800FFFC, SaveKind::Unknown},
        {Trigger::PiDma, 0x08000000, SaveKind::Sram32k},
        {Trigger::PiDma, 0x08007FFE, SaveKind::Sram32k},
        {Trigger::PiDma, 0x08008000, SaveKind::Unknown},
        {Trigger::PiDma, 0x88000000, SaveKind::Unknown}, // full 32-bit test
        {Trigger::PiDma, 0x10000000, SaveKind::Unknown},
    };
    for (const Row& r : rows) {
        SaveMemory s = chip(SaveKind::Unknown);
        switch (r.trigger) {
        case Trigger::CpuRead: s.cpu_read_detect(r.addr); break;
        // Only the address decides; a write that decides nothing leaves the kind Unknown with an
        // empty buffer.
        case Trigger::WordWrite: s.write_word(r.addr, 0x12345678); break;
        case Trigger::PiDma: s.pi_dma_detect(r.addr); break;
        }
        SCOPED_TRACE(testing::Message()
                     << "trigger " << int(r.trigger) << " addr " << std::hex << r.addr);
        EXPECT_EQ(s.kind, r.expect);
        EXPECT_EQ(s.data.size(), save_size(r.expect));
        EXPECT_EQ(s.detected, r.expect != SaveKind::Unknown);
    }
}

TEST(SaveDetection, OnlyWhileUnknownAndKeepsDirty) {
    // A decided kind is never changed by a later trigger.
    SaveMemory s = chip(SaveKind::Unknown);
    // These fields are set before detection to show that decide resets the FlashRAM state but
    // leaves dirty alone.
    s.dirty = true;
    s.flash.mode = FlashMode::Status;
    s.flash.erase = std::pair<uint64_t, uint64_t>{0, 16};
    s.cpu_read_detect(0x08000000);
    EXPECT_EQ(s.kind, SaveKind::Sram32k);
    EXPECT_TRUE(s.dirty);
    EXPECT_EQ(s.flash.mode, FlashMode::ReadArray);
    EXPECT_FALSE(s.flash.erase.has_value());
    EXPECT_EQ(read_word(s, 0x08000000), 0xFFFFFFFFu); // the detecting read sees blank SRAM

    // On a chip already decided as SRAM, a command-shaped write is only data, so the kind and size
    // stay.
    s.write_word(0x08010000, 0xE1000000);
    EXPECT_EQ(s.kind, SaveKind::Sram32k);
    EXPECT_EQ(s.data.size(), 32768u);

    // A table-given kind is not detected either.
    SaveMemory e = chip(SaveKind::Eeprom4k);
    // A preset kind ignores every trigger and stays undetected, which also keeps eeprom_block from
    // growing it.
    e.write_word(0x08010000, 0xE1000000);
    e.pi_dma_detect(0x08000000);
    e.cpu_read_detect(0x08000000);
    EXPECT_EQ(e.kind, SaveKind::Eeprom4k);
    EXPECT_FALSE(e.detected);
}

TEST(SaveDetection, DetectingAccessRunsOnTheNewChip) {
    SaveMemory f = chip(SaveKind::Unknown);
    // The detecting write runs as command 0xE1 on the new chip, so the mode is already SiliconId;
    // mode changes never set dirty.
    f.write_word(0x08010000, 0xE1000000);
    ASSERT_EQ(f.kind, SaveKind::Flash1m);
    EXPECT_EQ(f.flash.mode, FlashMode::SiliconId);
    EXPECT_EQ(read_word(f, 0x08000000), 0x11118001u);
    EXPECT_EQ(read_word(f, 0x08000004), 0x003200F1u);
    // 0x0801FFF8 & 7 is 0, so this read starts again at the first ID byte.
    EXPECT_EQ(read_word(f, 0x0801FFF8), 0x11118001u); // repeats every 8 bytes
    EXPECT_FALSE(f.dirty);

    SaveMemory s = chip(SaveKind::Unknown);
    // Here the detecting write is stored as SRAM data, so dirty is set.
    s.write_word(0x08000004, 0xA1B2C3D4);
    ASSERT_EQ(s.kind, SaveKind::Sram32k);
    EXPECT_EQ(read_word(s, 0x08000004), 0xA1B2C3D4u);
    EXPECT_TRUE(s.dirty);
}

TEST(Sram, WordAndByteAccessRepeatEvery32K) {
    SaveMemory s = chip(SaveKind::Sram32k);
    s.write_word(0x08000006, 0x01020304); // low address bits ignored: stored at 4..7
    EXPECT_EQ(s.data[4], 0x01);
    EXPECT_EQ(s.data[7], 0x04);
    EXPECT_TRUE(s.dirty);
    // 0x08008004 and 0x0FFF8004 both reduce to offset 4 under the 0x7FFF mask.
    EXPECT_EQ(read_word(s, 0x08008004), 0x01020304u);
    EXPECT_EQ(read_word(s, 0x0FFF8004), 0x01020304u);

    s.dirty = false;
    s.write_word(0x08010000, 0xF0000000); // no command register for SRAM
    // Bit 16 means nothing to SRAM, so 0x08010000 reduces to offset 0 and the word is stored
    // big-endian.
    EXPECT_EQ(s.data[0], 0xF0);
    EXPECT_EQ(s.data[3], 0x00);
    EXPECT_TRUE(s.dirty);

    s.dirty = false;
    s.write_word(0x08007FFC, 0xAABBCCDD); // last word
    EXPECT_EQ(s.data[0x7FFF], 0xDD);

    s.dirty = false;
    // 0x08018001 reduces to offset 1, so only that byte changes.
    s.pi_write_byte(0x08018001, 0x5A);
    EXPECT_EQ(s.data[0], 0xF0);
    EXPECT_EQ(s.data[1], 0x5A);
    EXPECT_TRUE(s.dirty);
    EXPECT_EQ(s.data.size(), 32768u);
}

TEST(SaveMemoryWithoutCartStorage, ReadsZeroAndIgnoresWrites) {
    for (SaveKind kind :
         {SaveKind::None, SaveKind::Unknown, SaveKind::Eeprom4k, SaveKind::Eeprom16k}) {
        SaveMemory s = chip(kind);
        const auto before = s.data;
        // 0x08008000 is past the SRAM range and lacks bit 16, so even an Unknown chip stays
        // undecided; pi_write_byte never detects.
        s.write_word(0x08008000, 0x00000000); // not a detecting address
        s.pi_write_byte(0x08000000, 0x00);
        EXPECT_EQ(s.read_byte(0x08000000), 0) << save_kind_id(kind);
        EXPECT_EQ(s.read_byte(0x08000001), 0) << save_kind_id(kind);
        EXPECT_EQ(s.data, before) << save_kind_id(kind);
        EXPECT_FALSE(s.dirty) << save_kind_id(kind);
        EXPECT_EQ(s.kind, kind);
    }
}

class Flash : public testing::Test {
  protected:
    SaveMemory s = chip(SaveKind::Flash1m);
    // 0x08010000 has bit 16 set, so every write made here reaches the command register.
    void command(uint32_t v) { s.write_word(0x08010000, v); }
};

TEST_F(Flash, ModeSwitchesAndReads) {
    // Byte i holds i*7 truncated to 8 bits, so bytes 4-7 read 0x1C 0x23 0x2A 0x31 in ReadArray
    // mode.
    for (size_t i = 0; i < s.data.size(); i++) s.data[i] = uint8_t(i * 7);
    s.flash.page[5] = 0x42;
    struct Row {
        uint32_t command;
        FlashMode mode;
        uint32_t addr;
        uint32_t word;
    };
    // Each row starts in the mode the previous row left. Page bytes 4-7 are FF 42 FF FF, and
    // status 0x80 reads as 0x00800080. The last two commands have top bytes 0x12 and 0x00, which
    // change nothing.
    const Row rows[] = {
        {0xE1000000, FlashMode::SiliconId, 0x08000004, 0x003200F1},
        {0xF0000000, FlashMode::ReadArray, 0x08000004, 0x1C232A31},
        {0xF0FFFFFF, FlashMode::ReadArray, 0x08020004, 0x1C232A31},  // array repeats at 128 KB
        {0xB4000000, FlashMode::PageBuffer, 0x08000084, 0xFF42FFFF}, // page repeats at 128 B
        {0xD2000000, FlashMode::Status, 0x08000000, 0x00800080},
        {0x12000000, FlashMode::Status, 0x08000000, 0x00800080}, // unknown byte ignored
        {0x00E10000, FlashMode::Status, 0x08000000, 0x00800080}, // only bits 24-31 count
    };
    for (const Row& r : rows) {
        command(r.command);
        SCOPED_TRACE(testing::Message() << std::hex << r.command);
        EXPECT_EQ(s.flash.mode, r.mode);
        EXPECT_EQ(read_word(s, r.addr), r.word);
    }
    EXPECT_FALSE(s.dirty);
}

TEST_F(Flash, CommandRegisterMirrorsOnBit16) {
    // 0x0C03FFFC has bit 16 set among its high bits, so it counts as a command write.
    s.write_word(0x0C03FFFC, 0xE1000000);
    EXPECT_EQ(s.flash.mode, FlashMode::SiliconId);
}

TEST_F(Flash, EraseStatusAndDataWriteClears) {
    command(0x3C000000);
    ASSERT_EQ(s.flash.erase, (std::pair<uint64_t, uint64_t>{0, 0x20000}));
    // Zeroing the array first makes the erase's 0xFF fill visible at both ends.
    s.data.assign(s.data.size(), 0x00);
    command(0x78000000);
    EXPECT_EQ(s.flash.mode, FlashMode::Status);
    EXPECT_FALSE(s.flash.erase.has_value());
    EXPECT_EQ(read_word(s, 0x08000000), 0x00880088u);
    EXPECT_EQ(s.data.front(), 0xFF);
    EXPECT_EQ(s.data.back(), 0xFF);
    EXPECT_TRUE(s.dirty);

    s.write_word(0x08000000, 0xFFFFFFFF); // data write clears bits 2 and 3
    // 0x88 & 0xF3 gives 0x80, which reads as 0x00800080.
    EXPECT_EQ(read_word(s, 0x08000000), 0x00800080u);

    s.flash.status = 0xFF;
    s.pi_write_byte(0x08010000, 0xFF); // PI bytes do the same, command register included
    // 0xFF & 0xF3 is 0xF3; pi_write_byte ignores bit 16, so this write only clears the done bits.
    EXPECT_EQ(s.flash.status, 0xF3);
}

TEST_F(Flash, ExecuteWithoutPendingEraseOnlySwitchesMode) {
    s.data[0] = 0x12;
    s.flash.status = 0x80;
    // With no erase pending, execute only switches to Status and changes neither the array, the
    // status nor dirty.
    command(0x78000000);
    EXPECT_EQ(s.flash.mode, FlashMode::Status);
    EXPECT_EQ(s.flash.status, 0x80);
    EXPECT_EQ(s.data[0], 0x12);
    EXPECT_FALSE(s.dirty);
}

TEST_F(Flash, SectorEraseTouchesOnlyItsSector) {
    struct Row {
        uint32_t command;
        size_t begin;
    };
    // The sector is bits 7-9 of the page number times 0x4000. Pages 0x80 and 0xFF both give sector
    // 1, and 0xFFFFFF masked to page 0x3FF gives sector 7.
    const Row rows[] = {
        {0x4B000080, 0x4000},  // page 0x80
        {0x4B0000FF, 0x4000},  // last page of the same sector
        {0x4B000000, 0x0000},  // first sector
        {0x4BFFFFFF, 0x1C000}, // page 0x3FF: last sector
    };
    for (const Row& r : rows) {
        // Zeroing the array before each row makes only the erased sector read 0xFF.
        s.data.assign(s.data.size(), 0x00);
        command(r.command);
        command(0x78000000);
        SCOPED_TRACE(testing::Message() << std::hex << r.command);
        for (size_t i = 0; i < s.data.size(); i++) {
            const bool inside = i >= r.begin && i < r.begin + 0x4000;
            ASSERT_EQ(s.data[i], inside ? 0xFF : 0x00) << std::hex << i;
        }
    }
}

TEST_F(Flash, PageBufferWritesAndProgram) {
    s.data[0] = 0xAB;
    s.data[127] = 0xFF;
    s.data[128] = 0x77;
    command(0xB4000000);
    s.write_word(0x08000080, 0x0FFFFFFF); // page buffer index 0 (address bits 0-6, word aligned)
    s.write_word(0x08000002, 0xF0FFFFFF); // ANDs again: only clears bits
    s.pi_write_byte(0x0801007F, 0x3C);    // PI byte at page index 0x7F
    // page[0] is 0xFF & 0x0F & 0xF0. The PI byte lands at index 0x0801007F & 127 = 127 even though
    // bit 16 is set.
    EXPECT_EQ(s.flash.page[0], 0x00);
    EXPECT_EQ(s.flash.page[127], 0x3C);
    // In PageBuffer mode, reads come from the page buffer, not the array.
    EXPECT_EQ(s.read_byte(0x0800007F), 0x3C);
    EXPECT_FALSE(s.dirty);

    // page[0] is set directly so that the program step has a value to AND: 0xAB & 0x0F is 0x0B.
    s.flash.page[0] = 0x0F;
    command(0xA5000000); // program page 0
    EXPECT_EQ(s.data[0], 0xAB & 0x0F);
    EXPECT_EQ(s.data[127], 0x3C);
    EXPECT_EQ(s.data[128], 0x77); // next page untouched
    EXPECT_EQ(s.flash.page, FlashRam::filled_page());
    EXPECT_EQ(s.flash.mode, FlashMode::Status);
    EXPECT_EQ(s.flash.status, 0x84);
    EXPECT_TRUE(s.dirty);

    // The last page ends at the end of the array.
    s.flash.page[127] = 0x00;
    // Page 0x3FF starts at 0x3FF * 128 = 0x1FF80. The last program refilled the page buffer with
    // 0xFF, so only byte 0x1FFFF is cleared and the previous page's last byte stays 0xFF.
    command(0xA50003FF);
    EXPECT_EQ(s.data[0x1FFFF], 0x00);
    EXPECT_EQ(s.data[0x1FF7F], 0xFF);
}

TEST_F(Flash, DataWritesIgnoredInReadArrayAndSiliconId) {
    for (uint32_t mode_command : {0xF0000000u, 0xE1000000u}) {
        // Each mode is entered by a command; both write paths then store zeros, which in these
        // modes must change nothing.
        command(mode_command);
        const FlashRam before = s.flash;
        s.write_word(0x08000000, 0x00000000);
        s.pi_write_byte(0x08000000, 0x00);
        EXPECT_EQ(s.flash.page, before.page);
        EXPECT_EQ(s.flash.status, before.status);
        EXPECT_EQ(s.data[0], 0xFF);
        EXPECT_FALSE(s.dirty);
    }
}

// A pending erase restored from a save state may lie partly or wholly outside the array.
TEST_F(Flash, PendingEraseIsClampedToTheBuffer) {
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    struct Row {
        uint64_t offset, length;
        size_t first_erased, end_erased;
    };
    // 0x1F000 + 0x4000 runs past the end and stops at 0x20000. 0x1FFFF with any length erases one
    // byte. An offset at or beyond 0x20000 clamps to the end and erases nothing, yet the status
    // still becomes 0x88.
    const Row rows[] = {
        {0x1F000, 0x4000, 0x1F000, 0x20000},
        {0x1FFFF, MAX, 0x1FFFF, 0x20000},
        {0, MAX, 0, 0x20000},
        {0x20000, 0x10, 0, 0},
        {MAX, MAX, 0, 0},
        {MAX - 1, 2, 0, 0},
    };
    for (const Row& r : rows) {
        s.data.assign(s.data.size(), 0x00);
        s.flash.erase = std::pair<uint64_t, uint64_t>{r.offset, r.length};
        command(0x78000000);
        SCOPED_TRACE(testing::Message() << std::hex << r.offset << " " << r.length);
        EXPECT_EQ(s.data.size(), 0x20000u);
        EXPECT_EQ(s.flash.status, 0x88);
        EXPECT_FALSE(s.flash.erase.has_value());
        // Counting the 0xFF bytes checks both that none lies outside the range and that the whole
        // range was filled.
        size_t erased = 0;
        for (size_t i = 0; i < s.data.size(); i++) {
            if (s.data[i] == 0xFF) {
                ASSERT_TRUE(i >= r.first_erased && i < r.end_erased) << std::hex << i;
                erased++;
            }
        }
        EXPECT_EQ(erased, r.end_erased - r.first_erased);
    }
}

TEST(Eeprom, DetectionGrowthAndReduction) {
    struct Row {
        const char* name;
        SaveKind kind;
        bool detected;
        uint32_t block;
        SaveKind expect_kind;
        uint32_t expect_block;
        bool expect_dirty;
    };
    // Unknown decides by block number without setting dirty. A detected 4 Kbit chip grows at block
    // 64 and sets dirty. A preset 4 Kbit chip wraps 64 to 0 and 200 to 8, and 16 Kbit wraps 259 to
    // 3.
    const Row rows[] = {
        {"unknown, small block", SaveKind::Unknown, false, 63, SaveKind::Eeprom4k, 63, false},
        {"unknown, block 64", SaveKind::Unknown, false, 64, SaveKind::Eeprom16k, 64, false},
        {"unknown, block 70", SaveKind::Unknown, false, 70, SaveKind::Eeprom16k, 70, false},
        {"detected 4k grows", SaveKind::Eeprom4k, true, 64, SaveKind::Eeprom16k, 64, true},
        {"detected 4k, small block", SaveKind::Eeprom4k, true, 10, SaveKind::Eeprom4k, 10, false},
        {"table 4k never grows", SaveKind::Eeprom4k, false, 64, SaveKind::Eeprom4k, 0, false},
        {"table 4k wraps", SaveKind::Eeprom4k, false, 200, SaveKind::Eeprom4k, 8, false},
        {"16k top block", SaveKind::Eeprom16k, false, 255, SaveKind::Eeprom16k, 255, false},
        {"16k wraps", SaveKind::Eeprom16k, true, 256 + 3, SaveKind::Eeprom16k, 3, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SaveMemory s = chip(r.kind);
        // detected is set per row because chip leaves it false and growth depends on it.
        s.detected = r.detected;
        for (size_t i = 0; i < s.data.size(); i++) s.data[i] = uint8_t(i);
        const uint32_t block = s.eeprom_block(r.block);
        EXPECT_EQ(block, r.expect_block);
        EXPECT_EQ(s.kind, r.expect_kind);
        EXPECT_EQ(s.data.size(), save_size(r.expect_kind));
        EXPECT_EQ(s.dirty, r.expect_dirty);
        // The returned block's 8 bytes must lie inside the buffer, whatever kind was decided or
        // grown.
        EXPECT_LE(block * 8 + 8, s.data.size());
    }
}

TEST(Eeprom, GrowthKeepsTheFirst512BytesOnce) {
    SaveMemory s = chip(SaveKind::Eeprom4k);
    s.detected = true;
    // Only the 4 Kbit part is marked, so after growth the checks show it kept and the new 1536
    // bytes blank.
    for (size_t i = 0; i < 512; i++) s.data[i] = uint8_t(i);
    EXPECT_EQ(s.eeprom_block(64), 64u);
    ASSERT_EQ(s.data.size(), 2048u);
    for (size_t i = 0; i < 512; i++) ASSERT_EQ(s.data[i], uint8_t(i));
    for (size_t i = 512; i < 2048; i++) ASSERT_EQ(s.data[i], 0xFF);

    s.dirty = false;
    // A marker in the 16 Kbit part shows that a later high block leaves the grown buffer and dirty
    // as they are.
    s.data[600] = 0x01;
    EXPECT_EQ(s.eeprom_block(200), 200u); // already 16 Kbit: no second growth
    EXPECT_EQ(s.data.size(), 2048u);
    EXPECT_EQ(s.data[600], 0x01);
    EXPECT_FALSE(s.dirty);
}

TEST(Eeprom, DetectedBufferIsBlank) {
    SaveMemory s = chip(SaveKind::Unknown);
    // Block 70 decides 16 Kbit through decide, which fills the buffer with 0xFF; 70 * 8 = 560 is
    // the block's byte offset.
    const uint32_t block = s.eeprom_block(70);
    ASSERT_EQ(s.data.size(), 2048u);
    EXPECT_TRUE(s.detected);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(s.data[block * 8 + i], 0xFF);
    EXPECT_EQ(block * 8, 560u);
}

} // namespace
} // namespace orv
