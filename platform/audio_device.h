#pragma once
// The sound output devices as the program sees them: device list, default configuration, and
// a stream fed by a data callback on the device's own thread. `SdlAudioHost` serves them through
// SDL; tests pass hosts of their own.

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// The twelve formats the program plays, then the DSD formats a device may report and the
// program refuses.
enum class SampleFormat {
    I8,
    I16,
    I24,
    I32,
    I64,
    U8,
    U16,
    U24,
    U32,
    U64,
    F32,
    F64,
    DsdU8,
    DsdU16,
    DsdU32
};

std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample slot (24-bit formats ride in 32-bit slots); 0 for the DSD formats.
size_t sample_bytes(SampleFormat format);

struct AudioConfig {
    uint32_t rate = 0;
    uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// Fills `samples` interleaved samples of the stream's format; runs on the device thread.
using AudioDataFn = void (*)(void* user, void* buffer, size_t samples);

struct AudioStreamError {
    bool underrun_or_overrun = false;
    std::string text;
};
using AudioErrorFn = void (*)(const AudioStreamError& error);

// A built output stream. Destroying it stops playback and waits for the device thread, so no
// callback runs afterwards.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
    virtual Result<void> play() = 0;
};

// A device as the host numbers it; DEFAULT_DEVICE is the system's default output.
using AudioDeviceId = int;
inline constexpr AudioDeviceId DEFAULT_DEVICE = -1;

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // Output devices in the host's order, each with its name or none when the name cannot be
    // read; none when the devices cannot be listed.
    virtual std::optional<std::vector<std::optional<std::string>>> output_devices() = 0;
    // DEFAULT_DEVICE, or none when the system has no default output.
    virtual std::optional<AudioDeviceId> default_output() = 0;
    virtual Result<AudioConfig> default_config(AudioDeviceId device) = 0;
    virtual Result<std::unique_ptr<AudioStream>> build_stream(AudioDeviceId device,
                                                              const AudioConfig& config,
                                                              AudioDataFn data, void* user,
                                                              AudioErrorFn on_error) = 0;
    virtual std::optional<std::string> device_name(AudioDeviceId device) = 0;
};

// Reports to the stream open on SDL output device `device`, through its error callback, that the
// device is gone; nothing when no stream of this process has it open. SDL has no stream error
// callback of its own: the event pump calls this for SDL_AUDIODEVICEREMOVED on the UI thread.
void report_audio_device_removed(uint32_t device);

// SDL's audio subsystem, started for the life of the host. SDL opens I8, U8, I16, U16, I32 and
// F32 streams in the machine's byte order; the default configuration falls back to 48,000 Hz
// stereo F32 where the driver cannot tell it (the dummy and disk drivers).
class SdlAudioHost : public AudioHost {
  public:
    static Result<std::unique_ptr<SdlAudioHost>> start();
    ~SdlAudioHost() override;

    std::optional<std::vector<std::optional<std::string>>> output_devices() override;
    std::optional<AudioDeviceId> default_output() override;
    Result<AudioConfig> default_config(AudioDeviceId device) override;
    Result<std::unique_ptr<AudioStream>> build_stream(AudioDeviceId device,
                                                      const AudioConfig& config, AudioDataFn data,
                                                      void* user, AudioErrorFn on_error) override;
    std::optional<std::string> device_name(AudioDeviceId device) override;

  private:
    SdlAudioHost() = default;
};

} // namespace orv::platform
