#pragma once
// Screenshots of the running game: the console's current picture as an 8-bit RGB PNG named
// after the cartridge and the field count.

#include "base/error.h"
#include "frontend/console.h"
#include "platform/folders.h"

#include <filesystem>
#include <string>

namespace orv {

// The first folder that resolves: Pictures/Orvintale, then the data folder's
// orvintale/screenshots, then "screenshots" in the working directory.
std::filesystem::path screenshot_folder(const platform::EnvLookup& env = platform::process_env);

// "{stem}-{fields}.png": the cartridge file's stem ("n64" without a file name) and the
// machine's fields-run counter.
std::string screenshot_name(const std::filesystem::path& rom, uint64_t fields_run);

// Writes the console's picture into the folder (created when missing); the written file's path.
// A second screenshot at the same field count replaces the first.
Result<std::filesystem::path> save_screenshot(const std::filesystem::path& folder,
                                              const Console& console);

} // namespace orv
