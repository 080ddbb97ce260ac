#pragma once
// Helpers shared by the toolkit's tests.

#include "base/panic.h"
#include "ui/canvas/canvas.h"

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

// One parse of the fonts for the whole test program.
inline const std::shared_ptr<FontSet>& shared_fonts() {
    static const std::shared_ptr<FontSet> f = FontSet::load();
    return f;
}

// A canvas over the shared fonts.
inline Canvas make_canvas(uint32_t w, uint32_t h) {
    auto c = Canvas::create(w, h, TextContext(shared_fonts()));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

} // namespace orv::testing
