#pragma once
// Machine options for tests: the defaults with the RDRAM size chosen.

#include "core/machine_options.h"

namespace orv::test {

inline MachineOptions options_with_pak(bool expansion_pak) {
    MachineOptions o;
    o.expansion_pak = expansion_pak;
    return o;
}

} // namespace orv::test
