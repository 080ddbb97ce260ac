#include "frontend/desktop/open_folder.h"

#include "platform/process.h"

#include <fmt/format.h>

#include <cstdio>

namespace orv {

void open_in_file_manager(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        fmt::print(stderr, "open folder: {} does not exist\n", folder.string());
        std::fflush(stderr);
        return;
    }
    if (auto r = platform::start_program("xdg-open", {folder.string()}); !r) {
        fmt::print(stderr, "open folder: {}\n", r.error());
        std::fflush(stderr);
    }
}

} // namespace orv
