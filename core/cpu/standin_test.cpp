// Temporary stand-ins so that the CPU tests link before the RCP registers and the joybus
// land. Remove each one when the real definition is merged.

#include "core/bus/bus.h"
#include "core/cpu/cpu.h"

namespace orv {

void Bus::parse_pif_commands() {}

void Bus::run_joybus() {}

} // namespace orv
