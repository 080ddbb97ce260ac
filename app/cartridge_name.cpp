/*
 * Works out the name a cartridge image's own files are built from: the lossy UTF-8 stem of its
 * file name, or, when another cartridge file in the same folder yields the same lossy stem, the
 * whole file name with invalid bytes escaped as %XX. cartridge_name asks stem_taken, which
 * resolves the folder and defers to stem_of_another. When the raw stem is valid UTF-8,
 * stem_of_another probes a fixed set of "{stem}.{ext}" spellings; otherwise it walks a folder
 * listing and compares lossy stems. whole_name_is_a_stem runs the same check with the whole file
 * name as the stem.
 */
#include "app/cartridge_name.h"

#include "base/utf8.h"
#include "platform/listing.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

namespace orv::app {

namespace {

// The file name before its last '.'; the whole name when its only '.' is its first character.
std::string_view raw_stem(std::string_view name) {
    // "Game.v1.z64" gives "Game.v1", ".z64" stays whole because its dot is at 0, and "Game" has no
    // dot and stays whole.
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Valid UTF-8 kept, every other byte as %XX: distinct names stay distinct.
std::string escaped(std::string_view bytes) {
    std::string out;
    auto p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        // A return of 0 means no valid sequence starts at i, and `bad` then gives the number of
        // bytes to escape.
        const size_t len = utf8_sequence(p + i, bytes.size() - i, bad);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // Each escaped byte becomes three characters, so 0xFF becomes "%FF". The bound on i
            // keeps a `bad` count that runs past the end from reading beyond the input.
            for (size_t k = 0; k < bad && i < bytes.size(); k++, i++)
                out += fmt::format("%{:02X}", p[i]);
        }
    }
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        // Only ASCII letters are folded; bytes of 0x80 and above must match exactly.
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Every spelling of the cartridge extensions in upper and lower case letters.
std::vector<std::string> extension_spellings() {
    std::vector<std::string> out;
    for (std::string_view ext : CARTRIDGE_EXTENSIONS) {
        // Each set bit of the mask upper-cases one position. For "z64", any mask that touches a
        // digit is dropped, leaving "z64" and "Z64", while "zip" yields all 8, so there are 14
        // spellings in all.
        for (unsigned mask = 0; mask < (1u << ext.size()); mask++) {
            std::string e(ext);
            bool letters = true;
            for (size_t i = 0; i < e.size(); i++) {
                const bool letter = e[i] >= 'a' && e[i] <= 'z';
                if (mask & (1u << i)) {
                    if (!letter) letters = false;
                    // A digit is shifted to a meaningless value here, but `letters` is then false
                    // and the string is discarded.
                    e[i] = char(e[i] - 'a' + 'A');
                }
            }
            if (letters) out.push_back(std::move(e));
        }
    }
    return out;
}

std::filesystem::path folder_of(const std::filesystem::path& image) {
    std::filesystem::path folder = image.parent_path();
    // A bare "Game.z64" has an empty parent; "." lets the lookups and the listing use the current
    // directory.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Whether a cartridge file other than `name` has the lossy plain stem `stem`; `raw` is `stem` as
// bytes.
bool stem_of_another(const std::filesystem::path& folder, std::string_view name,
                     std::string_view raw, const std::string& stem) {
    if (valid_utf8(raw) && stem.find("\xEF\xBF\xBD") == std::string::npos) {
        // Only a name spelled "{stem}.{ext}" can read alike: a few lookups instead of a listing.
        static const std::vector<std::string> spellings = extension_spellings();
        for (const std::string& ext : spellings) {
            std::string other = std::string(raw) + "." + ext;
            // Only the image's exact spelling is skipped, so "Game.Z64" is still probed for the
            // image "Game.z64".
            if (other == name) continue;
            std::error_code ec;
            // symlink_status also counts a dangling link. Any error, reported through ec, reads as
            // absent.
            if (std::filesystem::exists(std::filesystem::symlink_status(folder / other, ec)))
                return true;
        }
        return false;
    }
    // If the folder cannot be opened, the stem is treated as not shared.
    std::optional<platform::FolderListing> listing = platform::FolderListing::open(folder);
    if (!listing) return false;
    while (std::optional<std::string> other = listing->next_name()) {
        // Files the library would not collect never make a stem shared.
        if (*other == name || !has_cartridge_extension(*other)) continue;
        if (utf8_lossy(raw_stem(*other)) == stem) return true;
    }
    return false;
}

bool stem_taken(const std::filesystem::path& image, std::string_view name,
                const std::string& stem) {
    return stem_of_another(folder_of(image), name, raw_stem(name), stem);
}

} // namespace

bool has_cartridge_extension(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = file_name.substr(dot + 1);
    for (std::string_view known : CARTRIDGE_EXTENSIONS)
        if (ascii_iequal(ext, known)) return true;
    return false;
}

CartridgeName cartridge_name(const std::filesystem::path& image) {
    const std::string name = image.filename().native();
    if (name.empty() || name == "." || name == "..")
        return {"game", utf8_lossy(name), false, "game", "game"};
    CartridgeName out{utf8_lossy(raw_stem(name)), utf8_lossy(name), false, {}, escaped(name)};
    out.lone_stem = out.stem;
    // lone_stem keeps the lossy stem, so states saved before the stem became shared can still be
    // found.
    if (stem_taken(image, name, out.stem)) {
        out.name = out.whole_name;
        out.stem = out.name;
        out.shared = true;
    }
    return out;
}

bool whole_name_is_a_stem(const std::filesystem::path& image, const CartridgeName& name) {
    const std::string raw = image.filename().native();
    if (raw.empty() || raw == "." || raw == "..") return false;
    // raw serves both as the name to skip and as the stem, so this looks for names such as
    // "Game.z64.zip" beside "Game.z64".
    return stem_of_another(folder_of(image), raw, raw, name.whole_name);
}

} // namespace orv::app
