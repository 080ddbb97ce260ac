#include "frontend/desktop/states.h"

#include "app/saves.h"
#include "base/panic.h"
#include "core/machine.h"
#include "core/state/state.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orv {

namespace fs = std::filesystem;

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::span<const uint8_t> cartridge_header(const Machine& m) {
    return std::span<const uint8_t>(m.rom().data).first(RomHeader::SIZE);
}

app::SlotError cant_load(std::string text) {
    return app::SlotError{app::SlotError::Kind::CantLoad, std::move(text)};
}

std::string cartridge_label(std::span<const uint8_t> header) {
    const RomHeader h = RomHeader::parse(header.data());
    const std::string code = app::printable_code(h);
    return h.name.empty() ? code : fmt::format("{} [{}]", h.name, code);
}

std::vector<uint8_t> rgb_bytes(std::span<const uint32_t> pixels) {
    std::vector<uint8_t> out(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); i++) {
        out[3 * i] = uint8_t(pixels[i] >> 16);
        out[3 * i + 1] = uint8_t(pixels[i] >> 8);
        out[3 * i + 2] = uint8_t(pixels[i]);
    }
    return out;
}

// Checks a slot file (`bytes`, the start of a file of `file_len` bytes) and loads its machine;
// on a refusal nothing in the console has changed.
std::optional<app::SlotError> install_state(Console& console, std::span<const uint8_t> bytes,
                                            uint64_t file_len) {
    if (file_len > STATE_FILE_LIMIT) {
        return cant_load(
            fmt::format("the state file is {} bytes, more than {}", file_len, STATE_FILE_LIMIT));
    }
    app::SlotResult<app::SlotHeader> parsed = app::parse_slot_header(bytes, file_len);
    if (auto* e = std::get_if<app::SlotError>(&parsed)) return *e;
    const uint32_t header_len = std::get<app::SlotHeader>(parsed).header_len;
    if (bytes.size() <= header_len) return cant_load("no state body");

    Machine& m = *console.machine;
    std::span<const uint8_t> body = bytes.subspan(header_len);
    if (auto cart = state_cartridge(body)) {
        const std::span<const uint8_t> ours = cartridge_header(m);
        if (!std::equal(cart->begin(), cart->end(), ours.begin(), ours.end())) {
            return cant_load(fmt::format("the state was saved for another cartridge ({})",
                                         cartridge_label(*cart)));
        }
        body = body.first(body.size() - CART_IDENTITY_BYTES);
    }
    // The machine decodes the state aside and installs it only when it fits (its RDRAM size
    // included); it keeps its cartridge, save memory, controllers and modes.
    if (Result<void> loaded = m.load_state(body); !loaded) {
        return cant_load(loaded.error().to_string());
    }
    console.sound.restart(m.cycles());
    console.apply_paks();
    console.grab_picture();
    return std::nullopt;
}

} // namespace

app::Thumbnail state_thumbnail_rgb555(const Console& console) {
    return app::pack_thumbnail(console.thumbnail());
}

std::optional<std::span<const uint8_t>> state_cartridge(std::span<const uint8_t> body) {
    return app::cartridge_identity(body);
}

EncodedState encode_state(Console& console, uint64_t play_seconds) {
    Machine& m = *console.machine;
    // One box-averaged thumbnail gives both the header's 15-bit pixels and the side picture.
    const std::vector<uint32_t> thumbnail = console.thumbnail();
    app::SlotContents contents;
    contents.fields_run = m.fields_run;
    contents.saved = std::chrono::system_clock::now();
    contents.play_seconds = play_seconds;
    contents.thumbnail = thumbnail;

    // The file is assembled in one buffer: header and thumbnail, the machine encoded in place
    // (after the RDP has finished the work already sent), then the cartridge's identity.
    const size_t body = MachineState::encoded_size(m) + CART_IDENTITY_BYTES;
    EncodedState out;
    out.file = app::encode_slot_head(contents, body);
    if (!MachineState::encode(m, out.file)) panic("serialising the machine");
    const std::span<const uint8_t> header = cartridge_header(m);
    out.file.insert(out.file.end(), header.begin(), header.end());
    put32(out.file, uint32_t(RomHeader::SIZE));
    put32(out.file, CART_IDENTITY_MAGIC);
    out.picture_rgb = rgb_bytes(thumbnail);
    return out;
}

void warm_state_memory(Machine& machine) {
    // A state file and the machine a load decodes it into.
    const size_t size =
        2 * (app::SLOT_MAX_HEADER + MachineState::encoded_size(machine) + CART_IDENTITY_BYTES);
    std::unique_ptr<uint8_t[]> room(new uint8_t[size]);
    volatile uint8_t* bytes = room.get();
    for (size_t i = 0; i < size; i += 4096) bytes[i] = 0;
}

Result<app::SlotInfo> save_state(Console& console, const fs::path& rom, uint8_t slot,
                                 uint64_t play_seconds) {
    const EncodedState state = encode_state(console, play_seconds);
    return app::write_slot_file(rom, slot, state.file, state.picture_rgb);
}

app::SlotResult<app::SlotInfo> load_state(Console& console, const fs::path& rom, uint8_t slot) {
    using app::SlotError;
    app::CartridgeHeader ours;
    std::ranges::copy(cartridge_header(*console.machine), ours.begin());
    const app::SlotFiles files = app::find_slot_files(rom, slot, ours);
    const fs::path& path = files.chosen;
    bool missing = false;
    Result<platform::FileHead> read = platform::read_file_head(path, STATE_FILE_LIMIT, &missing);
    if (!read) {
        if (missing) return SlotError{SlotError::Kind::Empty, {}};
        return SlotError{SlotError::Kind::Io, read.error().to_string()};
    }
    // Without a record, the name alone tells it is another cartridge file's state.
    if (files.foreign && !app::cartridge_identity(read->bytes))
        return cant_load("the state was saved for another cartridge");
    if (std::optional<SlotError> e = install_state(console, read->bytes, read->size)) return *e;
    return app::read_slot_file(path, slot);
}

app::SlotResult<app::SlotInfo> load_state_bytes(Console& console, const fs::path& rom, uint8_t slot,
                                                std::span<const uint8_t> file) {
    if (std::optional<app::SlotError> e = install_state(console, file, file.size())) return *e;
    return app::slot_info_of(rom, slot, file, file.size());
}

uint64_t console_play_seconds(const Console& console) {
    const Machine& m = *console.machine;
    return app::play_seconds(m.fields_run, app::pal_region(m.rom().header.region));
}

} // namespace orv
