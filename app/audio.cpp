/*
 * Moves 44,100 Hz stereo frames from a producer thread to an audio device callback through a
 * fixed-size ring. AudioOut::open picks a device and its default configuration, then builds a
 * stream whose callback receives the heap-held AudioConsumer. push_frames resamples each batch to
 * the device rate, writes it into the ring and starts playback once the queue reaches the target
 * level. On the device thread, fill takes one frame per output frame, scales it by the shared
 * volume and converts it to the device's sample type. It writes silence while not playing or when
 * the ring is empty. flush and set_volume reach the callback only through the ring's atomics.
 */
#include "app/audio.h"

#include "base/panic.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orv::app {

using platform::SampleFormat;

// Zero slots become one, so the slot index c mod capacity is always defined. At 3 Hz, floor(3 ×
// 0.25) = 0 gives a one-slot ring, while open's report line prints the unclamped 0.
AudioRing::AudioRing(uint64_t slots)
    : capacity(std::max<uint64_t>(1, slots)),
      buffer(std::make_unique<std::atomic<uint32_t>[]>(capacity)) {
    for (uint64_t i = 0; i < capacity; i++) buffer[i].store(0, std::memory_order_relaxed);
}

// The guard on w > r returns 0 instead of wrapping the unsigned difference when read has caught up
// with write.
uint64_t AudioRing::queued() const {
    uint64_t w = write.load(std::memory_order_acquire);
    uint64_t r = read.load(std::memory_order_acquire);
    // A callback may still hold a value of `read` older than a flush; never report more than fits.
    return w > r ? std::min(w - r, capacity) : 0;
}

namespace {

// One output format: the sample slot type, its silence and the conversion of x in -1..1.
template <SampleFormat F> struct Format;

// LO and HI are the clamp bounds and T is the slot type. SILENCE is what the callback writes when
// there is nothing to play. OFFSET is added after clamping: zero for the signed formats and half
// the range for the unsigned ones, so x = 0.0 lands on the silence value.
template <int64_t LO, int64_t HI, typename T, T SILENCE, int64_t OFFSET> struct IntFormat {
    using Slot = T;
    static constexpr T silence = SILENCE;
    // Scales x to the integer range, clamps it to LO..HI and truncates. OFFSET is then added in
    // unsigned 64-bit arithmetic, so the unsigned formats wrap into place without signed overflow.
    // For I16 at x = 0.5 this gives 16384; U16 adds 32768 and gives 49152.
    static T convert(float x, float scale) {
        float v = x * scale;
        int64_t i;
        if (v >= static_cast<float>(HI))
            i = HI; // 2^31 and 2^63 round up as floats
        else if (v <= static_cast<float>(LO))
            i = LO;
        else
            i = static_cast<int64_t>(v); // truncates toward zero
        // For U64, I64_MAX plus the offset 2^63 gives 2^64 − 1 and I64_MIN gives 0; the cast to T
        // keeps the low bits.
        return static_cast<T>(static_cast<uint64_t>(i) + static_cast<uint64_t>(OFFSET));
    }
};

constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();

// Every scale is 2^(bits−1), so x = 1.0 overshoots HI by one and clamps, while x = -1.0 lands
// exactly on LO.
template <> struct Format<SampleFormat::I8> : IntFormat<-128, 127, int8_t, 0, 0> {
    static int8_t from(float x) { return convert(x, 128.0f); }
};
template <> struct Format<SampleFormat::U8> : IntFormat<-128, 127, uint8_t, 128, 128> {
    static uint8_t from(float x) { return convert(x, 128.0f); }
};
template <> struct Format<SampleFormat::I16> : IntFormat<-32768, 32767, int16_t, 0, 0> {
    static int16_t from(float x) { return convert(x, 32768.0f); }
};
template <> struct Format<SampleFormat::U16> : IntFormat<-32768, 32767, uint16_t, 0x8000, 0x8000> {
    static uint16_t from(float x) { return convert(x, 32768.0f); }
};
// The 24-bit formats use 32-bit slots holding values in the 24-bit range.
template <> struct Format<SampleFormat::I24> : IntFormat<-8388608, 8388607, int32_t, 0, 0> {
    static int32_t from(float x) { return convert(x, 8388608.0f); }
};
template <>
struct Format<SampleFormat::U24> : IntFormat<-8388608, 8388607, uint32_t, 0x800000, 0x800000> {
    static uint32_t from(float x) { return convert(x, 8388608.0f); }
};
template <>
struct Format<SampleFormat::I32> : IntFormat<-2147483648LL, 2147483647LL, int32_t, 0, 0> {
    static int32_t from(float x) { return convert(x, 2147483648.0f); }
};
template <>
struct Format<SampleFormat::U32>
    : IntFormat<-2147483648LL, 2147483647LL, uint32_t, 0x80000000u, 0x80000000LL> {
    static uint32_t from(float x) { return convert(x, 2147483648.0f); }
};
template <> struct Format<SampleFormat::I64> : IntFormat<I64_MIN, I64_MAX, int64_t, 0, 0> {
    static int64_t from(float x) { return convert(x, 9223372036854775808.0f); }
};
template <>
struct Format<SampleFormat::U64>
    : IntFormat<I64_MIN, I64_MAX, uint64_t, 0x8000000000000000ull, I64_MIN> {
    static uint64_t from(float x) { return convert(x, 9223372036854775808.0f); }
};
// The float formats pass x through; to_unit has already limited it to -1..1.
template <> struct Format<SampleFormat::F32> {
    using Slot = float;
    static constexpr float silence = 0.0f;
    static float from(float x) { return x; }
};
template <> struct Format<SampleFormat::F64> {
    using Slot = double;
    static constexpr double silence = 0.0;
    static double from(float x) { return static_cast<double>(x); }
};

// Reads a 16-bit half of a frame as signed, divides it by 32768, applies the volume and clamps the
// result to -1..1. For example, 16384 at volume 4 gives 0.5 × 4 = 2, clamped to 1.0. A NaN would
// pass std::max and std::min unchanged, so set_volume keeps NaN out of the volume.
inline float to_unit(uint16_t sample, float volume) {
    float x = static_cast<float>(static_cast<int16_t>(sample)) * (1.0f / 32768.0f) * volume;
    x = std::max(x, -1.0f);
    return std::min(x, 1.0f);
}

// Takes the next frame, or none when the ring is empty. A flush that moved `read` while the
// frame was being read makes the compare-and-swap fail: the frame is stale, try again.
inline bool take_frame(AudioRing& ring, uint32_t& frame) {
    // r is loaded once. When the compare-and-swap fails, compare_exchange_weak reloads r with the
    // current read, so the retry checks the moved position against write again. A spurious failure
    // just rereads the same slot.
    uint64_t r = ring.read.load(std::memory_order_acquire);
    for (;;) {
        uint64_t w = ring.write.load(std::memory_order_acquire);
        if (r >= w) return false;
        // The relaxed slot load is ordered by the acquire load of write, which pairs with the
        // release store in push_frames.
        frame = ring.buffer[r % ring.capacity].load(std::memory_order_relaxed);
        if (ring.read.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
            return true;
        }
    }
}

// samples counts single samples and c is the number of samples per frame. Each output frame takes
// one ring frame: left goes to channel 0, right to channel 1, and the remaining channels get
// silence. Mono outputs only the left channel. open rejects zero channels; with c = 0 the loop
// would never advance.
template <SampleFormat F> void fill(void* user, void* buffer, size_t samples) {
    using Fmt = Format<F>;
    using T = typename Fmt::Slot;
    auto& consumer = *static_cast<AudioConsumer*>(user);
    AudioRing& ring = *consumer.ring;
    T* out = static_cast<T*>(buffer);
    const size_t c = consumer.channels;
    // While not playing, nothing is taken, so queued frames keep accumulating toward the target.
    if (!ring.playing.load(std::memory_order_relaxed)) {
        std::fill(out, out + samples, Fmt::silence);
        return;
    }
    // The volume is read once per buffer, so set_volume takes effect at the next callback.
    const float volume = ring.volume.load(std::memory_order_relaxed);
    bool met_empty = false;
    // The loop keeps trying after an empty take, so frames pushed while this callback runs still
    // play in the rest of the buffer.
    for (size_t at = 0; at < samples; at += c) {
        // The last frame can be partial: 10 samples at 6 channels give a full frame plus 4
        // samples, and the partial frame still consumes a whole ring frame.
        size_t n = std::min(c, samples - at);
        uint32_t frame;
        if (!take_frame(ring, frame)) {
            std::fill(out + at, out + at + n, Fmt::silence);
            met_empty = true;
            continue;
        }
        out[at] = Fmt::from(to_unit(static_cast<uint16_t>(frame), volume));
        if (n > 1) out[at + 1] = Fmt::from(to_unit(static_cast<uint16_t>(frame >> 16), volume));
        for (size_t k = 2; k < n; k++) out[at + k] = Fmt::silence;
    }
    // A flush during this buffer empties the ring on purpose; only a playing ring underruns.
    if (met_empty && ring.playing.load(std::memory_order_relaxed)) {
        ring.underruns.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

void audio_data_callback_i8(void* u, void* b, size_t n) {
    fill<SampleFormat::I8>(u, b, n);
}
void audio_data_callback_i16(void* u, void* b, size_t n) {
    fill<SampleFormat::I16>(u, b, n);
}
void audio_data_callback_i24(void* u, void* b, size_t n) {
    fill<SampleFormat::I24>(u, b, n);
}
void audio_data_callback_i32(void* u, void* b, size_t n) {
    fill<SampleFormat::I32>(u, b, n);
}
void audio_data_callback_i64(void* u, void* b, size_t n) {
    fill<SampleFormat::I64>(u, b, n);
}
void audio_data_callback_u8(void* u, void* b, size_t n) {
    fill<SampleFormat::U8>(u, b, n);
}
void audio_data_callback_u16(void* u, void* b, size_t n) {
    fill<SampleFormat::U16>(u, b, n);
}
void audio_data_callback_u24(void* u, void* b, size_t n) {
    fill<SampleFormat::U24>(u, b, n);
}
void audio_data_callback_u32(void* u, void* b, size_t n) {
    fill<SampleFormat::U32>(u, b, n);
}
void audio_data_callback_u64(void* u, void* b, size_t n) {
    fill<SampleFormat::U64>(u, b, n);
}
void audio_data_callback_f32(void* u, void* b, size_t n) {
    fill<SampleFormat::F32>(u, b, n);
}
void audio_data_callback_f64(void* u, void* b, size_t n) {
    fill<SampleFormat::F64>(u, b, n);
}

// Any format not listed, such as the DSD ones, yields nullptr, which open reports as an
// unsupported device sample format.
platform::AudioDataFn audio_data_callback(SampleFormat format) {
    switch (format) {
    case SampleFormat::I8: return audio_data_callback_i8;
    case SampleFormat::I16: return audio_data_callback_i16;
    case SampleFormat::I24: return audio_data_callback_i24;
    case SampleFormat::I32: return audio_data_callback_i32;
    case SampleFormat::I64: return audio_data_callback_i64;
    case SampleFormat::U8: return audio_data_callback_u8;
    case SampleFormat::U16: return audio_data_callback_u16;
    case SampleFormat::U24: return audio_data_callback_u24;
    case SampleFormat::U32: return audio_data_callback_u32;
    case SampleFormat::U64: return audio_data_callback_u64;
    case SampleFormat::F32: return audio_data_callback_f32;
    case SampleFormat::F64: return audio_data_callback_f64;
    default: return nullptr;
    }
}

void audio_error_callback(const platform::AudioStreamError& error) {
    if (error.underrun_or_overrun) return;
    fmt::print(stderr, "audio stream error: {}\n", error.text);
}

// step is the number of input frames per output frame: 44100 / 48000 = 0.91875 and 44100 / 22050 =
// 2.0. open panics on a rate of 0 before this runs.
Resampler::Resampler(uint32_t device_rate)
    : step(static_cast<double>(AUDIO_RATE) / static_cast<double>(device_rate)) {}

namespace {
// std::round takes halves away from zero: prev 0, cur 3 at frac 0.5 gives 1.5, which becomes 2,
// and the negated channel becomes -2.
inline int16_t lerp_channel(int16_t prev, int16_t cur, double frac) {
    double v = std::round(prev + frac * (static_cast<double>(cur) - prev));
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}
} // namespace

void Resampler::run(std::span<const uint32_t> in, std::vector<uint32_t>& out) {
    const size_t n = in.size();
    // An empty push returns before phase and last_frame change, because in[n − 1] would not exist.
    if (n == 0) return;
    const double limit = static_cast<double>(n);
    // The output at position phase interpolates between in[i − 1] and in[i], with i =
    // floor(phase), and last_frame stands in for in[−1]. At step 1, the input {1, 2, 3} outputs 1
    // and 2 at phases 1 and 2, then stops at 3. The next push starts with 3 at phase 0.
    while (limit > phase) {
        auto i = static_cast<size_t>(phase);
        double frac = phase - static_cast<double>(i);
        uint32_t prev = i == 0 ? last_frame : in[i - 1];
        uint32_t cur = in[i];
        // Each 16-bit half is interpolated separately as a signed value.
        auto l = static_cast<uint16_t>(
            lerp_channel(static_cast<int16_t>(prev), static_cast<int16_t>(cur), frac));
        auto r = static_cast<uint16_t>(
            lerp_channel(static_cast<int16_t>(prev >> 16), static_cast<int16_t>(cur >> 16), frac));
        out.push_back(static_cast<uint32_t>(l) | (static_cast<uint32_t>(r) << 16));
        phase += step;
    }
    // The phase is rebased to the next push's indices. For 735 frames at 48 kHz, phases 1 + k ×
    // 0.91875 below 735 give 799 outputs.
    phase -= limit;
    last_frame = in[n - 1];
}

// At 44,100 Hz the ring holds floor(11025) frames and the target is 2205; at 48,000 Hz they are
// 12000 and 2400.
AudioOut::AudioOut(uint32_t rate, uint16_t channels, bool muted)
    : ring_(std::make_shared<AudioRing>(
          static_cast<uint64_t>(std::floor(rate * AUDIO_RING_SECONDS)))),
      consumer_(std::make_unique<AudioConsumer>(AudioConsumer{ring_, channels})), resampler_(rate),
      target_(static_cast<uint64_t>(std::floor(rate * AUDIO_TARGET_SECONDS))), muted_(muted) {
    // A push that stages more than the reserved frames simply grows the vector.
    staging_.reserve(AUDIO_STAGING_FRAMES);
}

// The stream goes first, so it is gone before the consumer and ring that its callback points at.
void AudioOut::close() {
    stream_.reset();
    consumer_.reset();
    ring_.reset();
}

// close releases this object's stream first. The moved consumer_ keeps its heap address, so
// other's stream, moved last, still points at a live AudioConsumer.
AudioOut& AudioOut::operator=(AudioOut&& other) noexcept {
    if (this != &other) {
        close();
        ring_ = std::move(other.ring_);
        consumer_ = std::move(other.consumer_);
        staging_ = std::move(other.staging_);
        device_name_ = std::move(other.device_name_);
        resampler_ = other.resampler_;
        target_ = other.target_;
        dropped_ = other.dropped_;
        muted_ = other.muted_;
        stream_ = std::move(other.stream_);
    }
    return *this;
}

AudioOut::~AudioOut() {
    close();
}

Result<AudioOut> AudioOut::open(platform::AudioHost& host, const std::optional<std::string>& device,
                                bool muted) {
    // chosen is an index into the output_devices list. The first exact match wins, so case and
    // trailing spaces count and duplicates open the earlier one. Unreadable names are skipped. If
    // the list is unavailable, the code warns and falls back to the default.
    std::optional<platform::AudioDeviceId> chosen;
    if (device) {
        if (auto devices = host.output_devices()) {
            for (size_t i = 0; i < devices->size(); i++) {
                const auto& name = (*devices)[i];
                if (name && *name == *device) {
                    chosen = static_cast<platform::AudioDeviceId>(i);
                    break;
                }
            }
        }
        if (!chosen) {
            fmt::print(stderr, "warning: audio device {} not found; using the default\n", *device);
        }
    }
    if (!chosen) {
        chosen = host.default_output();
        if (!chosen) return Error("no default output device");
    }
    Result<platform::AudioConfig> config = host.default_config(*chosen);
    if (!config) return std::move(config).error().context("querying default output config");
    const platform::AudioConfig cfg = *config;
    if (cfg.channels == 0) return Error("output device reports zero channels");
    // Checked before any stream exists: a 0 Hz device would divide by zero in the resampler.
    if (cfg.rate == 0) panic("sample rates must be positive");
    // This value is recomputed only for the report line and is not clamped to one.
    const auto ring_frames = static_cast<uint64_t>(std::floor(cfg.rate * AUDIO_RING_SECONDS));
    // The format is checked before anything is built, so an unsupported format never creates a
    // stream.
    platform::AudioDataFn data = audio_data_callback(cfg.format);
    if (!data) {
        return Error::format("unsupported device sample format {}",
                             platform::sample_format_name(cfg.format));
    }
    // The consumer lives on the heap, so the user pointer handed to build_stream stays valid when
    // out is moved into the Result.
    AudioOut out(cfg.rate, cfg.channels, muted);
    auto stream = host.build_stream(*chosen, cfg, data, out.consumer_.get(), audio_error_callback);
    if (!stream) return std::move(stream).error().context("building output stream");
    out.stream_ = std::move(*stream);
    // On a play failure, returning drops out, whose destructor closes the stream that was just
    // built.
    if (Result<void> played = out.stream_->play(); !played) {
        return std::move(played).error().context("starting audio stream");
    }
    out.device_name_ = host.device_name(*chosen).value_or("<unknown>");
    fmt::print("audio: {} @ {} Hz, {} ch, {}, ring {} frames, target {} frames\n", out.device_name_,
               cfg.rate, cfg.channels, platform::sample_format_name(cfg.format), ring_frames,
               out.target_);
    std::fflush(stdout);
    return out;
}

void AudioOut::push_frames(std::span<const uint32_t> frames) {
    staging_.clear();
    resampler_.run(frames, staging_);
    AudioRing& ring = *ring_;
    uint64_t dropped = 0;
    for (uint32_t frame : staging_) {
        // write is loaded relaxed because only this thread stores it. read is loaded with acquire,
        // so slots the consumer has freed are seen as free before they are overwritten.
        uint64_t w = ring.write.load(std::memory_order_relaxed);
        uint64_t r = ring.read.load(std::memory_order_acquire);
        // When the ring is full, the newest frames are dropped and counted, and the queued ones
        // are kept. 12000 staged frames into 11025 slots drop 975.
        if (w - r >= ring.capacity) {
            dropped++;
            continue;
        }
        // Muted frames are stored as silence but still fill the ring at the same pace. Muting is
        // decided when a frame enters the ring. The slot is stored before the release store of
        // write publishes it.
        ring.buffer[w % ring.capacity].store(muted_ ? 0 : frame, std::memory_order_relaxed);
        ring.write.store(w + 1, std::memory_order_release);
    }
    dropped_ += dropped;
    // Playback starts once the queue reaches the target, and only from here. A target of 0, at
    // rates below 20 Hz, starts it on the first push, even an empty one.
    if (!ring.playing.load(std::memory_order_relaxed) && ring.queued() >= target_) {
        ring.playing.store(true, std::memory_order_relaxed);
    }
}

void AudioOut::flush() {
    AudioRing& ring = *ring_;
    // playing is cleared before read moves. A callback that meets the emptied ring therefore sees
    // playing false and counts no underrun, and later callbacks play silence until the target is
    // reached again.
    ring.playing.store(false, std::memory_order_relaxed);
    // Queued frames are discarded by moving read up to write. A callback in the middle of a take
    // fails its compare-and-swap.
    ring.read.store(ring.write.load(std::memory_order_relaxed), std::memory_order_release);
}

void AudioOut::set_volume(float gain) {
    if (std::isnan(gain)) gain = 0.0f; // would reach the integer conversions as NaN
    // Only the upper limit of 4 is applied. Negative gains are stored as given, and to_unit's
    // clamp still bounds the output.
    ring_->volume.store(gain > 4.0f ? 4.0f : gain, std::memory_order_relaxed);
}

std::vector<std::string> output_device_names(platform::AudioHost& host) {
    std::vector<std::string> names;
    if (auto devices = host.output_devices()) {
        for (auto& name : *devices) {
            if (name) names.push_back(std::move(*name));
        }
    }
    return names;
}

} // namespace orv::app
