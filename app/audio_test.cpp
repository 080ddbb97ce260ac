/*
 * Checks ring sizing, the start threshold, drops, mute, flush, underruns, volume, the twelve
 * sample conversions, the resampler, device choice and open's failures. Most tests run against
 * FakeHost, which keeps the callback and user pointer given to build_stream. The test thread then
 * acts as the device thread by calling host.data or pull directly, so ring state is checked
 * between calls. One test runs a real second consumer thread against flushes. The SDL tests use
 * the disk driver, which writes every played buffer to a file that the test reads back, and the
 * dummy driver, which needs no hardware.
 */
#include "app/audio.h"

#include "base/panic.h"
#include "tests/support/cart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace orv::app {
namespace {

using platform::AudioConfig;
using platform::SampleFormat;

// Packs l into the low 16 bits and r into the high 16 bits, the ring's frame layout.
uint32_t stereo(int16_t l, int16_t r) {
    return static_cast<uint16_t>(l) | (static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16);
}

// A host with scripted devices; the stream it builds hands its callback to the test.
struct FakeHost : platform::AudioHost {
    std::optional<std::vector<std::optional<std::string>>> devices =
        std::vector<std::optional<std::string>>{};
    bool has_default = true;
    Result<AudioConfig> config = AudioConfig{48000, 2, SampleFormat::F32};
    std::optional<std::string> build_error, play_error;
    std::optional<std::string> default_name = std::string("Fake Default");
    // opened holds -2 until build_stream records the device id it was given.
    platform::AudioDeviceId opened = -2;
    platform::AudioDataFn data = nullptr;
    void* user = nullptr;
    int streams_alive = 0;

    struct Stream : platform::AudioStream {
        FakeHost& host;
        // The constructor and destructor keep streams_alive current, so a test can see whether
        // every built stream was destroyed.
        explicit Stream(FakeHost& h) : host(h) { host.streams_alive++; }
        ~Stream() override { host.streams_alive--; }
        Result<void> play() override {
            if (host.play_error) return Error(*host.play_error);
            return {};
        }
    };

    std::optional<std::vector<std::optional<std::string>>> output_devices() override {
        return devices;
    }
    std::optional<platform::AudioDeviceId> default_output() override {
        if (!has_default) return std::nullopt;
        return platform::DEFAULT_DEVICE;
    }
    Result<AudioConfig> default_config(platform::AudioDeviceId) override { return config; }
    Result<std::unique_ptr<platform::AudioStream>> build_stream(platform::AudioDeviceId device,
                                                                const AudioConfig&,
                                                                platform::AudioDataFn fn, void* u,
                                                                platform::AudioErrorFn) override {
        if (build_error) return Error(*build_error);
        opened = device;
        data = fn;
        user = u;
        return std::unique_ptr<platform::AudioStream>(new Stream(*this));
    }
    std::optional<std::string> device_name(platform::AudioDeviceId device) override {
        if (device == platform::DEFAULT_DEVICE) return default_name;
        // Indexes the scripted list directly; it is only called with an id open chose from that
        // same list, or with the default.
        return (*devices)[static_cast<size_t>(device)];
    }

    // Runs the data callback on the test thread for `samples` samples of type T, first checking
    // that T has the configured format's sample size.
    template <typename T> std::vector<T> pull(size_t samples) {
        EXPECT_EQ(sizeof(T), platform::sample_bytes(config->format));
        std::vector<T> out(samples);
        data(user, out.data(), samples);
        return out;
    }
};

// The report line is captured and discarded, so only the opened output is returned.
AudioOut open_ok(FakeHost& host, std::optional<std::string> device = std::nullopt,
                 bool muted = false) {
    testing::internal::CaptureStdout();
    Result<AudioOut> out = AudioOut::open(host, device, muted);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
    return std::move(out).value();
}

FakeHost host_at(uint32_t rate, uint16_t channels = 2, SampleFormat f = SampleFormat::F32) {
    FakeHost host;
    host.config = AudioConfig{rate, channels, f};
    return host;
}

TEST(AudioOut, SizesAndReportLine) {
    struct Case {
        uint32_t rate;
        uint64_t capacity, target;
        double step;
        const char* line;
    } cases[] = {
        {44100, 11025, 2205, 1.0,
         "audio: Fake Default @ 44100 Hz, 2 ch, F32, ring 11025 frames, target 2205 frames\n"},
        {48000, 12000, 2400, 0.91875,
         "audio: Fake Default @ 48000 Hz, 2 ch, F32, ring 12000 frames, target 2400 frames\n"},
        {22050, 5512, 1102, 2.0,
         "audio: Fake Default @ 22050 Hz, 2 ch, F32, ring 5512 frames, target 1102 frames\n"},
        {3, 1, 0, 14700.0,
         "audio: Fake Default @ 3 Hz, 2 ch, F32, ring 0 frames, target 0 frames\n"},
    };
    for (const Case& c : cases) {
        FakeHost host = host_at(c.rate);
        testing::internal::CaptureStdout();
        Result<AudioOut> out = AudioOut::open(host, std::nullopt, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->capacity(), c.capacity) << c.rate;
        EXPECT_EQ(out->target_frames(), c.target) << c.rate;
        EXPECT_DOUBLE_EQ(out->resampler().step, c.step) << c.rate;
        // Before any push, phase is 1.0, so the first output is exactly the first input.
        EXPECT_EQ(out->resampler().phase, 1.0);
        EXPECT_FALSE(out->playing());
    }
}

TEST(AudioOut, StartsAtTargetAndNotBefore) {
    FakeHost host = host_at(44100);
    AudioOut out = open_ok(host);
    std::vector<uint32_t> frames(1000, stereo(100, -100));
    // At step 1, the first push's last frame waits in last_frame for the next push.
    out.push_frames(frames); // one frame late at 44.1 kHz: 999 queued
    EXPECT_EQ(out.queued_frames(), 999u);
    EXPECT_FALSE(out.playing());
    // Not playing: the callback plays silence and takes nothing.
    EXPECT_EQ(host.pull<float>(64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(out.queued_frames(), 999u);
    // Phase is 0 after the first push, so 1205 frames in give 1205 out, the carried frame first:
    // 999 + 1205 = 2204, one short of the target.
    out.push_frames(std::vector<uint32_t>(1205, 0));
    EXPECT_EQ(out.queued_frames(), 2204u);
    EXPECT_FALSE(out.playing());
    out.push_frames(std::vector<uint32_t>(1, 0)); // exactly the target
    EXPECT_TRUE(out.playing());

    // A rate below 20 Hz has a target of 0: the first (even empty) push starts playback.
    FakeHost slow = host_at(10);
    AudioOut tiny = open_ok(slow);
    tiny.push_frames({});
    EXPECT_TRUE(tiny.playing());
}

TEST(AudioOut, FullRingDropsAndCounts) {
    FakeHost host = host_at(44100);
    AudioOut out = open_ok(host);
    // 12001 frames in stage 12000; 11025 fit and the newest 975 are dropped.
    out.push_frames(std::vector<uint32_t>(12001, 5)); // 12,000 staged
    EXPECT_EQ(out.queued_frames(), 11025u);
    EXPECT_EQ(out.dropped_frames(), 975u);
    // Frames freed by the consumer take later frames again.
    host.pull<float>(2 * 20);
    out.push_frames(std::vector<uint32_t>(30, 5));
    EXPECT_EQ(out.queued_frames(), 11025u);
    EXPECT_EQ(out.dropped_frames(), 985u);
}

TEST(AudioOut, MutedFillsWithSilenceAtTheSamePace) {
    FakeHost host = host_at(44100, 2, SampleFormat::I16);
    AudioOut out = open_ok(host, std::nullopt, true);
    // 2206 frames in give 2205 queued, exactly the target, so it plays even though muted.
    out.push_frames(std::vector<uint32_t>(2206, stereo(20000, 20000)));
    EXPECT_TRUE(out.playing());
    EXPECT_EQ(out.queued_frames(), 2205u);
    // Five frames of silence: the muted frames were stored as 0.
    EXPECT_EQ(host.pull<int16_t>(10), std::vector<int16_t>(10, 0));
    out.set_muted(false);
    // The ring still holds 2200 muted frames. The unmuted push adds 2205 frames, starting with the
    // carried frame from the muted push, which is now stored unmuted because muting applies as
    // frames enter the ring.
    out.push_frames(std::vector<uint32_t>(2205, stereo(20000, 20000)));
    std::vector<int16_t> later = host.pull<int16_t>(2 * 2202);
    EXPECT_EQ(later[2 * 2199], 0);
    EXPECT_EQ(later[2 * 2200], 20000); // the joint between the pushes: the unmuted frames
}

TEST(AudioOut, FlushSilencesUntilTargetAgain) {
    FakeHost host = host_at(44100, 2, SampleFormat::I16);
    AudioOut out = open_ok(host);
    out.push_frames(std::vector<uint32_t>(3000, stereo(1000, 1000)));
    ASSERT_TRUE(out.playing());
    out.flush();
    EXPECT_FALSE(out.playing());
    EXPECT_EQ(out.queued_frames(), 0u);
    // Silence without an underrun, because the ring is not playing.
    EXPECT_EQ(host.pull<int16_t>(100), std::vector<int16_t>(100, 0));
    EXPECT_EQ(out.underruns(), 0u);
    // After a flush the full target is needed again: 2204 frames are not enough, and one more
    // starts playback.
    out.push_frames(std::vector<uint32_t>(2204, stereo(1000, 1000)));
    EXPECT_FALSE(out.playing());
    out.push_frames(std::vector<uint32_t>(1, stereo(1000, 1000)));
    EXPECT_TRUE(out.playing());
}

TEST(AudioOut, UnderrunsCountOncePerCallbackAndResumeAtOnce) {
    FakeHost host = host_at(44100, 2, SampleFormat::I16);
    AudioOut out = open_ok(host);
    // 2206 frames in leave 2205 queued, just enough to start.
    out.push_frames(std::vector<uint32_t>(2206, stereo(8, 8)));
    host.pull<int16_t>(2 * 2205);
    EXPECT_EQ(out.underruns(), 0u);
    // 480 frames from the empty ring count one underrun, not 480.
    host.pull<int16_t>(2 * 480);
    EXPECT_EQ(out.underruns(), 1u);
    std::vector<int16_t> partial; // 3 frames left, then the ring runs dry: one more
    // 3 frames in give 3 out: the carried (8, 8) and then (9, 9) twice. Frame 3, at sample 6, is
    // silence.
    out.push_frames(std::vector<uint32_t>(3, stereo(9, 9)));
    partial = host.pull<int16_t>(2 * 480);
    EXPECT_EQ(out.underruns(), 2u);
    EXPECT_EQ(partial[0], 8); // the previous push's last frame comes out first
    EXPECT_EQ(partial[2], 9);
    EXPECT_EQ(partial[6], 0);
    EXPECT_TRUE(out.playing()); // still playing: no new 50 ms wait
}

TEST(AudioOut, VolumeIsClampedAndZeroStillConsumes) {
    FakeHost host = host_at(44100);
    AudioOut out = open_ok(host);
    out.set_volume(9.0f);
    // 2300 frames in give 2299 queued. (16384, -16384) at the clamped gain of 4 gives ±2, clamped
    // to ±1.
    out.push_frames(std::vector<uint32_t>(2300, stereo(16384, -16384)));
    EXPECT_EQ(host.pull<float>(2), (std::vector<float>{1.0f, -1.0f})); // 0.5 × 4 clamped
    out.set_volume(0.0f);
    uint64_t before = out.queued_frames();
    // At gain 0 the callback still takes 10 frames from the ring.
    EXPECT_EQ(host.pull<float>(20), std::vector<float>(20, 0.0f));
    EXPECT_EQ(out.queued_frames(), before - 10);
    // set_volume stores NaN as 0.
    out.set_volume(NAN);
    EXPECT_EQ(host.pull<float>(2), (std::vector<float>{0.0f, 0.0f}));
}

// Each of the twelve formats for four values of x: 1.0 (volume 4), -1.0, 0.5 and -2^-15.
TEST(AudioCallbacks, TwelveFormatConversions) {
    // The four values are x = 1.0, -1.0, 0.5 and -2^-15, each read as uint64 with signed formats
    // sign-extended. For example, U16 at -2^-15 gives -1 + 32768 = 32767.
    struct Row {
        SampleFormat format;
        uint64_t values[4];
        uint64_t silence;
    };
    const uint64_t I64MIN = 0x8000000000000000ull;
    const Row rows[] = {
        {SampleFormat::I8, {127, uint64_t(-128), 64, 0}, 0},
        {SampleFormat::U8, {255, 0, 192, 128}, 128},
        {SampleFormat::I16, {32767, uint64_t(-32768), 16384, uint64_t(-1)}, 0},
        {SampleFormat::U16, {65535, 0, 49152, 32767}, 0x8000},
        {SampleFormat::I24, {8388607, uint64_t(-8388608), 4194304, uint64_t(-256)}, 0},
        {SampleFormat::U24, {16777215, 0, 12582912, 8388352}, 0x800000},
        {SampleFormat::I32, {2147483647, uint64_t(-2147483648LL), 1073741824, uint64_t(-65536)}, 0},
        {SampleFormat::U32, {4294967295u, 0, 3221225472u, 2147418112u}, 0x80000000u},
        {SampleFormat::I64, {0x7FFFFFFFFFFFFFFFull, I64MIN, 1ull << 62, uint64_t(-(1LL << 48))}, 0},
        {SampleFormat::U64, {~0ull, 0, 3ull << 62, I64MIN - (1ull << 48)}, I64MIN},
    };
    // Reads one slot of sample_bytes(f) bytes, sign-extending the signed formats, so it can be
    // compared with the row values.
    auto read_slot = [](SampleFormat f, const uint8_t* p) -> uint64_t {
        switch (platform::sample_bytes(f)) {
        case 1: return f == SampleFormat::I8 ? uint64_t(int64_t(int8_t(*p))) : *p;
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return f == SampleFormat::I16 ? uint64_t(int64_t(int16_t(v))) : v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            bool is_signed = f == SampleFormat::I24 || f == SampleFormat::I32;
            return is_signed ? uint64_t(int64_t(int32_t(v))) : v;
        }
        default: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
        }
    };
    // One buffer per volume: frames (32767 | -32768) at volume 4 give 1.0 and -1.0; frames
    // (16384 | -1) at volume 1 give 0.5 and -2^-15.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(platform::sample_format_name(row.format)));
        // Three channels, so the third slot of each frame must hold the format's silence.
        FakeHost host = host_at(44100, 3, row.format);
        AudioOut out = open_ok(host);
        ASSERT_EQ(host.data, audio_data_callback(row.format));
        // This one-frame push outputs nothing, but moves phase from 1 to 0 with last_frame 0. The
        // next push of 2205 frames then yields 2205, exactly the target. The ring then holds one
        // silent frame, 2205 loud frames and 2204 half frames.
        out.push_frames(std::vector<uint32_t>(1, 0));
        out.push_frames(std::vector<uint32_t>(2205, stereo(32767, -32768)));
        out.push_frames(std::vector<uint32_t>(2205, stereo(16384, -1)));
        const size_t size = platform::sample_bytes(row.format);
        std::vector<uint8_t> buf(size * 3 * 2206);
        out.set_volume(4.0f);
        // 2206 frames take the silent frame and all 2205 loud frames; the checks read frame 1 and
        // frame 0.
        host.data(host.user, buf.data(), 3 * 2206); // frame 0 is the silent first frame
        EXPECT_EQ(read_slot(row.format, &buf[size * 3 * 1]), row.values[0]);
        EXPECT_EQ(read_slot(row.format, &buf[size * (3 * 1 + 1)]), row.values[1]);
        EXPECT_EQ(read_slot(row.format, &buf[size * (3 * 1 + 2)]), row.silence);
        EXPECT_EQ(read_slot(row.format, &buf[0]), row.silence);
        out.set_volume(1.0f);
        // Two more frames at volume 1: the first half frame starts at buf[0].
        host.data(host.user, buf.data(), 3 * 2);
        EXPECT_EQ(read_slot(row.format, &buf[0]), row.values[2]);
        EXPECT_EQ(read_slot(row.format, &buf[size]), row.values[3]);
        EXPECT_EQ(read_slot(row.format, &buf[size * 2]), row.silence);
        out.flush(); // not playing: the whole buffer is silence
        host.data(host.user, buf.data(), 3);
        EXPECT_EQ(read_slot(row.format, &buf[size]), row.silence);
    }
    FakeHost f64 = host_at(44100, 1, SampleFormat::F64);
    AudioOut out = open_ok(f64);
    // With one channel, only the left -0.5 of each frame is written; the right channel is
    // discarded.
    out.push_frames(std::vector<uint32_t>(2206, stereo(-16384, 100)));
    EXPECT_EQ(f64.pull<double>(2), (std::vector<double>{-0.5, -0.5})); // mono: left only
}

TEST(AudioCallbacks, PartialLastFrameAndSixChannels) {
    // Left -1.0 becomes 0, right 0.5 becomes 49152, and channels 2 to 5 get 0x8000. Ten samples
    // are one full frame plus four samples of the next, and the partial frame also takes a ring
    // frame, leaving 2205 − 2 = 2203.
    FakeHost host = host_at(44100, 6, SampleFormat::U16);
    AudioOut out = open_ok(host);
    out.push_frames(std::vector<uint32_t>(2206, stereo(-32768, 16384)));
    std::vector<uint16_t> got = host.pull<uint16_t>(6 + 4);
    EXPECT_EQ(got, (std::vector<uint16_t>{0, 49152, 0x8000, 0x8000, 0x8000, 0x8000, 0, 49152,
                                          0x8000, 0x8000}));
    EXPECT_EQ(out.queued_frames(), 2203u);
}

TEST(Resampler, FirstFrameExactAndNoSeamBetweenPushes) {
    std::vector<uint32_t> ramp;
    for (int i = 0; i < 2000; i++) ramp.push_back(stereo(int16_t(i * 10), int16_t(-i * 10)));
    for (uint32_t rate : {44100u, 48000u, 22050u, 32000u}) {
        SCOPED_TRACE(rate);
        // One resampler takes the whole ramp and one takes 137-frame pieces. Their phase sums can
        // differ in the last bits, hence a tolerance of one.
        Resampler whole(rate), pieces(rate);
        std::vector<uint32_t> a, b;
        whole.run(ramp, a);
        for (size_t at = 0; at < ramp.size(); at += 137) {
            pieces.run(std::span(ramp).subspan(at, std::min<size_t>(137, ramp.size() - at)), b);
        }
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_NEAR(int16_t(a[i]), int16_t(b[i]), 1) << i;
        }
        // Neither duplicated nor skipped frames: the ramp keeps its slope.
        for (size_t i = 1; i < b.size(); i++) {
            // The ramp rises 10 per input frame, so each output frame rises 10 × 44100 / rate =
            // 441000 / rate.
            EXPECT_NEAR(int16_t(b[i]) - int16_t(b[i - 1]), 441000.0 / rate, 1.0) << i;
        }
        // The first output is exactly the first input: phase 1 has frac 0.
        EXPECT_EQ(a[0], ramp[0]);
        EXPECT_EQ(whole.last_frame, ramp.back());
    }
    Resampler r48(48000);
    std::vector<uint32_t> out;
    r48.run(std::vector<uint32_t>(735, 0), out);
    // 1 + floor(734 / 0.91875) = 1 + 798 = 799.
    EXPECT_EQ(out.size(), 799u); // inputs at 1 + k × 0.91875 below 735
    // Interpolated halves round away from zero, per channel.
    Resampler half(88200);
    out.clear();
    half.run(std::vector<uint32_t>{stereo(0, 0), stereo(3, -3)}, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{stereo(0, 0), stereo(2, -2)}));
    // At 44.1 kHz the frames pass unchanged, one frame late.
    Resampler same(44100);
    out.clear();
    same.run(std::vector<uint32_t>{1, 2, 3}, out);
    same.run(std::vector<uint32_t>{4, 5}, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 2, 3, 4}));
    same.run({}, out); // an empty push changes nothing
    EXPECT_EQ(out.size(), 4u);
    // After {4, 5}, phase is 2 − 2 = 0, and the empty push leaves it there.
    EXPECT_EQ(same.phase, 0.0);
    EXPECT_EQ(same.last_frame, 5u);
}

TEST(AudioOpen, DeviceChoiceByExactName) {
    struct Case {
        std::optional<std::string> wanted;
        int opened;
        bool warns;
        std::string name;
    } cases[] = {
        {"Speakers", 1, false, "Speakers"},
        {"speakers", platform::DEFAULT_DEVICE, true, "Fake Default"},
        {"Speakers ", platform::DEFAULT_DEVICE, true, "Fake Default"},
        {"Twin", 2, false, "Twin"},
        {std::nullopt, platform::DEFAULT_DEVICE, false, "Fake Default"},
    };
    // Matching is exact: "speakers" and "Speakers " fall back to the default with a warning, and
    // the duplicate "Twin" opens its first index, 2.
    for (const Case& c : cases) {
        FakeHost host;
        // Index 0 is unreadable, and "Twin" appears at both 2 and 3.
        host.devices =
            std::vector<std::optional<std::string>>{std::nullopt, "Speakers", "Twin", "Twin"};
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        Result<AudioOut> out = AudioOut::open(host, c.wanted, false);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(out);
        EXPECT_EQ(host.opened, c.opened) << c.wanted.value_or("(none)");
        EXPECT_EQ(out->device_name(), c.name);
        if (c.warns) {
            EXPECT_EQ(err,
                      "warning: audio device " + *c.wanted + " not found; using the default\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
    FakeHost host;
    host.devices = std::vector<std::optional<std::string>>{"A", std::nullopt, "B", "A"};
    // The unreadable name is dropped and the duplicate "A" is kept, in host order.
    EXPECT_EQ(output_device_names(host), (std::vector<std::string>{"A", "B", "A"}));
    host.devices = std::nullopt;
    EXPECT_TRUE(output_device_names(host).empty());
    // With no name for the default device, the report and device_name use "<unknown>".
    host.default_name = std::nullopt;
    EXPECT_EQ(open_ok(host).device_name(), "<unknown>");
}

TEST(AudioOpen, FailuresLeaveNothingOpen) {
    // Each case fails at a different step of open; wrapped errors read as context, a colon, then
    // the host's message.
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> setup;
        std::string error;
    } cases[] = {
        {"no default", [](FakeHost& h) { h.has_default = false; }, "no default output device"},
        {"config", [](FakeHost& h) { h.config = Error("not an output"); },
         "querying default output config: not an output"},
        {"channels",
         [](FakeHost& h) {
             h.config = AudioConfig{48000, 0, SampleFormat::F32};
         },
         "output device reports zero channels"},
        {"dsd",
         [](FakeHost& h) {
             h.config = AudioConfig{48000, 2, SampleFormat::DsdU16};
         },
         "unsupported device sample format DsdU16"},
        {"build", [](FakeHost& h) { h.build_error = "busy"; }, "building output stream: busy"},
        {"play", [](FakeHost& h) { h.play_error = "stalled"; }, "starting audio stream: stalled"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        c.setup(host);
        Result<AudioOut> out = AudioOut::open(host, std::nullopt, false);
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error().to_string(), c.error);
        // The play case did build a stream; it was destroyed with the AudioOut that open dropped.
        EXPECT_EQ(host.streams_alive, 0) << c.what;
    }
    // A rate of 0 panics before build_stream, so no stream exists.
    FakeHost zero = host_at(0);
    try {
        (void)AudioOut::open(zero, std::nullopt, false);
        ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "sample rates must be positive");
    }
    EXPECT_EQ(zero.streams_alive, 0);
}

TEST(AudioOpen, StreamErrorsOtherThanUnderrunsPrintOneLine) {
    testing::internal::CaptureStderr();
    // The first field marks an underrun or overrun, which stays quiet.
    audio_error_callback({true, "underrun"});
    audio_error_callback({false, "device unplugged"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio stream error: device unplugged\n");
}

// Producer and consumer on two threads, with flushes: the consumer must never play a frame older
// than one it has already played (a stale read position after a flush would replay old sound).
TEST(AudioRingThreads, FlushNeverReplaysOldFrames) {
    FakeHost host = host_at(44100, 2, SampleFormat::F32);
    AudioOut out = open_ok(host);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> seen{0}, backwards{0};
    // Two frames per callback, each decoded back to the counter the producer put in it.
    std::thread consumer([&] {
        std::vector<float> buf(2 * 2);
        int64_t last = -1;
        while (!stop.load()) {
            host.data(host.user, buf.data(), buf.size());
            for (size_t i = 0; i < buf.size(); i += 2) {
                // At volume 1 the F32 output is the int16 divided by 32768, so multiplying by
                // 32768 recovers each half exactly.
                auto lo = static_cast<int64_t>(std::lround(buf[i] * 32768.0f));
                auto hi = static_cast<int64_t>(std::lround(buf[i + 1] * 32768.0f));
                // Both halves are zero only for silence, since the counter starts at 1 and stays
                // far below 2^30.
                if (lo == 0 && hi == 0) continue; // silence
                int64_t n = lo + (hi << 15);
                if (n <= last) backwards++;
                last = n;
                seen++;
            }
        }
    });
    std::vector<uint32_t> chunk(2300);
    int64_t n = 1;
    // Stops after 200000 decoded frames or 200000 rounds, whichever comes first.
    for (int round = 0; round < 200000 && seen.load() < 200000; round++) {
        for (uint32_t& f : chunk) {
            // The counter is split 15 bits per channel, so both int16 halves stay non-negative.
            f = stereo(int16_t(n & 0x7FFF), int16_t((n >> 15) & 0x7FFF));
            n++;
        }
        out.push_frames(chunk);
        // A flush every second round, possibly while the consumer is inside a callback.
        if (round % 2 == 1) out.flush();
        // The wait after this check holds pushes while more than 4000 frames are queued and
        // playing, so 2300-frame pushes seldom meet a full ring.
        EXPECT_LE(out.queued_frames(), out.capacity());
        while (out.playing() && out.queued_frames() > 4000) std::this_thread::yield();
    }
    stop = true;
    consumer.join();
    EXPECT_EQ(backwards.load(), 0u);
    EXPECT_GT(seen.load(), 0u);
}

} // namespace
} // namespace orv::app

namespace orv::app {
namespace {

// SDL's disk driver plays in real time into a file: push a tone and read back what was played.
// The file is the callbacks' buffers one after another, 480 frames each (10 ms at 48 kHz, and
// no changes allowed). The tone is pushed while it plays; on a busy machine the pushes may fall
// behind, and a callback that meets the empty ring plays silence where frames are missing and
// counts one underrun. So, at any speed: apart from that silence the file holds the tone, every
// frame once and in order, and the underruns are the buffers that hold silence.
TEST(AudioSdl, DiskDriverPlaysTheToneWhole) {
    constexpr size_t BUFFER = 480;
    test::TempDir dir;
    std::string file = (dir / "out.raw").string();
    // Overwriting the environment makes this test choose the driver and the output file.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    auto host = platform::SdlAudioHost::start();
    ASSERT_TRUE(host) << host.error().to_string();
    std::vector<uint32_t> expected; // the tone at the device rate
    uint64_t underruns = 0;
    {
        testing::internal::CaptureStdout();
        Result<AudioOut> opened = AudioOut::open(**host, std::nullopt, false);
        std::string line = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened) << opened.error().to_string();
        AudioOut out = std::move(opened).value();
        EXPECT_EQ(line.rfind("audio: ", 0), 0u) << line;
        // The disk driver's default is 48 kHz stereo F32, giving a ring of 12000 frames and a
        // target of 2400.
        EXPECT_NE(line.find(" @ 48000 Hz, 2 ch, F32, ring 12000 frames, target 2400 frames"),
                  std::string::npos)
            << line;
        // Waits until at most `frames` are queued; false when the device has not taken them in
        // 30 s (it plays the whole tone in half a second).
        const auto queued_at_most = [&out](size_t frames, std::chrono::milliseconds poll) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (out.queued_frames() > frames) {
                if (std::chrono::steady_clock::now() > limit) return false;
                std::this_thread::sleep_for(poll);
            }
            return true;
        };
        // A second resampler with the same start state and the same input reproduces exactly the
        // frames out puts in its ring.
        Resampler resampler(48000);
        std::vector<uint32_t> field(735);
        size_t n = 0;
        // 22050 input frames, half a second of tone.
        const size_t total = AUDIO_RATE / 2;
        // Each field of 735 frames becomes about 800 at 48 kHz. Pushing only at 11000 queued or
        // fewer keeps the 12000-frame ring from overflowing.
        while (n < total) {
            // Keep the ring nearly full (about 230 ms), so that it seldom runs dry.
            ASSERT_TRUE(queued_at_most(11000, std::chrono::milliseconds(2)))
                << "the queue stayed above 11000 frames for 30 s; " << out.queued_frames()
                << " queued";
            // The levels run from 4000 to 28000 and are never 0, so zero frames in the file can
            // only be silence.
            for (uint32_t& f : field) {
                // Around a middle level, so that no frame of the tone is silence.
                auto v = static_cast<int16_t>(
                    16000 +
                    std::lround(12000.0 * std::sin(2 * M_PI * 441.0 * double(n++) / AUDIO_RATE)));
                f = stereo(v, static_cast<int16_t>(-v));
            }
            out.push_frames(field);
            resampler.run(field, expected);
        }
        // The last input frame stays in both resamplers, so what drains matches expected.
        ASSERT_TRUE(queued_at_most(0, std::chrono::milliseconds(5)))
            << "the queue did not drain in 30 s; " << out.queued_frames() << " frames left";
        // Read before the scope ends; leaving it destroys out, which closes the stream before the
        // file is read.
        underruns = out.underruns();
        // Nothing is pushed while more than 11000 of the 12000 frames are queued.
        EXPECT_EQ(out.dropped_frames(), 0u);
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    const size_t frames = samples.size() / 2;
    // The file holds whole 480-frame buffers.
    ASSERT_EQ(frames % BUFFER, 0u);
    const auto silent = [&](size_t i) {
        return samples[2 * i] == 0.0f && samples[2 * i + 1] == 0.0f;
    };

    std::vector<size_t> tone; // the frames that are not silence
    for (size_t i = 0; i < frames; ++i) {
        if (!silent(i)) tone.push_back(i);
    }
    // The count of non-silent frames equals expected, so no frame was lost or played twice.
    ASSERT_EQ(tone.size(), expected.size());
    // A sine without steps, the right channel the left one turned over.
    const float max_step = float(2 * M_PI * 441.0 / 48000.0 * 12000.0 / 32768.0) * 1.05f;
    float peak = 0;
    size_t jumps = 0;
    for (size_t k = 0; k < tone.size(); ++k) {
        const float left = samples[2 * tone[k]], right = samples[2 * tone[k] + 1];
        // Exact equality holds because the F32 path at volume 1 is just the int16 divided by
        // 32768.
        ASSERT_EQ(left, float(int16_t(expected[k])) / 32768.0f) << "frame " << k;
        ASSERT_EQ(right, float(int16_t(expected[k] >> 16)) / 32768.0f) << "frame " << k;
        EXPECT_FLOAT_EQ(right, -left);
        if (k > 0 && std::fabs(left - samples[2 * tone[k - 1]]) > max_step) jumps++;
        peak = std::max(peak, left);
    }
    EXPECT_EQ(jumps, 0u);
    // The peak is 16000 + 12000 = 28000.
    EXPECT_NEAR(peak, 28000.0f / 32768.0f, 0.002f);
    // Playback starts with 2400 frames queued, at a buffer's start.
    const size_t first = tone.front() / BUFFER, last = tone.back() / BUFFER;
    // fill checks playing once at the start of a callback, so the first tone frame opens a buffer.
    EXPECT_EQ(tone.front() % BUFFER, 0u);
    // Buffers with silence from the start of playback: those before the one that took the last
    // frame were counted before the ring was seen empty; any counted was written to the file.
    size_t before_last = 0, all = 0;
    // Counts buffers with silence from the first tone buffer onward; the underrun count must lie
    // between the two totals.
    for (size_t b = first; b < frames / BUFFER; ++b) {
        bool gap = false;
        for (size_t i = b * BUFFER; i < (b + 1) * BUFFER && !gap; ++i) gap = silent(i);
        before_last += gap && b < last;
        all += gap;
    }
    EXPECT_GE(underruns, before_last);
    EXPECT_LE(underruns, all);
}

} // namespace
} // namespace orv::app

namespace orv::app {
namespace {

// The dummy driver cannot tell its default format: the host falls back to 48 kHz stereo F32,
// and a name that matches no device warns and opens the default.
TEST(AudioSdl, DummyDriverOpensTheDefault) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto host = platform::SdlAudioHost::start();
    ASSERT_TRUE(host) << host.error().to_string();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Muted, and asking for a name that matches no device.
    Result<AudioOut> out = AudioOut::open(**host, std::string("No Such Device"), true);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: audio device No Such Device not found; using the default\n");
    ASSERT_TRUE(out) << out.error().to_string();
    // The dummy driver gives no name for the default device, hence "<unknown>".
    EXPECT_EQ(line,
              "audio: <unknown> @ 48000 Hz, 2 ch, F32, ring 12000 frames, target 2400 frames\n");
    // 3000 frames at 44.1 kHz become about 3265 at 48 kHz, above the 2400 target; being muted,
    // their content does not matter.
    out->push_frames(std::vector<uint32_t>(3000, 0x12345678));
    EXPECT_TRUE(out->playing());
}

} // namespace
} // namespace orv::app
