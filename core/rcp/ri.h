#pragma once
#include <array>
#include <cstdint>

namespace orv {

struct Ri {
    std::array<uint32_t, 8> regs{};
};

} // namespace orv
