/*
 * Decides which folders the desktop library watches and swaps in a new Library when that list
 * changes. wanted_library_folders builds the list from the settings, the running game's ROM and a
 * "Games" folder in the working directory. library_folders_differ compares that list with the open
 * library's folders. reopen_library_if_changed uses both and, on a change, opens a new Library
 * through a LibraryOpener.
 */
#include "frontend/desktop/library_folders.h"

#include "app/files.h"
#include "app/library/paths.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/startup.h"

#include <algorithm>

namespace orv {

Library LibraryOpener::open(const std::vector<std::string>& folders) const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(folders.size());
    for (const std::string& f : folders) paths.push_back(text_path(f));
    return Library::open(std::move(paths), data_folder, new_system());
}

bool library_folders_differ(const std::vector<std::string>& folders,
                            const std::vector<std::filesystem::path>& open) {
    if (folders.size() != open.size()) return true;
    for (size_t i = 0; i < folders.size(); ++i) {
        // path_eq compares the texts so that, as the tests show, "/roms/" and "/roms//n64" match
        // their plain forms while "/Roms" does not match "/roms".
        if (!path_eq(folders[i], path_text(open[i]))) return true;
    }
    return false;
}

std::vector<std::string> wanted_library_folders(const App& app) {
    std::optional<std::filesystem::path> rom;
    if (app.game.session) rom = app.game.session->rom_path;
    // With an error code, is_directory does not throw; on an error it answers false.
    std::error_code ec;
    return library_folder_list(app.settings.library_folders, rom,
                               std::filesystem::is_directory("Games", ec), working_folder());
}

bool reopen_library_if_changed(App& app, const LibraryOpener& opener) {
    const std::vector<std::string> folders = wanted_library_folders(app);
    if (!library_folders_differ(folders, app.library.folders)) return false;
    // The new library is built first; the old one's threads are stopped as it is replaced.
    app.library = opener.open(folders);
    // A new screen makes its first selection again.
    app.library_screen = LibraryScreen();
    return true;
}

} // namespace orv
