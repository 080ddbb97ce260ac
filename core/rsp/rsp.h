#pragma once
// The signal processor's state. Its scalar and vector units land with their own code.

#include <array>
#include <cstdint>

namespace orv {

struct DecodedInstr {
    uint32_t word = 0;
    uint8_t op_class = 1; // 1: SLL r0, r0, 0 (no-op)
};

struct Rsp {
    std::array<DecodedInstr, 1024> imem{};
    bool check = false; // verify every finished lead
};

} // namespace orv
