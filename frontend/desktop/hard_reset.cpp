#include "frontend/desktop/hard_reset.h"

#include "app/saves.h"
#include "core/machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace orv {

namespace {

bool same_cartridge(const RomImage& a, const RomImage& b) {
    // The 64 header bytes are what a save state records as its cartridge; the game key names
    // the save files (and, for a header without a CRC, hashes the whole image).
    return std::equal(a.data.begin(), a.data.begin() + RomHeader::SIZE, b.data.begin()) &&
           app::game_key(a) == app::game_key(b);
}

} // namespace

Result<void> hard_reset(Console& console) {
    Result<RomImage> image = RomImage::load(console.rom_path.string());
    if (!image) return std::move(image).error();
    const Machine& old = *console.machine;
    // Another game copied over the file would inherit this one's save memory and paks, which
    // are then written to this game's files: the old machine runs on instead.
    if (!same_cartridge(old.rom(), *image)) {
        return Error::format("{} now holds another cartridge",
                             console.rom_path.filename().string());
    }
    MachineOptions options = old.options;
    options.expansion_pak = console.expansion_pak;
    auto fresh = std::make_unique<Machine>(std::move(*image), options);
    fresh->cpu.fast_paths = !old.reference;
    fresh->set_rdp_threaded(!old.reference);

    // The save chip the game found while playing stays found, so the rebooted game reads its
    // save instead of a blank chip that it might format over the player's file.
    const SaveMemory& was = old.save_memory();
    SaveMemory& save = fresh->save_memory();
    if (save.kind == SaveKind::Unknown && was.detected && was.kind != SaveKind::Unknown) {
        save.decide(was.kind);
    }
    if (save.data.size() == was.data.size()) save.data = was.data;
    save.dirty = was.dirty;
    for (size_t port = 0; port < 4; port++) {
        const Controller& from = old.controllers()[port];
        Controller& to = fresh->controllers()[port];
        to.pak_memory = from.pak_memory;
        to.pak_dirty = from.pak_dirty;
    }
    // The old machine, with its RDP workers, ends here; the sound restarts and the paks and
    // picture come from the new one.
    console.replace_machine(std::move(fresh));
    return {};
}

std::string_view save_kind_label(SaveKind kind) {
    switch (kind) {
    case SaveKind::Eeprom4k: return "4 Kbit EEPROM";
    case SaveKind::Eeprom16k: return "16 Kbit EEPROM";
    case SaveKind::Sram32k: return "256 Kbit SRAM";
    case SaveKind::Flash1m: return "1 Mbit FlashRAM";
    case SaveKind::Unknown: return "found when played";
    case SaveKind::None: return "no save";
    }
    return "no save";
}

std::string machine_dump(const Console& console) {
    const Machine& m = *console.machine;
    const MachineRegisters r = m.registers();
    return fmt::format("--- field {} (cycle {}) ---\n"
                       "pc {:016X} | MI_INTR {:02X} MI_MASK {:02X} | RSP pc {:03X}\n"
                       "VI {}x{} CTRL {:08X} ORIGIN {:08X} | save {}\n",
                       m.fields_run, m.cycles(), r.cpu_pc, r.mi_intr, r.mi_mask, r.rsp_pc,
                       console.picture.width, console.picture.height, r.vi_control, r.vi_origin,
                       save_kind_label(m.save_memory().kind));
}

void dump_machine_state(const Console& console) {
    fmt::print("{}", machine_dump(console));
    std::fflush(stdout);
}

} // namespace orv
