/*
 * Builds the default record, compares records field by field, and applies one run's command-line
 * overrides, storing the record as it was before and after them in baseline.
 */
#include "app/settings/settings.h"

#include "app/library/paths.h"
#include "ui/bindings/name_map.h"

#include <algorithm>

namespace orv {

Settings Settings::defaults() {
    Settings s;
    // The binding maps start full, with one entry per N64 button.
    s.keymap = to_name_map(default_key_bindings(N64_BUTTON_BITS));
    s.gamepad = to_name_map(default_pad_bindings(N64_BUTTON_BITS));
    s.hotkeys = HotkeyBindings::defaults();
    return s;
}

bool Settings::operator==(const Settings& o) const {
    // extra and baseline are compared too, so records read from texts that differ only in unknown
    // keys are unequal.
    return picture == o.picture && screen == o.screen && ff_limit == o.ff_limit &&
           volume == o.volume && library_folders == o.library_folders &&
           audio_device == o.audio_device && audio == o.audio && pacing == o.pacing &&
           autosave_frames == o.autosave_frames && keymap == o.keymap && hotkeys == o.hotkeys &&
           gamepad == o.gamepad && gamepad_ports == o.gamepad_ports && pak == o.pak &&
           expansion_pak == o.expansion_pak && frame_queue == o.frame_queue &&
           tv_picture == o.tv_picture && resume == o.resume && library_tab == o.library_tab &&
           window == o.window && extra == o.extra && baseline == o.baseline;
}

void apply_overrides(Settings& live, const SettingsOverrides& overrides) {
    auto pair = std::make_unique<SettingsBaseline>();
    // On a second call the first pair's before is kept, so before is always the record from before
    // any overrides.
    if (live.baseline) {
        pair->before = live.baseline->before;
    } else {
        pair->before = live;
    }
    if (overrides.scale)
        live.picture = PictureSize::scaled(std::clamp<uint32_t>(*overrides.scale, 1, 10));
    if (overrides.no_audio) {
        live.audio = AudioMode::Off;
    } else if (overrides.mute) {
        live.audio = AudioMode::Muted;
    }
    // A folder equal by path_eq to a listed one, or to one added earlier in this loop, is skipped.
    for (const std::string& folder : overrides.library) {
        bool known = std::any_of(live.library_folders.begin(), live.library_folders.end(),
                                 [&](const std::string& f) { return path_eq(f, folder); });
        if (!known) live.library_folders.push_back(folder);
    }
    // Cleared before the copy, so after carries no nested pair of its own.
    live.baseline.reset();
    pair->after = live;
    live.baseline = DeepPtr(std::move(pair));
}

} // namespace orv
