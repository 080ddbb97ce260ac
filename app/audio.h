#pragma once
// Sound output: the lock-free ring between the UI thread (producer) and the device thread
// (consumer), the linear resampler from 44,100 Hz to the device rate, the data callbacks for the
// twelve sample formats, and `AudioOut`, the running game's open output.
//
// A stereo frame is one u32: left in bits 0-15, right in bits 16-31, signed 16-bit each.

#include "base/error.h"
#include "platform/audio_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::app {

inline constexpr uint32_t AUDIO_RATE = 44100;
inline constexpr double AUDIO_RING_SECONDS = 0.25;
inline constexpr double AUDIO_TARGET_SECONDS = 0.05;
inline constexpr size_t AUDIO_STAGING_FRAMES = 4096;

// Single producer, single consumer. The frame with counter c lies in slot c mod capacity.
// `read` <= `write` <= `read` + `capacity`; both only grow except that a flush moves `read` up
// to `write`. The consumer advances `read` by compare-and-swap, so a flush that lands while a
// callback is under way wins: the callback drops what it took and never moves `read` back.
struct AudioRing {
    explicit AudioRing(uint64_t slots);

    const uint64_t capacity;
    // Slots are atomics (relaxed, plain moves on x86): after a flush the producer may refill the
    // slot a running callback is reading, and that callback then discards its frame.
    std::unique_ptr<std::atomic<uint32_t>[]> buffer;
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> write{0};
    std::atomic<uint64_t> underruns{0};
    std::atomic<float> volume{1.0f};
    std::atomic<bool> playing{false};

    // min(write - read, capacity), as the producer sees it.
    uint64_t queued() const;
};

// What the device thread holds for the life of the stream.
struct AudioConsumer {
    std::shared_ptr<AudioRing> ring;
    uint16_t channels = 2;
};

// One data callback per device sample format; `user` is an AudioConsumer.
void audio_data_callback_i8(void* user, void* buffer, size_t samples);
void audio_data_callback_i16(void* user, void* buffer, size_t samples);
void audio_data_callback_i24(void* user, void* buffer, size_t samples);
void audio_data_callback_i32(void* user, void* buffer, size_t samples);
void audio_data_callback_i64(void* user, void* buffer, size_t samples);
void audio_data_callback_u8(void* user, void* buffer, size_t samples);
void audio_data_callback_u16(void* user, void* buffer, size_t samples);
void audio_data_callback_u24(void* user, void* buffer, size_t samples);
void audio_data_callback_u32(void* user, void* buffer, size_t samples);
void audio_data_callback_u64(void* user, void* buffer, size_t samples);
void audio_data_callback_f32(void* user, void* buffer, size_t samples);
void audio_data_callback_f64(void* user, void* buffer, size_t samples);

// The callback for a format; none for the DSD formats.
platform::AudioDataFn audio_data_callback(platform::SampleFormat format);

// Stream errors: underruns and overruns are expected and stay quiet; others print one line.
void audio_error_callback(const platform::AudioStreamError& error);

// The staged output of one push: 44,100 Hz frames interpolated to the device rate. Each output
// frame is the input at index phase - 1, index -1 being the previous push's last frame.
struct Resampler {
    double step = 1.0;
    double phase = 1.0;
    uint32_t last_frame = 0;

    explicit Resampler(uint32_t device_rate);
    // Appends to `out` (not cleared).
    void run(std::span<const uint32_t> in, std::vector<uint32_t>& out);
};

class AudioOut {
  public:
    // Chooses the device (`device` by exact name, else the default), opens a stream in its
    // default configuration and prints the report line on standard output.
    static Result<AudioOut> open(platform::AudioHost& host,
                                 const std::optional<std::string>& device, bool muted);

    AudioOut(AudioOut&&) noexcept = default;
    AudioOut& operator=(AudioOut&&) noexcept;
    ~AudioOut();

    void push_frames(std::span<const uint32_t> frames);
    void flush();
    void set_volume(float gain);
    void set_muted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_; }
    float volume() const { return ring_->volume.load(std::memory_order_relaxed); }
    uint64_t queued_frames() const { return ring_->queued(); }
    uint64_t target_frames() const { return target_; }
    uint64_t underruns() const { return ring_->underruns.load(std::memory_order_relaxed); }
    uint64_t dropped_frames() const { return dropped_; }
    const std::string& device_name() const { return device_name_; }
    uint64_t capacity() const { return ring_->capacity; }
    const Resampler& resampler() const { return resampler_; }
    bool playing() const { return ring_->playing.load(std::memory_order_relaxed); }

  private:
    AudioOut(uint32_t rate, uint16_t channels, bool muted);
    void close();

    std::shared_ptr<AudioRing> ring_;
    std::unique_ptr<AudioConsumer> consumer_;
    std::vector<uint32_t> staging_;
    std::string device_name_;
    Resampler resampler_;
    uint64_t target_ = 0;
    uint64_t dropped_ = 0;
    bool muted_ = false;
    // Last: closed first, so no callback outlives the consumer state it points at.
    std::unique_ptr<platform::AudioStream> stream_;
};

// Names of the output devices in the host's order, unreadable names left out.
std::vector<std::string> output_device_names(platform::AudioHost& host);

} // namespace orv::app
