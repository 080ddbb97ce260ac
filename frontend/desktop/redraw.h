#pragma once
// Whether the library screen must be drawn again: a frame that would come out the same as the
// one on the window is not drawn, so an idle library costs next to nothing.

#include "frontend/desktop/input.h"
#include "frontend/screens/library.h"
#include "ui/canvas/canvas.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace orv {

struct App;

// Everything a library frame is drawn from besides the library's contents (told by its
// revision): the screen's own state as the update leaves it, the canvas size, the wall-clock
// second (save times are told relative to it) and the notice.
struct LibraryLook {
    uint32_t width = 0, height = 0;
    uint64_t library_revision = 0;
    int64_t wall_second = 0;
    std::optional<std::pair<std::string, Instant>> notice;
    bool notice_expired = false;
    std::optional<std::filesystem::path> selected;
    std::optional<std::filesystem::path> console_seen;
    std::optional<std::optional<std::filesystem::path>> ejected;
    std::string query;
    bool find_focused = false;
    bool dirty = false;
    bool initial_selection_done = false;
    float scroll = 0, scroll_target = 0;
    std::map<std::string, float, std::less<>> hover;
    NewestState::Tag newest_tag = NewestState::NotLookedUp;
    uint64_t newest_fields = 0, newest_seconds = 0;
    int64_t newest_saved = 0;
    std::filesystem::path newest_path;
    bool operator==(const LibraryLook&) const = default;
};

LibraryLook library_look(const App& app, uint32_t width, uint32_t height, Instant now,
                         std::chrono::sys_seconds wall);

// What the window shows of the library, and whether it is still what a draw would give.
class FrameWatch {
  public:
    // Input of any kind may change the frame (a hover, a key, the find field).
    void note_input(const InputSnapshot& input);
    // The window lost its picture (exposed, resized) or shows another screen.
    void invalidate() { drawn_.reset(); }
    // True when the look differs from the frame drawn last, or input came since; the look is
    // then taken as drawn.
    bool library_stale(LibraryLook look);

  private:
    std::optional<LibraryLook> drawn_;
    bool input_ = true;
    float mouse_[2] = {-1, -1};
};

// Takes the library's news, then draws the library screen and the notice on the canvas unless
// the canvas already holds that very frame. True when it drew.
bool draw_library_frame(App& app, Canvas& canvas, Instant now, std::chrono::sys_seconds wall);

} // namespace orv
