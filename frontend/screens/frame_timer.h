#pragma once
// Frame times of the screen benchmarks: each draw timed on its own, then the median, p90, best
// and worst of them.

#include <algorithm>
#include <chrono>
#include <vector>

namespace orv {

struct FrameTimes {
    double median = 0, p90 = 0, best = 0, worst = 0; // milliseconds
};

class FrameTimer {
  public:
    template <class Draw> void time(Draw&& draw) {
        const auto t0 = std::chrono::steady_clock::now();
        draw();
        ms_.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }

    FrameTimes times() const {
        if (ms_.empty()) return {};
        std::vector<double> ms = ms_;
        std::sort(ms.begin(), ms.end());
        return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front(), ms.back()};
    }

  private:
    std::vector<double> ms_;
};

} // namespace orv
