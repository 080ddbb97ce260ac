#pragma once
// The settings screen: three pages of rows that edit the settings record and the live key, pad
// and emulator-key bindings, drawn as an open book. The model (rows, choices, key capture, the
// typed library folder, clicks) lives in settings_model.cpp; the drawing in settings_draw.cpp
// and settings_controls.cpp. The draw records the clickable regions that the next update reads.

#include "app/settings/settings.h"
#include "frontend/desktop/input.h"
#include "ui/bindings/bindings.h"
#include "ui/canvas/canvas.h"
#include "ui/drawings/drawing.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv {

enum class RowKind : uint16_t {
    BindingRow = 0,
    PictureSizeRow = 1,
    ScreenRow = 2,
    FastForwardLimitRow = 3,
    VolumeRow = 4,
    LibraryFolderRow = 5,
    AddFolderRow = 6,
    AudioDeviceRow = 7,
    AudioRow = 8,
    PacingRow = 9,
    AutosaveRow = 10,
    OpenFolderRow = 11,
    ResumeRow = 12,
    FrameQueueRow = 13,
    ControllerPakRow = 14,
    ExpansionPakRow = 15,
};
inline constexpr uint16_t NO_ROW = 0xFFFF;

enum class BindingSource : uint8_t {
    Keyboard = 0,
    Gamepad = 1,
    EmulatorKey = 2,
    FastForwardKey = 3
};
inline constexpr uint8_t NO_CAPTURE = 255;

// One row of a page. Binding rows carry the binding's source with its action (emulator keys)
// or button bit (keyboard and gamepad); library folder rows their folder index.
struct SettingsRow {
    uint16_t kind = NO_ROW;
    uint8_t source = 0;
    uint8_t action = 0;
    uint16_t button = 0;
    uint64_t folder = 0;

    static SettingsRow of(RowKind k) { return {uint16_t(k)}; }
    static SettingsRow binding(BindingSource s, uint16_t button, uint8_t action = 0) {
        return {uint16_t(RowKind::BindingRow), uint8_t(s), action, button};
    }
    static SettingsRow library_folder(uint64_t i) {
        return {uint16_t(RowKind::LibraryFolderRow), 0, 0, 0, i};
    }
    bool is(RowKind k) const { return kind == uint16_t(k); }
    // The same row: same kind and, for folders, index; for bindings, the same binding.
    bool same(const SettingsRow& o) const;
};

// Whether two bindings (source, action, button bit) are the same binding.
bool same_binding(uint8_t source_a, uint8_t action_a, uint16_t button_a, uint8_t source_b,
                  uint8_t action_b, uint16_t button_b);

struct BindingChange {
    uint8_t source = 0;
    uint8_t action = 0;
    uint16_t button = 0;
    Instant at{};
};

enum class SettingsHitKind : uint8_t { Row = 0, Choice = 1, Volume = 2, RemoveFolder = 3 };

struct SettingsHit {
    SettingsHitKind kind = SettingsHitKind::Row;
    uint64_t choice = 0;
    SettingsRow row;
    float x = 0, y = 0, w = 0, h = 0;
    uint64_t column = 0;
};

struct SettingsFocus {
    uint64_t column = 0;
    float x = 0, y = 0, w = 0, h = 0;
};

struct Rect4 {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const {
        return x <= px && px < x + w && y <= py && py < y + h;
    }
    bool operator==(const Rect4&) const = default;
};

// The binding being captured; source NO_CAPTURE when none.
struct Capture {
    uint8_t source = NO_CAPTURE;
    uint8_t action = 0;
    uint16_t button = 0;
    bool active() const { return source != NO_CAPTURE; }
};

struct SettingsAction {
    enum Kind : uint8_t { NoAction, SettingsChanged, OpenFolder };
    Kind kind = NoAction;
    std::filesystem::path path; // OpenFolder only
};

// What the settings screen edits: the record and the live bindings, with the output devices
// listed at start-up.
struct SettingsEdit {
    Settings& settings;
    KeyBindings& keys;
    PadBindings& pads;
    Hotkeys& hotkeys;
    std::span<const std::string> audio_devices;
};

// What the draw reads.
struct SettingsView {
    const Settings& settings;
    const KeyBindings& keys;
    const PadBindings& pads;
    const Hotkeys& hotkeys;
    std::span<const std::string> audio_devices;
    // Where cartridge saves go; none without a data folder.
    std::optional<std::filesystem::path> saves_folder;
};

inline constexpr std::chrono::milliseconds HALO_LIFETIME{250};

// The rows of a page in order; pages above 2 give page 2's rows.
std::vector<SettingsRow> settings_page_rows(uint64_t page, const Settings& settings);
std::vector<std::string> row_choice_labels(uint16_t kind, const Settings& settings,
                                           std::span<const std::string> devices);
std::optional<uint64_t> row_choice_index(uint16_t kind, const Settings& settings,
                                         std::span<const std::string> devices);
// Writes a choice; true when the record now differs.
bool set_row_choice(uint16_t kind, uint64_t choice, Settings& settings,
                    std::span<const std::string> devices);
bool cycle_row_choice(uint16_t kind, int step, bool wrap, Settings& settings,
                      std::span<const std::string> devices);
// The bit of a controller button name, any letter case; 0 for none.
uint16_t button_bit_by_name(std::string_view name);

// What one update of the screen asks of the application.
struct SettingsOutcome {
    bool changed = false; // the record or a binding changed
    bool back = false;    // leave the screen
    std::optional<std::filesystem::path> open_folder;
};

class SettingsScreen {
  public:
    SettingsScreen();

    SettingsRow selected_row(const Settings& settings) const;
    void select_row(const Settings& settings, const SettingsRow& row);
    SettingsAction activate_row(const SettingsRow& row, Settings& settings,
                                std::span<const std::string> devices);
    bool commit_folder(Settings& settings);
    bool remove_folder(uint64_t index, Settings& settings);
    SettingsAction click(float x, float y, Settings& settings,
                         std::span<const std::string> devices);
    // Applies a captured key (keyboard, emulator-key and fast-forward captures) or pad button
    // (gamepad capture) to the captured binding, swapping with the binding that had it; a swap
    // records both bindings in `changes`. True when anything changed.
    bool apply_capture(const Capture& target, uint16_t value, const SettingsEdit& edit,
                       Instant now);
    // The screen's share of one update.
    SettingsOutcome update(const InputSnapshot& input, const SettingsEdit& edit, Instant now);
    // Opening the screen: no capture, no typed path, no recent changes, the running game's
    // folder (or none).
    void open(std::optional<std::filesystem::path> game_folder);
    // Leaving it: no capture, no typed path, no recent changes.
    void leave();
    // Turns to a page; when it changes, the capture and the typed path end, both cards scroll to
    // the top and the regions of the last draw are forgotten.
    void set_page(uint64_t page);

    void draw(Canvas& canvas, const SettingsView& view, Instant now);

    std::optional<SettingsFocus> focus;
    std::vector<BindingChange> changes;
    Drawing controller;
    std::vector<SettingsHit> hits;
    std::optional<std::string> typed_path;
    SettingsRow edited_row;
    std::optional<std::filesystem::path> game_folder;
    SettingsRow selected_copy;
    uint64_t page = 0;
    std::array<uint64_t, 3> selected{};
    std::array<Rect4, 3> tabs{};
    std::array<Rect4, 2> cards{};
    std::array<float, 2> scroll{};
    std::array<float, 2> content_height{};
    std::array<float, 2> last_mouse{-1.0f, -1.0f};
    Capture capture;
    bool reveal = false;

  private:
    friend struct SettingsPainter;
    void record_change(uint8_t source, uint8_t action, uint16_t button, Instant now);
    void move_selection(const Settings& settings, int step);
    const SettingsHit* hit_at(float x, float y) const;
};

} // namespace orv
