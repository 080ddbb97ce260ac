#include "core/machine.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

// Save chips of the games whose id is known; every other game is detected on first use.
struct GameSave {
    char id[2];
    SaveKind kind;
};
constexpr GameSave GAME_SAVES[] = {
    {{'S', 'M'}, SaveKind::Eeprom4k}, {{'K', 'T'}, SaveKind::Eeprom4k},
    {{'F', 'X'}, SaveKind::Eeprom4k}, {{'G', 'E'}, SaveKind::Eeprom4k},
    {{'Z', 'L'}, SaveKind::Sram32k},  {{'M', 'Q'}, SaveKind::Flash1m},
};

constexpr uint64_t CIC_6102_SEED = 0x3F;

} // namespace

SaveKind game_save_kind(const RomHeader& header) {
    for (const GameSave& g : GAME_SAVES) {
        if (header.game_id[0] == uint8_t(g.id[0]) && header.game_id[1] == uint8_t(g.id[1]))
            return g.kind;
    }
    return SaveKind::Unknown;
}

Machine::Machine(RomImage rom, const MachineOptions& opts)
    : bus(std::move(rom), opts.expansion_pak, opts.rdp), options(opts) {
    // Save chip by game id.
    const RomHeader& header = bus.rom.header;
    bus.save.kind = game_save_kind(header);
    bus.save.data.assign(save_size(bus.save.kind), 0xFF);

    // The first VI line event, one line after cycle 0.
    VideoStandard standard = video_standard();
    uint64_t line = vi_line_length_fixed(bus.vi.regs[VI_H_SYNC], standard);
    bus.vi.next_line = line >> 16;
    bus.vi.line_frac = uint32_t(line & 0xFFFF);
    bus.vi.field = 0;
    bus.cycles = 0;
    bus.next_event = bus.vi.next_line;

    cpu.cold_reset();

    // Stand in for the PIF boot ROM: header and IPL3 into DMEM, and the registers it leaves.
    std::memcpy(bus.sp.mem.data(), bus.rom.data.data(), 4096);
    cpu.gpr[10] = 0x40;
    cpu.gpr[11] = 0xFFFFFFFFA4000040;
    cpu.gpr[20] = standard.tv_type;
    // The boot ROM hands the cartridge's boot code the checksum seed of the common CIC (6102);
    // with 0 here every boot code fails its checksum and halts.
    cpu.gpr[22] = CIC_6102_SEED;
    cpu.gpr[29] = 0xFFFFFFFFA4001FF0;
    cpu.gpr[31] = 0xFFFFFFFFA4001550;
    Cop0& c = cpu.cop0;
    c.status = 0x34000000;
    c.cause = 0xB000007C;
    c.epc = c.error_epc = c.bad_vaddr = 0xFFFFFFFFFFFFFFFF;
    c.context = 0x7FFFF0;
    c.xcontext = 0xFFFFFFF0;
    c.ll_addr = 0xFFFFFFFF;
    c.watch_lo = 0xFFFFFFFB;
    c.watch_hi = 0xF;
    c.compare = 0;
    cpu.pc = 0xFFFFFFFFA4000040;
    cpu.next_pc = 0xFFFFFFFFA4000044;
    cpu.next_is_delay_slot = false;

    // Diagnostic modes.
    reference = options.reference;
    cpu.fast_paths = !reference;
    if (options.rdp.serial) {
        bus.rdp.set_serial();
    } else {
        bus.rdp.set_threaded();
    }
    rsp.check = options.rsp_check;
    rsp_slices = options.rsp_slices;
}

MachineRegisters Machine::registers() const {
    MachineRegisters r;
    r.cpu_pc = cpu.pc;
    r.mi_intr = bus.mi.intr;
    r.mi_mask = bus.mi.mask;
    r.rsp_pc = bus.sp.pc;
    r.vi_control = bus.vi.regs[VI_CONTROL];
    r.vi_origin = bus.vi.regs[VI_ORIGIN];
    return r;
}

MachineCounters Machine::counters() const {
    const auto [busy, wait] = bus.rdp.stats();
    MachineCounters c;
    c.fields_run = fields_run;
    c.cycles = bus.cycles;
    c.cpu_instructions = cpu.instructions;
    c.cpu_idle_skipped = cpu.skipped_instructions;
    c.rsp_instructions = rsp.steps;
    c.rdp_busy_ns = busy;
    c.rdp_wait_ns = wait;
    return c;
}

void Machine::set_rdp_threaded(bool threaded) {
    if (threaded) {
        bus.rdp.set_threaded();
    } else {
        bus.rdp.set_serial(RdramSpan(bus.rdram.data(), bus.rdram.size()));
    }
}

// Pictures

namespace {

// Waits for the RDP work that draws into the bytes the VI is about to read.
void wait_for_drawing(const Bus& bus, ReadRange read) {
    const uint64_t end = std::min<uint64_t>(read.end, bus.rdram.size());
    if (read.begin >= end || !bus.rdp.any_page_marked()) return;
    // Only sent batches are waited for; one still being collected is a broken field order.
    bus.rdp.wait_range_sent(uint32_t(read.begin), uint32_t(end));
}

} // namespace

void Machine::tv_picture(Picture& into) const {
    wait_for_drawing(bus, tv_picture_reads(bus.vi));
    draw_tv_picture(bus.vi, bus.rdram, into);
}

Picture Machine::tv_picture() const {
    Picture picture;
    tv_picture(picture);
    return picture;
}

void Machine::framebuffer_picture(Picture& into) const {
    wait_for_drawing(bus, framebuffer_picture_reads(bus.vi));
    draw_framebuffer_picture(bus.vi, bus.rdram, into);
}

Picture Machine::framebuffer_picture() const {
    Picture picture;
    framebuffer_picture(picture);
    return picture;
}

PictureRequest Machine::request_picture(bool tv, std::vector<uint8_t> buffer) {
    PictureRequest request{bus.vi, tv, nullptr};
    const auto [begin, end] = tv ? tv_picture_reads(bus.vi) : framebuffer_picture_reads(bus.vi);
    const uint64_t size = bus.rdram.size();
    request.copy =
        bus.rdp.read_copy(uint32_t(std::min(begin, size)), uint32_t(std::min(end, size)),
                          RdramSpan(bus.rdram.data(), bus.rdram.size()), std::move(buffer));
    return request;
}

Machine::~Machine() {
    // The RDP workers draw into RDRAM: they stop before any buffer goes.
    bus.rdp.stop();
}

} // namespace orv
