/*
 * Carries changed settings into a running session. apply_session_settings sets the autosave
 * period, the frame queue and the picture source. It then puts the pak kind from pak_kind into the
 * console's pads inside with_console, so the change reaches the console whether it runs inline or
 * on its thread. Last, apply_audio drops, reopens or adjusts the sound output.
 */
#include "frontend/desktop/session_settings.h"

#include "frontend/desktop/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace orv {

PakKind pak_kind(PakSetting setting) {
    switch (setting) {
    case PakSetting::Rumble: return PakKind::RumblePak;
    case PakSetting::Controller: return PakKind::ControllerPak;
    case PakSetting::None: break;
    }
    return PakKind::None;
}

// Clamping to 10 keeps the gain at most 1: volume 5 gives 0.5 squared, 0.25, and volume 3 gives
// 0.09.
float volume_gain(uint32_t volume) {
    const float v = float(std::min<uint32_t>(volume, 10)) / 10.0f;
    return std::clamp(v * v, 0.0f, 4.0f);
}

namespace {

void apply_audio(Session& s, const Settings& settings, platform::AudioHost* host) {
    if (settings.audio == AudioMode::Off) {
        s.audio.reset();
        return;
    }
    const bool muted = settings.audio == AudioMode::Muted;
    // Only a named device that differs from the open one counts; an unset device never forces a
    // reopen.
    const bool other_device =
        s.audio && settings.audio_device && *settings.audio_device != s.audio->device_name();
    if (!s.audio || other_device) {
        Result<app::AudioOut> opened =
            host ? app::AudioOut::open(*host, settings.audio_device, muted)
                 : Result<app::AudioOut>(Error("no sound system"));
        if (!opened) {
            fmt::print(stderr, "warning: audio unavailable ({})\n", opened.error());
            std::fflush(stderr);
        } else {
            s.audio = std::move(*opened);
        }
        // This flush runs whether or not the open worked, so a failed reopen still empties the
        // kept output's queue, and pacing restarts either way.
        if (s.audio) s.audio->flush();
        s.restart_pacing();
    }
    if (!s.audio) return;
    s.audio->set_muted(muted);
    s.audio->set_volume(volume_gain(settings.volume));
}

} // namespace

void apply_session_settings(Session& s, const Settings& settings, platform::AudioHost* audio_host) {
    s.autosave_every = settings.autosave_frames;
    s.set_frame_queue(settings.frame_queue);
    s.set_picture_source(settings.tv_picture);
    const PakKind pak = pak_kind(settings.pak);
    s.emu.with_console([&](Console& c) {
        c.pads.pak = pak;
        c.apply_paks();
    });
    apply_audio(s, settings, audio_host);
}

} // namespace orv
