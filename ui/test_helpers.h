#pragma once
// Helpers shared by the toolkit's tests.

#include "base/panic.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::testing {

// Runs f and expects a panic with exactly this message.
template <typename F> void expect_panic(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no panic, expected: " << message;
    } catch (const Panic& p) {
        EXPECT_EQ(p.what(), message);
    }
}

// Runs f and expects a panic whose message starts with this text.
template <typename F> void expect_panic_prefix(F&& f, const std::string& prefix) {
    try {
        f();
        ADD_FAILURE() << "no panic, expected one starting: " << prefix;
    } catch (const Panic& p) {
        EXPECT_EQ(std::string(p.what()).substr(0, prefix.size()), prefix);
    }
}

} // namespace orv::testing
