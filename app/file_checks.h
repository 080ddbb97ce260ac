#pragma once
// Round-trip checks of the player's file readers on arbitrary bytes, shared by the libFuzzer
// targets and the seeded loop in the tests. Each returns an empty text when the case holds:
// the reader did not crash, and whatever it accepted is written and read back unchanged.

#include <string>
#include <string_view>

namespace orv::file_checks {

std::string settings_case(std::string_view bytes);
std::string index_case(std::string_view bytes);
// The index's direct reader against the TOML reader: whatever it accepts, the TOML reader reads
// as the same records.
std::string index_form_case(std::string_view bytes);
std::string systems_case(std::string_view bytes);
// The same for systems.toml.
std::string systems_form_case(std::string_view bytes);

} // namespace orv::file_checks
