/*
 * Tests DesktopLibrarySystem against files built in a temporary folder. Identification is checked
 * on a valid cartridge, one with odd header bytes, one that is too short and one that is missing.
 * Further tests cover the choice of the state picture among save slots and how the run's machine
 * options reach capture machines. A title capture is compared with a headless run of a corpus
 * cartridge, and that test skips itself when the corpus file is absent.
 */
#include "frontend/library_system.h"

#include "app/slots.h"
#include "core/machine.h"
#include "formats/png.h"
#include "frontend/console.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// ORVINTALE_CORPUS is a path given as a compile-time macro.
const fs::path CORPUS = ORVINTALE_CORPUS;

TEST(DesktopLibrarySystem, IdentifiesCartridgesAndExplainsOtherFiles) {
    TempFolder tmp;
    DesktopLibrarySystem sys;
    // The order is that of app::CARTRIDGE_EXTENSIONS, which extensions copies as it is.
    EXPECT_EQ(sys.extensions(), (std::vector<std::string>{"z64", "n64", "v64", "zip"}));

    // The V64 byte order checks that identify reads the header whatever the file's byte order.
    ASSERT_TRUE(test::CartBuilder()
                    .name("ZELDA TEST")
                    .game_id("ZL")
                    .region('P')
                    .version(2)
                    .write(tmp / "a.v64", RomByteOrder::V64));
    RomInfo a = sys.identify(tmp / "a.v64");
    EXPECT_EQ(a.code, "NZLP");
    EXPECT_EQ(a.title, "ZELDA TEST");
    EXPECT_EQ(a.save, "sram32k");
    EXPECT_EQ(a.version, 2);
    EXPECT_EQ(a.system, "n64");
    EXPECT_FALSE(a.problem);
    // rom_len is measured from the file itself, here the builder's 1 << 20 byte image.
    EXPECT_EQ(a.rom_len, 1u << 20);
    RomInfo described = sys.describe(tmp / "a.v64");
    // describe keeps every field but system.
    EXPECT_EQ(described.system, "");
    EXPECT_EQ(described.code, "NZLP");

    // Media 0, id bytes 0 and 0x7F, and a space region all fall outside '!' to '~', so each shows
    // as '?'.
    ASSERT_TRUE(test::CartBuilder()
                    .media(0)
                    .game_id(std::string_view("\0\x7F", 2))
                    .region(' ')
                    .write(tmp / "b.z64"));
    RomInfo b = sys.identify(tmp / "b.z64");
    EXPECT_EQ(b.code, "????");
    // The save text still comes from the header even when the code is all '?'.
    EXPECT_EQ(b.save, "unknown");

    // Nine bytes are too short for the loader, yet rom_len still reports the size read apart from
    // loading.
    test::write_bytes(tmp / "c.z64", "too short");
    RomInfo c = sys.identify(tmp / "c.z64");
    ASSERT_TRUE(c.problem);
    // The problem must begin with "loading <path>: "; rfind at position 0 checks it as a prefix.
    EXPECT_EQ(c.problem->rfind("loading " + (tmp / "c.z64").string() + ": ", 0), 0u) << *c.problem;
    EXPECT_EQ(c.rom_len, 9u);
    EXPECT_EQ(c.code, "");
    EXPECT_EQ(c.save, "");
    EXPECT_EQ(c.system, "");

    // A missing file has no size either, so rom_len falls back to 0.
    RomInfo missing = sys.identify(tmp / "missing.z64");
    EXPECT_TRUE(missing.problem);
    EXPECT_EQ(missing.rom_len, 0u);
}

// Writes a save slot whose every thumbnail pixel is colour and whose saved time is saved seconds
// after the epoch.
void write_state(const fs::path& rom, uint8_t slot, uint32_t colour, int64_t saved) {
    std::vector<uint32_t> thumb(app::THUMB_PIXELS, colour);
    std::vector<uint8_t> machine_state(16, 0);
    app::SlotContents c;
    c.saved = std::chrono::system_clock::time_point(std::chrono::seconds(saved));
    c.thumbnail = thumb;
    c.machine_state = machine_state;
    std::vector<uint8_t> bytes = app::encode_slot_file(c);
    test::write_bytes(app::slot_path(rom, slot), std::string(bytes.begin(), bytes.end()));
}

TEST(DesktopLibrarySystem, StatePictureIsTheNewestUsableSlot) {
    TempFolder tmp;
    DesktopLibrarySystem sys;
    const fs::path rom = tmp / "game.z64";
    EXPECT_FALSE(sys.state_thumbnail(rom));

    // Slots 2 and 5 tie on time and 5 is expected, so a tie goes to the higher slot. Slot 3 is
    // older, and slot 7 cannot be read as a state.
    write_state(rom, 2, 0xFF0000, 1000);
    write_state(rom, 5, 0x0000FF, 1000); // same second, higher slot
    write_state(rom, 3, 0x00FF00, 999);
    test::write_bytes(app::slot_path(rom, 7), "not a state");
    auto pic = sys.state_thumbnail(rom);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 256u);
    EXPECT_EQ(pic->height, 192u);
    ASSERT_EQ(pic->pixels.size(), 256u * 192 * 3);
    // Slot 5 was written with 0x0000FF, and its first pixel is expected as R 0, G 0, B 255.
    EXPECT_EQ(pic->pixels[0], 0);
    EXPECT_EQ(pic->pixels[1], 0);
    EXPECT_EQ(pic->pixels[2], 255);
    auto again = sys.state_thumbnail(rom);
    // Each call takes a larger serial than the one before, even for the same slot.
    EXPECT_GT(again->serial, pic->serial);

    // 0x7FFF gives 255 in all three channels. 0x0001 is red 1, giving 8. 16 << 5 is green 16,
    // giving 128 + 4 = 132.
    EXPECT_EQ(widen_thumbnail({0x7FFF, 0x0001, 0x0010 << 5}),
              (std::vector<uint8_t>{255, 255, 255, 8, 0, 0, 0, 132, 0}));
}

// The maker copies these options into every system it makes; only expansion_pak is overridden,
// even though run asks for it off.
TEST(DesktopLibrarySystem, CapturesUseTheRunsMachineOptions) {
    MachineOptions run;
    run.reference = true;
    run.rsp_slices = false;
    run.expansion_pak = false;
    run.rdp.workers = 3;
    const auto make = library_system_maker(run);
    // Two systems from one maker both carry the same options.
    for (int i = 0; i < 2; ++i) {
        auto sys = std::dynamic_pointer_cast<const DesktopLibrarySystem>(make());
        ASSERT_TRUE(sys);
        const MachineOptions& used = sys->machine_options();
        EXPECT_TRUE(used.reference);
        EXPECT_FALSE(used.rsp_slices);
        EXPECT_EQ(used.rdp.workers, 3u);
        EXPECT_TRUE(used.expansion_pak) << "a capture always has the Expansion Pak";
    }
}

TEST(DesktopLibrarySystem, TitleCaptureShowsTheHeadlessPicture) {
    const fs::path source = CORPUS / "demo" / "HelloWorldRDP32BPP320X240.z64";
    if (!fs::exists(source)) GTEST_SKIP() << "no corpus at " << source;
    TempFolder tmp;
    fs::copy_file(source, tmp / "hello.z64");
    // The headless comparison below runs the same number of fields.
    constexpr uint32_t FIELDS = 30;
    DesktopLibrarySystem sys({}, FIELDS);

    RomInfo info = sys.identify(tmp / "hello.z64");
    EXPECT_FALSE(info.problem);
    EXPECT_EQ(info.system, "n64");
    EXPECT_EQ(info.code.size(), 4u);

    const fs::path png = tmp / "data" / "captures" / "hello.png";
    auto pic = sys.capture_title(tmp / "hello.z64", png, {});
    ASSERT_TRUE(pic) << pic.error().to_string();
    EXPECT_EQ(pic->width, 256u);
    EXPECT_EQ(pic->height, 192u);

    // The same cartridge run headless for the same number of fields, reduced the same way.
    auto rom = RomImage::load((tmp / "hello.z64").string());
    ASSERT_TRUE(rom);
    // Default options here, while the capture ran with the Expansion Pak forced on; the pictures
    // are still expected to match.
    Machine machine(std::move(*rom), MachineOptions{});
    for (uint32_t i = 0; i < FIELDS; ++i) machine.run_field();
    ConsolePicture expected;
    expected.set(machine.framebuffer_picture(), false, TvField{machine.vi_field()});
    EXPECT_EQ(pic->pixels, expected.thumbnail_rgb());

    std::string file = test::read_bytes(png);
    auto decoded =
        decode_png(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->colour, PngColour::Rgb);
    // The file decodes back to exactly the returned pixels.
    EXPECT_EQ(decoded->pixels, pic->pixels);
    // Something was drawn: the picture is not one flat colour.
    EXPECT_NE(std::count(pic->pixels.begin(), pic->pixels.end(), pic->pixels[0]),
              std::ptrdiff_t(pic->pixels.size()));

    // A stop requested before the call ends the capture at its first field check, so no file
    // appears.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(sys.capture_title(tmp / "hello.z64", tmp / "other.png", stop.get_token()));
    EXPECT_FALSE(fs::exists(tmp / "other.png"));
    // A missing cartridge fails at loading.
    EXPECT_FALSE(sys.capture_title(tmp / "missing.z64", tmp / "other.png", {}));
}

} // namespace
} // namespace orv
