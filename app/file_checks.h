#pragma once
// Round-trip checks of the player's file readers on arbitrary bytes, shared by the libFuzzer
// targets and the seeded loop in the tests. Each returns an empty text when the case holds:
// the reader did not crash, and whatever it accepted is written and read back unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace orv::file_checks {

std::string settings_case(std::string_view bytes);
std::string index_case(std::string_view bytes);
// The index's direct reader against the TOML reader: whatever it accepts, the TOML reader reads
// as the same records.
std::string index_form_case(std::string_view bytes);
std::string systems_case(std::string_view bytes);
// The same for systems.toml.
std::string systems_form_case(std::string_view bytes);

// The documents the seeded loops and the fuzz targets start from: a full file of each kind, other
// forms the reader takes, and documents nested far too deep or at the nesting limit (also behind
// a byte-order mark, and through keys with '+', which the newer syntax takes in bare keys).
std::vector<std::string> settings_seeds();
std::vector<std::string> index_seeds();
std::vector<std::string> index_form_seeds();
std::vector<std::string> systems_seeds();
std::vector<std::string> systems_form_seeds();

} // namespace orv::file_checks
