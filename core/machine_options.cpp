/*
 * Turns the ORVINTALE_ variables, read through the caller's lookup, into a MachineOptions record
 * built over its defaults.
 */
#include "core/machine_options.h"

#include "base/utf8.h"

#include <string_view>

namespace orv {

MachineOptions machine_options_from(const EnvLookup& lookup) {
    // A variable that is unset, not valid UTF-8, or any text other than the expected one leaves
    // its flag false.
    auto is = [&](const char* name, std::string_view expected) {
        const char* v = lookup(name);
        return v && valid_utf8(v) && std::string_view(v) == expected;
    };
    MachineOptions o;
    o.reference = is("ORVINTALE_INTERPRETER", "reference");
    // The reference interpreter forces the serial RDP, whatever ORVINTALE_RDP says.
    o.rdp.serial = o.reference || is("ORVINTALE_RDP", "serial");
    o.rsp_check = is("ORVINTALE_RSP_CHECK", "1");
    o.rsp_slices = !is("ORVINTALE_RSP_SLICES", "0");
    o.rdp.workers = parse_rdp_workers(lookup("ORVINTALE_RDP_WORKERS"));
    o.rdp.trace = lookup("ORVINTALE_RDP_TRACE") != nullptr;
    o.rdp.pixel_trace = parse_rdp_pixel(lookup("ORVINTALE_RDP_PIXEL"));
    return o;
}

} // namespace orv
