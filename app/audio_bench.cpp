// Plays a tone through SDL's disk driver for a while, paced as the desktop loop paces a 60 Hz
// game with audio-clocked pacing, and reports underruns, drops, ring levels and callback timing.
//   audio_bench [seconds]     (SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE=/dev/null by default)

#include "app/audio.h"
#include "app/pacer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace orv;
using Clock = std::chrono::steady_clock;

// Wraps the host's stream callback to time each call.
struct Timing {
    // inner and user are the callback and user pointer that AudioOut::open passed to build_stream;
    // call forwards to them unchanged.
    platform::AudioDataFn inner = nullptr;
    void* user = nullptr;
    Clock::time_point last{};
    // The gaps are measured from the start of one call to the start of the next, and max_busy is
    // the longest single call, all in microseconds. min_gap starts at INT64_MAX so the first
    // measured gap replaces it.
    int64_t calls = 0, min_gap = INT64_MAX, max_gap = 0, max_busy = 0;
    double sum_gap = 0;

    static void call(void* self, void* buffer, size_t samples) {
        auto* t = static_cast<Timing*>(self);
        const auto start = Clock::now();
        t->inner(t->user, buffer, samples);
        const auto end = Clock::now();
        // The first call has no predecessor, so calls − 1 gaps are recorded, and the mean printed
        // at the end divides by that.
        if (t->calls > 0) {
            const int64_t gap =
                std::chrono::duration_cast<std::chrono::microseconds>(start - t->last).count();
            t->min_gap = std::min(t->min_gap, gap);
            t->max_gap = std::max(t->max_gap, gap);
            t->sum_gap += static_cast<double>(gap);
        }
        t->max_busy = std::max<int64_t>(
            t->max_busy,
            std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
        t->last = start;
        t->calls++;
    }
};

// Forwards every query to the wrapped host, but swaps the data callback in build_stream for
// Timing::call with &timing as its user pointer. timing must outlive the stream. host is declared
// before out in main, so out and its stream are destroyed first.
struct TimedHost : platform::AudioHost {
    platform::AudioHost& host;
    Timing timing;
    explicit TimedHost(platform::AudioHost& h) : host(h) {}
    std::optional<std::vector<std::optional<std::string>>> output_devices() override {
        return host.output_devices();
    }
    std::optional<platform::AudioDeviceId> default_output() override {
        return host.default_output();
    }
    Result<platform::AudioConfig> default_config(platform::AudioDeviceId d) override {
        return host.default_config(d);
    }
    Result<std::unique_ptr<platform::AudioStream>> build_stream(platform::AudioDeviceId d,
                                                                const platform::AudioConfig& c,
                                                                platform::AudioDataFn fn, void* u,
                                                                platform::AudioErrorFn e) override {
        timing.inner = fn;
        timing.user = u;
        return host.build_stream(d, c, &Timing::call, &timing, e);
    }
    std::optional<std::string> device_name(platform::AudioDeviceId d) override {
        return host.device_name(d);
    }
};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    // The 0 keeps any value already in the environment, so the driver and file can be overridden
    // from outside.
    setenv("SDL_AUDIODRIVER", "disk", 0);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
    auto sdl = platform::SdlAudioHost::start();
    if (!sdl) {
        fmt::print(stderr, "audio_bench: {}\n", sdl.error());
        return 1;
    }
    TimedHost host(**sdl);
    auto opened = app::AudioOut::open(host, std::nullopt, false);
    if (!opened) {
        fmt::print(stderr, "audio_bench: {}\n", opened.error());
        return 1;
    }
    app::AudioOut out = std::move(opened).value();
    app::FramePacer pacer;
    std::vector<uint32_t> field;
    // 44,100 × 1001 / 60000 = 735.735 frames a field. The carry gives 735, 736, 736, 735 and so
    // on, as owed runs 0.735, 0.47, 0.205, 0.94.
    double owed = 0; // 44,100 / 59.94 frames a field, carried as a fraction
    uint64_t n = 0, fields = 0;
    uint64_t min_level = UINT64_MAX, max_level = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        owed += app::AUDIO_RATE / 59.94005994005994;
        const auto count = static_cast<size_t>(owed);
        owed -= static_cast<double>(count);
        field.resize(count);
        for (uint32_t& f : field) {
            const auto v = static_cast<int16_t>(
                std::lround(8000 * std::sin(2 * M_PI * 440.0 * double(n++) / app::AUDIO_RATE)));
            f = static_cast<uint16_t>(v) | (static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
        }
        out.push_frames(field);
        fields++;
        // The level is only sampled while playing; before that the queue is still filling toward
        // the target.
        if (out.playing()) {
            min_level = std::min(min_level, out.queued_frames());
            max_level = std::max(max_level, out.queued_frames());
        }
        // The pacer's period comes from audio_clocked_period, given the queue level and the target
        // after this push.
        pacer.pace(app::audio_clocked_period(app::FIELD_PERIOD_60HZ, out.queued_frames(),
                                             out.target_frames()));
    }
    const Timing& t = host.timing;
    fmt::print("fields {}, {:.1f} s: audio underruns {}, dropped frames {}\n", fields, seconds,
               out.underruns(), out.dropped_frames());
    fmt::print("ring level while playing: {} to {} frames (target {})\n", min_level, max_level,
               out.target_frames());
    fmt::print("callbacks {}: gap min {} us, mean {:.0f} us, max {} us; longest callback {} us\n",
               t.calls, t.min_gap, t.calls > 1 ? t.sum_gap / double(t.calls - 1) : 0.0, t.max_gap,
               t.max_busy);
    fmt::print("late frames {}, sleep margin {:.2f} ms\n", pacer.late_frames(),
               static_cast<double>(pacer.slack().count()) / 1e6);
    return 0;
}
