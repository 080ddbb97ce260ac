#include "app/settings/settings.h"

#include "app/settings/name_maps.h"

namespace orv {

Settings Settings::defaults() {
    Settings s;
    s.keymap = key_name_map(default_key_bindings(N64_BUTTON_BITS));
    s.gamepad = pad_name_map(default_pad_bindings(N64_BUTTON_BITS));
    s.hotkeys = HotkeyBindings::defaults();
    return s;
}

bool Settings::operator==(const Settings& o) const {
    return picture == o.picture && screen == o.screen && ff_limit == o.ff_limit &&
           volume == o.volume && library_folders == o.library_folders &&
           audio_device == o.audio_device && audio == o.audio && pacing == o.pacing &&
           autosave_frames == o.autosave_frames && keymap == o.keymap && hotkeys == o.hotkeys &&
           gamepad == o.gamepad && gamepad_ports == o.gamepad_ports && pak == o.pak &&
           expansion_pak == o.expansion_pak && frame_queue == o.frame_queue &&
           tv_picture == o.tv_picture && resume == o.resume && library_tab == o.library_tab &&
           window == o.window && extra == o.extra && baseline == o.baseline;
}

} // namespace orv
