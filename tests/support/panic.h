#pragma once
// The message of the panic a call raises, or "(no panic)".

#include "base/panic.h"

#include <string>

namespace orv::test {

template <typename F> std::string panic_message(F&& f) {
    try {
        f();
    } catch (const Panic& e) {
        return e.what();
    }
    return "(no panic)";
}

} // namespace orv::test
