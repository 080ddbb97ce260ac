#pragma once
// The row-aligned picture comparison of the conformance run.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::conformance {

// Many references are captures resampled from the lines the VI shows to 240 rows, repeating
// rows at varying places. Row-aligned, they match when every reference row equals one of our
// rows, taken in order (the same row may serve several reference rows) within `window` rows of
// the reference row's proportional place, and each of our rows that no reference row takes is
// repeated by a neighbouring row of ours. Pixels are compared exactly.
inline bool rows_align(const std::vector<std::string>& ours, const std::vector<std::string>& ref,
                       uint32_t window) {
    const size_t g = ours.size(), w = ref.size();
    if (g == 0 || w == 0) return false;
    // Our rows [a, b) may be passed over when none of them is unique among its neighbours.
    std::vector<size_t> unique_before(g + 1, 0);
    for (size_t k = 0; k < g; ++k) {
        const bool repeated =
            (k > 0 && ours[k] == ours[k - 1]) || (k + 1 < g && ours[k] == ours[k + 1]);
        unique_before[k + 1] = unique_before[k] + (repeated ? 0 : 1);
    }
    auto may_skip = [&](size_t from, size_t to) { // rows [from, to) of ours
        return from >= to || unique_before[to] == unique_before[from];
    };
    auto place = [&](size_t r) { return (double(r) + 0.5) * double(g) / double(w) - 0.5; };
    // reach[k]: the reference rows so far can be taken with the last one on our row k.
    std::vector<char> reach(g, 0);
    std::vector<long> latest(g); // the last reachable row at or before k, or -1
    for (size_t r = 0; r < w; ++r) {
        long last = -1;
        for (size_t k = 0; k < g; ++k) {
            if (reach[k]) last = long(k);
            latest[k] = last;
        }
        std::fill(reach.begin(), reach.end(), 0);
        const double p = place(r);
        const long lo = std::max(0L, long(std::ceil(p - window)));
        const long hi = std::min(long(g) - 1, long(std::floor(p + window)));
        for (long k = lo; k <= hi; ++k) {
            // The latest reachable row is the best start: it leaves the fewest rows to pass.
            const bool linked = r == 0 ? may_skip(0, size_t(k))
                                       : latest[size_t(k)] >= 0 &&
                                             may_skip(size_t(latest[size_t(k)]) + 1, size_t(k));
            if (linked && ours[size_t(k)] == ref[r]) reach[size_t(k)] = 1;
        }
    }
    for (size_t k = 0; k < g; ++k)
        if (reach[k] && may_skip(k + 1, g)) return true;
    return false;
}

} // namespace orv::conformance
