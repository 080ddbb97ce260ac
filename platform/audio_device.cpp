/*
 * Plays audio through SDL2. SdlAudioHost::start brings up SDL's audio subsystem, lists devices,
 * reports default configurations and opens streams. Each stream is a device opened paused, with a
 * callback that asks the AudioDataFn for samples on SDL's audio thread. play unpauses the device.
 * A global map from SDL device id to open stream, guarded by a mutex, lets
 * report_audio_device_removed pass removal events to that stream's error callback. Streams enter
 * the map once opened and leave it before their device is closed.
 */
#include "platform/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace orv::platform {

namespace {

Error sdl_error() {
    return Error(SDL_GetError());
}

// Formats SDL cannot open give nullopt, and build_stream turns that into an error; the SYS
// variants use the host's native byte order.
std::optional<SDL_AudioFormat> sdl_format(SampleFormat f) {
    switch (f) {
    case SampleFormat::I8: return AUDIO_S8;
    case SampleFormat::U8: return AUDIO_U8;
    case SampleFormat::I16: return AUDIO_S16SYS;
    case SampleFormat::U16: return AUDIO_U16SYS;
    case SampleFormat::I32: return AUDIO_S32SYS;
    case SampleFormat::F32: return AUDIO_F32SYS;
    default: return std::nullopt;
    }
}

// The host's format for an SDL format; SDL's byte-swapped formats are played in the native order
// (SDL converts), so they map to the same names.
SampleFormat from_sdl(SDL_AudioFormat f) {
    switch (f) {
    case AUDIO_S8: return SampleFormat::I8;
    case AUDIO_U8: return SampleFormat::U8;
    case AUDIO_S16LSB:
    case AUDIO_S16MSB: return SampleFormat::I16;
    case AUDIO_U16LSB:
    case AUDIO_U16MSB: return SampleFormat::U16;
    case AUDIO_S32LSB:
    case AUDIO_S32MSB: return SampleFormat::I32;
    default: return SampleFormat::F32;
    }
}

// Used when SDL cannot report the default device's spec, or reports one with both rate and
// channels at zero.
constexpr AudioConfig FALLBACK_CONFIG{48000, 2, SampleFormat::F32};

class SdlAudioStream;

// The open streams by SDL device id, for removal events. The lock is held while an error
// callback runs, so a stream is never dropped under it.
std::mutex open_streams_lock;
// Holds raw pointers: a stream inserts itself in opened and erases itself in its destructor, under
// open_streams_lock.
std::map<SDL_AudioDeviceID, SdlAudioStream*> open_streams;

class SdlAudioStream : public AudioStream {
  public:
    SdlAudioStream(AudioDataFn data, void* user, size_t sample_size, AudioErrorFn on_error)
        : data_(data), user_(user), sample_size_(sample_size), on_error_(on_error) {}
    ~SdlAudioStream() override {
        // An id of 0 means the device never opened: build_stream returns before calling opened
        // when SDL_OpenAudioDevice gives 0.
        if (device_ == 0) return;
        {
            std::lock_guard g(open_streams_lock);
            // Erased under the lock and before closing, so a removal report running at the same
            // time either finishes first or no longer finds this stream.
            open_streams.erase(device_);
        }
        SDL_CloseAudioDevice(device_);
    }
    void opened(SDL_AudioDeviceID device) {
        device_ = device;
        std::lock_guard g(open_streams_lock);
        open_streams[device] = this;
    }
    void report(const AudioStreamError& error) const {
        if (on_error_) on_error_(error);
    }
    Result<void> play() override {
        // The device opens paused, so no callback runs before this; checking the status turns a
        // device that stays stopped into an error.
        SDL_PauseAudioDevice(device_, 0);
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return sdl_error();
        return {};
    }

    static void SDLCALL callback(void* self, Uint8* stream, int len) {
        auto* s = static_cast<SdlAudioStream*>(self);
        // len is in bytes, so the count passed is in samples over all channels; at 48 kHz stereo
        // F32 with a 480-frame period, 3840 bytes become 960 samples.
        s->data_(s->user_, stream, static_cast<size_t>(len) / s->sample_size_);
    }

    SDL_AudioDeviceID device_ = 0;

  private:
    AudioDataFn data_;
    void* user_;
    size_t sample_size_;
    AudioErrorFn on_error_;
};

} // namespace

std::string_view sample_format_name(SampleFormat format) {
    static constexpr std::string_view NAMES[] = {"I8",  "I16", "I24",   "I32",    "I64",
                                                 "U8",  "U16", "U24",   "U32",    "U64",
                                                 "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
    // Indexed by the enum's underlying value, so the order of this table must match the order in
    // which SampleFormat is declared.
    return NAMES[static_cast<int>(format)];
}

// 24-bit formats take 4 bytes; formats not listed, such as the DSD ones, give 0.
size_t sample_bytes(SampleFormat format) {
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    default: return 0;
    }
}

Result<std::unique_ptr<SdlAudioHost>> SdlAudioHost::start() {
    // SDL counts subsystem starts; the destructor's SDL_QuitSubSystem undoes this one.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return sdl_error().context("starting SDL audio");
    return std::unique_ptr<SdlAudioHost>(new SdlAudioHost());
}

SdlAudioHost::~SdlAudioHost() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::optional<std::vector<std::optional<std::string>>> SdlAudioHost::output_devices() {
    int n = SDL_GetNumAudioDevices(0);
    // A negative count means SDL cannot list devices, which is told apart from an empty list.
    if (n < 0) return std::nullopt;
    std::vector<std::optional<std::string>> names;
    for (int i = 0; i < n; i++) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        names.push_back(name ? std::optional<std::string>(name) : std::nullopt);
    }
    return names;
}

std::optional<AudioDeviceId> SdlAudioHost::default_output() {
    // SDL opens "the most reasonable default" when given no name; a driver with no output
    // device at all lists none and has no default either.
    int n = SDL_GetNumAudioDevices(0);
    const char* driver = SDL_GetCurrentAudioDriver();
    if (n == 0 && driver == nullptr) return std::nullopt;
    return DEFAULT_DEVICE;
}

Result<AudioConfig> SdlAudioHost::default_config(AudioDeviceId device) {
    SDL_AudioSpec spec{};
    if (device == DEFAULT_DEVICE) {
        char* name = nullptr;
        // A failed query falls back to the fixed configuration instead of an error; the name SDL
        // returns must be freed with SDL_free.
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return FALLBACK_CONFIG;
        SDL_free(name);
    } else if (SDL_GetAudioDeviceSpec(device, 0, &spec) != 0) {
        return sdl_error();
    }
    if (spec.freq == 0 && spec.channels == 0) return FALLBACK_CONFIG;
    // A negative rate becomes 0; the SDL format is mapped through from_sdl, so unknown formats
    // read as F32.
    return AudioConfig{static_cast<uint32_t>(spec.freq < 0 ? 0 : spec.freq), spec.channels,
                       from_sdl(spec.format)};
}

Result<std::unique_ptr<AudioStream>> SdlAudioHost::build_stream(AudioDeviceId device,
                                                                const AudioConfig& config,
                                                                AudioDataFn data, void* user,
                                                                AudioErrorFn on_error) {
    std::optional<SDL_AudioFormat> format = sdl_format(config.format);
    if (!format) {
        return Error::format("SDL cannot open {} streams", sample_format_name(config.format));
    }
    std::optional<std::string> name;
    if (device != DEFAULT_DEVICE) {
        // A device other than the default is opened by its SDL name, so it is looked up from its
        // index first.
        name = device_name(device);
        if (!name) return sdl_error();
    }
    // The stream exists before the device opens so that its address can serve as the callback's
    // userdata.
    auto stream =
        std::make_unique<SdlAudioStream>(data, user, sample_bytes(config.format), on_error);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(config.rate);
    want.format = *format;
    want.channels = static_cast<Uint8>(config.channels);
    // A 10 ms period, as shared-mode desktop audio runs by default. SDL's own choice would be
    // about 85 ms at 48 kHz, more than the 50 ms the ring keeps queued, so every callback would
    // find it empty.
    want.samples = static_cast<Uint16>(std::clamp<uint32_t>(config.rate / 100, 1, 0x8000));
    want.callback = &SdlAudioStream::callback;
    want.userdata = stream.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to the hardware, so the callback always sees `config`.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(name ? name->c_str() : nullptr, 0, &want, &have, 0);
    // On failure the stream is destroyed with device_ still 0, so its destructor neither touches
    // the map nor closes anything.
    if (id == 0) return sdl_error();
    stream->opened(id);
    return std::unique_ptr<AudioStream>(std::move(stream));
}

std::optional<std::string> SdlAudioHost::device_name(AudioDeviceId device) {
    if (device == DEFAULT_DEVICE) {
        char* name = nullptr;
        SDL_AudioSpec spec{};
        // SDL allocates the default device's name, so it is copied and then freed with SDL_free.
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0 || name == nullptr) return std::nullopt;
        std::string out(name);
        SDL_free(name);
        return out;
    }
    const char* name = SDL_GetAudioDeviceName(device, 0);
    if (!name) return std::nullopt;
    return std::string(name);
}

void report_audio_device_removed(uint32_t device) {
    std::lock_guard g(open_streams_lock);
    auto it = open_streams.find(device);
    if (it == open_streams.end()) return;
    // Runs under the lock, so the stream cannot be destroyed during the report; ids that are not
    // open are ignored.
    it->second->report(AudioStreamError{false, "the audio output device was removed"});
}

} // namespace orv::platform
