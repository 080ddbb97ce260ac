#pragma once
// Auto-repeat of held pad buttons in menus: a bit fires when pressed, again after 350 ms held,
// then every 60 ms, at the first update that reaches each mark.

#include "ui/bindings/bindings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace orv {

class ButtonRepeat {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds DELAY{350};
    static constexpr std::chrono::milliseconds INTERVAL{60};

    struct Words {
        uint16_t pressed_or_repeated = 0;
        uint16_t pressed = 0;
    };

    // Watches every bit of the layout.
    explicit ButtonRepeat(const ButtonLayout& layout);

    // Called once per run-loop iteration with the bits held now; `now` comes from the caller so
    // tests can drive the clock. `tapped` are bits whose button went down since the previous
    // call whatever it holds now: each is a fresh press, so a tap released in between counts.
    Words update(uint16_t held, Clock::time_point now, uint16_t tapped = 0);

  private:
    struct Watch {
        uint16_t bit;
        std::optional<Clock::time_point> down;
        std::optional<Clock::time_point> fired;
    };
    std::vector<Watch> watched_;
    uint16_t previous_ = 0;
};

} // namespace orv
