#pragma once
// A unit that runs beside the CPU one instruction at a time (the RSP, for the block executor):
// `run` gives it the CPU cycles one instruction took. The field loop, which owns both, builds it.

#include <cstdint>

namespace orv {

struct Bus;

struct LockstepUnit {
    void (*run)(void* unit, Bus& bus, uint64_t cycles) = nullptr;
    void* unit = nullptr;
};

} // namespace orv
