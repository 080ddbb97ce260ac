#pragma once
// Save states: a whole machine as one byte string and back.
//
// The payload carries no magic, version or length of its own (the slot file's header has them).
// Every field has a fixed width or its own count or tag; integers are little-endian; the
// field order is the visit() beside each record (core/saved.h).

#include "base/error.h"
#include "core/machine_options.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orv {

class Machine;

struct MachineState {
    // Appends the payload of `machine` to `out`. Waits for the RDP work already sent, reads the
    // machine and changes no emulated state. Writing into memory does not fail.
    static Result<void> encode(Machine& machine, std::vector<uint8_t>& out);

    // The exact number of bytes encode() appends for `machine`.
    static size_t encoded_size(Machine& machine);

    // Reads a payload from its first byte into a new machine: the saved fields as saved, every
    // other part rebuilt in its fixed state (an empty cartridge, no save memory, a fresh RDP unit
    // with no workers, the RSP decode table to be rebuilt). Bytes after the payload are ignored;
    // `consumed`, when given, receives the payload's length. The RDP unit gets the worker count
    // and traces of `options`; the RDRAM size is the payload's.
    static Result<std::unique_ptr<Machine>> decode(std::span<const uint8_t> payload,
                                                   size_t* consumed = nullptr,
                                                   const MachineOptions& options = {});
};

} // namespace orv
