/*
 * Turns successive held-button words into pressed and auto-repeated bits: a newly held or tapped
 * bit fires at once and stamps its Watch, and a bit still held fires again once DELAY has passed
 * since its press and INTERVAL since its last firing.
 */
#include "ui/bindings/repeat.h"

namespace orv {
namespace {

// Time since `then`; an instant after `now` counts as no time.
ButtonRepeat::Clock::duration since(ButtonRepeat::Clock::time_point then,
                                    ButtonRepeat::Clock::time_point now) {
    return now > then ? now - then : ButtonRepeat::Clock::duration::zero();
}

} // namespace

ButtonRepeat::ButtonRepeat(const ButtonLayout& layout) {
    watched_.reserve(layout.bits.size());
    for (uint16_t bit : layout.bits) watched_.push_back(Watch{bit, std::nullopt, std::nullopt});
}

ButtonRepeat::Words ButtonRepeat::update(uint16_t held, Clock::time_point now, uint16_t tapped) {
    // These are bits held now but not at the last call, plus taps; for example previous_ 0b01 and
    // held 0b11 give 0b10.
    const uint16_t pressed = (held & ~previous_) | tapped;
    uint16_t result = pressed;
    for (Watch& w : watched_) {
        if (!(held & w.bit)) {
            w.down.reset();
            w.fired.reset();
        } else if (pressed & w.bit) {
            w.down = now;
            w.fired = now;
        } else if (w.down && w.fired && since(*w.down, now) >= DELAY &&
                   since(*w.fired, now) >= INTERVAL) {
            w.fired = now;
            result |= w.bit;
        }
    }
    previous_ = held;
    return Words{result, pressed};
}

} // namespace orv
