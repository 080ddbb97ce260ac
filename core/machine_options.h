#pragma once
// What a machine is built with. The owner fills the record in (the command line, settings, a
// test); the diagnostic environment variables are read into it once, by the program at start-up.

#include "core/rdp/unit.h"

#include <functional>

namespace orv {

struct MachineOptions {
    bool expansion_pak = true; // 8 MB of RDRAM instead of 4
    bool reference = false;    // the plain interpreter: no fast paths, no RSP leads
    bool rsp_check = false;    // replay and verify every RSP lead
    bool rsp_slices = true;    // the RSP may run ahead of the CPU
    RdpOptions rdp;
};

// Looks up a variable by name: its text, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The options the ORVINTALE_ variables give, over the defaults. Each flag counts only when its
// variable is valid UTF-8 and exactly its one value: ORVINTALE_INTERPRETER "reference" (which
// also makes the RDP serial), ORVINTALE_RDP "serial", ORVINTALE_RSP_CHECK "1",
// ORVINTALE_RSP_SLICES "0". ORVINTALE_RDP_WORKERS is a number, ORVINTALE_RDP_TRACE counts when
// set to anything, ORVINTALE_RDP_PIXEL is "x,y". The Expansion Pak is left on.
MachineOptions machine_options_from(const EnvLookup& lookup);

} // namespace orv
