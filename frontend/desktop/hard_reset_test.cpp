/*
 * Tests hard_reset and the machine dump against small cartridges written to a temporary folder.
 * Each Cart writes a cartridge file, wraps it in a Console and runs three fields, so the machine
 * has state to lose. The cases check several things. A failed reset leaves the encoded state byte
 * for byte unchanged. A reset carries over the save bytes, a kind found while playing, the dirty
 * flags and the pak memory. Only the same header bytes and game key reboot. The reference mode
 * survives the reboot.
 */
#include "frontend/desktop/hard_reset.h"

#include "core/machine.h"
#include "core/state/state.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace orv::test {
namespace {

namespace fs = std::filesystem;

struct Cart {
    TempFolder dir;
    // Declared after dir because members initialise in declaration order, and rom is built from
    // dir.
    fs::path rom = dir / "game.z64";
    std::unique_ptr<Console> console;

    explicit Cart(const char* game_id, MachineOptions options = {}) {
        const CartBuilder cart = CartBuilder().game_id(game_id);
        EXPECT_TRUE(cart.write(rom));
        console = std::make_unique<Console>(std::make_unique<Machine>(cart.image(), options), rom);
        // Running three fields makes the dump read "field 3", and a fields_run of 0 after a reset
        // proves the machine is new.
        for (int i = 0; i < 3; i++) console->run_field();
    }
    Machine& m() { return *console->machine; }
};

TEST(HardReset, WithTheImageGoneTheOldMachineRunsOn) {
    Cart cart("SM");
    const Machine* before = cart.console->machine.get();
    std::vector<uint8_t> state;
    ASSERT_TRUE(MachineState::encode(cart.m(), state));
    // With the file gone, RomImage::load fails, so the error names the file and the console keeps
    // its machine.
    fs::remove(cart.rom);
    Result<void> r = hard_reset(*cart.console);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("game.z64"), std::string::npos) << r.error().to_string();
    EXPECT_EQ(cart.console->machine.get(), before);
    std::vector<uint8_t> after;
    ASSERT_TRUE(MachineState::encode(cart.m(), after));
    // Comparing the encoded state shows the old machine was not touched at all, not merely kept.
    EXPECT_EQ(after, state);
}

TEST(HardReset, RebootsKeepingTheSaveItsKindAndThePaks) {
    struct Case {
        const char* game_id;
        SaveKind found; // what the game found while playing (Unknown: the database knew)
        SaveKind after;
    };
    // With found Unknown nothing is decided here, and the cartridge's own kind must survive. The
    // other cases decide a kind as the game would while playing, and the kind must still be
    // decided after the reboot.
    const Case cases[] = {
        {"SM", SaveKind::Unknown, SaveKind::Eeprom4k}, // known chip: same buffer, bytes carried
        {"OT", SaveKind::Sram32k, SaveKind::Sram32k},  // found while playing: kept found
        {"OT", SaveKind::Flash1m, SaveKind::Flash1m},
        {"OT", SaveKind::Eeprom16k, SaveKind::Eeprom16k},
    };
    for (const Case& c : cases) {
        Cart cart(c.game_id);
        SaveMemory& save = cart.m().save_memory();
        if (c.found != SaveKind::Unknown) save.decide(c.found);
        // Filling after the kind is decided gives the buffer its final size, and 0x42 makes the
        // bytes differ from a blank chip.
        std::fill(save.data.begin(), save.data.end(), 0x42);
        save.dirty = true;
        Controller& port2 = cart.m().controllers()[1];
        port2.pak_memory.assign(32768, 0x17);
        port2.pak_dirty = true;
        // Leftover samples must be dropped by the reboot, and cycle_mark must restart at the new
        // machine's cycle count.
        cart.console->sound.sound_out.assign(10, 1);

        ASSERT_TRUE(hard_reset(*cart.console)) << c.game_id;
        const SaveMemory& now = cart.m().save_memory();
        EXPECT_EQ(now.kind, c.after) << c.game_id;
        ASSERT_FALSE(now.data.empty());
        EXPECT_EQ(now.data, std::vector<uint8_t>(now.data.size(), 0x42)) << c.game_id;
        EXPECT_TRUE(now.dirty);
        EXPECT_EQ(cart.m().fields_run, 0u);
        EXPECT_EQ(cart.m().controllers()[1].pak_memory, std::vector<uint8_t>(32768, 0x17));
        EXPECT_TRUE(cart.m().controllers()[1].pak_dirty);
        EXPECT_TRUE(cart.console->sound.sound_out.empty());
        EXPECT_EQ(cart.console->sound.cycle_mark, cart.m().cycles());
    }
}

// The file is written over while the game runs: only the same cartridge, as its save files and
// states know it (header bytes and game key), reboots with the old save memory and paks.
TEST(HardReset, RebootsOnlyTheSameCartridgeFromAFileWrittenOver) {
    struct Case {
        const char* what;
        std::function<CartBuilder()> playing;
        std::function<void(CartBuilder&)> change;
        RomByteOrder order;
        bool resets;
    };
    // letters carries a game id and a CRC, so its key does not hash the image and patched code
    // keeps the same key.
    auto letters = [] { return CartBuilder().game_id("SM").crc(0x0123456789ABCDEFull); };
    // A code that is not letters and digits and no CRC: the key hashes the whole image.
    auto hashed = [] { return CartBuilder().media(' '); };
    auto patch_code = [](CartBuilder& b) { b.word(0x2000, 0xDEADBEEF); };
    // Only the header bytes and the game key decide. A V64 file is converted on load and still
    // matches. A new version byte changes the header while the key stays the same, so that case
    // must not reboot.
    const Case cases[] = {
        {"the same image", letters, [](CartBuilder&) {}, RomByteOrder::Z64, true},
        {"byte-swapped", letters, [](CartBuilder&) {}, RomByteOrder::V64, true},
        {"patched code, same header", letters, patch_code, RomByteOrder::Z64, true},
        {"another game", letters, [](CartBuilder& b) { b.game_id("ZL"); }, RomByteOrder::Z64,
         false},
        {"another CRC", letters, [](CartBuilder& b) { b.crc(0x0123456789ABCDEEull); },
         RomByteOrder::Z64, false},
        {"another version, same key", letters, [](CartBuilder& b) { b.version(1); },
         RomByteOrder::Z64, false},
        {"hashed key, patched code", hashed, patch_code, RomByteOrder::Z64, false},
        {"hashed key, same image", hashed, [](CartBuilder&) {}, RomByteOrder::N64, true},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        const fs::path rom = dir / "game.z64";
        const CartBuilder playing = c.playing();
        Console console(std::make_unique<Machine>(playing.image()), rom);
        for (int i = 0; i < 3; i++) console.run_field();
        Machine& m = *console.machine;
        SaveMemory& save = m.save_memory();
        // A cartridge whose kind is still Unknown gets a 4 Kbit EEPROM: 4096 bits are 512 bytes,
        // the size the reboot check expects.
        if (save.kind == SaveKind::Unknown) save.decide(SaveKind::Eeprom4k);
        std::fill(save.data.begin(), save.data.end(), 0x42);
        save.dirty = true;
        m.controllers()[0].pak_memory.assign(32768, 0x17);
        std::vector<uint8_t> state;
        ASSERT_TRUE(MachineState::encode(m, state));

        // The playing builder is copied, changed for the case, and written over the file in the
        // case's byte order.
        CartBuilder now = playing;
        c.change(now);
        ASSERT_TRUE(now.write(rom, c.order));
        Result<void> r = hard_reset(console);
        if (c.resets) {
            EXPECT_TRUE(r.ok()) << c.what;
            EXPECT_NE(console.machine.get(), &m) << c.what;
            // Whatever byte order the file was written in, the loaded data must equal the
            // builder's z64 form.
            EXPECT_EQ(console.machine->rom().data, now.z64()) << c.what;
            EXPECT_EQ(console.machine->save_memory().data, std::vector<uint8_t>(512, 0x42));
            continue;
        }
        // After a reboot m would refer to the replaced machine, so the checks that use it are
        // skipped.
        if (console.machine.get() != &m) {
            ADD_FAILURE() << c.what << ": rebooted into another cartridge";
            continue;
        }
        EXPECT_EQ(r.error().to_string(), "game.z64 now holds another cartridge") << c.what;
        EXPECT_EQ(m.rom().data, playing.z64()) << c.what;
        std::vector<uint8_t> after;
        ASSERT_TRUE(MachineState::encode(m, after));
        EXPECT_EQ(after, state) << c.what;
        EXPECT_TRUE(m.save_memory().dirty) << c.what;
    }
}

TEST(HardReset, KeepsTheInterpreterAndRdpMode) {
    // With reference off the new machine keeps fast paths and the threaded RDP; with reference on
    // both stay off.
    for (bool reference : {false, true}) {
        MachineOptions options;
        options.reference = reference;
        Cart cart("SM", options);
        ASSERT_TRUE(hard_reset(*cart.console));
        EXPECT_EQ(cart.m().cpu.fast_paths, !reference);
        EXPECT_EQ(cart.m().rdp_threaded(), !reference);
    }
}

// Whether `text` has the form of `pattern`: "#" stands for one or more decimal digits, "h" for
// one upper-case hexadecimal digit, anything else for itself.
bool fits(std::string_view pattern, std::string_view text) {
    const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
    const auto hex = [&](char c) { return decimal(c) || (c >= 'A' && c <= 'F'); };
    size_t t = 0;
    for (char p : pattern) {
        if (p == '#') {
            // A "#" needs at least one digit and then takes every following digit: "a#" fits "a12"
            // but not "a".
            if (t == text.size() || !decimal(text[t])) return false;
            while (t < text.size() && decimal(text[t])) ++t;
        } else if (t == text.size() || !(p == 'h' ? hex(text[t]) : text[t] == p)) {
            return false;
        } else {
            ++t;
        }
    }
    // Leftover text fails, so the pattern must cover the whole text.
    return t == text.size();
}

TEST(MachineDump, ThreeLinesInTheirFormat) {
    Cart cart("SM");
    const std::string dump = machine_dump(*cart.console);
    // "field 3" follows the three fields Cart runs, and SM's save reads as a 4 Kbit EEPROM, as in
    // the reboot test.
    EXPECT_TRUE(fits("--- field 3 (cycle #) ---\n"
                     "pc hhhhhhhhhhhhhhhh | MI_INTR hh MI_MASK hh | RSP pc hhh\n"
                     "VI #x# CTRL hhhhhhhh ORIGIN hhhhhhhh | save 4 Kbit EEPROM\n",
                     dump))
        << dump;
    EXPECT_EQ(save_kind_label(SaveKind::Unknown), "found when played");
    EXPECT_EQ(save_kind_label(SaveKind::Sram32k), "256 Kbit SRAM");
}

} // namespace
} // namespace orv::test
