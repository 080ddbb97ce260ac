#pragma once
// The game screen: the running game's picture between the top bar and the hint bar, the status
// line, and the overlay panel with the pause menu or the resume prompt. The draw reads a
// `GameView` filled for the frame and records the clickable regions of what it drew.

#include "app/settings/settings.h"
#include "app/slots.h"
#include "frontend/screens/rect.h"
#include "ui/canvas/canvas.h"
#include "ui/text/text.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv {

enum class HitId : uint8_t {
    LibraryButton,
    SaveStateButton,
    PauseButton,
    FullScreenButton,
    MenuItem,
    SlotThumbnail,
    ScreenToggle,
    FrameQueueToggle,
    PictureToggle,
    ResumeButton,
    StartOverButton,
};

struct HitRegion {
    float x = 0, y = 0, w = 0, h = 0;
    HitId id = HitId::LibraryButton;
    uint8_t data = 0;
    bool contains(float px, float py) const {
        return x <= px && px < x + w && y <= py && py < y + h;
    }
};

// Pause-menu items, the values of `GameScreen::focus` and of `MenuItem` data.
enum MenuIndex : uint8_t {
    MENU_RESUME,
    MENU_SAVE_STATE,
    MENU_LOAD_STATE,
    MENU_FAST_FORWARD,
    MENU_CONTROLS,
    MENU_STATES,
    MENU_SCREEN,
    MENU_FRAME_QUEUE,
    MENU_PICTURE,
    MENU_QUIT,
};

enum class Overlay : uint8_t { None, PauseMenu, ResumePrompt };

struct GameView {
    PictureSize picture_size;         // the upper limit of the Integer multiple
    std::span<const uint32_t> pixels; // 0RGB rows
    std::string title;
    std::span<const std::optional<app::SlotInfo>> slots; // slots 1..8
    std::string ff_label;
    uint64_t width = 0, height = 0;
    double fps = 0;
    std::optional<std::string> notice;
    std::optional<std::chrono::sys_seconds> saved_at;
    bool save_failed = false;   // the last write of the cartridge save failed
    bool save_not_kept = false; // this run does not keep the cartridge save or a plugged pak's
    bool frame_queue = false;
    bool tv_picture = false;
    bool fast_forward = false;
    uint8_t fit = 0; // 0 Integer, 1 Fill
    bool full_screen = false;
    uint8_t slot = 1;
    // The present and the time zone the save times are told in.
    std::chrono::sys_seconds now{};
    LocalTimeFn local_time = system_local_time;
};

// Where the picture goes in its area, and the Screen mode's text ("2× integer", "fill").
struct Placement {
    RectF rect;
    uint32_t multiple = 0; // 0 in Fill mode
    std::string mode;
};
Placement place_picture(float area_w, float area_h, uint64_t height, uint8_t fit, PictureSize size);

// "14:05" for a time of today, else "Dec 3", in the given time zone.
std::string save_time_label(std::chrono::sys_seconds time, std::chrono::sys_seconds now,
                            LocalTimeFn local);
// The cartridge save's line: "save written {}" with its time, "save not written" while its
// writes fail (the old time would claim progress that is not on the disk), "save not kept" when
// this run does not keep it, none before a write.
std::optional<std::string> save_line(const GameView& v);

// Nearest-neighbour copy of a 0RGB picture into the rectangle, inside the canvas clip.
void blit_picture(Canvas& canvas, std::span<const uint32_t> pixels, uint64_t width, uint64_t height,
                  RectF rect);

class GameScreen {
  public:
    void draw(Canvas& canvas, const GameView& view);

    // The region under a point of the last draw, later regions first.
    const HitRegion* hit(float x, float y) const;

    std::vector<HitRegion> regions;
    RectF picture_rect;
    Overlay overlay = Overlay::None;
    uint8_t focus = MENU_RESUME;

  private:
    void add_region(RectF r, HitId id, uint8_t data, RectF visible);
    float draw_status(Canvas& c, const GameView& v, float right, const std::string& mode);
    void draw_resume_prompt(Canvas& c, float x);
    void draw_pause_menu(Canvas& c, const GameView& v, float x, float area_h, uint32_t multiple);
    void draw_thumbnail(Canvas& c, const app::SlotInfo& slot, RectF rect);

    RectF panel_visible_;
    std::vector<uint32_t> thumb_; // converted thumbnail, kept between draws
};

} // namespace orv
