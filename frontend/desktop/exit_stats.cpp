/*
 * Gathers a closing Session's counters into an ExitStats and turns them into the one statistics
 * line printed at exit. Durations are written in the largest unit they reach, with the fraction
 * trimmed of trailing zeros.
 */
#include "frontend/desktop/exit_stats.h"

#include "frontend/desktop/session.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv {

ExitStats exit_stats(const Session& s, std::chrono::steady_clock::time_point now) {
    ExitStats e;
    e.fields = s.fields_run;
    // Wall time since the session opened, in seconds as a double; the average rate in
    // exit_stats_line is fields divided by this.
    e.seconds = std::chrono::duration<double>(now - s.opened_at).count();
    e.frame_queue = s.emu.threaded();
    e.late_refreshes = s.late_refreshes;
    e.late_frames = s.pacer.late_frames();
    e.sleep_margin = s.pacer.slack();
    // Without an audio output, has_audio stays false and the underrun and dropped counts stay
    // zero, so the line ends with "no audio".
    if (s.audio) {
        e.has_audio = true;
        e.underruns = s.audio->underruns();
        e.dropped_frames = s.audio->dropped_frames();
    }
    return e;
}

std::string duration_text(std::chrono::nanoseconds d) {
    // A negative duration is clamped to zero, which prints "0ns".
    const uint64_t ns = uint64_t(std::max<int64_t>(d.count(), 0));
    struct Unit {
        uint64_t size;
        const char* name;
        int digits;
    };
    static constexpr Unit UNITS[] = {
        {1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "\u00b5s", 3}};
    // Units run from largest to smallest, and the first whose size the duration reaches is used.
    // For 1250us = 1,250,000 ns, seconds are skipped and milliseconds match: 1 whole, rest 250000
    // padded to 6 digits and trimmed to "25", giving "1.25ms".
    for (const Unit& u : UNITS) {
        if (ns < u.size) continue;
        std::string text = fmt::format("{}", ns / u.size);
        if (const uint64_t rest = ns % u.size) {
            std::string frac = fmt::format("{:0{}}", rest, u.digits);
            // The rest is non-zero, so at least one digit survives the trim.
            frac.erase(frac.find_last_not_of('0') + 1);
            text += "." + frac;
        }
        return text + u.name;
    }
    return fmt::format("{}ns", ns);
}

std::string exit_stats_line(const ExitStats& e) {
    const std::string last = e.has_audio ? fmt::format("audio underruns {}, dropped frames {}",
                                                       e.underruns, e.dropped_frames)
                                         : std::string("no audio");
    // The 1e-9 floor keeps a zero-second run from dividing by zero: 0 fields give 0.00 fps. The
    // frame queue prints as 2 when threaded, else 0.
    return fmt::format("exit after {} fields in {:.2f}s (avg {:.2f} fps); frame queue {} (late "
                       "refreshes {}); late frames {}; sleep margin {}; {}\n",
                       e.fields, e.seconds, double(e.fields) / std::max(e.seconds, 1e-9),
                       e.frame_queue ? 2 : 0, e.late_refreshes, e.late_frames,
                       duration_text(e.sleep_margin), last);
}

} // namespace orv
