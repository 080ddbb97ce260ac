#include "frontend/desktop/run_desktop.h"

#include "app/audio.h"
#include "app/files.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/exit_stats.h"
#include "frontend/desktop/file_warnings.h"
#include "frontend/desktop/gamepads.h"
#include "frontend/desktop/library_folders.h"
#include "frontend/desktop/run_loop.h"
#include "frontend/desktop/services.h"
#include "frontend/desktop/startup.h"
#include "frontend/desktop/window.h"
#include "frontend/library_system.h"
#include "frontend/runs.h"
#include "platform/audio_device.h"
#include "platform/gamepads.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/streams.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace orv {

namespace {

// The shut-down steps that keep the player's data: rumble off, the window size into the
// settings and the settings saved, unless --scale or --fullscreen decided the size.
void keep_data(App& app, const Window& window, DesktopPads* pads) {
    if (pads) {
        for (size_t p = 0; p < 4; ++p) pads->pads.set_rumble(p, 0, 0);
    }
    if (app.scale_from_cli || app.fullscreen_from_cli) return;
    const PixelSize size = window.full_screen() ? window.windowed_size() : window.client_size();
    app.settings.window =
        std::pair{std::max<uint32_t>(size.width, 1), std::max<uint32_t>(size.height, 1)};
    save_app_settings(app);
}

} // namespace

Result<void> run_desktop(const Cli& typed) {
    // One absolute path for the command line's cartridge from here on, so that its play time
    // lands on the library's entry for the file and two folders' "g/Game.z64" stay apart.
    Cli cli = typed;
    const std::filesystem::path cwd = working_folder();
    if (cli.rom) cli.rom = command_line_game_path(*cli.rom, cwd);
    // Status lines and notices are no result: a standard output that fails drops them. First,
    // before the library's threads start.
    platform::drop_failed_writes(platform::StandardStream::Output);
    // Closing the terminal that started the program closes it as the window's close button does.
    platform::close_on_hangup();
    // Saving and loading states reuse their large buffers' pages.
    if (!platform::keep_freed_memory()) fmt::print(stderr, "warning: allocator settings refused\n");
    App app;
    // The diagnostic variables are read once, before any machine is built.
    app.game.options.machine = environment_machine_options();
    const DesktopFolders paths = desktop_folders(platform::process_env, platform::process_id());
    remove_stale_temporaries_at_start(paths, cli.rom);
    RunSettings run = load_run_settings(cli, paths.settings_path);
    app.settings = std::move(run.settings);
    app.settings_path = std::move(run.path);
    app.settings_unreadable = std::move(run.unreadable);
    app.settings_left_as_it_is = std::move(run.left_as_it_is);
    app.settings_kept_as = std::move(run.kept_as);

    app.exit_after = cli.exit_after;
    app.fullspeed = cli.fullspeed;
    app.scale_from_cli = cli.scale.has_value();
    app.fullscreen_from_cli = cli.fullscreen;
    app.exit_on_quit = cli.exit_on_quit;
    app.picture_scale = app.settings.picture.scale;
    rebuild_bindings(app);
    const FastForward ff = fast_forward_for(uint8_t(app.settings.ff_limit));
    app.ff_divisor = ff.divisor;
    app.ff_limited = ff.limited;
    app.saves_folder = paths.saves;
    app.saves_kept = paths.saves_kept;
    if (!paths.saves_kept) {
        fmt::print(stderr, "warning: no home folder; saves go to {} and are not kept\n",
                   paths.saves.string());
        std::fflush(stderr);
    }

    // Fonts and the canvas the screens draw on.
    auto canvas = Canvas::create(1280, 800, load_fonts());
    if (!canvas) return std::move(canvas).error();
    app.canvas.emplace(std::move(*canvas));

    // The library starts its scan and picture threads now; a later change of its folders opens
    // it again with the local data folder, which exists then even without a config folder.
    const auto new_library_system = library_system_maker(app.game.options.machine);
    const LibraryOpener start_opener{paths.library_data, new_library_system};
    LibraryOpener reopener{paths.icon_folder, new_library_system};
    std::error_code ec;
    const std::vector<std::string> folders = library_folder_list(
        app.settings.library_folders, cli.rom, std::filesystem::is_directory("Games", ec), cwd);
    if (cli.rom) cli.rom = game_in_listed_folder(*cli.rom, folders);
    app.library = start_opener.open(folders);

    // SDL ends with the video system, so it is made first and dropped last.
    auto video = VideoSystem::start();
    if (!video) return std::move(video).error().context("creating window");

    // The audio host lives for the whole run: the running game opens its output on it. Without
    // one the device list is empty.
    std::unique_ptr<platform::SdlAudioHost> audio_host;
    if (auto host = platform::SdlAudioHost::start()) {
        audio_host = std::move(*host);
        app.audio_devices = app::output_device_names(*audio_host);
    } else {
        app.game.options.no_audio_host = std::move(host).error();
    }

    std::optional<PixelSize> remembered;
    if (app.settings.window) {
        remembered = PixelSize{app.settings.window->first, app.settings.window->second};
    }
    const PixelSize size = window_size_at_start(app.scale_from_cli ? cli.scale : std::nullopt,
                                                remembered, video->usable_size());
    const std::string title = "Orvintale";
    // A game named on the command line opens below, or the run ends with its error.
    if (!cli.rom) {
        fmt::print("library: {} folder(s)\n", app.library.folders.size());
        std::fflush(stdout);
    }

    PixelSize created_size = size;
    if (cli.fullscreen) {
        if (auto screen = video->screen_size()) created_size = *screen;
    }
    auto native =
        NativeWindow::create(title, created_size.width, created_size.height, cli.fullscreen);
    if (!native) return std::move(native).error();
    if (cli.fullscreen) native->move_to(0, 0);
    Window window(std::move(*native), title, size, cli.fullscreen);
    window.icon_folder = paths.icon_folder;
    window.install_icon();

    fmt::print("{}", window_line(window.client_size(), cli.fullscreen));
    std::fflush(stdout);

    // Gamepads: the pad service with its port map, and a second port map for the ports present.
    std::unique_ptr<platform::SdlGamepads> gamepads;
    std::optional<DesktopPads> pads;
    if (auto started = platform::SdlGamepads::start(); !started) {
        fmt::print(stderr, "warning: gamepad support unavailable ({})\n", started.error());
        std::fflush(stderr);
    } else {
        gamepads = std::move(*started);
        pads.emplace();
        pads->host = gamepads.get();
        pads->pads = app::Pads(gamepads.get());
        pads->pads.set_port_map(app::port_map_from_texts(app.settings.gamepad_ports));
        pads->presence_map = app::port_map_from_texts(app.settings.gamepad_ports);
        // The pads connected now; the run loop announces those that come later.
        pads->read();
        fmt::print("{}", pads->take_arrival_lines());
        std::fflush(stdout);
    }

    app.game.audio_host = audio_host.get();
    app.game.notice_label = fast_forward_label(ff);
    if (cli.rom) {
        if (auto opened = open_command_line_game(app, *cli.rom, cli.slot, cli.no_resume); !opened) {
            return std::move(opened).error();
        }
        window.set_title(app.game.session->window_title());
    }
    tell_unread_settings(app);

    LoopParts parts;
    parts.pads = pads ? &*pads : nullptr;
    parts.library_opener = &reopener;
    Result<void> result = run_loop(app, window, parts);
    // Also after an error: what the player would lose is kept before the error is returned;
    // the running game's saves first, those of queued fields included.
    if (std::unique_ptr<Session> game = std::move(app.game.session)) {
        // Taken before closing, which ends the emulation thread.
        ExitStats stats = exit_stats(*game, std::chrono::steady_clock::now());
        close_session(app, *game);
        if (result) {
            stats.seconds = seconds_between(game->opened_at, std::chrono::steady_clock::now());
            fmt::print("{}", exit_stats_line(stats));
            std::fflush(stdout);
        }
    }
    // Progress that never reached the disk, in any game of the run, ends it as a failure.
    if (std::optional<Error> unkept = unkept_at_exit(app); unkept && result) result = *unkept;
    // Also after an error: what the player would lose is kept before the error is returned.
    keep_data(app, window, parts.pads);
    return result;
}

} // namespace orv
