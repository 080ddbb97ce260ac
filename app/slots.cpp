/*
 * Finds, reads, writes and describes numbered save-state slot files kept beside a cartridge image,
 * each with a .png picture of the same name. A slot file starts with a little-endian header:
 * magic, header version, header length, fields run, saved time, play seconds, state format, a
 * writer string and a packed thumbnail. The machine state follows, and a trailing record of the
 * cartridge header may say whose state it is. SlotOwner holds one image's names and reads its
 * header lazily; find_slot_files_of inspects the written name, the other plain name and a
 * header-tagged name, and picks the newest state that is this cartridge's. Writes go through
 * slot_target, which switches to the tagged name when the written one holds another cartridge's
 * state and keeps a state from a newer build aside before it is replaced.
 */
#include "app/slots.h"

#include "app/cartridge_name.h"

#include "base/hash.h"
#include "base/utf8.h"
#include "formats/png.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orv::app {

namespace {

// Little-endian field readers and writers for the slot header; each reader needs its full width of
// bytes at p.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Every parse failure is reported as Corrupt; Empty and Io come only from reading the file.
SlotError corrupt(std::string text) {
    return SlotError{SlotError::Kind::Corrupt, std::move(text)};
}

std::string too_short(uint64_t have, uint64_t need) {
    return fmt::format("file is {} bytes, header needs {}", have, need);
}

} // namespace

// Io details pass through as they are, while the other kinds get a prefix. The final return covers
// a kind outside the listed ones.
std::string SlotError::text() const {
    switch (kind) {
    case Kind::Empty: return "empty slot";
    case Kind::Io: return detail;
    case Kind::Corrupt: return "corrupt state: " + detail;
    case Kind::CantLoad: return "can't load: " + detail;
    }
    return detail;
}

// A file from a newer header version or state format is described as such, with the detail,
// instead of as corrupt.
std::string SlotError::problem() const {
    return newer ? fmt::format("saved by a newer version of Orvintale ({})", detail) : text();
}

// The identity record is the file's last CART_IDENTITY_BYTES. Its final 8 bytes hold a length
// equal to RomHeader::SIZE followed by CART_IDENTITY_MAGIC, and the header bytes are the first
// RomHeader::SIZE of that record. A shorter file or a mismatched trailer means no record.
std::optional<std::span<const uint8_t>> cartridge_identity(std::span<const uint8_t> bytes) {
    if (bytes.size() < CART_IDENTITY_BYTES) return std::nullopt;
    const uint8_t* tail = bytes.data() + bytes.size() - 8;
    if (le32(tail + 4) != CART_IDENTITY_MAGIC || le32(tail) != RomHeader::SIZE) return std::nullopt;
    return bytes.subspan(bytes.size() - CART_IDENTITY_BYTES, RomHeader::SIZE);
}

std::filesystem::path slot_path(const std::filesystem::path& image, uint8_t slot) {
    return slot_path_named(image, cartridge_name(image).stem, slot);
}

namespace {

// One image's slot lookups: its names, and its header once a state's identity needs it.
class SlotOwner {
  public:
    // A header passed in counts as already read, so header() never opens the image. Without one,
    // the image is read on first need.
    SlotOwner(const std::filesystem::path& image, const std::optional<CartridgeHeader>& header)
        : image_(image), name_(cartridge_name(image)), header_(header), read_(header.has_value()) {}

    const std::filesystem::path& image() const { return image_; }
    const CartridgeName& name() const { return name_; }

    // The image is read at most once; a failed read is remembered and gives null every later time
    // without a retry.
    const CartridgeHeader* header() {
        if (!read_) {
            read_ = true;
            if (Result<CartridgeHeader> h = read_rom_header(image_.string())) header_ = *h;
        }
        return header_ ? &*header_ : nullptr;
    }

    // Whether a state without a record under the whole file name is this file's: not while
    // another cartridge file has that name as its plain stem (Game.z64.zip beside Game.z64),
    // whose states went by it before whole names were written.
    bool whole_name_ours() {
        if (!whole_checked_) {
            whole_checked_ = true;
            whole_taken_ = whole_name_is_a_stem(image_, name_);
        }
        return !whole_taken_;
    }

    // The name a save takes when the state under its written name is another cartridge's: the
    // whole file name tagged with this cartridge's header, which no other cartridge writes.
    std::optional<std::string> tagged_stem() {
        const CartridgeHeader* h = header();
        if (!h) return std::nullopt;
        // The suffix is the low 32 bits of fnv1a_64 over the header as eight zero-padded hex
        // digits, such as Game.z64.00c0ffee for a whole name Game.z64. It is absent when the
        // header can't be read.
        return fmt::format("{}.{:08x}", name_.whole_name, uint32_t(fnv1a_64(*h)));
    }

  private:
    std::filesystem::path image_;
    CartridgeName name_;
    std::optional<CartridgeHeader> header_;
    // Whether the header was already loaded or tried, so a failure isn't retried.
    bool read_ = false;
    bool whole_checked_ = false;
    // The cached answer of whole_name_is_a_stem, valid once whole_checked_ is set.
    bool whole_taken_ = false;
};

// The header bytes up to the saved time's end, and up to the state format's end.
constexpr size_t SAVED_TIME_END = 28;
// The state format sits at offsets 32 to 35, so 36 bytes from the front are enough for both
// saved_time and newer_state.
constexpr size_t HEAD_BYTES = 36;

// The saved time of a slot file's header (0 when the header is not one), for ordering only.
uint64_t saved_time(std::span<const uint8_t> head) {
    // A wrong magic or header version gives 0, so such a file ranks as oldest by saved time.
    if (head.size() < SAVED_TIME_END || le32(head.data()) != SLOT_MAGIC ||
        le32(head.data() + 4) != SLOT_HEADER_VERSION)
        return 0;
    const uint64_t saved = le64(head.data() + 20);
    // A value with its top bit set counts as 0, matching what slot_info_at shows.
    return (saved >> 63) ? 0 : saved;
}

// Which of the cartridge's names a candidate path came from: the plain stem, the whole file name,
// or the header-tagged name.
enum class Form { Lone, Whole, Tagged };

// What the file at a slot name holds, as far as whose it is.
struct Found {
    enum class Kind { Missing, Unreadable, Ours, Other } kind = Kind::Missing;
    bool recorded = false;              // the state names its cartridge
    // Compared as a pair: saved time first, and the file's modification time only breaks ties.
    std::pair<uint64_t, int64_t> age{}; // saved time, then the file's time
    // Front bytes of the file, kept so slot_target can tell a state from a newer build.
    std::vector<uint8_t> head;
};

// Whether a state without a record under this name is this file's. States from before the
// record went by the plain stem: this file's while no other cartridge file shares that stem.
// Whole names were written with the record, but once were another file's plain stem.
bool ours_by_name(SlotOwner& owner, Form form) {
    // A tagged name is never this file's without a record, because the name alone proves nothing.
    return form == Form::Lone    ? !owner.name().shared
           : form == Form::Whole ? owner.whole_name_ours()
                                 : false;
}

// Reads only HEAD_BYTES from the front and CART_IDENTITY_BYTES from the end. A state with a record
// is ours when the record matches this cartridge's header. If that header can't be read, only the
// written name's state is accepted. Without a record the name decides, through ours_by_name.
Found inspect(SlotOwner& owner, const std::filesystem::path& path, Form form, bool written) {
    Found out;
    bool missing = false;
    Result<platform::FileEnds> ends =
        platform::read_file_ends(path, HEAD_BYTES, CART_IDENTITY_BYTES, &missing);
    if (!ends) {
        out.kind = missing ? Found::Kind::Missing : Found::Kind::Unreadable;
        return out;
    }
    bool ours;
    if (std::optional<std::span<const uint8_t>> identity = cartridge_identity(ends->tail)) {
        out.recorded = true;
        const CartridgeHeader* header = owner.header();
        ours = header ? std::equal(identity->begin(), identity->end(), header->begin()) : written;
    } else {
        ours = ours_by_name(owner, form);
    }
    out.kind = ours ? Found::Kind::Ours : Found::Kind::Other;
    // The age is filled for Other states too, but only Ours uses it.
    out.age = {saved_time(ends->head), ends->modified_ns};
    out.head = std::move(ends->head);
    return out;
}

// When the plain stem is shared, states are written under the whole file name.
Form written_form(const CartridgeName& name) {
    return name.shared ? Form::Whole : Form::Lone;
}

// Lists every path treated as this slot's in all, the path to read in chosen, and in foreign
// whether the written name holds another cartridge's state.
SlotFiles find_slot_files_of(SlotOwner& owner, uint8_t slot) {
    const CartridgeName& name = owner.name();
    SlotFiles out;
    // chosen starts at the written name, so with no state of ours anywhere a read or a save lands
    // there.
    out.chosen = slot_path_named(owner.image(), name.stem, slot);
    const std::filesystem::path written = out.chosen;
    struct Candidate {
        std::filesystem::path path;
        Form form;
    };
    // The written name first: it wins every tie.
    std::vector<Candidate> candidates{{written, written_form(name)}};
    // The other plain name: the lone stem when the stem is shared, the whole name when it isn't.
    const std::filesystem::path other =
        slot_path_named(owner.image(), name.shared ? name.lone_stem : name.whole_name, slot);
    // When both names give the same path, it is inspected once.
    if (other != written) candidates.push_back({other, name.shared ? Form::Lone : Form::Whole});

    // Where the written name holds another cartridge's state, a save goes to the tagged name.
    if (std::optional<std::string> tagged = owner.tagged_stem()) {
        candidates.push_back({slot_path_named(owner.image(), *tagged, slot), Form::Tagged});
    }

    std::optional<std::pair<uint64_t, int64_t>> newest;
    for (const Candidate& c : candidates) {
        const bool is_written = c.path == written;
        const Found found = inspect(owner, c.path, c.form, is_written);
        switch (found.kind) {
        case Found::Kind::Missing:
            // Its picture may be left: removed with the slot when the name is this file's.
            if (is_written && ours_by_name(owner, c.form)) out.all.push_back(c.path);
            break;
        case Found::Kind::Unreadable:
            // The written name keeps the slot, showing the error, unless this cartridge has a
            // state under another name.
            if (!is_written) break;
            // An age of zero for the unreadable file means a later state of ours replaces it only
            // when that state's age is above zero.
            newest = std::pair<uint64_t, int64_t>{0, 0};
            if (ours_by_name(owner, c.form)) out.all.push_back(c.path);
            break;
        case Found::Kind::Other:
            // Only the written name can raise foreign.
            if (is_written) out.foreign = true;
            break;
        case Found::Kind::Ours:
            out.all.push_back(c.path);
            // A strict comparison keeps the earlier candidate on a tie, so the written name wins
            // ties.
            if (!newest || found.age > *newest) {
                newest = found.age;
                out.chosen = c.path;
            }
            break;
        }
    }
    // Once another name's state was chosen, the foreign file under the written name no longer
    // concerns the reader.
    if (out.chosen != written) out.foreign = false;
    return out;
}

} // namespace

SlotFiles find_slot_files(const std::filesystem::path& image, uint8_t slot,
                          const std::optional<CartridgeHeader>& header) {
    SlotOwner owner(image, header);
    return find_slot_files_of(owner, slot);
}

std::filesystem::path slot_path_named(const std::filesystem::path& image, std::string_view stem,
                                      uint8_t slot) {
    // Example: image /roms/Game.z64, stem Game, slot 3 gives /roms/Game.s3.state.
    return image.parent_path() / fmt::format("{}.s{}.state", stem, slot);
}

// file_len is the file's real size, while bytes may hold only its front. Checks run in this order:
// 12 bytes for magic, version and length; the magic; the version, flagged when newer; the header
// length within the file; the fixed part present; the length matching its parts; and the whole
// header in bytes.
SlotResult<SlotHeader> parse_slot_header(std::span<const uint8_t> bytes, uint64_t file_len) {
    const uint8_t* p = bytes.data();
    if (file_len < 12 || bytes.size() < 12) return corrupt(too_short(file_len, 12));
    if (le32(p) != SLOT_MAGIC) return corrupt("bad magic");
    const uint32_t version = le32(p + 4);
    if (version != SLOT_HEADER_VERSION) {
        SlotError e = corrupt(fmt::format("header version {}", version));
        e.newer = version > SLOT_HEADER_VERSION;
        return e;
    }
    const uint32_t header_len = le32(p + 8);
    if (file_len < header_len) return corrupt(too_short(file_len, header_len));
    // A header length below the fixed part on a short file: refuse before reading its fields.
    if (bytes.size() < SLOT_FIXED_HEADER) return corrupt(too_short(file_len, SLOT_FIXED_HEADER));
    SlotHeader h;
    h.header_len = header_len;
    h.fields_run = le64(p + 12);
    h.saved = le64(p + 20);
    h.play_seconds = le32(p + 28);
    h.state_format = le32(p + 32);
    const uint16_t n = le16(p + 36);
    // Example: a 5-byte writer string needs header_len = SLOT_FIXED_HEADER + 5 + THUMB_BYTES; any
    // other value is refused.
    if (header_len != SLOT_FIXED_HEADER + n + THUMB_BYTES) return corrupt("header length mismatch");
    // header_len <= file_len and header_len <= SLOT_MAX_HEADER, so the caller's bytes hold it.
    if (bytes.size() < header_len) return corrupt(too_short(bytes.size(), header_len));
    // The writer text is decoded lossily, so bad bytes in it never fail the parse.
    append_utf8_lossy(h.writer, p + SLOT_FIXED_HEADER, n);
    h.thumbnail.resize(THUMB_PIXELS);
    const uint8_t* t = p + SLOT_FIXED_HEADER + n;
    for (size_t i = 0; i < THUMB_PIXELS; i++) {
        h.thumbnail[i] = le16(t + 2 * i) & 0x7FFF; // palette lookups index 32,768 entries
    }
    return h;
}

namespace {

// Reads at most SLOT_MAX_HEADER bytes plus the file's full size. A missing file is an Empty slot,
// and any other failure is Io with the read's message.
SlotResult<SlotInfo> read_slot_at(const std::filesystem::path& path, uint8_t slot) {
    bool missing = false;
    Result<platform::FileHead> head = platform::read_file_head(path, SLOT_MAX_HEADER, &missing);
    if (!head) {
        if (missing) return SlotError{SlotError::Kind::Empty, {}};
        return SlotError{SlotError::Kind::Io, head.error().to_string()};
    }
    return slot_info_at(path, slot, head->bytes, head->size);
}

// Another cartridge's state under the written name is listed with that as its problem.
void mark_foreign(SlotResult<SlotInfo>& r, const SlotFiles& files) {
    auto* info = std::get_if<SlotInfo>(&r);
    // A problem already set, such as a newer format, is kept over the foreign note.
    if (info && files.foreign && !info->problem) info->problem = "saved for another cartridge";
}

SlotResult<SlotInfo> read_found_slot(SlotOwner& owner, uint8_t slot) {
    const SlotFiles files = find_slot_files_of(owner, slot);
    SlotResult<SlotInfo> r = read_slot_at(files.chosen, slot);
    mark_foreign(r, files);
    return r;
}

// Nothing for an empty slot, the info when it parses, and otherwise a placeholder. The placeholder
// carries the problem, the newer flag and the file size, 0 when the size can't be read, and a
// warning is printed first.
std::optional<SlotInfo> listed_slot_of(SlotOwner& owner, uint8_t slot) {
    const SlotFiles files = find_slot_files_of(owner, slot);
    const std::filesystem::path& path = files.chosen;
    SlotResult<SlotInfo> r = read_slot_at(path, slot);
    mark_foreign(r, files);
    if (auto* info = std::get_if<SlotInfo>(&r)) return std::move(*info);
    const SlotError& e = std::get<SlotError>(r);
    if (e.kind == SlotError::Kind::Empty) return std::nullopt;
    const std::string problem = e.problem();
    fmt::print(stderr, "warning: slot {}: {}\n", slot, problem);
    SlotInfo placeholder;
    placeholder.path = path;
    placeholder.problem = problem;
    placeholder.newer = e.newer;
    std::error_code ec;
    uintmax_t len = std::filesystem::file_size(placeholder.path, ec);
    placeholder.file_len = ec ? 0 : static_cast<uint64_t>(len);
    placeholder.slot = slot;
    return placeholder;
}

} // namespace

// Unlike listed_slot, every error comes back, Empty included.
SlotResult<SlotInfo> read_slot(const std::filesystem::path& image, uint8_t slot,
                               const std::optional<CartridgeHeader>& header) {
    SlotOwner owner(image, header);
    return read_found_slot(owner, slot);
}

// Reads exactly this path, with no lookup of whose state it is.
SlotResult<SlotInfo> read_slot_file(const std::filesystem::path& path, uint8_t slot) {
    return read_slot_at(path, slot);
}

SlotResult<SlotInfo> slot_info_of(const std::filesystem::path& image, uint8_t slot,
                                  std::span<const uint8_t> bytes, uint64_t file_len) {
    // The info is given the written name's path; no other names are searched.
    return slot_info_at(slot_path(image, slot), slot, bytes, file_len);
}

SlotResult<SlotInfo> slot_info_at(const std::filesystem::path& path, uint8_t slot,
                                  std::span<const uint8_t> bytes, uint64_t file_len) {
    SlotResult<SlotHeader> parsed = parse_slot_header(bytes, file_len);
    if (auto* e = std::get_if<SlotError>(&parsed)) return *e;
    SlotHeader& h = std::get<SlotHeader>(parsed);
    SlotInfo info;
    info.path = path;
    info.writer = std::move(h.writer);
    info.thumbnail = std::move(h.thumbnail);
    // A different state format still gives info, with a problem; newer is set only for formats
    // above STATE_FORMAT.
    if (h.state_format != STATE_FORMAT) {
        info.problem = fmt::format("saved with state format {}, this build reads {}",
                                   h.state_format, STATE_FORMAT);
        info.newer = h.state_format > STATE_FORMAT;
    } else if (file_len <= h.header_len) {
        info.problem = "no state body";
    }
    info.fields_run = h.fields_run;
    // A stored value with its top bit set counts as the epoch; every other fits in seconds.
    const uint64_t saved = (h.saved >> 63) ? 0 : h.saved;
    info.saved = std::chrono::sys_seconds(std::chrono::seconds(static_cast<int64_t>(saved)));
    info.play_seconds = h.play_seconds;
    info.file_len = file_len;
    info.state_format = h.state_format;
    info.slot = slot;
    return info;
}

std::optional<SlotInfo> listed_slot(const std::filesystem::path& image, uint8_t slot,
                                    const std::optional<CartridgeHeader>& header) {
    SlotOwner owner(image, header);
    return listed_slot_of(owner, slot);
}

std::array<std::optional<SlotInfo>, SLOT_COUNT> list_slots(const std::filesystem::path& image) {
    return list_slots_for(image, std::nullopt);
}

std::array<std::optional<SlotInfo>, SLOT_COUNT>
list_slots_for(const std::filesystem::path& image, const std::optional<CartridgeHeader>& header) {
    SlotOwner owner(image, header);
    std::array<std::optional<SlotInfo>, SLOT_COUNT> out;
    // One owner serves every slot, so the header read and the whole-name check happen at most once
    // per listing.
    for (uint8_t slot = 1; slot <= SLOT_COUNT; slot++) out[slot - 1] = listed_slot_of(owner, slot);
    return out;
}

std::optional<uint8_t>
newest_usable_slot(const std::array<std::optional<SlotInfo>, SLOT_COUNT>& slots) {
    std::optional<uint8_t> best;
    std::chrono::sys_seconds newest{};
    for (size_t i = 0; i < slots.size(); i++) {
        const auto& info = slots[i];
        // Empty slots and slots with any problem are skipped, so an unusable newest state never
        // wins.
        if (!info || info->problem) continue;
        // Ascending slots: on equal times the later one wins.
        if (!best || info->saved >= newest) {
            // Example: slots 1 and 4 saved in the same second gives slot 4.
            best = uint8_t(i + 1);
            newest = info->saved;
        }
    }
    return best;
}

void SlotTable::set(SlotInfo info) {
    // Slot numbers outside 1 to the table size are ignored.
    if (info.slot < 1 || info.slot > slots.size()) return;
    const size_t at = info.slot - 1u;
    slots[at] = std::move(info);
}

void SlotTable::clear(uint8_t slot) {
    if (slot < 1 || slot > slots.size()) return;
    slots[slot - 1u].reset();
}

// Each 0xRRGGBB pixel keeps the top 5 bits of each channel, red in bits 0 to 4, green in 5 to 9,
// blue in 10 to 14. Example: 0xFF8000 gives r 31, g 16, b 0, so 31 | 16 << 5 = 543. Missing pixels
// stay 0 and extra ones are dropped.
Thumbnail pack_thumbnail(std::span<const uint32_t> rgb) {
    Thumbnail out(THUMB_PIXELS, 0);
    for (size_t i = 0; i < std::min(rgb.size(), THUMB_PIXELS); i++) {
        const uint32_t p = rgb[i];
        const uint32_t r = (p >> 19) & 0x1F, g = (p >> 11) & 0x1F, b = (p >> 3) & 0x1F;
        out[i] = static_cast<uint16_t>((r | (g << 5) | (b << 10)) & 0x7FFF);
    }
    return out;
}

std::vector<uint8_t> encode_slot_file(const SlotContents& c) {
    std::vector<uint8_t> out = encode_slot_head(c, c.machine_state.size());
    out.insert(out.end(), c.machine_state.begin(), c.machine_state.end());
    return out;
}

// body_capacity only sizes the reservation; the body is not added here. The layout is the one
// parse_slot_header reads.
std::vector<uint8_t> encode_slot_head(const SlotContents& c, size_t body_capacity) {
    const std::string_view version = SLOT_WRITER_VERSION;
    std::vector<uint8_t> out;
    out.reserve(SLOT_FIXED_HEADER + version.size() + THUMB_BYTES + body_capacity);
    put32(out, SLOT_MAGIC);
    put32(out, SLOT_HEADER_VERSION);
    put32(out, static_cast<uint32_t>(SLOT_FIXED_HEADER + version.size() + THUMB_BYTES));
    put64(out, c.fields_run);
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(c.saved.time_since_epoch());
    // Times before the epoch are stored as 0, and play seconds stop at UINT32_MAX instead of
    // wrapping.
    put64(out, since.count() < 0 ? 0 : static_cast<uint64_t>(since.count()));
    put32(out, static_cast<uint32_t>(std::min<uint64_t>(c.play_seconds, UINT32_MAX)));
    put32(out, STATE_FORMAT);
    put16(out, static_cast<uint16_t>(version.size()));
    out.insert(out.end(), version.begin(), version.end());
    for (uint16_t px : pack_thumbnail(c.thumbnail)) put16(out, px);
    return out;
}

std::filesystem::path slot_picture_path(const std::filesystem::path& image, uint8_t slot) {
    // The picture follows whichever state file would be read, with .png in place of .state.
    return find_slot_files(image, slot).chosen.replace_extension("png");
}

Result<SlotInfo> write_slot(const std::filesystem::path& image, uint8_t slot,
                            const SlotContents& contents, std::span<const uint8_t> picture_rgb) {
    return write_slot_file(image, slot, encode_slot_file(contents), picture_rgb);
}

// True for a newer header version, or for the current header version with a higher state format. A
// short head or a wrong magic counts as not newer.
bool newer_state(std::span<const uint8_t> head) {
    if (head.size() < 8 || le32(head.data()) != SLOT_MAGIC) return false;
    const uint32_t version = le32(head.data() + 4);
    if (version != SLOT_HEADER_VERSION) return version > SLOT_HEADER_VERSION;
    return head.size() >= HEAD_BYTES && le32(head.data() + 32) > STATE_FORMAT;
}

// Keeps an existing file at path, or the file a link leads to, under a free name built by aside:
// .newer for the first try, .newer-N after that, with 1000 passed as the limit. Returns no path
// when nothing is there.
Result<std::optional<std::filesystem::path>> keep_newer_state(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status makes a dangling link count as present; canonical then fails on it and an
    // error is returned.
    if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<fs::path>();
    // For a link, the file it leads to is kept, in its own folder.
    fs::path file = path;
    if (fs::is_symlink(path, ec)) {
        file = fs::canonical(path, ec);
        if (ec) return Error(ec.message()).context(fmt::format("following {}", path.string()));
    }
    const auto aside = [&file](int n) {
        fs::path out = file;
        out += n == 1 ? std::string(".newer") : fmt::format(".newer-{}", n);
        return out;
    };
    Result<platform::KeptUnder> kept = platform::keep_under_free_name(file, aside, 1000);
    if (!kept) return std::move(kept).error();
    return std::optional<fs::path>(std::move(kept->path));
}

// Chooses where a save goes. If the written name holds another cartridge's state, the tagged name
// is used, and a save is refused when no header is readable to build it. Whatever sits at the
// target is kept aside first when it comes from a newer build.
Result<SlotTarget> slot_target(const std::filesystem::path& image, uint8_t slot,
                               const std::optional<CartridgeHeader>& header) {
    SlotOwner owner(image, header);
    const CartridgeName& name = owner.name();
    SlotTarget out;
    out.path = slot_path_named(image, name.stem, slot);
    Found found = inspect(owner, out.path, written_form(name), true);
    if (found.kind == Found::Kind::Other) {
        const std::optional<std::string> tagged = owner.tagged_stem();
        if (!tagged) {
            return Error(
                fmt::format("{} may hold another cartridge's state", out.path.filename().string()));
        }
        out.path = slot_path_named(image, *tagged, slot);
        // Under the tagged name, only a state that records a different cartridge blocks the save;
        // an unrecorded file there is overwritten.
        found = inspect(owner, out.path, Form::Tagged, false);
        if (found.kind == Found::Kind::Other && found.recorded) {
            return Error(
                fmt::format("{} holds another cartridge's state", out.path.filename().string()));
        }
    }
    if (newer_state(found.head)) {
        Result<std::optional<std::filesystem::path>> kept = keep_newer_state(out.path);
        if (!kept) return std::move(kept).error();
        out.kept_aside = std::move(*kept);
    }
    return out;
}

Result<SlotInfo> write_slot_file(const std::filesystem::path& image, uint8_t slot,
                                 std::span<const uint8_t> file,
                                 std::span<const uint8_t> picture_rgb) {
    std::optional<CartridgeHeader> ours;
    // The header is taken from the file's own identity record, so ownership is judged against the
    // cartridge being saved. With no record, slot_target reads the image's header when needed.
    if (std::optional<std::span<const uint8_t>> identity = cartridge_identity(file)) {
        std::copy(identity->begin(), identity->end(), ours.emplace().begin());
    }
    Result<SlotTarget> target = slot_target(image, slot, ours);
    if (!target) return std::move(target).error();
    const std::filesystem::path& path = target->path;
    // A link is a state kept elsewhere (a synced folder): the file it leads to is replaced.
    if (Result<void> w = platform::write_atomic(path, file, platform::AtLink::Follow); !w)
        return std::move(w).error();
    const std::filesystem::path picture = std::filesystem::path(path).replace_extension("png");
    Result<std::vector<uint8_t>> png =
        encode_png(picture_rgb, THUMB_WIDTH, THUMB_HEIGHT, PngColour::Rgb);
    // A picture failure only warns, because the state is already written.
    Result<void> written = png ? platform::write_atomic(picture, *png, platform::AtLink::Follow)
                               : Result<void>(png.error());
    if (!written) {
        fmt::print(stderr, "warning: slot picture {}: {}\n", picture.string(), written.error());
    }
    // Reading the file back makes the returned info match what reached disk; a failure there is
    // returned as an error.
    SlotResult<SlotInfo> back = read_slot_at(path, slot);
    if (auto* e = std::get_if<SlotError>(&back)) return Error(e->text());
    SlotInfo info = std::get<SlotInfo>(std::move(back));
    info.kept_aside = std::move(target->kept_aside);
    return info;
}

uint64_t play_seconds(uint64_t fields_run, bool fifty_hz) {
    // At 50 fields per second when fifty_hz, otherwise at the other rate, rounded to whole
    // seconds. Example: 3000 fields at 50 gives 60 seconds.
    const double rate = fifty_hz ? 50.0 : 59.94005994005994;
    return static_cast<uint64_t>(std::round(static_cast<double>(fields_run) / rate));
}

} // namespace orv::app
