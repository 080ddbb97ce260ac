/*
 * Opens a folder in the desktop's file manager. The path is first checked to be an existing
 * directory, then platform::start_program runs the program with the folder as its one argument. A
 * failure at either step prints one line on standard error.
 */
#include "frontend/desktop/open_folder.h"

#include "platform/process.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

namespace orv {

void open_in_file_manager(const std::filesystem::path& folder, const std::string& program) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        fmt::print(stderr, "open folder: {} does not exist\n", folder.string());
        std::fflush(stderr);
        return;
    }
    if (Result<void> started = platform::start_program(program, {folder.string()}); !started) {
        fmt::print(stderr, "open folder: {}\n", started.error());
        std::fflush(stderr);
    }
}

} // namespace orv
