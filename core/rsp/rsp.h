#pragma once
// The signal processor's scalar state, its decoded IMEM and its lead bookkeeping.

#include "core/rsp/vu.h"

#include <array>
#include <cstdint>
#include <optional>

namespace orv {

struct DecodedInstr {
    uint32_t word = 0;
    uint8_t op_class = 1; // 1: SLL r0, r0, 0 (no-op)
};

struct Rsp {
    // Saved.
    std::array<uint32_t, 32> scalar{};
    std::optional<uint32_t> branch_target; // pending taken branch, IMEM address
    VectorUnit vu;
    uint64_t budget = 0; // half CPU cycles: +2 per CPU cycle granted, 3 per instruction
    uint64_t steps = 0;

    // Rebuilt, not saved.
    std::array<DecodedInstr, 1024> decoded{};
    uint64_t lead = 0;
    uint64_t since_snapshot = 0;
    uint64_t snapshots = 0;
    uint64_t lead_steps = 0;
    uint64_t rewinds = 0;
    bool check = false; // verify every finished lead
};

} // namespace orv
