/*
 * Checks what building a Machine sets up: the RDRAM size and modules, the save chip, the video
 * standard and first VI line event, and the registers left in place of the PIF boot. Also checks
 * that the front-end accessors point into the bus, and that machine_options_from turns variable
 * text into modes the machine applies. Each test builds its machines from CartBuilder images. A
 * last test steps the CPU through a small boot program run from DMEM.
 */
#include "core/machine.h"

#include "tests/support/cart.h"
#include "tests/support/mips.h"
#include "tests/support/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace orv {
namespace {

using namespace mips;

// Game id "OT" is not in the save table, so this cart's save chip is Unknown; region 'E' gives
// tv_type 1 and the NTSC clock in the cases below.
RomImage cart(std::string_view game_id = "OT", uint8_t region = 'E') {
    return test::CartBuilder().game_id(game_id).region(region).image();
}

// Without the pak there are 4 MB in two modules, with it 8 MB in four; every module starts with
// device id 0xFFFFFFFF and RDRAM is not yet flat.
TEST(Machine, RdramSizeAndModules) {
    for (bool pak : {false, true}) {
        Machine m(cart(), test::options_with_pak(pak));
        EXPECT_EQ(m.bus.rdram.size(), pak ? 8388608u : 4194304u);
        ASSERT_EQ(m.bus.rdram_modules.size(), pak ? 4u : 2u);
        for (const RdramModule& mod : m.bus.rdram_modules) EXPECT_EQ(mod.device_id, 0xFFFFFFFFu);
        EXPECT_FALSE(m.bus.rdram_flat);
    }
}

TEST(Machine, SaveChipFromGameId) {
    struct Case {
        const char* id;
        SaveKind kind;
        size_t size;
    } cases[] = {{"SM", SaveKind::Eeprom4k, 512},
                 {"GE", SaveKind::Eeprom4k, 512},
                 {"ZL", SaveKind::Sram32k, 32768},
                 {"MQ", SaveKind::Flash1m, 131072},
                 {"NX", SaveKind::Unknown, 0}};
    // Known ids get a buffer of their chip's size filled with 0xFF; "NX" is Unknown, so its buffer
    // is empty, and at power-on the save is neither dirty nor detected.
    for (const Case& c : cases) {
        Machine m(cart(c.id), test::options_with_pak(false));
        EXPECT_EQ(m.bus.save.kind, c.kind) << c.id;
        EXPECT_EQ(m.bus.save.data.size(), c.size) << c.id;
        EXPECT_TRUE(std::all_of(m.bus.save.data.begin(), m.bus.save.data.end(),
                                [](uint8_t b) { return b == 0xFF; }));
        EXPECT_FALSE(m.bus.save.dirty || m.bus.save.detected);
    }
}

// 'P' and 'D' give tv_type 0 and the higher clock, 'B' gives tv_type 2, and 'E', 'J' and region
// byte 0 all give tv_type 1; gpr[20] holds the tv_type the constructor leaves.
TEST(Machine, VideoStandardAndFirstLine) {
    struct Case {
        uint8_t region;
        uint64_t tv_type, clock;
    } cases[] = {{'E', 1, 48681812}, {'P', 0, 49656530}, {'B', 2, 48628316},
                 {0, 1, 48681812},   {'D', 0, 49656530}, {'J', 1, 48681812}};
    for (const Case& c : cases) {
        Machine m(cart("OT", c.region), test::options_with_pak(false));
        EXPECT_EQ(m.cpu.gpr[20], c.tv_type) << c.region;
        EXPECT_EQ(m.video_standard().vi_clock, c.clock) << c.region;
    }
    Machine ntsc(cart(), test::options_with_pak(false));
    // The line length for an H_SYNC of 0 is 390485382 in 16.16 fixed point: 390485382 >> 16 is
    // 5958 whole cycles and its low 16 bits are 21894, and the first event falls at 5958 because
    // the cycle count starts at 0.
    EXPECT_EQ(vi_line_length_fixed(0, ntsc.video_standard()), 390485382u);
    EXPECT_EQ(ntsc.bus.vi.next_line, 5958u);
    EXPECT_EQ(ntsc.bus.vi.line_frac, 21894u);
    EXPECT_EQ(ntsc.bus.next_event, 5958u);
}

TEST(Machine, FaceForTheFrontEnd) {
    Machine m(cart("OT", 'P'), test::options_with_pak(false));
    EXPECT_FALSE(m.expansion_pak());
    // Default MachineOptions keep the Expansion Pak on.
    EXPECT_TRUE(Machine(cart()).expansion_pak());
    EXPECT_EQ(&m.controllers(), &m.bus.controllers);
    EXPECT_EQ(&m.save_memory(), &m.bus.save);
    EXPECT_EQ(&m.sound_frames(), &m.bus.ai.samples);
    m.bus.ai.dacrate = 0xC000 | 1115; // the high bits are not part of the rate
    // (0xC000 | 1115) & 0x3FFF is 1115, and one more gives the divisor 1116 applied to the PAL
    // clock of region 'P'.
    EXPECT_DOUBLE_EQ(m.sound_rate(), 49'656'530.0 / 1116.0);

    m.run_field();
    // The counters are copies of the live totals, taken here after one run_field.
    const MachineCounters c = m.counters();
    EXPECT_EQ(c.fields_run, 1u);
    EXPECT_EQ(c.cycles, m.bus.cycles);
    EXPECT_EQ(c.cpu_instructions, m.cpu.instructions);
    EXPECT_EQ(c.cpu_idle_skipped, m.cpu.skipped_instructions);
    EXPECT_EQ(c.rsp_instructions, m.rsp.steps);

    // The RDP starts threaded, and going serial and back must round-trip.
    EXPECT_TRUE(m.rdp_threaded());
    m.set_rdp_threaded(false);
    EXPECT_FALSE(m.rdp_threaded());
    m.set_rdp_threaded(true);
    EXPECT_TRUE(m.rdp_threaded());
}

TEST(Machine, BootStateStandsInForThePifRom) {
    test::CartBuilder b;
    // Each word gets a value that differs by offset, so a shifted or partial copy into DMEM would
    // not compare equal.
    for (uint32_t off = 0x40; off < 0x1000; off += 4) b.word(off, off * 0x01010101u);
    RomImage rom = b.image();
    std::vector<uint8_t> head(rom.data.begin(), rom.data.begin() + 4096);
    Machine m(std::move(rom), test::options_with_pak(false));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), m.bus.sp.mem.begin()));
    // Only the first 4096 bytes of SP memory are copied; the rest stays zero.
    EXPECT_TRUE(std::all_of(m.bus.sp.mem.begin() + 4096, m.bus.sp.mem.end(),
                            [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(m.bus.sp.status, 1u);
    const Cpu& c = m.cpu;
    EXPECT_EQ(c.pc, 0xFFFFFFFFA4000040u);
    EXPECT_EQ(c.next_pc, 0xFFFFFFFFA4000044u);
    EXPECT_EQ(c.gpr[10], 0x40u);
    EXPECT_EQ(c.gpr[11], 0xFFFFFFFFA4000040u);
    EXPECT_EQ(c.gpr[29], 0xFFFFFFFFA4001FF0u);
    EXPECT_EQ(c.gpr[31], 0xFFFFFFFFA4001550u);
    EXPECT_EQ(c.gpr[22], 0x3Fu); // the CIC checksum seed
    EXPECT_EQ(c.cop0.status, 0x34000000u);
    EXPECT_EQ(c.cop0.cause, 0xB000007Cu);
    EXPECT_EQ(c.cop0.epc, ~0ull);
    EXPECT_EQ(c.cop0.error_epc, ~0ull);
    EXPECT_EQ(c.cop0.context, 0x7FFFF0u);
    EXPECT_EQ(c.cop0.xcontext, 0xFFFFFFF0u);
    // The constructor's boot block does not assign config, random or the TLB generation, so these
    // are the values they hold after construction.
    EXPECT_EQ(c.cop0.config, 0x7006E463u);
    EXPECT_EQ(c.cop0.random, 31u);
    EXPECT_EQ(c.tlb_generation, 32u);
    // Only port 1 has a controller connected at power-on.
    EXPECT_TRUE(m.bus.controllers[0].connected);
    for (int p = 1; p < 4; ++p) EXPECT_FALSE(m.bus.controllers[p].connected);
    EXPECT_EQ(m.fields_run, 0u);
}

// The four variables' texts (null for unset) and the modes expected from them.
struct EnvCase {
    const char* interpreter;
    const char* rdp;
    const char* check;
    const char* slices;
    bool reference, serial, rsp_check, rsp_slices;
};

TEST(Machine, EnvironmentSelectsModes) {
    // "reference" alone also makes the RDP serial, and still does with ORVINTALE_RDP "threaded".
    // "Reference", "Serial", "yes", "00", "false" and "reference" followed by an invalid UTF-8
    // byte are all ignored.
    const EnvCase cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false, false, false, true},
        {"reference", nullptr, nullptr, nullptr, true, true, false, true},
        {"Reference", nullptr, nullptr, nullptr, false, false, false, true},
        {nullptr, "serial", "1", "0", false, true, true, false},
        {nullptr, "Serial", "yes", "00", false, false, false, true},
        {nullptr, nullptr, nullptr, "false", false, false, false, true},
        {"reference", "threaded", nullptr, nullptr, true, true, false, true},
        {"reference\xff", nullptr, nullptr, nullptr, false, false, false, true},
    };
    for (const EnvCase& c : cases) {
        const std::map<std::string, const char*> env{
            {"ORVINTALE_INTERPRETER", c.interpreter},
            {"ORVINTALE_RDP", c.rdp},
            {"ORVINTALE_RSP_CHECK", c.check},
            {"ORVINTALE_RSP_SLICES", c.slices},
        };
        // The map keeps entries whose value is null, so the lookup returns null for those, the
        // same as for an unset variable.
        const MachineOptions options = machine_options_from([&](const char* name) {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second;
        });
        SCOPED_TRACE(testing::Message()
                     << (c.interpreter ? c.interpreter : "-") << " " << (c.rdp ? c.rdp : "-"));
        // machine_options_from never turns the Expansion Pak off.
        EXPECT_TRUE(options.expansion_pak);
        Machine m(cart(), options);
        // The constructor copies the modes, and reference mode turns off the CPU's fast paths.
        EXPECT_EQ(m.reference, c.reference);
        EXPECT_EQ(m.cpu.fast_paths, !c.reference);
        EXPECT_EQ(m.bus.rdp.serial(), c.serial);
        EXPECT_EQ(m.rsp.check, c.rsp_check);
        EXPECT_EQ(m.rsp_slices, c.rsp_slices);
    }
}

// "+3" parses to 3 workers, and an empty ORVINTALE_RDP_TRACE still turns tracing on. " 10 , -20",
// spaces included, parses to (10, -20); both traces reach the unit's main RDP.
TEST(Machine, RdpVariablesGiveTheUnitsWorkersAndTraces) {
    const std::map<std::string, const char*> env{
        {"ORVINTALE_RDP_WORKERS", "+3"},
        {"ORVINTALE_RDP_TRACE", ""},
        {"ORVINTALE_RDP_PIXEL", " 10 , -20"},
    };
    const MachineOptions options = machine_options_from([&](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second;
    });
    EXPECT_EQ(options.rdp.workers, 3u);
    EXPECT_TRUE(options.rdp.trace);
    EXPECT_EQ(options.rdp.pixel_trace, (std::pair<int32_t, int32_t>{10, -20}));
    Machine m(cart(), options);
    EXPECT_EQ(m.bus.rdp.worker_count(), 3u);
    EXPECT_TRUE(m.bus.rdp.main_rdp().trace);
    EXPECT_EQ(m.bus.rdp.main_rdp().pixel_trace, options.rdp.pixel_trace);

    // With nothing set, the worker count is RDP_WORKERS_DEFAULT and the RDP stays threaded.
    const MachineOptions none = machine_options_from([](const char*) { return nullptr; });
    EXPECT_EQ(none.rdp.workers, RDP_WORKERS_DEFAULT);
    EXPECT_FALSE(none.rdp.trace);
    EXPECT_FALSE(none.rdp.pixel_trace);
    EXPECT_FALSE(none.rdp.serial);
}

// A boot program in DMEM numbers the RDRAM modules as the boot code does, then uses RDRAM.
TEST(Machine, SyntheticBootFromDmemNumbersModules) {
    // The program gives ids 0 and 2 through the unassigned module's DEVICE_ID address. It then
    // stores 0x12345678 at RDRAM 0x100 and copies it to 0x200000, the second module's first word.
    test::CartBuilder b;
    b.words(0x40, {
                      lui(T0, 0xA3F8),
                      addiu(T0, T0, -0x3FC), // 0xA3F7FC04: DEVICE_ID of an unassigned module
                      sw(R0, 0, T0),         // first module: id 0
                      lui(T1, 0x0800),       // id 2
                      sw(T1, 0, T0),         // second module: id 2
                      lui(T2, 0xA000),
                      lui(T3, 0x1234),
                      ori(T3, T3, 0x5678),
                      sw(T3, 0x100, T2),
                      lw(T4, 0x100, T2),
                      lui(T5, 0xA020),
                      sw(T4, 0, T5),   // the second module's first word
                      beq(R0, R0, -1), // spin
                      nop(),
                  });
    Machine m(b.image(), test::options_with_pak(false));
    // With next_event at UINT64_MAX no event comes due, so the 100 steps are CPU instructions
    // only.
    m.bus.next_event = UINT64_MAX;
    for (int i = 0; i < 100; ++i) m.cpu.step(m.bus);
    // Once numbered, RDRAM is flat. Words land big-endian, so 0x12 sits at 0x100 and 0x78 at
    // 0x200003.
    EXPECT_TRUE(m.bus.rdram_flat);
    EXPECT_EQ(m.bus.rdram_modules[0].device_id, 0u);
    EXPECT_EQ(m.bus.rdram_modules[1].device_id, 2u);
    EXPECT_EQ(m.cpu.gpr[T4], 0x12345678u);
    EXPECT_EQ(m.bus.rdram[0x100], 0x12);
    EXPECT_EQ(m.bus.rdram[0x200003], 0x78);
    // The code starts at 0xA4000040, so the spin branch, the thirteenth instruction, is at
    // 0xA4000070. The mask drops the sign-extended upper half of the 64-bit pc.
    EXPECT_EQ(m.cpu.pc & 0xFFFFFFFF, 0xA4000070u);
    EXPECT_EQ(m.cpu.instructions, 100u);
}

} // namespace
} // namespace orv
