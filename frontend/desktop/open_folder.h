#pragma once
// Showing a folder in the desktop's file manager.

#include <filesystem>
#include <string>

namespace orv {

// Starts the file manager (`program`, one argument: the folder; no shell) on the folder without
// waiting for it. A path that is not an existing folder, or a file manager that does not start,
// is reported on standard error.
void open_in_file_manager(const std::filesystem::path& folder,
                          const std::string& program = "xdg-open");

} // namespace orv
