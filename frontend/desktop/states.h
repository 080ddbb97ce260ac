#pragma once
// Save-state files of a console: the slot file beside the cartridge image (header, RGB555
// thumbnail, the encoded machine and the cartridge's identity) with its side PNG, and loading
// one back with what the running machine keeps.
//
// Both need sole use of the console: the inline one, or the parked one of the emulation thread.

#include "app/slots.h"
#include "base/error.h"
#include "frontend/console.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace orv {

// The cartridge's identity after the machine's encoding (app/slots.h).
using app::CART_IDENTITY_BYTES;
using app::CART_IDENTITY_MAGIC;

// A state file is never larger than this; a bigger file is refused unread.
inline constexpr uint64_t STATE_FILE_LIMIT = 256ull << 20;

// The console's 256x192 thumbnail packed to 15 bits a pixel.
app::Thumbnail state_thumbnail_rgb555(const Console& console);

// The 64 header bytes a state body ends with, or none when it carries no identity.
std::optional<std::span<const uint8_t>> state_cartridge(std::span<const uint8_t> body);

// A state ready to be written: the whole slot file and its side picture's RGB bytes.
struct EncodedState {
    std::vector<uint8_t> file;
    std::vector<uint8_t> picture_rgb;
};

// Encodes the console as a slot file (header, thumbnail, machine, cartridge identity) in one
// buffer sized up front, with the side picture's pixels. The saved time is the clock's now.
EncodedState encode_state(Console& console, uint64_t play_seconds);

// Touches room for a state file and a machine once, then frees it: with the allocator keeping
// freed memory (platform::keep_freed_memory), the game's first save and load find their pages
// already mapped instead of faulting them in on the UI thread. Done as a game opens.
void warm_state_memory(Machine& machine);

// Writes slot `slot` of the cartridge at `rom` atomically, then its side picture (a failure
// there is one warning line), and returns the slot as read back.
Result<app::SlotInfo> save_state(Console& console, const std::filesystem::path& rom, uint8_t slot,
                                 uint64_t play_seconds);

// Loads slot `slot` (the slot's newest state of this cartridge, app::find_slot_files): the machine
// takes the state's CPU, RSP, bus and field count but keeps its cartridge, save memory, controllers
// and modes; the sound restarts and the picture is taken again. On any refusal the console is
// unchanged.
app::SlotResult<app::SlotInfo> load_state(Console& console, const std::filesystem::path& rom,
                                          uint8_t slot);

// As load_state, from a whole slot file already in memory (one whose write is still under way);
// the slot returned is the one those bytes describe.
app::SlotResult<app::SlotInfo> load_state_bytes(Console& console, const std::filesystem::path& rom,
                                                uint8_t slot, std::span<const uint8_t> file);

// The machine's play time in whole seconds at its cartridge's field rate.
uint64_t console_play_seconds(const Console& console);

} // namespace orv
