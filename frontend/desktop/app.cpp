#include "frontend/desktop/app.h"

#include "app/settings/name_maps.h"
#include "frontend/desktop/window.h"

#include "ui/widgets/widgets.h"

#include <algorithm>

namespace orv {

void rebuild_bindings(App& app) {
    app.key_bindings =
        apply_key_name_map(default_key_bindings(N64_BUTTON_BITS), app.settings.keymap);
    app.pad_bindings =
        apply_pad_name_map(default_pad_bindings(N64_BUTTON_BITS), app.settings.gamepad);
    app.hotkeys = app.settings.hotkeys.resolve();
}

Result<void> app_update(App& app, const InputSnapshot& /*input*/) {
    app.frame_step = false;
    return {};
}

void draw_placeholder(Canvas& canvas) {
    canvas.clear(THEME.paper);
    draw_header(canvas, "01", "Library", std::nullopt, std::nullopt, THEME);
}

Result<void> app_draw(App& app, Window& window) {
    if (!app.canvas) return Error("no canvas to draw on");
    const PixelSize size = window.client_size();
    if (auto r = app.canvas->resize(size.width, size.height); !r) return r;
    draw_placeholder(*app.canvas);
    return window.present_canvas(*app.canvas);
}

} // namespace orv
