#pragma once
// The name a cartridge file's own files are built from: its save states beside it, its cover and
// its title capture in the library's data folder. Names are UTF-8, so a file stem with stray bytes
// is replaced lossily; two cartridge files whose stems read alike (Game.z64 and Game.zip, or
// G\xff.z64 and G\xfe.z64) would then share one set of files, so each of them is named by its
// whole file name instead, stray bytes written as %XX. A lone Game.z64 keeps the plain "Game".

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::app {

// The file extensions the library collects as cartridges (compared without regard to case).
inline constexpr std::array<std::string_view, 4> CARTRIDGE_EXTENSIONS = {"z64", "n64", "v64",
                                                                         "zip"};

bool has_cartridge_extension(std::string_view file_name);

struct CartridgeName {
    // What "{}.s{}.state" and the cover are named after: the lossy stem, or the whole file name
    // when another cartridge file in the folder has the same lossy stem; "game" without a name.
    std::string stem;
    // The file name itself, lossy or, when the stem is shared, with stray bytes as %XX.
    std::string name;
    bool shared = false;
    // The two stems the file's states go by, one of them `stem`: the lossy stem while no other
    // cartridge file shares it, the whole file name with stray bytes as %XX while one does.
    std::string lone_stem;
    std::string whole_name;
};

// Lists the image's folder once to tell whether its stem is shared.
CartridgeName cartridge_name(const std::filesystem::path& image);

// Whether another cartridge file in the image's folder has the image's whole file name as its
// plain stem (Game.z64.zip beside Game.z64): then the two go by one name.
bool whole_name_is_a_stem(const std::filesystem::path& image, const CartridgeName& name);

} // namespace orv::app
