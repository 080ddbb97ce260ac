#include "frontend/desktop/hard_reset.h"

#include "core/machine.h"
#include "core/state/state.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <regex>

namespace orv::test {
namespace {

namespace fs = std::filesystem;

struct Cart {
    TempFolder dir;
    fs::path rom = dir / "game.z64";
    std::unique_ptr<Console> console;

    explicit Cart(const char* game_id, MachineOptions options = {}) {
        const CartBuilder cart = CartBuilder().game_id(game_id);
        EXPECT_TRUE(cart.write(rom));
        console = std::make_unique<Console>(std::make_unique<Machine>(cart.image(), options), rom);
        for (int i = 0; i < 3; i++) console->run_field();
    }
    Machine& m() { return *console->machine; }
};

TEST(HardReset, WithTheImageGoneTheOldMachineRunsOn) {
    Cart cart("SM");
    const Machine* before = cart.console->machine.get();
    std::vector<uint8_t> state;
    ASSERT_TRUE(MachineState::encode(cart.m(), state));
    fs::remove(cart.rom);
    Result<void> r = hard_reset(*cart.console);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("game.z64"), std::string::npos) << r.error().to_string();
    EXPECT_EQ(cart.console->machine.get(), before);
    std::vector<uint8_t> after;
    ASSERT_TRUE(MachineState::encode(cart.m(), after));
    EXPECT_EQ(after, state);
}

TEST(HardReset, RebootsKeepingTheSaveItsKindAndThePaks) {
    struct Case {
        const char* game_id;
        SaveKind found; // what the game found while playing (Unknown: the database knew)
        SaveKind after;
    };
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
        std::fill(save.data.begin(), save.data.end(), 0x42);
        save.dirty = true;
        Controller& port2 = cart.m().controllers()[1];
        port2.pak_memory.assign(32768, 0x17);
        port2.pak_dirty = true;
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

TEST(HardReset, KeepsTheInterpreterAndRdpMode) {
    for (bool reference : {false, true}) {
        MachineOptions options;
        options.reference = reference;
        Cart cart("SM", options);
        ASSERT_TRUE(hard_reset(*cart.console));
        EXPECT_EQ(cart.m().cpu.fast_paths, !reference);
        EXPECT_EQ(cart.m().rdp_threaded(), !reference);
    }
}

TEST(MachineDump, ThreeLinesInTheirFormat) {
    Cart cart("SM");
    const std::string dump = machine_dump(*cart.console);
    const std::regex format("--- field 3 \\(cycle [0-9]+\\) ---\n"
                            "pc [0-9A-F]{16} \\| MI_INTR [0-9A-F]{2} MI_MASK [0-9A-F]{2} \\| "
                            "RSP pc [0-9A-F]{3}\n"
                            "VI [0-9]+x[0-9]+ CTRL [0-9A-F]{8} ORIGIN [0-9A-F]{8} \\| "
                            "save 4 Kbit EEPROM\n");
    EXPECT_TRUE(std::regex_match(dump, format)) << dump;
    EXPECT_EQ(save_kind_label(SaveKind::Unknown), "found when played");
    EXPECT_EQ(save_kind_label(SaveKind::Sram32k), "256 Kbit SRAM");
}

} // namespace
} // namespace orv::test
