#pragma once
// The whole emulated console.

#include "core/bus/bus.h"
#include "core/cart/rom.h"
#include "core/cpu/cpu.h"
#include "core/machine_options.h"
#include "core/picture.h"
#include "core/picture_request.h"
#include "core/rsp/rsp.h"
#include "core/saved.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orv {

// The running totals a front end shows or profiles.
struct MachineCounters {
    uint64_t fields_run = 0;
    uint64_t cycles = 0;           // CPU cycles since power-on
    uint64_t cpu_instructions = 0; // retired, idle-skipped ones included
    uint64_t cpu_idle_skipped = 0;
    uint64_t rsp_instructions = 0;
    uint64_t rdp_busy_ns = 0; // the busiest worker's drawing time (0 without workers)
    uint64_t rdp_wait_ns = 0; // time the machine's thread waited for the workers
};

// The registers a debug dump shows.
struct MachineRegisters {
    uint64_t cpu_pc = 0;
    uint32_t mi_intr = 0, mi_mask = 0;
    uint32_t rsp_pc = 0;
    uint32_t vi_control = 0, vi_origin = 0;
};

class Machine {
  public:
    // A machine at power-on, booted as the PIF leaves it, with the RDP in the options' mode.
    explicit Machine(RomImage rom, const MachineOptions& options = {});
    // Power-on records without the boot: the save-state decoder fills the machine in. Of the
    // options only the RDRAM size and the RDP unit's workers and traces apply.
    struct Unbooted {};
    Machine(RomImage rom, const MachineOptions& options, Unbooted);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    VideoStandard video_standard() const {
        return VideoStandard::from_region(bus.rom.header.region);
    }

    // ---- The front end's face: what a run or a screen reads and sets between fields.
    const RomImage& rom() const { return bus.rom; }
    bool expansion_pak() const { return bus.rdram.size() > RDRAM_BASE_SIZE; }
    size_t rdram_size() const { return bus.rdram.size(); }
    // The four joybus ports, port 1 first: buttons, stick, paks and their memories.
    std::array<Controller, 4>& controllers() { return bus.controllers; }
    const std::array<Controller, 4>& controllers() const { return bus.controllers; }
    // The cartridge's save memory; `dirty` is set by the game's writes and cleared by the owner.
    SaveMemory& save_memory() { return bus.save; }
    const SaveMemory& save_memory() const { return bus.save; }
    // The audio interface's output frames in play order, left in bits 0-15 and right in 16-31;
    // the owner moves them out after each field.
    std::vector<uint32_t>& sound_frames() { return bus.ai.samples; }
    // The audio interface's sample rate in Hz.
    double sound_rate() const {
        return double(video_standard().vi_clock) / double((bus.ai.dacrate & 0x3FFF) + 1);
    }
    // The VI's field bit: which lines of an interlaced picture the last field drew.
    uint32_t vi_field() const { return bus.vi.field; }
    // Where the TV picture's lines start in the frame buffer (tv_line_start).
    int64_t tv_line_start() const { return orv::tv_line_start(bus.vi); }
    uint64_t cycles() const { return bus.cycles; }
    MachineCounters counters() const;
    MachineRegisters registers() const;
    // Whether the RDP draws on worker threads. Going serial finishes all drawing first.
    bool rdp_threaded() const { return bus.rdp.threaded(); }
    void set_rdp_threaded(bool threaded);

    Bus bus;
    Cpu cpu;
    Rsp rsp;
    uint64_t fields_run = 0;
    MachineOptions options; // as built; a state load keeps them
    bool reference = false; // the plain interpreter (options.reference)
    bool rsp_slices = true; // RSP leads allowed (options.rsp_slices)

    // Field loop
    // Runs the machine until the VI finishes a field or the field's cycle budget is spent.
    void run_field();
    // One pass of the field loop: an idle skip, a slice or a single step, never past `deadline`.
    void run_iteration(uint64_t deadline);

    // Pictures (the RDP's drawing into the frame buffer finished first)
    // The VI scan-out on a 640-column TV raster: 640 x 237, or 640 x 474 with doubled lines.
    Picture tv_picture() const;
    // The same into `into`, whose buffer is reused from field to field.
    void tv_picture(Picture& into) const;
    // The visible frame buffer at its own size, or 320 x 240 black.
    Picture framebuffer_picture() const;
    void framebuffer_picture(Picture& into) const;
    // The same picture (TV raster or frame buffer), taken later: the machine may run on at once
    // and the request yields the picture as it is now once the RDP has drawn it. `buffer` is
    // reused for the copy (PictureRequest::reclaim).
    PictureRequest request_picture(bool tv, std::vector<uint8_t> buffer = {});

    // Save states
    // The machine as a save-state payload. Call between fields.
    std::vector<uint8_t> save_state();
    // Installs a payload, keeping this machine's cartridge, save memory, controllers and modes.
    // On failure the machine is unchanged and the error says why.
    Result<void> load_state(std::span<const uint8_t> payload);
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<Machine> M> void visit(V& v, M& m) {
    v(m.cpu);
    v(m.rsp);
    v(m.bus);
    v(m.fields_run);
}

// The save chip known for the header's game id; Unknown (found out while the game runs) for
// every other game.
SaveKind game_save_kind(const RomHeader& header);

} // namespace orv
