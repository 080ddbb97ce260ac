/*
 * Checks cartridge_name against real temporary folders. The cases cover which neighbours make a
 * stem shared, that slot paths follow the chosen stem, that two cartridges with alike stems keep
 * separate slots, covers and capture names, and that a lone cartridge keeps its plain paths.
 */
#include "app/cartridge_name.h"

#include "app/library/capture.h"
#include "app/slots.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <set>

namespace orv::app {
namespace {

namespace fs = std::filesystem;

// The folder's files, then the stem each cartridge gets.
TEST(CartridgeName, StemSharedOnlyWithAnotherCartridge) {
    // One row per folder: the files to create, the image to name, and the stem it must get.
    struct Case {
        std::vector<std::string> files;
        std::string image;
        std::string stem;
    } cases[] = {
        {{"Game.z64"}, "Game.z64", "Game"},
        {{"Game.z64", "Game.txt", "Game.sav", "Game.s1.state"}, "Game.z64", "Game"},
        {{"Game.z64", "Game.zip"}, "Game.z64", "Game.z64"},
        {{"Game.z64", "Game.zip"}, "Game.zip", "Game.zip"},
        {{"Game.n64", "Game.V64"}, "Game.n64", "Game.n64"},
        {{"Game.z64", "Game.zIp"}, "Game.z64", "Game.z64"},
        {{"Game.v1.z64", "Game.v1.n64", "Game.v2.z64"}, "Game.v2.z64", "Game.v2"},
        {{"Game.z64", "Game2.zip", "game.zip"}, "Game.z64", "Game"},
        // A file the library would not collect names nothing; the cartridge beside it keeps its
        // stem, and the other file steps aside.
        {{"Game.z64", "Game.bin"}, "Game.z64", "Game"},
        {{"Game.z64", "Game.bin"}, "Game.bin", "Game.bin"},
        // Stems that differ only in bytes that are not UTF-8 read alike.
        {{"G\xff.z64", "G\xfe.z64"}, "G\xff.z64", "G%FF.z64"},
        {{"G\xff.z64", "G\xfe.z64"}, "G\xfe.z64", "G%FE.z64"},
        {{"G\xff.z64"}, "G\xff.z64", "G\xef\xbf\xbd"},
        {{"G\xef\xbf\xbd.z64", "G\xff.z64"}, "G\xef\xbf\xbd.z64", "G\xef\xbf\xbd.z64"},
    };
    for (const Case& c : cases) {
        test::TempFolder dir;
        // Every file holds the same byte, so only the names can affect the result.
        for (const std::string& f : c.files) test::write_bytes(dir / f, "x");
        EXPECT_EQ(cartridge_name(dir / c.image).stem, c.stem) << c.image;
        // The slot file must sit in the image's folder and be named after exactly the stem checked
        // above.
        EXPECT_EQ(slot_path(dir / c.image, 3), dir / (c.stem + ".s3.state")) << c.image;
    }
}

TEST(CartridgeName, SameStemCartridgesKeepTheirOwnFiles) {
    // One pair clashes by extension alone, the other by stray bytes that read alike.
    for (const auto& pair : {std::pair<std::string, std::string>{"Game.z64", "Game.zip"},
                             {"G\xff.z64", "G\xfe.z64"}}) {
        test::TempFolder dir;
        const fs::path a = dir / pair.first, b = dir / pair.second;
        test::write_bytes(a, "a");
        test::write_bytes(b, "b");
        const std::vector<uint32_t> black(THUMB_PIXELS, 0);
        const std::vector<uint8_t> rgb(THUMB_PIXELS * 3, 0);
        auto save = [&](const fs::path& image, uint8_t slot, uint64_t fields) {
            SlotContents c;
            c.fields_run = fields;
            c.saved = std::chrono::system_clock::now();
            c.thumbnail = black;
            std::vector<uint8_t> body(16, 1);
            c.machine_state = body;
            ASSERT_TRUE(write_slot(image, slot, c, rgb).ok());
        };
        // Slot 1 holds different field counts for a and b, and only b gets a resume slot; shared
        // files would let b's writes overwrite a's.
        save(a, 1, 100);
        save(b, 1, 200);
        save(b, RESUME_SLOT, 300);

        const auto slots_a = list_slots(a), slots_b = list_slots(b);
        ASSERT_TRUE(slots_a[0] && slots_b[0]);
        EXPECT_EQ(slots_a[0]->fields_run, 100u);
        EXPECT_EQ(slots_b[0]->fields_run, 200u);
        // a never wrote a resume slot, so reading it must fail rather than find b's.
        EXPECT_TRUE(std::holds_alternative<SlotError>(read_slot(a, RESUME_SLOT)));
        EXPECT_TRUE(std::holds_alternative<SlotInfo>(read_slot(b, RESUME_SLOT)));

        const fs::path captures = dir / "data" / "captures";
        // Only the paths are compared, so the captures folder need not exist.
        EXPECT_NE(cover_path(captures, a), cover_path(captures, b));
        EXPECT_NE(capture_file_name("NXXE", a), capture_file_name("NXXE", b));
    }
}

// A lone cartridge keeps the names it always had.
TEST(CartridgeName, LoneCartridgeKeepsEarlierNames) {
    test::TempFolder dir;
    const fs::path rom = dir / "Game.z64";
    test::write_bytes(rom, "x");
    EXPECT_EQ(slot_path(rom, 1), dir / "Game.s1.state");
    // The cover goes to a "covers" folder beside the given captures folder and is named after the
    // plain stem.
    EXPECT_EQ(cover_path(dir / "captures", rom), dir / "covers" / "Game.png");
}

} // namespace
} // namespace orv::app
