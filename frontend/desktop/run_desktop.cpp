#include "frontend/desktop/run_desktop.h"

#include "app/audio.h"
#include "app/library/paths.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/run_loop.h"
#include "frontend/desktop/startup.h"
#include "frontend/desktop/window.h"
#include "platform/audio_device.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace orv {

namespace {

// The shut-down steps that keep the player's data: the window size into the settings and the
// settings saved (unless --scale or --fullscreen decided the size).
void keep_data(App& app, const Window& window) {
    const PixelSize size = window.full_screen() ? window.windowed_size() : window.client_size();
    if (!app.scale_from_cli && !app.fullscreen_from_cli) {
        app.settings.window =
            PixelSize{std::max<uint32_t>(size.width, 1), std::max<uint32_t>(size.height, 1)};
    }
}

} // namespace

Result<void> run_desktop(const Cli& cli) {
    ShellSettings settings;

    App app;
    app.settings = settings;
    app.exit_after = cli.exit_after;
    app.fullspeed = cli.fullspeed;
    app.scale_from_cli = cli.scale.has_value();
    app.fullscreen_from_cli = cli.fullscreen;
    app.exit_on_quit = cli.exit_on_quit;
    if (cli.scale) app.settings.picture = std::clamp<uint32_t>(*cli.scale, 1, 10);
    app.picture_scale = app.settings.picture;
    const FastForward ff = fast_forward_for(app.settings.ff_limit);
    app.ff_divisor = ff.divisor;
    app.ff_limited = ff.limited;

    std::vector<std::string> folder_setting;
    for (const auto& f : cli.library) {
        const std::string text = path_text(f);
        if (std::none_of(folder_setting.begin(), folder_setting.end(),
                         [&](const std::string& g) { return path_eq(g, text); })) {
            folder_setting.push_back(text);
        }
    }
    std::error_code ec;
    const std::vector<std::string> folders =
        library_folder_list(folder_setting, cli.rom, std::filesystem::is_directory("Games", ec));
    const DesktopFolders paths = desktop_folders(platform::process_env, platform::process_id());
    app.settings_path = paths.settings_path;
    app.saves_folder = paths.saves;

    auto video = VideoSystem::start();
    if (!video) return std::move(video).error().context("creating window");

    // The audio host lives for the whole run: the running game opens its output on it. Without
    // one the device list is empty.
    std::unique_ptr<platform::SdlAudioHost> audio_host;
    if (auto host = platform::SdlAudioHost::start()) {
        audio_host = std::move(*host);
        app.audio_devices = app::output_device_names(*audio_host);
    }

    const PixelSize size = window_size_at_start(app.scale_from_cli ? cli.scale : std::nullopt,
                                                app.settings.window, video->usable_size());
    const std::string title = "Orvintale";
    fmt::print("library: {} folder(s)\n", folders.size());
    std::fflush(stdout);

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

    fmt::print("{}", window_line(window.client_size(), cli.fullscreen));
    std::fflush(stdout);

    app.game.audio_host = audio_host.get();
    app.game.notice_label = ff.limited ? fmt::format("{}\u00d7", ff.divisor) : "max";
    if (cli.no_audio) app.game.options.audio = AudioMode::Off;
    if (cli.mute) app.game.options.audio = AudioMode::Muted;
    if (cli.rom) {
        if (auto opened = open_game(app, *cli.rom); !opened) return std::move(opened).error();
        window.set_title(app.game.session->window_title());
    }

    LoopParts parts;
    Result<void> result = run_loop(app, window, parts);
    // Also after a failed iteration: the saves the game holds reach the disk.
    close_session(app);
    keep_data(app, window);
    return result;
}

} // namespace orv
