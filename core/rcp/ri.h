#pragma once
#include "core/saved.h"

#include <array>
#include <cstdint>

namespace orv {

struct Ri {
    std::array<uint32_t, 8> regs{};
};

// Save-state field list (core/saved.h).
template <class V, StateRecord<Ri> R> void visit(V& v, R& r) {
    v(r.regs);
}

} // namespace orv
