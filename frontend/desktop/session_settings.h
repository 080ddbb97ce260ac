#pragma once
// Settings changed while a game runs, carried over to the open session: the autosave period, the
// frame queue, the picture source, the pak in every controller and the sound output.

#include "app/settings/settings.h"
#include "core/pif/controller.h"
#include "platform/audio_device.h"

#include <cstdint>

namespace orv {

struct Session;

// The pak that the `pak` setting puts in every controller.
PakKind pak_kind(PakSetting setting);

// The ring's gain for the `volume` setting: (min(volume, 10) / 10) squared.
float volume_gain(uint32_t volume);

// Applies the settings to a running game. The sound output is dropped when sound is off; it is
// opened again when there is none or another named device is chosen (a failure keeps the old one,
// after a warning), and then flushed with pacing restarted; a kept output only takes the muted
// flag and the volume.
void apply_session_settings(Session& session, const Settings& settings,
                            platform::AudioHost* audio_host);

} // namespace orv
