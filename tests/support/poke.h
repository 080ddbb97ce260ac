#pragma once
// Sets what a field's run would leave in a machine, for tests of the machine's owners.

#include "core/machine.h"

namespace orv::test {

inline void set_cycles(Machine& m, uint64_t cycles) {
    m.bus.cycles = cycles;
}
inline void set_dac_rate(Machine& m, uint32_t dacrate) {
    m.bus.ai.dacrate = dacrate;
}
inline void set_vi_field(Machine& m, uint32_t field) {
    m.bus.vi.field = field;
}

} // namespace orv::test
