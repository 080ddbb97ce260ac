#pragma once
// Showing a folder in the desktop's file manager.

#include <filesystem>

namespace orv {

// Starts the file manager on the folder without waiting for it. A path that is not an existing
// folder, or a file manager that does not start, is reported on standard error.
void open_in_file_manager(const std::filesystem::path& folder);

} // namespace orv
