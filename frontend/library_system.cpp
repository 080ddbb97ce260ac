/*
 * Answers the game library's questions about cartridge files for the desktop. identify loads a
 * file through the cartridge loader and reads its header into a RomInfo, and describe reuses that
 * with the system field blanked. state_thumbnail widens the picture stored in the newest usable
 * save slot, and capture_title boots a private Machine for a set number of fields, then keeps and
 * writes what it shows. Each returned picture takes its serial from next_picture_serial. The
 * object holds only its machine options and field count, both const, and every method is const.
 */
#include "frontend/library_system.h"

#include "app/cartridge_name.h"
#include "app/files.h"
#include "app/slots.h"
#include "core/machine.h"
#include "core/save/save.h"
#include "formats/png.h"
#include "frontend/console.h"
#include "platform/files.h"

#include <system_error>

namespace orv {
namespace {

// Header bytes show as printable ASCII from '!' through '~'; anything else, space and NUL
// included, becomes '?'. For example, media 0 and region ' ' both give '?'.
char code_char(uint8_t b) {
    return b >= '!' && b <= '~' ? char(b) : '?';
}

} // namespace

// The lambda copies and edits the options inside the initializer list because options_ is const
// and cannot be changed in the body.
DesktopLibrarySystem::DesktopLibrarySystem(MachineOptions options, uint32_t capture_fields)
    : options_([&] {
          options.expansion_pak = true;
          return options;
      }()),
      capture_fields_(capture_fields) {}

// Each call of the returned function builds a new system over its own copy of options;
// capture_fields takes its default.
std::function<std::shared_ptr<const LibrarySystem>()> library_system_maker(MachineOptions options) {
    return [options] { return std::make_shared<const DesktopLibrarySystem>(options); };
}

std::vector<std::string> DesktopLibrarySystem::extensions() const {
    return {app::CARTRIDGE_EXTENSIONS.begin(), app::CARTRIDGE_EXTENSIONS.end()};
}

RomInfo DesktopLibrarySystem::describe(const std::filesystem::path& file) const {
    RomInfo info = identify(file);
    info.system.clear();
    return info;
}

RomInfo DesktopLibrarySystem::identify(const std::filesystem::path& file) const {
    RomInfo info;
    std::error_code ec;
    // The size is read apart from loading, so a file the loader rejects still reports its length;
    // a file that cannot be measured, such as a missing one, reports 0.
    const uintmax_t len = std::filesystem::file_size(file, ec);
    info.rom_len = ec ? 0 : uint64_t(len);
    // The loader refuses anything larger than the cartridge window before reading it whole.
    Result<RomImage> rom = RomImage::load(file.string());
    // On failure only rom_len and problem are set; code, title, save and system keep their
    // defaults.
    if (!rom) {
        info.problem = rom.error().to_string();
        return info;
    }
    const RomHeader& h = rom->header;
    // Four characters in header order: media, the two game id bytes, region. For example, 'N',
    // 'ZL' and 'P' give NZLP.
    info.code = {code_char(h.media), code_char(h.game_id[0]), code_char(h.game_id[1]),
                 code_char(h.region)};
    info.title = h.name;
    info.save = std::string(save_kind_id(game_save_kind(h)));
    info.version = h.version;
    info.system = "n64";
    return info;
}

std::vector<uint8_t> widen_thumbnail(const std::vector<uint16_t>& rgb555) {
    std::vector<uint8_t> out(rgb555.size() * 3);
    // c * 8 + c / 4 spreads 0 to 31 over 0 to 255: 31 gives 248 + 7 = 255, 16 gives 128 + 4 = 132,
    // and 1 gives 8.
    auto widen = [](uint16_t c) { return uint8_t(c * 8 + c / 4); };
    // Red is bits 0 to 4, green 5 to 9 and blue 10 to 14; bit 15 is ignored.
    for (size_t i = 0; i < rgb555.size(); ++i) {
        const uint16_t v = rgb555[i];
        out[3 * i] = widen(v & 0x1F);
        out[3 * i + 1] = widen((v >> 5) & 0x1F);
        out[3 * i + 2] = widen((v >> 10) & 0x1F);
    }
    return out;
}

std::optional<TitlePicture>
DesktopLibrarySystem::state_thumbnail(const std::filesystem::path& rom) const {
    const auto slots = app::list_slots(rom);
    // The slot number is taken as counting from 1, which the index below subtracts one from.
    const std::optional<uint8_t> newest = app::newest_usable_slot(slots);
    // No usable slot means no picture rather than an error.
    if (!newest) return std::nullopt;
    TitlePicture pic;
    pic.pixels = widen_thumbnail(slots[*newest - 1]->thumbnail);
    pic.width = app::THUMB_WIDTH;
    pic.height = app::THUMB_HEIGHT;
    pic.serial = next_picture_serial();
    return pic;
}

Result<TitlePicture> DesktopLibrarySystem::capture_title(const std::filesystem::path& rom,
                                                         const std::filesystem::path& png,
                                                         std::stop_token stop) const {
    Result<RomImage> image = RomImage::load(rom.string());
    if (!image) return std::move(image).error();
    // The capture runs on a Console of its own, built with options_, so the Expansion Pak is on.
    Console console(std::make_unique<Machine>(std::move(*image), options_), rom);
    for (uint32_t field = 0; field < capture_fields_; ++field) {
        // Stop is checked before each field, so a stopped capture returns before anything is
        // encoded and no PNG is created.
        if (stop.stop_requested()) return Error("the title capture was stopped");
        console.machine->run_field();
        console.machine->sound_frames().clear(); // no sound is kept
    }
    // The picture is taken once, after the last field has run.
    console.grab_picture();
    std::vector<uint8_t> rgb = console.thumbnail_rgb();

    // The PNG's folder is created first, so a path under folders that do not exist yet still
    // works.
    if (auto r = create_folders(png.parent_path()); !r) return std::move(r).error();
    Result<std::vector<uint8_t>> bytes =
        encode_png(rgb, THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT, PngColour::Rgb);
    if (!bytes) return std::move(bytes).error();
    // A temporary name of this process and call, then a rename: two programs capturing the same
    // cartridge never write one temporary file, and the PNG is never seen half written.
    if (auto r = platform::write_atomic(png, *bytes); !r) return std::move(r).error();

    // The returned pixels are the same RGB bytes that were encoded into the file.
    TitlePicture pic;
    pic.pixels = std::move(rgb);
    pic.width = THUMBNAIL_WIDTH;
    pic.height = THUMBNAIL_HEIGHT;
    pic.serial = next_picture_serial();
    return pic;
}

} // namespace orv
