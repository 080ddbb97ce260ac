#pragma once
// The desktop program's game library: opened at start-up on the folders from the settings and
// reopened whenever that list changes.

#include "app/library/library.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv {

struct App;

// How the desktop opens a library: its data folder (none: nothing is read or written) and a
// new system object for each library.
struct LibraryOpener {
    std::optional<std::filesystem::path> data_folder;
    std::function<std::shared_ptr<const LibrarySystem>()> new_system;

    Library open(const std::vector<std::string>& folders) const;
};

// True when `folders` (path texts) differ from the library's in number, or at some position
// component by component.
bool library_folders_differ(const std::vector<std::string>& folders,
                            const std::vector<std::filesystem::path>& open);

// The folders the library should watch now, absolute and normal: the `library_folders` setting
// and the running game's folder ("Games" of the working directory when both give nothing).
std::vector<std::string> wanted_library_folders(const App& app);

// Opens a new library and drops the old one when the folders to watch changed; true when it did.
bool reopen_library_if_changed(App& app, const LibraryOpener& opener);

} // namespace orv
