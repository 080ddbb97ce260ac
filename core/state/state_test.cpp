/*
 * Tests the MachineState payload: its exact lengths and field offsets, byte-for-byte round trips
 * through decode() and encode(), what a decoded or loaded machine rebuilds or keeps from the
 * running one, and the error text for each kind of damaged payload. Offsets in the fixed head are
 * absolute positions. Offsets in the tail are distances back from the end, through the *_FROM_END
 * constants that several tests share. Load tests save one machine, load the bytes into another,
 * then compare save_state() bytes or frame hashes. The last test sends random skeleton mutations
 * through state_fuzz::run_case, the same check the fuzz target runs.
 */
#include "core/state/state.h"

#include "core/machine.h"
#include "core/state/state_fuzz.h"
#include "tests/support/cart.h"
#include "tests/support/mips.h"
#include "tests/support/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace mips;

// Builds a machine from the cart's image with or without the Expansion Pak. That choice alone sets
// RDRAM to 8 or 4 MB in the length checks below.
std::unique_ptr<Machine> fresh(bool expansion, const test::CartBuilder& cart) {
    return std::make_unique<Machine>(cart.image(), test::options_with_pak(expansion));
}

// Same, with a default CartBuilder cartridge.
std::unique_ptr<Machine> fresh(bool expansion) {
    return fresh(expansion, test::CartBuilder());
}

// Encodes into a new vector. A failure is recorded with EXPECT, not ASSERT, so the test goes on
// with whatever bytes were appended.
std::vector<uint8_t> encode(Machine& m) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(MachineState::encode(m, out).ok());
    return out;
}

// Little-endian read of `width` bytes at `at`. For example, bytes 08 00 with width 2 give 8. .at()
// throws on an offset past the end, so a wrong offset fails the test instead of reading out of
// bounds.
uint64_t read_le(const std::vector<uint8_t>& p, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t(p.at(at + i)) << (8 * i);
    return v;
}

// Little-endian write of the low `width` bytes of `v`, bounds-checked the same way. Any higher
// bytes of `v` are dropped.
void write_le(std::vector<uint8_t>& p, size_t at, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) p.at(at + i) = uint8_t(v >> (8 * i));
}

// Returns the decoder's error text, or "decoded" on success, so a comparison with an expected
// error fails visibly when decoding wrongly succeeds.
std::string decode_error(std::span<const uint8_t> payload) {
    auto decoded = MachineState::decode(payload);
    return decoded ? std::string("decoded") : decoded.error().to_string();
}

// Sizes of the fixed records at the end of the payload, counted back from its end.
constexpr size_t FIELDS_RUN_FROM_END = 8;
// The 4-byte stall_cycles sits just before fields_run: 8 + 4 = 12.
constexpr size_t STALL_FROM_END = 12;
// The 4-byte reserved field sits before the stall.
constexpr size_t RESERVED_FROM_END = 16;
// The erase tag is one byte when no erase is pending; a pending erase adds 16 more bytes, as the
// optional-values test counts.
constexpr size_t ERASE_TAG_FROM_END = 17;         // without an erase pending
// 141 = 4 (mode) + 1 (status) + 8 (page count) + 128 page bytes, the split that the page-count
// check in the offsets test relies on.
constexpr size_t FLASH_MODE_FROM_END = 17 + 141;  // mode u32, status, page count and bytes
// Four 12-byte controller records. Within each record, buttons sit at +1 (2 bytes) and the pak
// kind at +5 (4 bytes).
constexpr size_t CONTROLLERS_FROM_END = 158 + 48; // 4 x 12 bytes
// field_done is one byte, directly before the controllers.
constexpr size_t FIELD_DONE_FROM_END = 206 + 1;   // then next_event and cycles
// The 16 bytes before field_done hold next_event and cycles, with cycles at the lower offset.
// Everything from here to the end has a fixed size, whatever the debug text holds.
constexpr size_t TAIL_AFTER_TEXT = 207 + 16;      // field_done, next_event, cycles
// The debug text's 8-byte count. A non-empty text puts its bytes between this count and the tail.
constexpr size_t DEBUG_TEXT_FROM_END = TAIL_AFTER_TEXT + 8; // its count, with an empty text
// 65544 is the debug port's 8-byte count plus its 65536 bytes, 8 is the count of an empty
// pif_commands list, and 72 is pif_ram's count plus its 64 bytes. So this points at pif_ram's
// count; for example 231 + 65544 + 8 + 72 = 65855 bytes back.
constexpr size_t PIF_RAM_FROM_END = 231 + 65544 + 8 + 72;   // debug port, no commands, pif_ram

// ---- Lengths and offsets

TEST(MachineState, FreshMachinesHaveTheExactLengths) {
    // The 8 MB payload is longer by 4 MB of RDRAM, 2 MB of hidden bits and 88 bytes: 12,664,674 -
    // 6,373,130 = 6,291,544 = 4,194,304 + 2,097,152 + 88.
    for (bool expansion : {true, false}) {
        auto m = fresh(expansion);
        const std::vector<uint8_t> p = encode(*m);
        EXPECT_EQ(p.size(), expansion ? 12'664'674u : 6'373'130u);
        EXPECT_EQ(MachineState::encoded_size(*m), p.size());
        // save_state() yields exactly the encode() payload, with nothing added around it.
        EXPECT_EQ(m->save_state(), p);
        const uint64_t rdram = expansion ? 8'388'608 : 4'194'304;
        // The RDRAM count follows the fixed CPU and RSP fields, which end at 2570 because steps at
        // 2562 is 8 bytes wide.
        EXPECT_EQ(read_le(p, 2570, 8), rdram);
        // The module count comes right after the RDRAM bytes: one module per 2 MB, so 2 for 4 MB
        // and 4 for 8 MB.
        EXPECT_EQ(read_le(p, 2578 + rdram, 8), expansion ? 4u : 2u);
        EXPECT_EQ(read_le(p, p.size() - FIELDS_RUN_FROM_END, 8), 0u);
        EXPECT_EQ(p[p.size() - ERASE_TAG_FROM_END], 0) << "no erase: the single byte 0";
        EXPECT_EQ(read_le(p, p.size() - PIF_RAM_FROM_END, 8), 64u);
        EXPECT_EQ(read_le(p, p.size() - DEBUG_TEXT_FROM_END, 8), 0u);
        // The debug port's count lies 65544 bytes before the text's count: 8 bytes for its own
        // count plus 65536 bytes of data.
        EXPECT_EQ(read_le(p, p.size() - DEBUG_TEXT_FROM_END - 65544, 8), 65536u);
        // Hidden bits: just before prim_counter, which ends the RDP state right before pif_ram.
        const size_t hidden_count = p.size() - PIF_RAM_FROM_END - 4 - rdram / 2 - 8;
        // For 4 MB this is size - 65855 - 4 - 2,097,152 - 8, and the count found there must read
        // 2,097,152.
        EXPECT_EQ(read_le(p, hidden_count, 8), rdram / 2);
        // TMEM's 4096 bytes end where the hidden bits' count begins, with TMEM's own 8-byte count
        // before them.
        EXPECT_EQ(read_le(p, hidden_count - 4096 - 8, 8), 4096u) << "TMEM";
    }
}

// One row of the offset table: the field's name, its absolute payload offset, its width in bytes,
// and a setter that stores a value into a machine.
struct Offset {
    const char* name;
    size_t at;
    size_t width;
    std::function<void(Machine&, uint64_t)> set;
};

// Every field is given a distinct value; the payload must hold it at the stated offset.
TEST(MachineState, FixedFieldsSitAtTheirOffsets) {
    // Offsets advance by each field's width. gpr[1] at 8 puts gpr[0] at 0. The single byte at
    // 1967, between scalar[31] (ending at 1967) and regs[0][0] at 1968, is the RSP branch tag.
    const std::vector<Offset> table = {
        {"gpr[1]", 8, 8, [](Machine& m, uint64_t v) { m.cpu.gpr[1] = v; }},
        {"gpr[31]", 248, 8, [](Machine& m, uint64_t v) { m.cpu.gpr[31] = v; }},
        {"hi", 256, 8, [](Machine& m, uint64_t v) { m.cpu.hi = v; }},
        {"lo", 264, 8, [](Machine& m, uint64_t v) { m.cpu.lo = v; }},
        {"pc", 272, 8, [](Machine& m, uint64_t v) { m.cpu.pc = v; }},
        {"next_pc", 280, 8, [](Machine& m, uint64_t v) { m.cpu.next_pc = v; }},
        {"next_is_delay_slot", 288, 1, [](Machine& m, uint64_t) { m.cpu.next_is_delay_slot = 1; }},
        {"ll_bit", 289, 1, [](Machine& m, uint64_t) { m.cpu.ll_bit = true; }},
        {"cop2_latch", 290, 8, [](Machine& m, uint64_t v) { m.cpu.cop2_latch = v; }},
        {"index", 298, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.index = v; }},
        {"entry_lo0", 306, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.entry_lo0 = v; }},
        {"wired", 338, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.wired = v; }},
        {"bad_vaddr", 346, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.bad_vaddr = v; }},
        {"count", 354, 4, [](Machine& m, uint64_t v) { m.cpu.cop0.count = uint32_t(v); }},
        {"count_half", 358, 1, [](Machine& m, uint64_t) { m.cpu.cop0.count_half = true; }},
        {"entry_hi", 359, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.entry_hi = v; }},
        {"compare", 367, 4, [](Machine& m, uint64_t v) { m.cpu.cop0.compare = uint32_t(v); }},
        {"status", 371, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.status = v; }},
        {"cause", 379, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.cause = v; }},
        {"epc", 387, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.epc = v; }},
        {"config", 395, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.config = v; }},
        {"ll_addr", 403, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.ll_addr = v; }},
        {"watch_lo", 411, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.watch_lo = v; }},
        {"watch_hi", 419, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.watch_hi = v; }},
        {"xcontext", 427, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.xcontext = v; }},
        {"parity_error", 435, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.parity_error = v; }},
        {"tag_lo", 443, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.tag_lo = v; }},
        {"tag_hi", 451, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.tag_hi = v; }},
        {"error_epc", 459, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.error_epc = v; }},
        {"random", 467, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.random = v; }},
        {"write_latch", 475, 8, [](Machine& m, uint64_t v) { m.cpu.cop0.write_latch = v; }},
        {"tlb[0].page_mask", 483, 8, [](Machine& m, uint64_t v) { m.cpu.tlb[0].page_mask = v; }},
        {"tlb[0].entry_hi", 491, 8, [](Machine& m, uint64_t v) { m.cpu.tlb[0].entry_hi = v; }},
        {"tlb[0].asid", 499, 1, [](Machine& m, uint64_t v) { m.cpu.tlb[0].asid = uint8_t(v); }},
        {"tlb[0].global", 500, 1, [](Machine& m, uint64_t) { m.cpu.tlb[0].global = true; }},
        {"tlb[0].entry_lo0", 501, 8, [](Machine& m, uint64_t v) { m.cpu.tlb[0].entry_lo0 = v; }},
        {"tlb[0].entry_lo1", 509, 8, [](Machine& m, uint64_t v) { m.cpu.tlb[0].entry_lo1 = v; }},
        {"tlb[1].page_mask", 517, 8, [](Machine& m, uint64_t v) { m.cpu.tlb[1].page_mask = v; }},
        {"tlb[31].entry_lo1", 1563, 8, [](Machine& m, uint64_t v) { m.cpu.tlb[31].entry_lo1 = v; }},
        {"fpr[0]", 1571, 8, [](Machine& m, uint64_t v) { m.cpu.fpu.fpr[0] = v; }},
        {"fpr[31]", 1819, 8, [](Machine& m, uint64_t v) { m.cpu.fpu.fpr[31] = v; }},
        {"fcr31", 1827, 4, [](Machine& m, uint64_t v) { m.cpu.fpu.fcr31 = uint32_t(v); }},
        {"instructions", 1831, 8, [](Machine& m, uint64_t v) { m.cpu.instructions = v; }},
        {"scalar[0]", 1839, 4, [](Machine& m, uint64_t v) { m.rsp.scalar[0] = uint32_t(v); }},
        {"scalar[31]", 1963, 4, [](Machine& m, uint64_t v) { m.rsp.scalar[31] = uint32_t(v); }},
        {"regs[0][0]", 1968, 2, [](Machine& m, uint64_t v) { m.rsp.vu.regs[0][0] = uint16_t(v); }},
        {"regs[0][7]", 1982, 2, [](Machine& m, uint64_t v) { m.rsp.vu.regs[0][7] = uint16_t(v); }},
        {"regs[1][0]", 1984, 2, [](Machine& m, uint64_t v) { m.rsp.vu.regs[1][0] = uint16_t(v); }},
        {"acc_low[0]", 2480, 4, [](Machine& m, uint64_t v) { m.rsp.vu.acc_low[0] = uint32_t(v); }},
        {"acc_high[1]", 2516, 4,
         [](Machine& m, uint64_t v) { m.rsp.vu.acc_high[1] = int32_t(uint32_t(v)); }},
        {"vco", 2544, 2, [](Machine& m, uint64_t v) { m.rsp.vu.vco = uint16_t(v); }},
        {"vcc", 2546, 2, [](Machine& m, uint64_t v) { m.rsp.vu.vcc = uint16_t(v); }},
        {"vce", 2548, 1, [](Machine& m, uint64_t v) { m.rsp.vu.vce = uint8_t(v); }},
        {"div_in", 2549, 2, [](Machine& m, uint64_t v) { m.rsp.vu.div_in = uint16_t(v); }},
        {"div_out", 2551, 2, [](Machine& m, uint64_t v) { m.rsp.vu.div_out = uint16_t(v); }},
        {"div_in_loaded", 2553, 1, [](Machine& m, uint64_t) { m.rsp.vu.div_in_loaded = true; }},
        {"budget", 2554, 8, [](Machine& m, uint64_t) { m.rsp.budget = 2; }},
        {"steps", 2562, 8, [](Machine& m, uint64_t v) { m.rsp.steps = v; }},
    };
    // One machine receives every value before a single encode, so each check also shows that no
    // field overwrote another field's bytes.
    auto m = fresh(false);
    std::vector<uint64_t> values;
    for (size_t i = 0; i < table.size(); ++i) {
        // Distinct in every byte position; bools are 1 and the budget 2.
        uint64_t v = 0x0102030405060708ull * (i + 1) + 0x1111111111111111ull;
        // For i = 0, v = 0x1213141516171819. One-byte fields other than asid and vce take 1,
        // because a bool must encode as 0 or 1.
        if (table[i].width == 1 && (std::string(table[i].name).find("asid") == std::string::npos &&
                                    std::string(table[i].name) != "vce")) {
            v = 1;
        }
        // The budget setter stores 2 whatever it is given, so the expected value is set to match.
        if (std::string(table[i].name) == "budget") v = 2;
        table[i].set(*m, v);
        // The expected value is v cut to the field's width; for example, a 2-byte field at i = 0
        // expects 0x1819.
        values.push_back(table[i].width == 8 ? v : v & ((1ull << (8 * table[i].width)) - 1));
    }
    const std::vector<uint8_t> p = encode(*m);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(read_le(p, table[i].at, table[i].width), values[i]) << table[i].name;
    }
    // With no branch pending, the tag is 0 and no target follows, so regs[0][0] starts right at
    // 1968.
    EXPECT_EQ(p[1967], 0) << "no branch pending";

    // The tail, counted from the end.
    m->fields_run = 0x0123456789ABCDEF;
    m->bus.stall_cycles = 0x55667788; // encoded as held, whatever its range
    m->bus.reserved = 0x11223344;
    m->bus.save.flash.mode = FlashMode::PageBuffer;
    m->bus.controllers[3].pak = PakKind::RumblePak;
    m->bus.controllers[0].buttons = 0xBEEF;
    m->bus.cycles = 0xAABBCCDD;
    const std::vector<uint8_t> q = encode(*m);
    const size_t end = q.size();
    // Each tail field is read at its distance from the end, so these checks hold without knowing
    // the payload's total length.
    EXPECT_EQ(read_le(q, end - FIELDS_RUN_FROM_END, 8), 0x0123456789ABCDEFu);
    EXPECT_EQ(read_le(q, end - STALL_FROM_END, 4), 0x55667788u);
    EXPECT_EQ(read_le(q, end - RESERVED_FROM_END, 4), 0x11223344u);
    // FlashMode::PageBuffer is stored as 3 in the 4-byte mode field.
    EXPECT_EQ(read_le(q, end - FLASH_MODE_FROM_END, 4), 3u);
    // The page count comes after mode (4 bytes) and status (1 byte).
    EXPECT_EQ(read_le(q, end - FLASH_MODE_FROM_END + 4 + 1, 8), 128u) << "page count";
    // Port 1's record is the first of the four; its buttons sit at +1.
    EXPECT_EQ(read_le(q, end - CONTROLLERS_FROM_END + 1, 2), 0xBEEFu) << "port 1 buttons";
    // Port 4's record starts 3 x 12 = 36 bytes in; RumblePak is stored as 2.
    EXPECT_EQ(read_le(q, end - CONTROLLERS_FROM_END + 36 + 5, 4), 2u) << "port 4 pak";
    // cycles is the first 8 of the 16 bytes before field_done.
    EXPECT_EQ(read_le(q, end - FIELD_DONE_FROM_END - 16, 8), 0xAABBCCDDu) << "cycles";
}

// Each optional field made present and each sequence made non-empty must add exactly its own
// bytes, and encoded_size() must predict the new total.
TEST(MachineState, OptionalValuesAndSequencesAddTheirBytes) {
    auto m = fresh(true);
    const size_t plain = encode(*m).size();
    m->rsp.branch_target = 0x124;
    m->rsp.vu.vco = 0xABCD;
    m->bus.ai.current = AiBuffer{0x100, 0x40, 1, 2};
    m->bus.ai.next = AiBuffer{0x200, 0x80, 3, 4};
    m->bus.pi.latch = CartLatch{7, 8};
    m->bus.save.flash.erase = std::pair<uint64_t, uint64_t>{0x4000, 0x4000};
    m->bus.rdp.main_rdp().words = {uint64_t(0x0C) << 56, 5, 6}; // a shaded triangle, 3 words in
    m->bus.pif_commands = {{0, 0}, {1, 9}};
    m->bus.debug_text = "héllo";
    const std::vector<uint8_t> p = encode(*m);
    // The added bytes are: 4 for the RSP branch target, 2 x 24 for both AI buffers, 12 for the
    // cartridge latch, 16 for the erase pair, 3 x 8 for the command words, 2 x 2 for the two PIF
    // commands, and 6 for the UTF-8 text, in which é takes two bytes.
    EXPECT_EQ(p.size(), plain + 4 + 48 + 12 + 16 + 24 + 4 + 6);
    EXPECT_EQ(MachineState::encoded_size(*m), p.size());
    // The branch tag becomes 1 and the 4-byte target follows it, pushing every later field back by
    // 4.
    EXPECT_EQ(p[1967], 1);
    EXPECT_EQ(read_le(p, 1968, 4), 0x124u);
    EXPECT_EQ(read_le(p, 2544 + 4, 2), 0xABCDu) << "later offsets move by 4";
    // The RDRAM count therefore moves from 2570 to 2574.
    EXPECT_EQ(read_le(p, 2570 + 4, 8), 8'388'608u);

    // current absent, next present: tag 0, then tag 1 and the buffer.
    m->bus.ai.current.reset();
    // Dropping current removes only its 24 buffer bytes; its tag byte stays.
    EXPECT_EQ(encode(*m).size(), p.size() - 24);
}

// ---- Round trips

TEST(MachineState, DecodeThenEncodeGivesTheSameBytes) {
    // The fuzz base machine already has every optional part present. A few more fields get edge
    // values, such as conversion factors -256 and 255, -1 and a 12-bit th of 0xFFF, so the round
    // trip covers signed and wide values.
    auto m = state_fuzz::base_machine(0x5A);
    m->bus.rdram[123] = 0x77;
    m->bus.rdp.main_rdp().hidden_bits->back() = 3;
    m->bus.rdp.main_rdp().convert = {-256, 255, 0, 1, -1, 7};
    m->bus.rdp.main_rdp().tiles[7].th = 0xFFF;
    m->bus.controllers[2].stick_x = -5;
    m->cpu.cop0.count_half = true;
    const std::vector<uint8_t> p = encode(*m);
    size_t consumed = 0;
    auto decoded = MachineState::decode(p, &consumed);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    // consumed reports exactly the payload's length.
    EXPECT_EQ(consumed, p.size());
    // Re-encoding the decoded machine must reproduce p byte for byte.
    EXPECT_EQ(encode(**decoded), p);
    EXPECT_EQ(encode(*m), p) << "encoding changes nothing";

    // Extra bytes after the payload are ignored.
    std::vector<uint8_t> longer = p;
    // The three trailing bytes are never read, and consumed still stops at p.size().
    longer.insert(longer.end(), {1, 2, 3});
    auto again = MachineState::decode(longer, &consumed);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(consumed, p.size());
}

// Sets fields that the payload does not carry to non-default values. The decoded machine must show
// their rebuilt defaults instead.
TEST(MachineState, DecodedMachineRebuildsWhatIsNotSaved) {
    auto m = state_fuzz::base_machine(0);
    m->cpu.self_branch_pc = 0x1234;
    m->cpu.loop_checked = true;
    m->cpu.exceptions = 9;
    m->bus.sp.imem_decoded = true;
    m->rsp.decoded[5] = DecodedInstr{0x12345678, 30};
    m->rsp.check = true;
    m->bus.controllers[1].pak_memory.assign(CONTROLLER_PAK_SIZE, 1);
    m->bus.ai.samples = {1, 2, 3};
    auto decoded = MachineState::decode(encode(*m));
    ASSERT_TRUE(decoded.ok());
    const Machine& d = **decoded;
    // The defaults are ~0 for self_branch_pc, 0 exceptions, fast paths on and all-ones
    // loop_rejects.
    EXPECT_EQ(d.cpu.self_branch_pc, ~0ull);
    EXPECT_FALSE(d.cpu.loop_checked);
    EXPECT_EQ(d.cpu.exceptions, 0u);
    EXPECT_TRUE(d.cpu.fast_paths);
    EXPECT_EQ(d.cpu.loop_rejects, Cpu::all_ones());
    EXPECT_FALSE(d.bus.sp.imem_decoded);
    // RSP decode table entries come back as word 0 with op_class 1. With imem_decoded false, the
    // table is rebuilt from IMEM on the next use.
    EXPECT_EQ(d.rsp.decoded[5].word, 0u);
    EXPECT_EQ(d.rsp.decoded[5].op_class, 1);
    EXPECT_FALSE(d.rsp.check);
    // No cartridge, save memory, controller pak memory or queued samples carry over.
    EXPECT_TRUE(d.bus.rom.data.empty());
    EXPECT_EQ(d.bus.save.kind, SaveKind::None);
    EXPECT_TRUE(d.bus.save.data.empty());
    EXPECT_TRUE(d.bus.controllers[1].pak_memory.empty());
    EXPECT_TRUE(d.bus.ai.samples.empty());
    const Rdp& rdp = d.bus.rdp.main_rdp();
    EXPECT_FALSE(rdp.trace);
    EXPECT_FALSE(rdp.pixel_trace.has_value());
    // The hidden bits are sized to half of the payload's RDRAM, and the RDP unit sees the same
    // RDRAM size.
    EXPECT_EQ(rdp.hidden_bits->size(), d.bus.rdram.size() / 2);
    EXPECT_EQ(d.bus.rdp.rdram_size(), d.bus.rdram.size());
}

// The original resolves its modes explicitly. The decoded RDP must end up with the same derived
// state: the copy-mode need for cycle type 2 and the cycle-0 RGB C selector.
TEST(MachineState, DecodedRdpHasItsModesResolved) {
    auto m = fresh(false);
    Rdp& rdp = m->bus.rdp.main_rdp();
    rdp.other_modes.cycle_type = 2;
    rdp.combine[2] = 7; // cycle 0 RGB C: LOD fraction
    rdp.resolve_modes();
    auto decoded = MachineState::decode(encode(*m));
    ASSERT_TRUE(decoded.ok());
    const Rdp& d = (*decoded)->bus.rdp.main_rdp();
    EXPECT_TRUE(d.needs.copy);
    EXPECT_EQ(d.combine_sel[0].rgb[2], rdp.combine_sel[0].rgb[2]);
    EXPECT_EQ(d.combine_sel[0].rgb[2], CombineInput::CombinedAlpha);
}

// ---- Continuing from a state

// A boot program in DMEM: numbers the RDRAM modules, shows a 64 x 48 16-bit frame buffer at
// 1 MB, starts an RSP program that counts in DMEM, then paints frame buffer pixels from a
// linear feedback shift register mixed with the RSP's count and COP0 Count.
test::CartBuilder counting_cart() {
    // The upper half of the VI register base; the VI stores go through S0.
    constexpr uint32_t VI = 0xA440;
    // The RSP loop: each pass increments r1 and stores it at DMEM 0xF00, where the CPU loop reads
    // it as the RSP's count. The jump's delay slot also runs on every pass.
    const uint32_t rsp_program[] = {
        addi(1, 1, 1),   // r1 += 1
        sw(1, 0xF00, 0), // DMEM 0xF00
        j(0),            //
        addi(2, 2, 3),   // delay slot: r2 += 3
    };
    // The first five words number the RDRAM modules. The VI writes then set up the 64-wide, 16-bit
    // frame buffer at 1 MB.
    std::vector<uint32_t> code = {
        lui(T0, 0xA3F8),    addiu(T0, T0, -0x3FC), sw(R0, 0, T0),    lui(T1, 0x0800), sw(T1, 0, T0),
        lui(S0, VI),        lui(T0, 0x0010),       sw(T0, 4, S0),    // VI_ORIGIN 1 MB
        ori(T0, R0, 64),    sw(T0, 8, S0),                           // VI_WIDTH
        ori(T0, R0, 2),     sw(T0, 0, S0),                           // VI_CONTROL: 16-bit
        lui(T0, 108),       ori(T0, T0, 172),      sw(T0, 0x24, S0), // VI_H_VIDEO
        lui(T0, 37),        ori(T0, T0, 133),      sw(T0, 0x28, S0), // VI_V_VIDEO
        ori(T0, R0, 0x400), sw(T0, 0x30, S0),      sw(T0, 0x34, S0), // scales 1.0
        lui(S1, 0xA400),
    };
    // Each RSP word is built with lui and ori, because an immediate holds only 16 bits and ori
    // zero-extends. The word is then stored at 0x1000 + 4i past S1 = 0xA4000000.
    for (uint32_t i = 0; i < 4; ++i) {
        code.push_back(lui(T0, rsp_program[i] >> 16));
        code.push_back(ori(T0, T0, rsp_program[i] & 0xFFFF));
        code.push_back(sw(T0, int32_t(0x1000 + 4 * i), S1));
    }
    // Starts the RSP at PC 0, then loops forever. Each pass steps the LFSR in S3, picks a halfword
    // from its low 11 bits (2048 positions from 1 MB), and writes the LFSR XORed with the RSP
    // count and COP0 register 9. beq's offset of -15 is counted from its delay slot, which lands
    // back on the lw that starts the loop.
    const std::vector<uint32_t> tail = {
        lui(T0, 0xA408),
        sw(R0, 0, T0), // SP_PC 0
        lui(T0, 0xA404),
        ori(T1, R0, 1),
        sw(T1, 0x10, T0), // clear the RSP's halt
        lui(S2, 0xA010),
        ori(S3, R0, 1), // frame buffer, LFSR seed
        // loop:
        lw(T2, 0xF00, S1),
        andi(T3, S3, 1),
        subu(T3, R0, T3),
        andi(T3, T3, 0xB400),
        srl(S3, S3, 1),
        xor_(S3, S3, T3),
        andi(T4, S3, 0x7FF),
        sll(T4, T4, 1),
        addu(T4, T4, S2),
        mfc0(T6, 9),
        xor_(T5, S3, T2),
        xor_(T5, T5, T6),
        sh(T5, 0, T4),
        addiu(S4, S4, 1),
        beq(R0, R0, -15),
        nop(),
    };
    code.insert(code.end(), tail.begin(), tail.end());
    test::CartBuilder cart;
    // The boot words are written from offset 0x40 of the cartridge image.
    cart.words(0x40, std::span<const uint32_t>(code.data(), code.size()));
    return cart;
}

// Runs whole fields, then hashes the frame buffer picture, so two machines that differ in what
// they painted give different hashes.
uint64_t run_and_hash(Machine& m, int fields) {
    for (int i = 0; i < fields; ++i) m.run_field();
    return m.framebuffer_picture().frame_hash();
}

// Saves after one field and runs the original one more field. It then loads the save into a fresh
// machine with the same cart and runs one field there. The picture hash and the full saved state
// must both match.
TEST(MachineState, LoadedMachineContinuesExactlyAsTheOriginal) {
    const test::CartBuilder cart = counting_cart();
    auto original = fresh(false, cart);
    original->run_field();
    ASSERT_GT(original->rsp.steps, 0u) << "the RSP program runs";
    // Taken after the RSP has run, so its registers and the DMEM count must carry over.
    const std::vector<uint8_t> saved = original->save_state();

    const uint64_t h1 = run_and_hash(*original, 1);
    const std::vector<uint8_t> after1 = original->save_state();

    auto loaded = fresh(false, cart);
    ASSERT_TRUE(loaded->load_state(saved).ok());
    // fields_run comes from the payload, since the save was taken after one field.
    EXPECT_EQ(loaded->fields_run, 1u);
    const uint64_t h2 = run_and_hash(*loaded, 1);
    EXPECT_EQ(h1, h2);
    // Rules out a trivial match: a black 64 x 48 picture would hash the same on both sides.
    EXPECT_NE(h1, Picture::black(64, 48).frame_hash()) << "the program painted";
    // The byte comparison covers the CPU, RSP, RDRAM and every other saved field, not just the
    // picture.
    EXPECT_EQ(loaded->save_state(), after1) << "the whole machine state agrees";
}

// A fill triangle whose first two words arrived before the save completes after the load, drawn
// on the calling thread or by the workers. In threaded mode the loaded unit knows the command
// being assembled and the image it draws into, so the triangle's write is recorded and a read of
// the image waits for it.
TEST(MachineState, CommandCutAtTheSaveCompletesAfterTheLoad) {
    // LIST holds the command list; IMAGE is the 8 x 4 colour image with 16-bit pixels.
    constexpr uint32_t LIST = 0x100000, IMAGE = 0x200000;
    const auto cmd = [](uint64_t id) { return id << 56; };
    const auto put = [](Machine& m, uint32_t addr, std::initializer_list<uint64_t> words) {
        for (uint64_t w : words) {
            for (int i = 0; i < 8; ++i) m.bus.rdram[addr + i] = uint8_t(w >> (56 - 8 * i));
            addr += 8;
        }
    };
    const auto ram = [](Machine& m) { return RdramSpan(m.bus.rdram.data(), m.bus.rdram.size()); };
    // First word of the fill triangle. The triangle needs four words, and only the first two are
    // submitted before the save.
    const uint64_t first = cmd(0x08) | uint64_t(1) << 55 | uint64_t(16) << 32 | 16 << 16;
    // Runs once with the RDP on the calling thread and once with workers; both machines are put in
    // the same mode.
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "threaded" : "serial");
        auto a = fresh(false);
        auto b = fresh(false);
        for (Machine* m : {a.get(), b.get()}) {
            m->bus.rdram_flat = true;
            if (threaded)
                m->bus.rdp.set_threaded();
            else
                m->bus.rdp.set_serial(ram(*m));
        }
        put(*a, LIST,
            {
                cmd(0x2F) | uint64_t(3) << 52,                             // fill mode
                cmd(0x2D) | uint64_t(8 << 2) << 12 | (4 << 2),             // scissor 8 x 4
                cmd(0x3F) | uint64_t(2) << 51 | uint64_t(7) << 32 | IMAGE, // 16-bit, 8 wide
                cmd(0x37) | 0xF801F801,                                    // fill colour
                first,                                                     // y 0 to 4 lines
                uint64_t(8 << 16) << 32,                                   // XL 8, no slope
            });
        // Start and end of the list in the DP registers. The end stops after the triangle's second
        // word, 6 x 8 bytes in.
        a->bus.write_rcp(0x04100000, LIST);
        a->bus.write_rcp(0x04100004, LIST + 8 * 6);
        a->bus.rdp.submit(ram(*a)); // as the field loop does at the end of a field
        const std::vector<uint8_t> saved = a->save_state();
        // Once idle, the saving machine itself still holds the two words of the cut command.
        EXPECT_EQ(a->bus.rdp.lock_idle().rdp.words.size(), 2u);
        ASSERT_TRUE(b->load_state(saved).ok());
        // After the load, b's mode matches `threaded`. Its intake holds the cut command: the first
        // word, two words still to come, and the colour image set earlier in the list.
        EXPECT_EQ(b->bus.rdp.threaded(), threaded);
        EXPECT_EQ(b->bus.rdp.intake.first_word, first);
        EXPECT_EQ(b->bus.rdp.intake.words_left, 2u);
        EXPECT_EQ(b->bus.rdp.intake.color_image.address, IMAGE);

        for (Machine* m : {a.get(), b.get()}) {
            // Appends the last two words and moves the end register past them, completing the
            // triangle in both machines.
            put(*m, LIST + 8 * 6, {0, uint64_t(8 << 16) << 32}); // XH 0, XM 8
            m->bus.write_rcp(0x04100004, LIST + 8 * 8);
            if (threaded) {
                // IMAGE..IMAGE+64 is the whole 8 x 4 image at 2 bytes a pixel; threaded mode must
                // report the triangle's write there as pending.
                EXPECT_TRUE(m->bus.rdp.pending_write(IMAGE, IMAGE + 64).has_value());
            }
            // Offset 2 x (3 x 8 + 6) is row 3, column 6. The four bytes read cover the last two
            // pixels of the scissored 8 x 4 area, both filled with 0xF801.
            EXPECT_EQ(m->bus.read(IMAGE + 2 * (3 * 8 + 6), 4), 0xF801F801u)
                << "the last pixels are filled";
            m->bus.rdp.set_serial(ram(*m));
        }
        // With both machines back in serial mode, their RDRAMs must match byte for byte.
        EXPECT_EQ(a->bus.rdram, b->bus.rdram);
    }
}

TEST(MachineState, RspDecodeTableIsRebuiltFromTheLoadedImem) {
    auto a = fresh(false);
    auto b = fresh(false);
    // An RSP instruction that sets r5 to 0x77, stored big-endian at the start of a's IMEM.
    const uint32_t word = addi(5, 0, 0x77);
    for (int i = 0; i < 4; ++i) a->bus.sp.mem[SP_IMEM_OFFSET + i] = uint8_t(word >> (24 - 8 * i));
    const std::vector<uint8_t> saved = a->save_state();
    // b's table now reflects its own IMEM, and the load must invalidate it.
    b->rsp.advance(b->bus); // builds b's table from its own IMEM
    ASSERT_TRUE(b->bus.sp.imem_decoded);
    ASSERT_TRUE(b->load_state(saved).ok());
    EXPECT_FALSE(b->bus.sp.imem_decoded);
    // One step decodes from the loaded IMEM; r5 = 0x77 shows the stale table was not used.
    b->rsp.advance(b->bus);
    EXPECT_EQ(b->rsp.scalar[5], 0x77u);
}

// The payload replaces emulated state only. The running machine keeps its cartridge, save data,
// controllers, reference and check flags and RDP mode, each set here opposite to the saving
// machine.
TEST(MachineState, LoadKeepsTheRunningCartridgeSavesControllersAndModes) {
    test::CartBuilder cart;
    cart.game_id("ZL"); // SRAM
    auto running = fresh(false, cart);
    running->bus.save.data[0] = 0x42;
    running->bus.save.dirty = true;
    running->bus.controllers[0].pak = PakKind::ControllerPak;
    running->bus.controllers[0].pak_memory.assign(CONTROLLER_PAK_SIZE, 9);
    running->bus.controllers[0].buttons = 0x8000;
    running->bus.controllers[2].connected = true;
    running->reference = true;
    running->rsp.check = true;
    running->bus.rdp.set_serial();

    auto other = fresh(false);
    other->bus.controllers[0].pak = PakKind::RumblePak;
    other->bus.controllers[0].buttons = 0x0001;
    other->cpu.gpr[7] = 0x77;
    other->fields_run = 12;
    other->bus.rdp.set_threaded();
    const std::vector<uint8_t> saved = other->save_state();

    const std::vector<uint8_t> rom = running->bus.rom.data;
    ASSERT_TRUE(running->load_state(saved).ok());
    // gpr[7] and fields_run come from the payload.
    EXPECT_EQ(running->cpu.gpr[7], 0x77u);
    EXPECT_EQ(running->fields_run, 12u);
    // The ROM, save kind, save data and dirty flag stay as they were.
    EXPECT_EQ(running->bus.rom.data, rom);
    EXPECT_EQ(running->bus.save.kind, SaveKind::Sram32k);
    EXPECT_EQ(running->bus.save.data[0], 0x42);
    EXPECT_TRUE(running->bus.save.dirty);
    // Controller settings stay the running machine's, even though the saver had a Rumble Pak and
    // different buttons.
    EXPECT_EQ(running->bus.controllers[0].pak, PakKind::ControllerPak);
    EXPECT_EQ(running->bus.controllers[0].pak_memory.size(), CONTROLLER_PAK_SIZE);
    EXPECT_EQ(running->bus.controllers[0].buttons, 0x8000);
    EXPECT_TRUE(running->bus.controllers[2].connected);
    EXPECT_TRUE(running->reference);
    // fast_paths is false here, unlike on a machine made by decode() alone, where it is true.
    EXPECT_FALSE(running->cpu.fast_paths);
    EXPECT_TRUE(running->rsp.check);
    EXPECT_TRUE(running->bus.rdp.serial()) << "the mode follows the running machine";

    // And the reverse mode.
    other->bus.rdp.set_serial();
    // A threaded machine that loads a serial machine's state stays threaded.
    auto threaded = fresh(false);
    threaded->bus.rdp.set_threaded();
    ASSERT_TRUE(threaded->load_state(other->save_state()).ok());
    EXPECT_FALSE(threaded->bus.rdp.serial());
}

// A payload of the other RDRAM size is refused. The running machine's saved state, its ROM and its
// ability to run are all left as before.
TEST(MachineState, StateOfTheOtherRdramSizeLeavesTheMachineUnchanged) {
    for (bool expansion : {true, false}) {
        auto running = fresh(expansion);
        running->cpu.gpr[3] = 3;
        running->bus.rdram[10] = 10;
        const std::vector<uint8_t> before = running->save_state();
        auto other = fresh(!expansion);
        auto loaded = running->load_state(other->save_state());
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().to_string(),
                  "the state has a different RDRAM size (Expansion Pak)");
        EXPECT_EQ(running->save_state(), before);
        EXPECT_FALSE(running->bus.rom.data.empty());
        running->run_field(); // runs on
    }
}

TEST(MachineState, FailedLoadLeavesTheMachineUnchanged) {
    auto running = fresh(false);
    running->cpu.gpr[3] = 3;
    const std::vector<uint8_t> before = running->save_state();
    std::vector<uint8_t> bad = before;
    // Offset 288 is next_is_delay_slot, a bool, so the value 2 makes decoding fail.
    bad[288] = 2;
    EXPECT_FALSE(running->load_state(bad).ok());
    // A cut to 1000 bytes ends inside the CPU fields.
    bad.resize(1000);
    EXPECT_FALSE(running->load_state(bad).ok());
    // Neither failed load touched the machine.
    EXPECT_EQ(running->save_state(), before);
}

// ---- Damaged payloads

struct Damage {
    // The case name shown in failure messages.
    const char* name;
    std::function<void(Machine&)> machine;            // changes the machine before encoding
    std::function<void(std::vector<uint8_t>&)> bytes; // then the bytes
    // The exact text decode() must fail with.
    std::string error;
};

TEST(MachineState, DamagedPayloadsFailWithTheirTexts) {
    // A cut anywhere in fixed-width data gives this text.
    const std::string eof = "io error: unexpected end of file";
    const auto none = [](Machine&) {};
    const auto keep = [](std::vector<uint8_t>&) {};
    // cut keeps the first n bytes; cut_back drops the last n.
    const auto cut = [](size_t n) { return [n](std::vector<uint8_t>& p) { p.resize(n); }; };
    const auto cut_back = [](size_t n) {
        return [n](std::vector<uint8_t>& p) { p.resize(p.size() - n); };
    };
    // Byte damages target offsets from the tables above; for example, 500 is tlb[0].global and
    // 1967 is the RSP branch tag. A cut 3 bytes into the RDRAM count at 2570 gives end of file.
    const std::vector<Damage> table = {
        {"empty", none, cut(0), eof},
        {"inside the CPU", none, cut(100), eof},
        {"inside a count", none, cut(2573), eof},
        {"inside RDRAM", none, cut(5000), eof},
        {"inside the hidden bits", none, cut_back(PIF_RAM_FROM_END + 1000), eof},
        {"before fields_run ends", none, cut_back(1), eof},
        {"inside the debug text", [](Machine& m) { m.bus.debug_text = "hello"; },
         cut_back(TAIL_AFTER_TEXT + 2), "io error: "},
        {"bool 2", none, [](std::vector<uint8_t>& p) { p[288] = 2; },
         "invalid u8 while decoding bool, expected 0 or 1, found 2"},
        {"bool 255 in the TLB", none, [](std::vector<uint8_t>& p) { p[500] = 255; },
         "invalid u8 while decoding bool, expected 0 or 1, found 255"},
        {"branch tag 2", none, [](std::vector<uint8_t>& p) { p[1967] = 2; },
         "tag for enum is not valid, found 2"},
        {"pak 3", none,
         [](std::vector<uint8_t>& p) {
             // Port 2's pak kind: one 12-byte record in, then +5. The value 3 is past the three
             // pak kinds.
             write_le(p, p.size() - CONTROLLERS_FROM_END + 12 + 5, 4, 3);
         },
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"flash mode 4", none,
         [](std::vector<uint8_t>& p) { write_le(p, p.size() - FLASH_MODE_FROM_END, 4, 4); },
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"pif_ram count 63", none,
         [](std::vector<uint8_t>& p) {
             // The count is set to 63 and one byte is removed, so the rest of the payload stays
             // aligned and the length is the first fault found.
             const size_t at = p.size() - PIF_RAM_FROM_END;
             write_le(p, at, 8, 63);
             p.erase(p.begin() + ptrdiff_t(at + 8 + 63));
         },
         "invalid length 63, expected the array's length"},
        {"rdram count 2^40", none,
         [](std::vector<uint8_t>& p) { write_le(p, 2570, 8, 1ull << 40); }, eof},
        {"debug text not UTF-8", [](Machine& m) { m.bus.debug_text = "ab\xFF"; }, keep,
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
        {"debug text bad continuation", [](Machine& m) { m.bus.debug_text = "\xE2\x28\xA1"; }, keep,
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"debug text cut in a sequence", [](Machine& m) { m.bus.debug_text = "a\xE2\x82"; }, keep,
         "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
        // Values a machine cannot hold, refused before they reach it.
        {"RDRAM of 5 MB", [](Machine& m) { m.bus.rdram.resize(5 << 20); }, keep,
         "invalid length 5242880, expected 4 or 8 MB of RDRAM"},
        {"three RDRAM modules", [](Machine& m) { m.bus.rdram_modules.resize(3); }, keep,
         "invalid length 3, expected one module per 2 MB"},
        {"short SP memory", none,
         [](std::vector<uint8_t>& p) {
             // The offset of the SP memory's count in a 4 MB payload. The assertion fails early if
             // the layout moves.
             const size_t at = 2570 + 8 + 4'194'304 + 8 + 88 + 1 + 12 + 72 + 24 + 49 + 12 + 32;
             ASSERT_EQ(read_le(p, at, 8), 8192u);
             write_le(p, at, 8, 8191);
             // One byte is removed, as with pif_ram, so only the count disagrees.
             p.erase(p.begin() + ptrdiff_t(at + 8));
         },
         "invalid length 8191, expected the array's length"},
        {"hidden bits of another size",
         [](Machine& m) { m.bus.rdp.main_rdp().hidden_bits->resize(10); }, keep,
         "invalid length 10, expected half the RDRAM size"},
        {"short debug port", [](Machine& m) { m.bus.debug_port.resize(16); }, keep,
         "invalid length 16, expected the debug port's 65536 bytes"},
        {"command words past the command",
         [](Machine& m) {
             // The fuzz base machine holds one word of this command; two words are refused.
             m.bus.rdp.main_rdp().words = {uint64_t(0x24) << 56, 0};
         },
         keep, "invalid length 2, expected fewer words than the command has"},
        {"stall of ages", [](Machine& m) { m.bus.stall_cycles = 0xFFFFFFFF; }, keep,
         "invalid value: integer `4294967295`, expected the stall of one instruction's bus "
         "accesses"},
        {"FCR31 bit 31", [](Machine& m) { m.cpu.fpu.fcr31 = 0x80000000; }, keep,
         "invalid value: integer `2147483648`, expected FCR31 bits the FPU keeps"},
        {"MI_INTR bit 6", [](Machine& m) { m.bus.mi.intr = 0x40; }, keep,
         "invalid value: integer `64`, expected a 6-bit MI_INTR"},
        {"AI DAC rate", [](Machine& m) { m.bus.ai.dacrate = 0xFFFFFFFF; }, keep,
         "invalid value: integer `4294967295`, expected a 14-bit AI_DACRATE"},
        {"AI buffer length",
         [](Machine& m) {
             m.bus.ai.next = AiBuffer{0, 0x40000, 0, 0};
         },
         keep, "invalid value: integer `262144`, expected an 18-bit AI buffer length"},
        {"RSP budget of ages", [](Machine& m) { m.rsp.budget = 1ull << 62; }, keep,
         "invalid value: integer `4611686018427387904`, expected an RSP time budget below one "
         "instruction"},
        {"branch outside IMEM", [](Machine& m) { m.rsp.branch_target = 0x1000; }, keep,
         "invalid value: integer `4096`, expected a word address in IMEM"},
        {"VI far behind the clock",
         [](Machine& m) {
             m.bus.cycles = 1ull << 40;
             m.bus.vi.next_line = 5;
         },
         keep, "invalid value: integer `5`, expected a VI line within a field of the cycle count"},
        {"joybus channel 5",
         [](Machine& m) {
             m.bus.pif_commands = {{5, 0}};
         },
         keep,
         "invalid value: integer `5`, expected a joybus channel up to 4 and an offset up to 62"},
        {"joybus offset 63",
         [](Machine& m) {
             m.bus.pif_commands = {{1, 63}};
         },
         keep,
         "invalid value: integer `63`, expected a joybus channel up to 4 and an offset up to 62"},
        {"FlashRAM erase past the array",
         [](Machine& m) {
             // Start 0x1C000 plus length 0x8000 runs past the array, and the error names the
             // length.
             m.bus.save.flash.erase = std::pair<uint64_t, uint64_t>{0x1C000, 0x8000};
         },
         keep, "invalid value: integer `32768`, expected an erase inside the FlashRAM array"},
        {"tile line of 10 bits", [](Machine& m) { m.bus.rdp.main_rdp().tiles[3].line = 0x200; },
         keep, "invalid value: integer `512`, expected a 9-bit tile line"},
        {"combiner selector", [](Machine& m) { m.bus.rdp.main_rdp().combine[3] = 8; }, keep,
         "invalid value: integer `8`, expected a combiner selector of its field's width"},
        {"conversion factor", [](Machine& m) { m.bus.rdp.main_rdp().convert[5] = -257; }, keep,
         "invalid value: integer `-257`, expected a 9-bit signed conversion factor"},
        {"cycle type", [](Machine& m) { m.bus.rdp.main_rdp().other_modes.cycle_type = 4; }, keep,
         "invalid value: integer `4`, expected a 2-bit cycle type"},
        {"image width", [](Machine& m) { m.bus.rdp.main_rdp().color_image.width = 1025; }, keep,
         "invalid value: integer `1025`, expected an image width of at most 1024"},
    };
    // Each case starts from a fresh 4 MB machine, applies the machine change, encodes, then
    // applies the byte change.
    for (const Damage& d : table) {
        auto m = fresh(false);
        d.machine(*m);
        std::vector<uint8_t> p = encode(*m);
        d.bytes(p);
        EXPECT_EQ(decode_error(p), d.error) << d.name;
    }
}

// Every cut must give the end-of-file text, except cuts inside the debug text's bytes, which give
// only the bare io error prefix.
TEST(MachineState, PayloadCutAnywhereFailsWithEndOfData) {
    auto m = state_fuzz::base_machine(0);
    m->bus.debug_text = "text";
    const std::vector<uint8_t> p = encode(*m);
    // The text's bytes end where the fixed tail begins (its erase adds 16 bytes).
    const size_t text_end = p.size() - TAIL_AFTER_TEXT - 16;
    const size_t text_begin = text_end - 4;
    // Confirms the layout: the 8-byte count before the text reads 4.
    ASSERT_EQ(read_le(p, text_begin - 8, 8), 4u);
    // Cuts in the fixed head and in the tail (the big buffers only repeat the same path).
    std::vector<size_t> cuts;
    // Cuts every third byte through the head and the last 320 bytes, then sparse cuts every 4099
    // bytes back through the debug port, then every cut from one byte before the text's count to
    // its end.
    for (size_t n = 0; n < 2700; n += 3) cuts.push_back(n);
    for (size_t back = 1; back < 320; back += 3) cuts.push_back(p.size() - back);
    for (size_t back = 320; back < 66'000; back += 4099) cuts.push_back(p.size() - back);
    for (size_t n = text_begin - 9; n <= text_end; ++n) cuts.push_back(n);
    for (size_t n : cuts) {
        const std::span<const uint8_t> q = std::span<const uint8_t>(p).first(n);
        // A cut at text_end leaves the text whole, so decoding fails later, in the tail, with end
        // of file.
        const bool in_text = n >= text_begin && n < text_end;
        EXPECT_EQ(decode_error(q), in_text ? "io error: " : "io error: unexpected end of file")
            << "cut at " << n;
    }
}

// ---- Mutations

#if defined(__SANITIZE_ADDRESS__)
constexpr int MUTATION_CASES = 200; // the fuzz target goes deeper under the sanitizers
#else
constexpr int MUTATION_CASES = 2000;
#endif

TEST(MachineState, MutatedPayloadsDecodeSafely) {
    // A fixed seed makes the cases repeatable, so a failing case number can be replayed.
    std::mt19937 rng(20240611);
    const size_t skeleton = state_fuzz::base().skeleton.size();
    // The skeleton is the set of payload bytes that match between the 0x00-filled and 0xFF-filled
    // base machines. These bounds fail the test if that count drifts far from a few thousand.
    ASSERT_GT(skeleton, 3000u);
    ASSERT_LT(skeleton, 5000u);
    // The empty change is the base payload itself and must pass every check.
    EXPECT_EQ(state_fuzz::run_case({}), "");
    for (int i = 0; i < MUTATION_CASES; ++i) {
        // A few flipped bytes at random skeleton positions; sometimes cut or lengthened.
        std::vector<uint8_t> change(skeleton, 0);
        // One to four single-bit flips; two of them may land on the same byte.
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k) change[rng() % skeleton] = uint8_t(1u << (rng() % 8));
        switch (rng() % 8) {
        // One case in eight shortens the change and sets bit 0, cutting the payload right after
        // the last skeleton byte the change reaches.
        case 0: change.resize(1 + rng() % skeleton), change[0] |= 1; break;
        // One case in eight adds three bytes past the skeleton, appended after the payload. If a
        // flip set bit 0, the cut path is taken instead.
        case 1: change.insert(change.end(), {1, 2, 3}); break;
        // Otherwise bit 0 is cleared, so the payload keeps its full length.
        default: change[0] &= 0xFE; break;
        }
        const std::string failure = state_fuzz::run_case(change);
        // run_case returns an empty text when decoding fails with a known error, or when the
        // decoded machine re-encodes to the same bytes and runs without faults.
        ASSERT_EQ(failure, "") << "case " << i;
    }
}

} // namespace
} // namespace orv
