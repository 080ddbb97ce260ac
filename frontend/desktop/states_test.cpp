#include "frontend/desktop/states.h"

#include "core/machine.h"
#include "core/state/state.h"
#include "formats/png.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using app::SlotError;
using app::SlotInfo;
using app::SlotResult;

const fs::path CORPUS = ORVINTALE_CORPUS;

std::unique_ptr<Console> make_console(const RomImage& image, const fs::path& rom,
                                      bool expansion = true) {
    MachineOptions options;
    options.expansion_pak = expansion;
    return std::make_unique<Console>(std::make_unique<Machine>(image, options), rom);
}

std::vector<uint8_t> encoding(Console& c) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(MachineState::encode(*c.machine, out));
    return out;
}

uint64_t le64(const std::string& s, size_t at) {
    uint64_t v;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}

std::string slot_error_text(const SlotResult<SlotInfo>& r) {
    const auto* e = std::get_if<SlotError>(&r);
    return e ? e->text() : "(loaded)";
}

TEST(SaveState, WritesTheHeaderThumbnailBodyIdentityAndSidePicture) {
    TempFolder dir;
    const fs::path rom = dir / "Kart (USA).z64";
    const CartBuilder cart = CartBuilder().name("KART").game_id("KT");
    auto c = make_console(cart.image(), rom);
    for (int i = 0; i < 3; i++) c->run_field();
    // A picture with every channel's low bits set, so the packing has something to drop.
    std::fill(c->picture.pixels.begin(), c->picture.pixels.end(), 0x00FF7F3Fu);

    const auto before = std::chrono::system_clock::now();
    Result<SlotInfo> saved = save_state(*c, rom, 3, 4'294'967'296ull);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->slot, 3);
    EXPECT_EQ(saved->path, dir / "Kart (USA).s3.state");
    EXPECT_FALSE(saved->problem);

    const std::string f = read_bytes(dir / "Kart (USA).s3.state");
    // The fixed header, byte for byte, apart from the clock at 20.
    std::string golden("ORVT\x01\0\0\0\x2B\x80\x01\0", 12);
    golden += std::string("\x03\0\0\0\0\0\0\0", 8);         // fields run
    golden += std::string(8, '\0');                         // saved at (checked below)
    golden += std::string("\xFF\xFF\xFF\xFF\x04\0\0\0", 8); // play seconds saturated, format 4
    golden += std::string("\x05\0"
                          "1.0.0",
                          7);
    ASSERT_GE(f.size(), golden.size());
    std::string head = f.substr(0, golden.size());
    std::memset(head.data() + 20, 0, 8);
    EXPECT_EQ(head, golden);
    const auto secs = [](auto t) {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
    };
    EXPECT_GE(le64(f, 20), secs(before));
    EXPECT_LE(le64(f, 20), secs(after));

    // Thumbnail: 0xFF7F3F keeps the top five bits of each channel, bit 15 clear.
    const uint16_t px = uint16_t(0x1F | (0x0F << 5) | (0x07 << 10));
    for (size_t i = 0; i < app::THUMB_PIXELS; i++) {
        uint16_t v;
        std::memcpy(&v, f.data() + 43 + 2 * i, 2);
        ASSERT_EQ(v, px) << "pixel " << i;
    }

    // The body is the machine's encoding followed by the cartridge's identity.
    const size_t body = MachineState::encoded_size(*c->machine);
    ASSERT_EQ(f.size(), 98'347 + body + CART_IDENTITY_BYTES);
    const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(f.data()), f.size());
    EXPECT_EQ(all.subspan(98'347, body).size(), body);
    EXPECT_TRUE(
        std::equal(all.begin() + 98'347, all.begin() + 98'347 + body, encoding(*c).begin()));
    auto identity = state_cartridge(all.subspan(98'347));
    ASSERT_TRUE(identity);
    EXPECT_TRUE(std::equal(identity->begin(), identity->end(), cart.z64().begin()));

    // The side picture: the same thumbnail at eight bits a channel.
    const std::string png = read_bytes(dir / "Kart (USA).s3.png");
    Result<PngImage> side = decode_png({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
    ASSERT_TRUE(side) << side.error().to_string();
    EXPECT_EQ(side->width, 256u);
    EXPECT_EQ(side->height, 192u);
    ASSERT_EQ(side->colour, PngColour::Rgb);
    EXPECT_EQ(side->pixels[0], 0xFF);
    EXPECT_EQ(side->pixels[1], 0x7F);
    EXPECT_EQ(side->pixels[2], 0x3F);
}

TEST(SaveState, SucceedsWhenTheSidePictureCannotBeWritten) {
    TempFolder dir;
    const fs::path rom = dir / "game.z64";
    auto c = make_console(CartBuilder().image(), rom);
    fs::create_directories(dir / "game.s1.png" / "in-the-way");
    testing::internal::CaptureStderr();
    Result<SlotInfo> saved = save_state(*c, rom, 1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(dir / "game.s1.state"));
    EXPECT_EQ(err.rfind("warning: slot picture " + (dir / "game.s1.png").string() + ": ", 0), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    // A state file that cannot be written fails the save and leaves no file behind.
    Result<SlotInfo> failed = save_state(*c, dir / "absent" / "game.z64", 1, 0);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("writing "), std::string::npos)
        << failed.error().to_string();
}

// Saving, running, loading and running again shows the same pictures: on a corpus demo that
// draws a little more every field.
TEST(LoadState, RunsOnFromTheSavedPointWithTodaysSaveAndPaks) {
    const fs::path corpus_rom = CORPUS / "demo" / "Mandelbrot32BPP320X240.z64";
    if (!fs::exists(corpus_rom)) GTEST_SKIP() << "no cartridge corpus";
    TempFolder dir;
    const fs::path rom = dir / "mandel.z64";
    Result<RomImage> image = RomImage::load(corpus_rom.string());
    ASSERT_TRUE(image) << image.error().to_string();
    auto c = make_console(*image, rom);
    c->pads.pak = PakKind::ControllerPak;
    c->apply_paks();
    for (int i = 0; i < 20; i++) c->run_field();
    ASSERT_TRUE(save_state(*c, rom, 2, 0));

    std::vector<std::vector<uint32_t>> first;
    for (int i = 0; i < 12; i++) {
        c->run_field();
        first.push_back(c->picture.pixels);
    }
    ASSERT_NE(first.front(), first.back()) << "the demo should keep drawing";
    // The save chip and the Controller Pak move on after the save; a load keeps them.
    c->machine->save_memory().data.assign(c->machine->save_memory().data.size(), 0xA5);
    c->machine->controllers()[0].pak_memory[7] = 0x5A;
    c->sound.sound_out.assign(99, 1);

    SlotResult<SlotInfo> loaded = load_state(*c, rom, 2);
    ASSERT_TRUE(std::holds_alternative<SlotInfo>(loaded)) << slot_error_text(loaded);
    EXPECT_EQ(std::get<SlotInfo>(loaded).fields_run, 20u);
    EXPECT_EQ(c->machine->fields_run, 20u);
    EXPECT_TRUE(c->sound.sound_out.empty());
    EXPECT_EQ(c->sound.cycle_mark, c->machine->cycles());
    EXPECT_EQ(c->machine->controllers()[0].pak_memory[7], 0x5A);
    for (uint8_t b : c->machine->save_memory().data) ASSERT_EQ(b, 0xA5);
    for (size_t i = 0; i < first.size(); i++) {
        c->run_field();
        ASSERT_EQ(c->picture.pixels, first[i]) << "field " << i << " after the load";
    }
}

// Every refusal leaves the running machine exactly as it was.
TEST(LoadState, RefusalsLeaveTheMachineUnchanged) {
    TempFolder dir;
    const fs::path rom = dir / "game.z64";
    const CartBuilder ours = CartBuilder().name("OURS").game_id("OU");
    auto c = make_console(ours.image(), rom);
    for (int i = 0; i < 2; i++) c->run_field();
    ASSERT_TRUE(save_state(*c, rom, 1, 0));
    const std::string good = read_bytes(dir / "game.s1.state");
    const size_t header = 98'347;

    // Another cartridge's state and a state of the other Expansion Pak setting.
    auto other = make_console(CartBuilder().name("OTHER").game_id("OT").image(), dir / "o.z64");
    ASSERT_TRUE(save_state(*other, rom, 2, 0));
    auto small = make_console(ours.image(), dir / "s.z64", false);
    ASSERT_TRUE(save_state(*small, rom, 3, 0));

    for (int i = 0; i < 3; i++) c->run_field();
    const std::vector<uint8_t> machine = encoding(*c);
    const std::vector<uint32_t> picture = c->picture.pixels;

    struct Case {
        const char* what;
        uint8_t slot;
        std::string bytes; // written to the slot unless empty
        const char* text;  // the start of the refusal's text
    };
    std::string garbage = good;
    garbage[0] = 'X';
    std::string cut = good.substr(0, good.size() - CART_IDENTITY_BYTES - 1000);
    const Case cases[] = {
        {"missing", 7, "", "empty slot"},
        {"empty body", 4, good.substr(0, header), "can't load: no state body"},
        {"garbage", 5, garbage, "corrupt state: bad magic"},
        {"short header", 6, good.substr(0, 100), "corrupt state: file is 100 bytes"},
        {"truncated body", 8, cut, "can't load: "},
        {"other cartridge", 2, "", "can't load: the state was saved for another cartridge (OTHER"},
        {"other Expansion Pak", 3, "",
         "can't load: the state has a different RDRAM size (Expansion Pak)"},
    };
    for (const Case& k : cases) {
        if (!k.bytes.empty()) write_bytes(app::slot_path(rom, k.slot), k.bytes);
        SlotResult<SlotInfo> r = load_state(*c, rom, k.slot);
        const auto* e = std::get_if<SlotError>(&r);
        ASSERT_TRUE(e) << k.what;
        EXPECT_EQ(e->text().rfind(k.text, 0), 0u) << k.what << ": " << e->text();
        EXPECT_EQ(encoding(*c), machine) << k.what;
        EXPECT_EQ(c->picture.pixels, picture) << k.what;
    }

    // The refusal of the other setting goes both ways.
    SlotResult<SlotInfo> back = load_state(*small, rom, 1);
    EXPECT_NE(slot_error_text(back).find("Expansion Pak"), std::string::npos);
}

// A state written before the identity was recorded has none; it loads as it always did.
TEST(LoadState, StatesWithoutTheCartridgeIdentityStillLoad) {
    TempFolder dir;
    const fs::path rom = dir / "game.z64";
    auto c = make_console(CartBuilder().image(), rom);
    c->run_field();
    ASSERT_TRUE(save_state(*c, rom, 1, 0));
    const std::string with = read_bytes(dir / "game.s1.state");
    write_bytes(dir / "game.s1.state", with.substr(0, with.size() - CART_IDENTITY_BYTES));
    for (int i = 0; i < 4; i++) c->run_field();

    SlotResult<SlotInfo> loaded = load_state(*c, rom, 1);
    ASSERT_TRUE(std::holds_alternative<SlotInfo>(loaded)) << slot_error_text(loaded);
    EXPECT_EQ(c->machine->fields_run, 1u);
}

// The running game loads its own newest state of a slot, whatever same-stem file came or went
// since it was saved.
TEST(LoadState, FindsItsNewestStateUnderEitherName) {
    TempFolder dir;
    const fs::path rom = dir / "Game.z64";
    const CartBuilder cart = CartBuilder().name("OURS").game_id("OU");
    ASSERT_TRUE(cart.write(rom));
    auto c = make_console(cart.image(), rom);
    // Saves slot 1 after `fields` fields, dated `saved` seconds, and says where it went.
    auto save_at = [&](uint64_t fields, int64_t saved) {
        while (c->machine->fields_run < fields) c->run_field();
        Result<SlotInfo> info = save_state(*c, rom, 1, 0);
        EXPECT_TRUE(info);
        if (!info) return std::string();
        std::string bytes = read_bytes(info->path);
        std::memcpy(bytes.data() + 20, &saved, 8);
        write_bytes(info->path, bytes);
        fs::last_write_time(info->path, std::chrono::file_clock::from_sys(
                                            std::chrono::sys_seconds(std::chrono::seconds(saved))));
        return info->path.filename().string();
    };
    auto loaded_fields = [&] {
        c->run_field();
        SlotResult<SlotInfo> r = load_state(*c, rom, 1);
        EXPECT_TRUE(std::holds_alternative<SlotInfo>(r)) << slot_error_text(r);
        return c->machine->fields_run;
    };

    EXPECT_EQ(save_at(1, 1'700'000'000), "Game.s1.state");
    write_bytes(dir / "Game.v64", "another cartridge");
    EXPECT_EQ(loaded_fields(), 1u);
    EXPECT_EQ(save_at(3, 1'700'000'100), "Game.z64.s1.state");
    fs::remove(dir / "Game.v64");
    EXPECT_EQ(loaded_fields(), 3u);
}

} // namespace
} // namespace orv::test
