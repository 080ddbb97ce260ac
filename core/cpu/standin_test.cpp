// Temporary stand-ins so that the CPU tests link before the RCP registers, the joybus and the
// event handler land. Remove each one when the real definition is merged.

#include "core/bus/bus.h"
#include "core/cpu/cpu.h"

namespace orv {


void Bus::run_events() {
    next_event = UINT64_MAX;
}

} // namespace orv
