/*
 * Works out the start-up decisions that need no window: the window size, the fast-forward factor,
 * where files live, the sweep of stale temporaries, the watched library folders and the run's
 * settings. The `DesktopFolders` from `desktop_folders` feeds `temporary_folders`, which the
 * start-up sweep walks. The list from `library_folder_list` feeds `game_in_listed_folder`, so a
 * command-line cartridge takes the name its listed folder has. `load_run_settings` layers
 * command-line overrides over the file's values.
 */
#include "frontend/desktop/startup.h"

#include "app/files.h"
#include "app/library/paths.h"
#include "platform/files.h"

#include <algorithm>
#include <fmt/format.h>

namespace orv {

PixelSize window_size_at_start(std::optional<uint32_t> cli_scale,
                               std::optional<PixelSize> remembered,
                               std::optional<PixelSize> usable) {
    if (cli_scale) {
        // n is clamped to 1..10. With n = 1 the width is 640, since 320 < 640, giving 640x340.
        // With n = 3 it gives 960x820.
        const uint32_t n = std::clamp<uint32_t>(*cli_scale, 1, 10);
        return PixelSize{std::max<uint32_t>(640, 320 * n), 240 * n + 100};
    }
    // A remembered size below 480x400 in either dimension falls through to the 1280x800 default.
    if (remembered && remembered->width >= MIN_REMEMBERED_WINDOW.width &&
        remembered->height >= MIN_REMEMBERED_WINDOW.height) {
        PixelSize s = *remembered;
        if (usable) {
            // This clamps the usable size between 480 and the remembered size; lo <= hi holds
            // because of the check above. For example, 3000x900 on a 1920x1050 display gives
            // 1920x900, and a 300x200 display gives 480x400.
            s.width = std::clamp(usable->width, MIN_REMEMBERED_WINDOW.width, s.width);
            s.height = std::clamp(usable->height, MIN_REMEMBERED_WINDOW.height, s.height);
        }
        return s;
    }
    return DEFAULT_WINDOW;
}

FastForward fast_forward_for(uint8_t ff_limit) {
    switch (ff_limit) {
    case 0: return {2, true};
    case 1: return {4, true};
    // Any value from 2 up means unlimited: divisor 0, labelled "max".
    default: return {0, false};
    }
}

std::string fast_forward_label(const FastForward& ff) {
    return ff.limited ? fmt::format("{}\u00d7", ff.divisor) : "max";
}

DesktopFolders desktop_folders(const platform::EnvLookup& env, uint32_t process_id) {
    DesktopFolders f;
    const auto config = platform::config_folder(env);
    const auto data = platform::data_folder(env);
    // The icon folder needs only a data folder. The library data copies it only when a config
    // folder exists too.
    if (data) f.icon_folder = std::filesystem::path(*data) / "orvintale";
    if (config) {
        f.settings_path = std::filesystem::path(*config) / "orvintale" / "settings.toml";
        f.library_data = f.icon_folder;
        // Kept saves need both a config folder and a data folder.
        if (data) f.saves = std::filesystem::path(*data) / "orvintale" / "saves";
    }
    // This is set before the fallback fills `saves`, so a per-process temporary folder counts as
    // not kept.
    f.saves_kept = !f.saves.empty();
    if (f.saves.empty()) {
        // For example, process 42 with TMPDIR /t gives /t/orvintale-saves-42.
        f.saves = std::filesystem::path(platform::temp_folder(env)) /
                  fmt::format("orvintale-saves-{}", process_id);
    }
    return f;
}

std::vector<TemporaryFolder> temporary_folders(const DesktopFolders& folders,
                                               const std::optional<std::filesystem::path>& rom) {
    std::vector<TemporaryFolder> out;
    auto add = [&](const std::filesystem::path& folder) { out.push_back({folder, true}); };
    if (folders.settings_path) add(folders.settings_path->parent_path());
    std::vector<std::filesystem::path> data_folders;
    // The library data and icon folders are often one path. Each distinct one, with its captures
    // and covers, is added once.
    for (const auto& data : {folders.library_data, folders.icon_folder}) {
        if (!data ||
            std::find(data_folders.begin(), data_folders.end(), *data) != data_folders.end())
            continue;
        data_folders.push_back(*data);
        add(*data);
        add(*data / "captures");
        add(*data / "covers");
    }
    add(folders.saves);
    // The cartridge's folder belongs to the player (own false), and it is added only when the path
    // names a file.
    if (rom && rom->has_filename()) out.push_back({rom->parent_path(), false});
    return out;
}

size_t remove_stale_temporaries_at_start(const DesktopFolders& folders,
                                         const std::optional<std::filesystem::path>& rom) {
    size_t removed = 0;
    for (const TemporaryFolder& t : temporary_folders(folders, rom)) {
        // Own folders lose any stale temporary; the cartridge's folder loses only those of save
        // states and their pictures.
        removed += t.own ? platform::remove_stale_temporaries(t.folder)
                         : remove_stale_state_temporaries(t.folder);
    }
    return removed;
}

std::filesystem::path command_line_game_path(const std::filesystem::path& typed,
                                             const std::filesystem::path& working_folder) {
    return absolute_normal_path(typed, working_folder);
}

namespace {

// One folder on disk, by name or through a link to it.
bool same_folder(const std::string& a, const std::string& b) {
    // Equal texts match at once. Otherwise both paths must resolve to one file on disk, and an
    // error, such as a missing folder, counts as different.
    if (path_eq(a, b)) return true;
    std::error_code ec;
    const bool same = std::filesystem::equivalent(text_path(a), text_path(b), ec);
    return same && !ec;
}

} // namespace

std::vector<std::string> library_folder_list(const std::vector<std::string>& folders,
                                             const std::optional<std::filesystem::path>& rom,
                                             bool games_exists,
                                             const std::filesystem::path& working_folder) {
    std::vector<std::string> out;
    const auto add = [&](const std::filesystem::path& folder) {
        // Each folder is made absolute and normal from the working folder before comparing. So
        // "roms", "./roms/" and "/w/roms" become one entry.
        std::string text = path_text(absolute_normal_path(folder, working_folder));
        if (std::none_of(out.begin(), out.end(),
                         [&](const std::string& f) { return same_folder(f, text); }))
            out.push_back(std::move(text));
    };
    for (const std::string& folder : folders) {
        // An empty text names no folder (not the working one).
        if (!folder.empty()) add(text_path(folder));
    }
    // The cartridge's folder comes after the setting's, so a folder already listed through a link
    // keeps the first name.
    if (rom && rom->has_filename()) add(rom->parent_path());
    // The relative "Games" resolves against the working folder, for example /w/Games.
    if (out.empty() && games_exists) add("Games");
    return out;
}

std::filesystem::path game_in_listed_folder(const std::filesystem::path& game,
                                            const std::vector<std::string>& folders) {
    const std::string folder = path_text(game.parent_path());
    for (const std::string& listed : folders) {
        // The listed name replaces the game's real parent, so a game reached by its real path
        // takes the link's name when the link is listed.
        if (same_folder(listed, folder)) return text_path(listed) / game.filename();
    }
    return game;
}

RunSettings load_run_settings(const Cli& cli, const std::optional<std::filesystem::path>& file) {
    RunSettings run{Settings::defaults(), std::nullopt, std::nullopt, {}, std::nullopt};
    if (file) {
        LoadedSettings loaded = Settings::load(*file);
        run.settings = std::move(loaded.settings);
        (loaded.may_write ? run.path : run.unreadable) = file;
        run.left_as_it_is = std::move(loaded.left_as_it_is);
        run.kept_as = std::move(loaded.kept_as);
    }
    SettingsOverrides overrides;
    overrides.scale = cli.scale;
    overrides.no_audio = cli.no_audio;
    overrides.mute = cli.mute;
    for (const auto& folder : cli.library) overrides.library.push_back(path_text(folder));
    // Overrides are applied after the file, so for this run they win over its values.
    apply_overrides(run.settings, overrides);
    return run;
}

std::string window_line(PixelSize client, bool fullscreen) {
    // A zero dimension is printed as 1, so 0x0 reads "1x1".
    return fmt::format("window: {}x{}{}\n", std::max<uint32_t>(client.width, 1),
                       std::max<uint32_t>(client.height, 1), fullscreen ? " (fullscreen)" : "");
}

} // namespace orv
