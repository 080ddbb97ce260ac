// Temporary stand-ins so that the RSP tests link before the vector unit and the SP registers
// land. Remove each one when the real definition is merged.

#include "core/bus/bus.h"
#include "core/rsp/vu.h"

namespace orv {

void VectorUnit::execute(uint32_t /*word*/) {}

void Bus::write_sp_register(uint32_t /*offset*/, uint32_t /*value*/) {}

} // namespace orv
