#pragma once
// The save-states screen: the eight slots of one game as three strips of film, a pencil ring
// round the chosen frame, and a side column with a loupe over the chosen thumbnail, its facts,
// the Load and Save over buttons and the delete link with its confirmation dialog.
//
// The screen reads a `StatesView` (the slots shown, the game's name, whether a game runs) and
// asks a `StatesHost` to load, save or delete a slot, so it runs and draws without a machine.

#include "app/slots.h"
#include "base/error.h"
#include "frontend/desktop/input.h"
#include "frontend/screens/rect.h"
#include "ui/canvas/canvas.h"
#include "ui/drawings/drawing.h"
#include "ui/text/text.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// What decides whether a slot's frame on the strips must be drawn again.
struct SlotKey {
    uint64_t fields_run = 0;
    uint64_t play_seconds = 0;
    uint64_t stamp = 0; // save time << 17, exclusive-or the file length
    uint64_t thumb_hash = 0;
    uint8_t kind = 2; // 0 readable, 1 with a problem, 2 empty
    bool operator==(const SlotKey&) const = default;

    static SlotKey of(const std::optional<app::SlotInfo>& slot);
};

struct StatesLayout {
    std::optional<RectF> load_button;
    std::optional<RectF> save_over_button;
    std::optional<RectF> delete_link;
    RectF viewport;
    std::array<RectF, app::SLOT_COUNT> frames{};
    RectF dialog_delete;
    RectF dialog_keep;
};

// The screen's geometry at a canvas size.
struct StatesGeometry {
    float side = 0;    // S, the side column's width
    float scale = 0;   // s, of the strips
    float pitch = 0;   // P, from one strip to the next
    float visible = 0; // V, the strip area's height
    float max_scroll = 0;
    float column = 0; // L, the side column's left edge
};
StatesGeometry states_geometry(float width, float height);

// What one frame shows.
struct StatesView {
    std::span<const std::optional<app::SlotInfo>> slots; // slots 1..8
    std::string_view name;
    bool game_running = false;
    // The present and the time zone the save times are told in.
    std::chrono::sys_seconds now{};
    LocalTimeFn local_time = system_local_time;
};

// A load's outcome when the game could be started: `loaded`, or the slot error's text, or
// neither when there was nothing to load into.
struct SlotLoad {
    bool loaded = false;
    std::optional<std::string> problem;
};

// What the screen asks of the application.
class StatesHost {
  public:
    virtual ~StatesHost() = default;
    // Loads the slot into the running game, starting the shown library game first when none
    // runs. An error is the game's that could not start, and ends the run loop.
    virtual Result<SlotLoad> load_slot(uint8_t slot) = 0;
    // Saves the running game into the slot.
    virtual Result<void> save_slot(uint8_t slot) = 0;
    // Removes the slot's state file, then its picture, and forgets the slot. False when there
    // is no game to delete from.
    virtual Result<bool> delete_slot(uint8_t slot) = 0;
};

enum class StatesOutcome : uint8_t {
    Stay,   // the screen stays open
    Leave,  // back to the game or the library
    Loaded, // a state was loaded; the game screen shows it
};

// The dialog's values.
inline constexpr uint8_t DIALOG_DELETE = 0;
inline constexpr uint8_t DIALOG_KEEP = 1;
inline constexpr uint8_t DIALOG_CLOSED = 2;

// An RGBA image in the canvas's pixel layout.
struct StripImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    PixmapRef pixmap() const { return {pixels.data(), width, height}; }
};

class StatesScreen {
  public:
    // A new screen on the slot (0 gives 1, above 8 gives 8), scrolled to it at the next draw.
    explicit StatesScreen(uint8_t slot);

    Result<StatesOutcome> update(const StatesView& view, const InputSnapshot& input,
                                 StatesHost& host);
    void draw(Canvas& canvas, const StatesView& view);

    // The chosen slot, 1 to 8.
    uint8_t chosen() const;
    // How often the strips, the strip area (on a sheet or straight on the canvas) and the ring's
    // scaled image were rendered.
    uint64_t strip_renders() const { return strip_renders_; }
    uint64_t ring_renders() const { return ring_renders_; }
    uint64_t area_renders() const { return area_renders_; }

    Drawing ring;
    std::vector<StripImage> strips;
    std::vector<SlotKey> strip_keys;
    std::optional<Canvas> strip_canvas;
    std::optional<Canvas> shadow;
    float pointer[2] = {-1, -1};
    StatesLayout layout;
    float scroll = 0;
    uint8_t dialog = DIALOG_CLOSED;
    uint8_t dialog_slot = 1;
    bool scroll_to_slot = true;
    uint8_t slot = 1;

  private:
    Result<StatesOutcome> load(const StatesView& view, StatesHost& host);
    StatesOutcome save(StatesHost& host);
    void remove(StatesHost& host);
    void open_dialog(const StatesView& view);
    void render_strips(Canvas& canvas, const StatesView& view);
    // Where a frame's strip area comes from: rows of a sheet from `first` on, each mixed with
    // `weight` / 256 of the row below it. No sheet when none could be made.
    struct StripArea {
        const Canvas* sheet = nullptr;
        uint32_t first = 0;
        uint32_t weight = 0;
    };
    StripArea place_strips(Canvas& canvas, const StatesGeometry& g);
    void draw_ring(Canvas& canvas, float cx, float cy, float scale);
    void draw_loupe(Canvas& canvas, const app::SlotInfo& info, float cx, float cy, float r);
    void draw_side(Canvas& canvas, const StatesView& view, const StatesGeometry& g);
    void draw_dialog(Canvas& canvas);

    // What a strip sheet was placed for: the canvas size, the scroll's fraction of a pixel and
    // the strips.
    struct AreaKey {
        uint32_t width = 0, height = 0;
        float fraction = 0;
        uint64_t strip_renders = 0;
        bool operator==(const AreaKey&) const = default;
    };
    // The whole scrollable strip area placed once, its row r the viewport's first row at a
    // scroll of r plus the fraction; a frame copies the rows in view, or mixes two neighbouring
    // rows while the scroll moves by fractions. Two are kept, since a scroll that stops at the
    // end of its range usually comes with a second fraction.
    struct Sheet {
        std::optional<AreaKey> key;
        std::optional<Canvas> canvas;
        uint64_t used = 0;
    };
    std::array<Sheet, 2> sheets_;
    uint64_t sheet_uses_ = 0;
    std::optional<AreaKey> last_area_;  // the previous frame's
    std::vector<StripImage> films_;     // each strip on its shadow
    std::optional<Canvas> film_canvas_; // where they are put together
    std::optional<Canvas> ring_canvas_; // the ring drawn once at its own size
    std::vector<int16_t> indices_;      // a thumbnail's palette indices
    std::vector<uint8_t> loupe_;        // one row of the loupe, RGB
    struct LoupeColumn {
        int32_t tx;
        float dx2;
    };
    std::vector<LoupeColumn> loupe_columns_;
    uint64_t strip_renders_ = 0;
    uint64_t ring_renders_ = 0;
    uint64_t area_renders_ = 0;
};

// "{} KB", "{} MB" or "{:.1} MB" of a byte count.
std::string size_text(uint64_t bytes);
// "m:ss" up to 59:59, else "h:mm:ss".
std::string play_time_text(uint64_t seconds);
// Each state file of a slot (app::find_slot_files: the written name and every other state of
// this cartridge, so that an older one does not take its place), each followed by its picture; a
// file already gone counts as removed. The first failure stops there: "deleting {path}: {reason}".
// False when the slot held no state of this cartridge (another's under its name stays). A running
// game passes its own header: the file on disk may since hold another cartridge.
Result<bool> delete_slot_files(const std::filesystem::path& image, uint8_t slot,
                               const std::optional<app::CartridgeHeader>& header = std::nullopt);

} // namespace orv
