#pragma once
// systems.toml: which system each known cartridge file belongs to, kept beside the index.

#include "app/library/paths.h"
#include "base/error.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Cartridge path (text form) to system name, ordered and compared as paths.
using SystemsMap = std::map<std::string, std::string, PathLess>;

// The rows of a systems document; any bad row fails the whole document. Of rows with equal
// paths the last one wins, with its own path text.
Result<SystemsMap> parse_systems(std::string_view text);
// The rows of a text exactly in the form render_systems writes, read without the TOML layer;
// none for any other text, which parse_systems leaves to the TOML reader.
std::optional<SystemsMap> parse_written_systems(std::string_view text);
// Parses and decodes any TOML text.
Result<SystemsMap> parse_systems_toml(std::string_view text);
std::string render_systems(const SystemsMap& systems);

// Reads data_folder/systems.toml; never fails. A missing or unreadable file gives an empty map
// silently, a bad one a warning on standard error.
SystemsMap read_systems(const std::filesystem::path& data_folder);
// Writes the map whole; failures become a warning on standard error. Without a data folder,
// nothing happens.
void write_systems(const std::optional<std::filesystem::path>& data_folder,
                   const SystemsMap& systems);

} // namespace orv
