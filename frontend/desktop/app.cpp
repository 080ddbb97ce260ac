#include "frontend/desktop/app.h"

#include "frontend/desktop/window.h"

#include <algorithm>

namespace orv {

Result<void> app_update(App& app, const InputSnapshot& input) {
    app.frame_step = false;
    if (app.screen == Screen::Game) game_update(app, input);
    return {};
}

void draw_placeholder(std::vector<uint32_t>& frame, uint32_t width, uint32_t height) {
    frame.assign(size_t(width) * height, PAPER_0RGB);
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) frame[size_t(y) * width + x] = colour;
        }
    };
    // The header's rule from x 40 to width - 40, and a red mark where the number goes.
    if (width > 80) fill(40, 54, width - 40, 56, INK_0RGB);
    fill(40, 14, 64, 38, RED_0RGB);
}

Result<void> app_draw(App& app, Window& window) {
    const PixelSize size = window.client_size();
    if (app.screen == Screen::Game && app.game.session) {
        draw_game(app, app.picture, size.width, size.height);
        const std::string title = app.game.session->window_title();
        if (title != window.title()) window.set_title(title);
    } else {
        draw_placeholder(app.picture, size.width, size.height);
    }
    return window.present_0rgb(app.picture, size.width, size.height);
}

} // namespace orv
