#pragma once
// The library screen: a grid of the library's games behind a fixed console slot, a FIND field,
// and a column showing the chosen game on a television. `LibraryScreen` keeps the screen's state
// between iterations (selection, query, scroll, hover, the newest save state of the selection)
// and the drawing's caches; `library_update` turns one iteration's input into state changes and
// at most one action for the application.

#include "app/library/library.h"
#include "app/library/paths.h"
#include "app/slots.h"
#include "frontend/desktop/input.h"
#include "ui/canvas/canvas.h"
#include "ui/drawings/drawing.h"
#include "ui/text/text.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv {

struct LibraryRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const {
        return x <= px && px < x + w && y <= py && py < y + h;
    }
    bool operator==(const LibraryRect&) const = default;
};

// A clickable card of the last draw, already cut to the visible list.
struct CardRegion {
    LibraryRect rect;
    std::filesystem::path path;
};

// The newest readable save state of a cartridge, as last looked up.
struct NewestState {
    enum Tag : uint8_t { None = 0, Found = 1, NotLookedUp = 2 };
    Tag tag = NotLookedUp;
    uint64_t fields_run = 0;
    uint64_t play_seconds = 0;
    std::chrono::sys_seconds saved{};
    std::filesystem::path path; // the cartridge looked up (tags None and Found)

    // Looked up for this very cartridge.
    bool describes(const std::filesystem::path& p) const {
        return tag != NotLookedUp && path_eq(path.native(), p.native());
    }
};

// What the grid shows: the console slot's game and the entries after it, as display-list
// indices in display order. The console game is never among `indices`.
struct VisibleEntries {
    std::optional<size_t> console;
    std::vector<size_t> indices;
};

// The filter behind `visible_entries`: the display-list indices that match the needle (already
// lower-cased), skipping the console game's.
class LibraryFilter {
  public:
    LibraryFilter(const std::vector<LibraryEntry>& entries, std::optional<size_t> console,
                  std::string needle);
    // The next matching index, none at the end.
    std::optional<size_t> next();

  private:
    const std::vector<LibraryEntry>& entries_;
    std::optional<size_t> console_;
    std::string needle_;
    size_t at_ = 0;
};

// A 52 x 90 RGB strip of a title picture, and the picture's serial it was made from.
struct CoverStrip {
    uint64_t serial = 0;
    std::vector<uint8_t> rgb;
};

// The list panel's shadowed body with its dot grid, painted once per whole-pixel list size.
struct PanelBackdrop {
    uint32_t list_w = 0, list_h = 0;
    std::optional<Canvas> image;
};

// How often the caches were (re)built, for tests and the benchmark.
struct LibraryDrawCounters {
    uint64_t backdrops = 0;
    uint64_t covers = 0;
};

using SlotLister = std::function<std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT>(
    const std::filesystem::path&)>;

enum class LibraryActionKind : uint8_t {
    None,
    Play,
    ResumeState,
    States,
    OpenFolder,
    Settings,
    Quit
};

struct LibraryAction {
    LibraryActionKind kind = LibraryActionKind::None;
    std::filesystem::path path; // the game, or the folder to open
    bool operator==(const LibraryAction&) const = default;
};

class LibraryScreen {
  public:
    explicit LibraryScreen(Instant now = std::chrono::steady_clock::now());

    // Selects the game; nothing changes when it is already selected.
    void select_path(std::filesystem::path path, Instant now);
    VisibleEntries visible_entries(const Library& library) const;
    // Looks up the cartridge's newest readable save state into `newest_state`.
    void newest_state_slot(const std::filesystem::path& path);

    // Paints the whole screen and records the regions, layout numbers and caches.
    void draw(Canvas& canvas, const Library& library);

    NewestState newest_state;
    std::string query;
    std::vector<CardRegion> row_regions;
    Drawing television;
    std::optional<std::filesystem::path> selected;
    std::optional<std::filesystem::path> console_seen;
    PanelBackdrop panel_backdrop;
    // Set by Eject: the library's console game (or its absence) at that moment.
    std::optional<std::optional<std::filesystem::path>> ejected;
    Instant last_update;
    Instant selected_at;
    std::chrono::milliseconds lookup_delay{120};
    std::map<std::string, float, PathLess> hover;
    std::map<std::string, CoverStrip, PathLess> cover_cache;
    uint64_t page_rows = 2;
    uint64_t columns = 4;
    LibraryRect find_rect;
    LibraryRect list_rect;
    std::optional<LibraryRect> play_rect;
    std::optional<LibraryRect> resume_rect;
    std::optional<LibraryRect> folder_rect;
    std::optional<LibraryRect> settings_rect;
    float scroll = 0;
    float scroll_target = 0;
    float scroll_max = 0;
    bool initial_selection_done = false;
    bool find_focused = false;
    bool dirty = false;

    // Reads the slot files of a cartridge; tests put a fake here.
    SlotLister slot_lister;
    // The present and the time zone save times are told in (the system's when unset).
    std::optional<std::chrono::sys_seconds> clock_now;
    LocalTimeFn local_time = system_local_time;
    LibraryDrawCounters counters;
};

// One iteration of the library screen's input (the library already updated). Returns the
// action that ends the iteration, if any.
LibraryAction library_update(LibraryScreen& screen, const Library& library,
                             const InputSnapshot& input, Instant now);

// A grey cartridge seen from the front, with its grip strip and two notches.
void draw_cartridge_icon(Canvas& canvas, float x, float y, float w, float h);

// Drawing texts shared with the tests.
std::string save_type_label(std::string_view save);
std::string folder_label(const std::filesystem::path& path);
std::string list_summary(const std::vector<std::filesystem::path>& folders);
// "512 KB", "8 MB", "12.5 MB".
std::string rom_size_label(uint64_t bytes);
// "0:59" below an hour, "1:00:00" from one.
std::string play_time_label(uint64_t seconds);
// Hours and minutes played ("1:02"), "not yet" for none.
std::string played_label(uint64_t seconds);
// The library caption: "2 games · Games/ +1 · scanning".
std::string library_caption(const Library& library);
// The label and text colours of a readable cartridge's code.
std::array<Rgb, 2> label_colours(std::string_view code);

// The layout of one frame, from the canvas size and what the grid holds: the visible entries
// after the console slot, or placeholders for an empty display list.
struct LibraryLayout {
    float list_w = 0, inner_w = 0;
    uint64_t columns = 1;
    float pitch = 156, grid_w = 156, grid_x = 72;
    uint64_t cards = 0, rows = 0;
    float content_h = 0, list_h = 0, scroll_max = 0, visible_h = 0;
    uint64_t page_rows = 1;
    float right_x = 0, tv_top = 82;
    bool tight = false;
};
LibraryLayout library_layout(float width, float height, bool empty_list, size_t visible);

} // namespace orv
