#pragma once
// The console switched off and on again, and the three-line machine dump of the debug key.

#include "base/error.h"
#include "frontend/console.h"

#include <string>

namespace orv {

// A new machine from the cartridge file, in the old one's interpreter and RDP mode, keeping the
// cartridge save (its bytes, dirty flag and a save kind found while playing) and the Controller
// Paks. When the image cannot be loaded, or the file now holds another cartridge than the one
// running (as its saves and states know it: other header bytes or another game key; a build
// changed only in its code is the same cartridge while its key does not hash the image), the old
// machine runs on untouched.
Result<void> hard_reset(Console& console);

// The label of a save kind, as the library shows it ("4 Kbit EEPROM", "found when played", ...).
std::string_view save_kind_label(SaveKind kind);

// Three lines: field and cycle; CPU pc, MI interrupts and RSP pc; VI picture, registers and save.
std::string machine_dump(const Console& console);
// Prints machine_dump on standard output.
void dump_machine_state(const Console& console);

} // namespace orv
