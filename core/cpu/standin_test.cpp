// Temporary stand-ins so that the CPU tests link before the RCP registers and the joybus
// land. Remove each one when the real definition is merged.

#include "core/bus/bus.h"
#include "core/cpu/cpu.h"

namespace orv {


} // namespace orv
