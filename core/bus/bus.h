#pragma once
// Everything of the machine outside the CPU and the RSP, and the physical memory map.

#include "core/cart/rom.h"
#include "core/pif/pif.h"
#include "core/rcp/ai.h"
#include "core/rcp/dp.h"
#include "core/rcp/mi.h"
#include "core/rcp/pi.h"
#include "core/rcp/ri.h"
#include "core/rcp/si.h"
#include "core/rcp/sp.h"
#include "core/rcp/vi.h"
#include "core/rdp/unit.h"
#include "core/save/save.h"
#include "core/saved.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv {

// One RDRAM module's register file. Registers are stored byte-reversed, as the hardware keeps them.
struct RdramModule {
    uint32_t device_id = 0xFFFFFFFF; // all ones: unassigned
    std::array<uint32_t, 10> regs{};
};

constexpr uint32_t RDRAM_MODULE_SIZE = 0x200000;
constexpr size_t RDRAM_BASE_SIZE = 4 * 1024 * 1024; // without the Expansion Pak
constexpr uint32_t DEBUG_PORT_BASE = 0x13FF0000;
constexpr uint32_t DEBUG_PORT_SIZE = 0x10000;
constexpr uint32_t RCP_READ_STALL = 22; // cycles a CPU read of the RCP window stalls

struct Bus {
    Bus(RomImage rom_image, bool expansion_pak, const RdpOptions& rdp_options = {});

    // RDRAM.
    std::vector<uint8_t> rdram;
    std::vector<RdramModule> rdram_modules;
    bool rdram_flat = false;

    RomImage rom;

    Sp sp;
    Dp dp;
    RdpUnit rdp;
    Mi mi;
    Vi vi;
    Ai ai;
    Pi pi;
    Si si;
    Ri ri;

    std::array<uint8_t, PIF_RAM_SIZE> pif_ram{};
    std::vector<std::pair<uint8_t, uint8_t>> pif_commands; // (channel, offset of send length)
    std::array<Controller, 4> controllers{};

    SaveMemory save;

    std::vector<uint8_t> debug_port;
    std::string debug_text;

    // Timing.
    uint64_t cycles = 0;
    uint64_t next_event = 0;
    bool field_done = false;
    uint32_t stall_cycles = 0;
    uint32_t reserved = 0; // zero at construction and never changed; kept in save states

    // CPU accesses by physical address; the value is right-aligned.
    uint64_t read(uint32_t addr, uint8_t size);
    void write(uint32_t addr, uint64_t value, uint8_t size);

    // RDRAM bytes as the transfers see them (module map or flat, RDP wait).
    uint8_t read_rdram_byte(uint32_t addr);
    void write_rdram_byte(uint32_t addr, uint8_t byte);
    void write_rdram_block(uint32_t addr, const uint8_t* bytes, size_t len);
    uint8_t read_cart_byte(uint32_t addr) const;

    // RCP registers and the SP memory window (0x04000000-0x048FFFFF).
    uint32_t read_rcp(uint32_t addr);
    void write_rcp(uint32_t addr, uint32_t value);

    // RCP interfaces
    // SP register write by offset (addr & 0x1F); the RSP's MTC0 0-7 comes here directly.
    void write_sp_register(uint32_t offset, uint32_t value);
    // Transfers: the data moves now, the busy state and interrupt wait for `dma_end`.
    void sp_dma(uint32_t len_word, bool to_rdram);
    void pi_dma(uint32_t len_word, bool to_rdram);
    // Starts the queued AI buffer at `now` when none plays and AI DMA is enabled.
    void ai_start_next(uint64_t now);
    // next_event = the earliest of the timed events (bus/events.cpp).
    void reschedule();
    // Takes in the DP command words from DPC_CURRENT up to DPC_END.
    void run_dp_commands();

    // Joybus: parse the command list after a write of the last PIF RAM word.
    void parse_pif_commands();

    // PIF and joybus
    // Answers the parsed command list inside PIF RAM, last command first.
    void run_joybus();

    // Runs the events due at `cycles` and computes the next deadline.
    void run_events();

    // The RDRAM index of a module-mapped address, or -1 when no module covers it.
    int64_t rdram_index(uint32_t addr, bool for_read) const;
    void recompute_rdram_flat();

  private:
    uint64_t read_rdram(uint32_t addr, uint8_t size);
    void write_rdram(uint32_t addr, uint64_t value, uint8_t size);
    void init_mode_repeat(uint32_t addr, uint64_t value, uint8_t size);
    uint64_t read_rdram_regs(uint32_t addr, uint8_t size) const;
    void write_rdram_regs(uint32_t addr, uint64_t value);
    uint64_t read_rcp_window(uint32_t addr, uint8_t size);
    void write_rcp_window(uint32_t addr, uint64_t value, uint8_t size);
    uint64_t read_pif(uint32_t addr, uint8_t size) const;
    void write_pif(uint32_t addr, uint64_t value, uint8_t size);
    uint64_t read_cart(uint32_t addr, uint8_t size);
    void write_cart(uint32_t addr, uint64_t value, uint8_t size);
    void rdp_wait(uint64_t index, uint64_t len);
};

// Bus stall cycles not yet charged to an instruction (22 per RCP read; 0 between fields).
constexpr uint32_t STALL_CYCLES_MAX = 0xFF;

// Save-state field list (core/saved.h).
template <class V, StateRecord<RdramModule> M> void visit(V& v, M& m) {
    v(m.device_id);
    v(m.regs);
}

template <class V, StateRecord<Bus> B> void visit(V& v, B& b) {
    v.bytes(b.rdram);
    v.require(
        [&] { return b.rdram.size() == RDRAM_BASE_SIZE || b.rdram.size() == 2 * RDRAM_BASE_SIZE; },
        [&] { return invalid_length(b.rdram.size(), "4 or 8 MB of RDRAM"); });
    v.items(b.rdram_modules);
    v.require([&] { return b.rdram_modules.size() == b.rdram.size() / RDRAM_MODULE_SIZE; },
              [&] { return invalid_length(b.rdram_modules.size(), "one module per 2 MB"); });
    v(b.rdram_flat);
    v(b.mi);
    v(b.vi);
    v(b.ai);
    v(b.pi);
    v(b.si);
    v(b.ri);
    v(b.sp);
    v(b.dp);
    v.rdp(b.rdp);
    v.require(
        [&] {
            const auto& hidden = b.rdp.main_rdp().hidden_bits;
            return hidden && hidden->size() == b.rdram.size() / 2;
        },
        [&] {
            const auto& hidden = b.rdp.main_rdp().hidden_bits;
            return invalid_length(hidden ? hidden->size() : 0, "half the RDRAM size");
        });
    v.bytes(b.pif_ram);
    v.items(b.pif_commands);
    for (auto& command : b.pif_commands) {
        v.require([&] { return command.first <= 4 && command.second <= PIF_RAM_SIZE - 2; },
                  [&] {
                      return invalid_value(command.first <= 4 ? command.second : command.first,
                                           "a joybus channel up to 4 and an offset up to 62");
                  });
    }
    v.bytes(b.debug_port);
    v.require([&] { return b.debug_port.size() == DEBUG_PORT_SIZE; },
              [&] { return invalid_length(b.debug_port.size(), "the debug port's 65536 bytes"); });
    v.text(b.debug_text);
    v(b.cycles);
    v.require(
        [&] {
            return b.vi.next_line >= b.cycles || b.cycles - b.vi.next_line <= FIELD_CYCLE_LIMIT;
        },
        [&] {
            return invalid_value(b.vi.next_line, "a VI line within a field of the cycle count");
        });
    v(b.next_event);
    v(b.field_done);
    v(b.controllers);
    v(b.save.flash);
    v(b.reserved);
    v.at_most(b.stall_cycles, STALL_CYCLES_MAX, "the stall of one instruction's bus accesses");
}

} // namespace orv
