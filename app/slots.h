#pragma once
// Save-state slot files: eight numbered slots and the resume point (slot 9) beside the cartridge
// image, each "{stem}.s{N}.state": a fixed header, a 256×192 RGB555 thumbnail, then the encoded
// machine and the cartridge's identity. Listing reads only the header and the file's length.
//
// A cartridge's stem changes when a file with the same stem comes or goes (cartridge_name), so a
// slot is looked up under both of its names: the states there whose identity is this cartridge's
// (or, without one, whose name can only be this file's) are its own, and the newest of them is
// the slot's. Saving writes under today's name, unless another cartridge's state is there; then
// under a third name tagged with the cartridge's header, which the lookup reads too.

#include "base/error.h"
#include "core/cart/rom.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::app {

inline constexpr uint32_t SLOT_MAGIC = 0x5456524F; // "ORVT" read as a little-endian u32
inline constexpr uint32_t SLOT_HEADER_VERSION = 1;
inline constexpr uint32_t STATE_FORMAT = 4;
inline constexpr size_t SLOT_FIXED_HEADER = 38;
inline constexpr size_t THUMB_WIDTH = 256;
inline constexpr size_t THUMB_HEIGHT = 192;
inline constexpr size_t THUMB_PIXELS = THUMB_WIDTH * THUMB_HEIGHT;
inline constexpr size_t THUMB_BYTES = THUMB_PIXELS * 2;
// The longest header there can be: a version text of 65,535 bytes.
inline constexpr size_t SLOT_MAX_HEADER = SLOT_FIXED_HEADER + 0xFFFF + THUMB_BYTES;
inline constexpr size_t SLOT_COUNT = 8;
inline constexpr uint8_t RESUME_SLOT = 9;
inline constexpr const char* SLOT_WRITER_VERSION = "1.0.0";

// The cartridge a state was saved for, appended after the machine's encoding (the decoder
// ignores bytes after its payload): the image's 64 header bytes, their length as a u32 and the
// magic "ORVC". Files written before it carry no identity and are taken as they are.
inline constexpr uint32_t CART_IDENTITY_MAGIC = 0x4356524F; // "ORVC" read as a little-endian u32
inline constexpr size_t CART_IDENTITY_BYTES = RomHeader::SIZE + 8;

// A cartridge image's first 64 bytes in big-endian order, as a state records them.
using CartridgeHeader = std::array<uint8_t, RomHeader::SIZE>;

// The 64 header bytes that `bytes` (a state body, or the end of a state file) end with; none when
// they carry no identity.
std::optional<std::span<const uint8_t>> cartridge_identity(std::span<const uint8_t> bytes);

// RGB555: bits 0-4 red, 5-9 green, 10-14 blue, bit 15 always clear.
using Thumbnail = std::vector<uint16_t>;

struct SlotHeader {
    std::string writer;
    Thumbnail thumbnail;
    uint64_t fields_run = 0;
    uint64_t saved = 0;
    uint32_t header_len = 0;
    uint32_t play_seconds = 0;
    uint32_t state_format = 0;
};

struct SlotInfo {
    std::filesystem::path path;
    std::string writer;
    Thumbnail thumbnail = Thumbnail(THUMB_PIXELS, 0);
    std::optional<std::string> problem;
    uint64_t fields_run = 0;
    std::chrono::sys_seconds saved{};
    uint64_t play_seconds = 0;
    uint64_t file_len = 0;
    uint32_t state_format = 0;
    uint8_t slot = 0;
    // Written by a newer build (a higher header version or state format): this build cannot
    // read it, and a save never replaces it without keeping it aside.
    bool newer = false;
    // Set by a write that kept such a newer state aside first: where it is now.
    std::optional<std::filesystem::path> kept_aside;
};

struct SlotError {
    enum class Kind { Empty, Io, Corrupt, CantLoad };
    Kind kind = Kind::Empty;
    std::string detail;
    bool newer = false; // the header is a newer build's
    // "empty slot", the read error, "corrupt state: {}" or "can't load: {}".
    std::string text() const;
    // As a listed slot shows it: text(), or for a newer build's header "saved by a newer version
    // of Orvintale ({detail})".
    std::string problem() const;
};

template <typename T> using SlotResult = std::variant<T, SlotError>;

// The slot's state file under the image's cartridge_name stem: where a save writes unless
// another cartridge's state is there (slot_target).
std::filesystem::path slot_path(const std::filesystem::path& image, uint8_t slot);
// As slot_path with the stem already known.
std::filesystem::path slot_path_named(const std::filesystem::path& image, std::string_view stem,
                                      uint8_t slot);

// A slot's files under the image's two stems. The cartridge's header is read from the image when
// a state's identity is to be compared, unless the caller gives it; an image that cannot be read
// leaves only the written name, as before states had two names.
struct SlotFiles {
    // Where the slot's state is read from: this cartridge's newest state (the saved time in its
    // header, then the file's time, then the written name), else the written name.
    std::filesystem::path chosen;
    // `chosen` is the written name and holds a state of another cartridge (by its record, or
    // without one by its name: the whole file name that another file has as its plain stem).
    bool foreign = false;
    // What deleting the slot removes: every state of this cartridge (the written name while
    // it holds no other cartridge's state).
    std::vector<std::filesystem::path> all;
};
SlotFiles find_slot_files(const std::filesystem::path& image, uint8_t slot,
                          const std::optional<CartridgeHeader>& header = std::nullopt);

// Checks a header against the file's length; `bytes` is the file's start, at least
// min(file_len, SLOT_MAX_HEADER) bytes of it. Never reads beyond `bytes`.
SlotResult<SlotHeader> parse_slot_header(std::span<const uint8_t> bytes, uint64_t file_len);
inline SlotResult<SlotHeader> parse_slot_header(std::span<const uint8_t> bytes) {
    return parse_slot_header(bytes, bytes.size());
}

// The slot's chosen state (find_slot_files); another cartridge's state has that as its problem.
SlotResult<SlotInfo> read_slot(const std::filesystem::path& image, uint8_t slot,
                               const std::optional<CartridgeHeader>& header = std::nullopt);
// The slot file at `path`, read as read_slot reads it.
SlotResult<SlotInfo> read_slot_file(const std::filesystem::path& path, uint8_t slot);
// What read_slot gives for a slot file whose start is `bytes` (as for parse_slot_header).
SlotResult<SlotInfo> slot_info_of(const std::filesystem::path& image, uint8_t slot,
                                  std::span<const uint8_t> bytes, uint64_t file_len);
// As slot_info_of for the slot file at `path`.
SlotResult<SlotInfo> slot_info_at(const std::filesystem::path& path, uint8_t slot,
                                  std::span<const uint8_t> bytes, uint64_t file_len);
// Slots 1 to 8; unreadable slots get a placeholder with the problem and one warning line.
std::array<std::optional<SlotInfo>, SLOT_COUNT> list_slots(const std::filesystem::path& image);
// As list_slots, for the cartridge with this header.
std::array<std::optional<SlotInfo>, SLOT_COUNT>
list_slots_for(const std::filesystem::path& image, const std::optional<CartridgeHeader>& header);
// One slot as list_slots shows it: none when empty.
std::optional<SlotInfo> listed_slot(const std::filesystem::path& image, uint8_t slot,
                                    const std::optional<CartridgeHeader>& header = std::nullopt);
// The newest slot that loads (a state without a problem): the latest saved time, the higher slot
// on equal times; none when no slot qualifies.
std::optional<uint8_t>
newest_usable_slot(const std::array<std::optional<SlotInfo>, SLOT_COUNT>& slots);

struct SlotTable {
    std::array<std::optional<SlotInfo>, SLOT_COUNT> slots;
    // Slot numbers outside 1-8 (the resume point among them) leave the table as it is.
    void set(SlotInfo info);
    void clear(uint8_t slot);
};

// What the writer puts into a slot file.
struct SlotContents {
    uint64_t fields_run = 0;
    std::chrono::system_clock::time_point saved;
    uint64_t play_seconds = 0;              // saturated to u32
    std::span<const uint32_t> thumbnail;    // 49,152 pixels 0x00RRGGBB
    std::span<const uint8_t> machine_state; // the machine's encoding
};
std::vector<uint8_t> encode_slot_file(const SlotContents& contents);
// The header and thumbnail of a slot file (contents.machine_state is not used), with room
// reserved for `body_capacity` more bytes: the writer appends the machine's encoding in place.
std::vector<uint8_t> encode_slot_head(const SlotContents& contents, size_t body_capacity);
// The side picture of a slot's chosen state file: its name with the extension replaced by "png".
std::filesystem::path slot_picture_path(const std::filesystem::path& image, uint8_t slot);
// Whether a slot file's first bytes are the header of a newer build's state (a higher header
// version, or a higher state format).
bool newer_state(std::span<const uint8_t> head);
// Keeps the state file at `path` (for a link, the file it leads to) aside as "{name}.newer", else
// ".newer-2" and on, never replacing a file; a second name of the file is made where the
// filesystem allows, so the state stays where it was until a save replaces it. A file already
// kept under one of those names is not kept again. Returns where it is kept; none when `path`
// does not exist.
Result<std::optional<std::filesystem::path>> keep_newer_state(const std::filesystem::path& path);

// Where a save of the cartridge's slot writes (see slot_target).
struct SlotTarget {
    std::filesystem::path path;
    std::optional<std::filesystem::path> kept_aside; // a newer state that was there
};
// The written name, unless the state there is another cartridge's: then the whole file name
// tagged with this cartridge's header ("Game.z64.zip.1a2b3c4d.s1.state"), which the lookup also
// reads. A newer build's state at the target is kept aside first (keep_newer_state); a failure
// to keep it, or the tagged name holding another cartridge's state too, fails the save.
Result<SlotTarget> slot_target(const std::filesystem::path& image, uint8_t slot,
                               const std::optional<CartridgeHeader>& header = std::nullopt);
// Writes the slot file atomically to slot_target's name, then the side picture (an 8-bit RGB PNG
// of `picture_rgb`, 256×192 × 3 bytes; a failure there only prints "warning: slot picture {}:
// {:#}"), and reads the slot back. Either file that is a symbolic link is written through to the
// file it leads to. A failed file write, or a slot that does not read back, fails the save.
Result<SlotInfo> write_slot(const std::filesystem::path& image, uint8_t slot,
                            const SlotContents& contents, std::span<const uint8_t> picture_rgb);
// As write_slot, with the whole file already assembled.
Result<SlotInfo> write_slot_file(const std::filesystem::path& image, uint8_t slot,
                                 std::span<const uint8_t> file,
                                 std::span<const uint8_t> picture_rgb);
// The top five bits of each channel of 0x00RRGGBB pixels.
Thumbnail pack_thumbnail(std::span<const uint32_t> rgb);
// Emulated play time: fields over the field rate (50 or 59.94...), rounded half away from zero.
uint64_t play_seconds(uint64_t fields_run, bool fifty_hz);

} // namespace orv::app
