#include "platform/audio_device.h"
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orv::platform {
namespace {

std::vector<AudioStreamError> reported;

void record_error(const AudioStreamError& e) {
    reported.push_back(e);
}

void silence(void*, void* buffer, size_t samples) {
    std::memset(buffer, 0, samples * sizeof(float));
}

// The SDL device id of the one playing device.
SDL_AudioDeviceID playing_device() {
    for (SDL_AudioDeviceID id = 1; id < 64; ++id) {
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) return id;
    }
    return 0;
}

void push_removed(SDL_AudioDeviceID id, bool capture) {
    SDL_Event e{};
    e.type = SDL_AUDIODEVICEREMOVED;
    e.adevice.which = id;
    e.adevice.iscapture = capture ? 1 : 0;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// SDL has no stream error callback: a removed output device reaches the stream's error callback
// through the event pump, once, and only for the stream that has it open.
TEST(SdlAudio, RemovedDeviceReachesTheErrorCallback) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto video = VideoSystem::start();
    ASSERT_TRUE(video) << video.error().to_string();
    auto host = SdlAudioHost::start();
    ASSERT_TRUE(host) << host.error().to_string();
    reported.clear();
    WindowEvents events;
    SDL_AudioDeviceID id = 0;
    {
        auto stream = (*host)->build_stream(DEFAULT_DEVICE, {48000, 2, SampleFormat::F32}, silence,
                                            nullptr, record_error);
        ASSERT_TRUE(stream) << stream.error().to_string();
        ASSERT_TRUE((*stream)->play());
        id = playing_device();
        ASSERT_NE(id, 0u);

        push_removed(id, true);        // a capture device of the same number
        push_removed(id + 100, false); // a device no stream has open
        pump_window_events(events);
        EXPECT_TRUE(reported.empty());

        push_removed(id, false);
        pump_window_events(events);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_FALSE(reported[0].underrun_or_overrun);
        EXPECT_EQ(reported[0].text, "the audio output device was removed");
    }
    // A closed stream hears nothing more.
    push_removed(id, false);
    pump_window_events(events);
    EXPECT_EQ(reported.size(), 1u);
}

} // namespace
} // namespace orv::platform
