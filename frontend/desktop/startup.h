#pragma once
// Start-up rules of the desktop program that need no window: the window size and the
// fast-forward factor.

#include "app/settings/settings.h"
#include "frontend/cli.h"
#include "platform/folders.h"
#include "platform/window.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv {

using platform::PixelSize;

inline constexpr PixelSize DEFAULT_WINDOW{1280, 800};
inline constexpr PixelSize MIN_REMEMBERED_WINDOW{480, 400};

// The client size the window opens with: from `--scale` n (max(640, 320 n) x (240 n + 100)),
// else the remembered size when it is at least 480 x 400, else 1280 x 800. A remembered size
// larger than the usable part of the display is cut down to it (never below 480 x 400), so a
// bad settings file cannot open a window too large to create.
PixelSize window_size_at_start(std::optional<uint32_t> cli_scale,
                               std::optional<PixelSize> remembered,
                               std::optional<PixelSize> usable);

// The fast-forward factor of the `ff_limit` setting (0 "x2", 1 "x4", 2 "unlimited").
struct FastForward {
    uint32_t divisor = 2;
    bool limited = true;
    bool operator==(const FastForward&) const = default;
};
FastForward fast_forward_for(uint8_t ff_limit);
// The limit as fast-forward notices name it: "2×", "4×" or "max".
std::string fast_forward_label(const FastForward& ff);

// Where the desktop program keeps its files. Without a config folder the settings are never
// saved, the library has no data folder, and saves go to a temporary folder of this process,
// which no later run reads (`saves_kept` false).
struct DesktopFolders {
    std::optional<std::filesystem::path> settings_path; // config/orvintale/settings.toml
    std::optional<std::filesystem::path> library_data;  // data/orvintale
    std::filesystem::path saves;                        // data/orvintale/saves
    bool saves_kept = false;
    std::optional<std::filesystem::path> icon_folder; // data/orvintale
};
DesktopFolders desktop_folders(const platform::EnvLookup& env, uint32_t process_id);

// The folders whose atomic-write temporaries a killed run may have left: the settings folder, the
// data folder with its captures and covers, the saves folder, and the folder of the command
// line's cartridge (its save states).
struct TemporaryFolder {
    std::filesystem::path folder;
    // One of the program's own folders, where every file is the program's; the cartridge's
    // folder is the player's, and only save states and their pictures are ours there.
    bool own = true;
};
std::vector<TemporaryFolder> temporary_folders(const DesktopFolders& folders,
                                               const std::optional<std::filesystem::path>& rom);

// Start-up's sweep of those folders: the temporaries of writers that have ended, any in the
// program's own folders, those of save states and their pictures in the cartridge's. Returns how
// many were removed.
size_t remove_stale_temporaries_at_start(const DesktopFolders& folders,
                                         const std::optional<std::filesystem::path>& rom);

// The command line's cartridge as the desktop program names it everywhere (the library, the
// play-time record, the resume point, the state names): absolute_normal_path of `typed`.
std::filesystem::path command_line_game_path(const std::filesystem::path& typed,
                                             const std::filesystem::path& working_folder);

// The folders the library watches, each once, in the form it compares and records
// (absolute_normal_path from `working_folder`): the `library_folders` setting (path texts as
// typed), then the folder of the command line's cartridge; "Games" of the working folder when the
// list is still empty and `games_exists`. A folder already listed under another name (a link to
// it) is not listed again.
std::vector<std::string> library_folder_list(const std::vector<std::string>& folders,
                                             const std::optional<std::filesystem::path>& rom,
                                             bool games_exists,
                                             const std::filesystem::path& working_folder);

// The command line's cartridge under the name of the listed folder it is in (one reached by a
// link names it otherwise), so that its play time lands on the library's entry; else `game`.
std::filesystem::path game_in_listed_folder(const std::filesystem::path& game,
                                            const std::vector<std::string>& folders);

// The settings a run starts with: the settings file (when there is a config folder), then this
// run's command-line overrides with the baseline that keeps them out of the file. The settings path
// is none without a config folder, and when the file exists but cannot be read (it is then never
// overwritten this run).
struct RunSettings {
    Settings settings;
    std::optional<std::filesystem::path> path;
    // The settings file when it exists but is left as it is (then `path` is none).
    std::optional<std::filesystem::path> unreadable;
    // Why it is left as it is.
    LeftAsItIs left_as_it_is;
    // Where a damaged settings file was kept aside before the defaults took over.
    std::optional<std::filesystem::path> kept_as;
};
RunSettings load_run_settings(const Cli& cli, const std::optional<std::filesystem::path>& file);

// "window: {}x{}{}" of the client size (0 counting as 1).
std::string window_line(PixelSize client, bool fullscreen);

} // namespace orv
