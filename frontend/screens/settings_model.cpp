// The settings screen's model: rows of each page, choices, key and pad capture with swaps, the
// typed library folder, clicks and the screen's share of each update.

#include "frontend/screens/settings.h"

#include "ui/text/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// Names and bits are paired by index: BUTTON_NAMES[i] maps to BUTTON_BITS[i], so both arrays must
// keep the same order and length.
constexpr std::array<std::string_view, 14> BUTTON_NAMES = {
    "A",     "B", "Z", "START", "UP",     "DOWN",   "LEFT",
    "RIGHT", "L", "R", "C_UP",  "C_DOWN", "C_LEFT", "C_RIGHT"};
constexpr std::array<uint16_t, 14> BUTTON_BITS = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800,
                                                  0x0400, 0x0200, 0x0100, 0x0020, 0x0010,
                                                  0x0008, 0x0004, 0x0002, 0x0001};

// Controller buttons in the order of the Controls page: a fixed bit, or a name looked up.
struct PageButton {
    uint16_t bit;
    std::string_view name;
};
// Each entry yields two rows, one Keyboard and one Gamepad. A zero bit means the bit comes from
// button_bit_by_name(name) instead.
constexpr std::array<PageButton, 14> PAGE_BUTTONS = {{
    {0x0020, ""},
    {0x2000, ""},
    {0x0010, ""},
    {0, "C_UP"},
    {0, "C_RIGHT"},
    {0, "C_LEFT"},
    {0, "C_DOWN"},
    {0x4000, ""},
    {0x8000, ""},
    {0, "START"},
    {0, "UP"},
    {0, "DOWN"},
    {0, "LEFT"},
    {0, "RIGHT"},
}};

// Hotkey rows in the order they appear on the Controls page, after the single fast-forward row.
constexpr std::array<HotkeyAction, 9> EMULATOR_KEY_ROWS = {
    HotkeyAction::Pause,      HotkeyAction::FrameStep, HotkeyAction::Screenshot,
    HotkeyAction::SaveStates, HotkeyAction::SaveState, HotkeyAction::LoadState,
    HotkeyAction::SaveNow,    HotkeyAction::Reset,     HotkeyAction::FullScreen,
};

// Matched by index to the three AutosaveRow labels. row_choice_index compares autosave_frames
// against these exact values, and set_row_choice writes them back.
constexpr std::array<uint64_t, 3> AUTOSAVE_PERIODS = {60, 300, 600};

// Copies each C string into a std::string, so a case in row_choice_labels can return a literal
// list directly.
std::vector<std::string> labels(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// Covers C0 controls, DEL (127) and the C1 range 128–159. Typed text skips these so they never
// reach the folder path.
bool is_control(uint32_t c) {
    return c < 32 || (c >= 127 && c <= 159);
}

// Encodes one code point as UTF-8, e.g. 0xE9 becomes bytes C3 A9. Surrogate code points and values
// of 0x110000 or more append nothing.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return;
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Removes the last UTF-8 character.
void pop_char(std::string& s) {
    // Continuation bytes (10xxxxxx) are dropped until a lead or ASCII byte is also removed. For
    // "é" (C3 A9) both bytes go, and an empty string is left alone.
    while (!s.empty()) {
        const uint8_t b = uint8_t(s.back());
        s.pop_back();
        if ((b & 0xC0) != 0x80) break;
    }
}

// start becomes the byte offset of the first non-blank character and end the offset just past the
// last one. An all-blank or empty input leaves start == size and end == 0, which gives "".
std::string trim_white(std::string_view s) {
    size_t start = s.size(), end = 0;
    for (size_t pos = 0; pos < s.size();) {
        const size_t at = pos;
        // next_char has already moved pos past this character, so continuing without touching
        // start or end skips the blank.
        if (is_white_space(next_char(s, pos))) continue;
        start = std::min(start, at);
        end = pos;
    }
    return start < end ? std::string(s.substr(start, end - start)) : std::string();
}

// The folder text as typed: blanks, then surrounding double quotes, then blanks again go.
std::string clean_folder_text(std::string_view typed) {
    // Every leading and trailing quote is stripped, not just one pair: `  ""C:\g""  ` becomes
    // `C:\g`.
    std::string t = trim_white(typed);
    size_t a = 0, b = t.size();
    while (a < b && t[a] == '"') ++a;
    while (b > a && t[b - 1] == '"') --b;
    return trim_white(std::string_view(t).substr(a, b - a));
}

// Paths compared component by component: "a/b" and "a//b/" are the same folder.
bool same_folder(const std::string& a, const std::string& b) {
    // Empty and "." components are skipped, so a trailing slash or doubled separator does not
    // matter. ".." is kept as a component, so "a/../b" and "b" differ.
    auto parts = [](const std::string& s) {
        std::vector<std::string> out;
        for (const auto& p : std::filesystem::path(s)) {
            const std::string t = p.string();
            if (t.empty() || t == ".") continue;
            out.push_back(t);
        }
        return out;
    };
    // An absolute and a relative path are never the same folder, even when their components match.
    return std::filesystem::path(a).is_absolute() == std::filesystem::path(b).is_absolute() &&
           parts(a) == parts(b);
}

bool contains_key(std::span<const KeyCode> keys, KeyCode k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

} // namespace

// The arguments are a source, hotkey action and button bit for each of two rows. Emulator-key rows
// differ by action and other rows by button. Fast-forward rows always match, since
// settings_page_rows makes only one.
bool same_binding(uint8_t sa, uint8_t aa, uint16_t ba, uint8_t sb, uint8_t ab, uint16_t bb) {
    if (sa != sb) return false;
    switch (sa) {
    case uint8_t(BindingSource::EmulatorKey): return aa == ab;
    case uint8_t(BindingSource::FastForwardKey): return true;
    default: return ba == bb;
    }
}

// Used to find a row again after the row list is rebuilt. Folder rows compare by folder index,
// binding rows by binding, and any other kind matches on kind alone.
bool SettingsRow::same(const SettingsRow& o) const {
    if (kind != o.kind) return false;
    if (is(RowKind::LibraryFolderRow)) return folder == o.folder;
    if (is(RowKind::BindingRow))
        return same_binding(source, action, button, o.source, o.action, o.button);
    return true;
}

// Matching is case-insensitive for ASCII letters only, so "c_up" finds "C_UP". An unknown name
// returns 0.
uint16_t button_bit_by_name(std::string_view name) {
    for (size_t i = 0; i < BUTTON_NAMES.size(); ++i) {
        const std::string_view n = BUTTON_NAMES[i];
        if (n.size() != name.size()) continue;
        bool eq = true;
        for (size_t k = 0; k < n.size() && eq; ++k) {
            char c = name[k];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            eq = c == n[k];
        }
        if (eq) return BUTTON_BITS[i];
    }
    return 0;
}

// Rows are rebuilt from scratch on every call. The folder rows on page 1 come first, so their
// indices equal their positions in library_folders. Any page above 1 gives the third page's rows.
std::vector<SettingsRow> settings_page_rows(uint64_t page, const Settings& settings) {
    std::vector<SettingsRow> rows;
    if (page == 0) {
        // 14 buttons × 2 sources + 1 fast-forward + 9 hotkeys + 5 other rows = 43.
        rows.reserve(43);
        for (const PageButton& b : PAGE_BUTTONS) {
            const uint16_t bit = b.bit ? b.bit : button_bit_by_name(b.name);
            rows.push_back(SettingsRow::binding(BindingSource::Keyboard, bit));
            rows.push_back(SettingsRow::binding(BindingSource::Gamepad, bit));
        }
        rows.push_back(SettingsRow::binding(BindingSource::FastForwardKey, 0));
        for (HotkeyAction a : EMULATOR_KEY_ROWS)
            rows.push_back(SettingsRow::binding(BindingSource::EmulatorKey, 0, uint8_t(a)));
        for (RowKind k : {RowKind::ControllerPakRow, RowKind::ExpansionPakRow,
                          RowKind::PictureSizeRow, RowKind::ScreenRow, RowKind::VolumeRow})
            rows.push_back(SettingsRow::of(k));
    } else if (page == 1) {
        for (uint64_t i = 0; i < settings.library_folders.size(); ++i)
            rows.push_back(SettingsRow::library_folder(i));
        for (RowKind k : {RowKind::AddFolderRow, RowKind::AudioDeviceRow, RowKind::AudioRow,
                          RowKind::PacingRow, RowKind::FastForwardLimitRow, RowKind::FrameQueueRow})
            rows.push_back(SettingsRow::of(k));
    } else {
        for (RowKind k : {RowKind::AutosaveRow, RowKind::OpenFolderRow, RowKind::ResumeRow})
            rows.push_back(SettingsRow::of(k));
    }
    return rows;
}

// Row kinds with no choices, such as binding, volume and folder rows, return an empty list, which
// callers treat as "nothing to cycle".
std::vector<std::string> row_choice_labels(uint16_t kind, const Settings& settings,
                                           std::span<const std::string> devices) {
    switch (RowKind(kind)) {
    case RowKind::PictureSizeRow:
        return labels({"1×", "2×", "3×", "4×", "5×", "6×", "Largest that fits"});
    case RowKind::ScreenRow: return labels({"Integer", "Fill"});
    case RowKind::FastForwardLimitRow: return labels({"2×", "4×", "No limit"});
    // The list is "Default", then each device, then one extra entry for a saved device missing
    // from the list. With devices {X, Y} and saved Z the labels are Default, X, Y, "Z (not
    // found)".
    case RowKind::AudioDeviceRow: {
        std::vector<std::string> out{"Default"};
        out.insert(out.end(), devices.begin(), devices.end());
        if (settings.audio_device &&
            std::find(devices.begin(), devices.end(), *settings.audio_device) == devices.end())
            out.push_back(fmt::format("{} (not found)", *settings.audio_device));
        return out;
    }
    case RowKind::AudioRow: return labels({"On", "Muted", "Off"});
    case RowKind::PacingRow: return labels({"Audio-clocked", "Wall clock"});
    case RowKind::AutosaveRow: return labels({"Every second", "Every 5 s", "Every 10 s"});
    case RowKind::ResumeRow: return labels({"Ask", "Always", "Off"});
    case RowKind::FrameQueueRow: return labels({"2 fields", "Off"});
    case RowKind::ControllerPakRow: return labels({"Rumble Pak", "Controller Pak", "None"});
    case RowKind::ExpansionPakRow: return labels({"On (8 MB)", "Off (4 MB)"});
    default: return {};
    }
}

// Returns the position of the current value in the row_choice_labels list, or nullopt when the
// value matches no label.
std::optional<uint64_t> row_choice_index(uint16_t kind, const Settings& s,
                                         std::span<const std::string> devices) {
    switch (RowKind(kind)) {
    case RowKind::PictureSizeRow:
        if (s.picture.is_largest()) return 6;
        // Scales 1–6 map to labels 0–5. Any other scale has no label, so nullopt is returned.
        if (*s.picture.scale >= 1 && *s.picture.scale <= 6) return *s.picture.scale - 1;
        return std::nullopt;
    case RowKind::ScreenRow: return uint64_t(s.screen);
    case RowKind::FastForwardLimitRow: return uint64_t(s.ff_limit);
    case RowKind::AudioRow: return uint64_t(s.audio);
    case RowKind::PacingRow: return uint64_t(s.pacing);
    case RowKind::ResumeRow: return uint64_t(s.resume);
    case RowKind::AudioDeviceRow: {
        if (!s.audio_device) return 0;
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i] == *s.audio_device) return i + 1;
        // Points at the trailing "(not found)" label, index devices.size()+1. With two devices
        // that is 3.
        return devices.size() + 1;
    }
    case RowKind::AutosaveRow:
        for (size_t i = 0; i < AUTOSAVE_PERIODS.size(); ++i)
            if (s.autosave_frames == AUTOSAVE_PERIODS[i]) return i;
        return std::nullopt;
    case RowKind::FrameQueueRow: return s.frame_queue ? 0 : 1;
    case RowKind::ExpansionPakRow: return s.expansion_pak ? 0 : 1;
    case RowKind::ControllerPakRow: return uint64_t(s.pak);
    default: return std::nullopt;
    }
}

// Returns whether anything changed, by comparing the whole Settings with a clone taken before the
// write. Picking the current value therefore returns false.
bool set_row_choice(uint16_t kind, uint64_t i, Settings& s, std::span<const std::string> devices) {
    const Settings before = s.clone();
    // Rows with three choices clamp the index to 2, so an out-of-range index selects the last
    // label.
    const uint64_t three = std::min<uint64_t>(i, 2);
    switch (RowKind(kind)) {
    case RowKind::PictureSizeRow:
        // Indices 0–5 become scales 1–6, and 6 or more picks largest.
        s.picture = i <= 5 ? PictureSize::scaled(uint32_t(i + 1)) : PictureSize::largest();
        break;
    case RowKind::ScreenRow: s.screen = i == 0 ? ScreenFit::Integer : ScreenFit::Fill; break;
    case RowKind::PacingRow: s.pacing = i == 0 ? Pacing::AudioClocked : Pacing::WallClock; break;
    case RowKind::FastForwardLimitRow: s.ff_limit = FastForwardLimit(three); break;
    case RowKind::AudioRow: s.audio = AudioMode(three); break;
    case RowKind::ResumeRow: s.resume = ResumeMode(three); break;
    case RowKind::ControllerPakRow: s.pak = PakSetting(three); break;
    case RowKind::AudioDeviceRow:
        if (i == 0) {
            s.audio_device.reset();
        } else if (i <= devices.size()) {
            s.audio_device = devices[i - 1];
        }
        break;
    case RowKind::AutosaveRow: s.autosave_frames = AUTOSAVE_PERIODS[three]; break;
    case RowKind::FrameQueueRow: s.frame_queue = i == 0; break;
    case RowKind::ExpansionPakRow: s.expansion_pak = i == 0; break;
    default: break;
    }
    return !(s == before);
}

// With wrap the sign of step is not used: the index always advances by one and wraps past the last
// label to 0. Without wrap it moves by step and stops at either end, e.g. at index 0 a step of -1
// stays at 0 and returns false.
bool cycle_row_choice(uint16_t kind, int step, bool wrap, Settings& s,
                      std::span<const std::string> devices) {
    const uint64_t n = row_choice_labels(kind, s, devices).size();
    if (n == 0) return false;
    const std::optional<uint64_t> current = row_choice_index(kind, s, devices);
    uint64_t next;
    if (!current) {
        // A value with no label jumps to the first label when moving forward and to the last when
        // moving back.
        next = step >= 0 ? 0 : n - 1;
    } else if (wrap) {
        next = (*current + 1) % n;
    } else {
        const int64_t v = int64_t(*current) + step;
        next = uint64_t(std::clamp<int64_t>(v, 0, int64_t(n) - 1));
    }
    return set_row_choice(kind, next, s, devices);
}

SettingsScreen::SettingsScreen() : controller(Drawing::parse(CONTROLLER_DRAWING)) {}

// Pages above 2 share selection slot 2. A stored index beyond the list is clamped, e.g. 50 on the
// 43-row Controls page gives row 42.
SettingsRow SettingsScreen::selected_row(const Settings& settings) const {
    const std::vector<SettingsRow> rows = settings_page_rows(page, settings);
    if (rows.empty()) return {};
    return rows[std::min<uint64_t>(selected[std::min<uint64_t>(page, 2)], rows.size() - 1)];
}

// Selects the first row that matches under SettingsRow::same. reveal is set only when the
// selection actually moves, and a row not on the page leaves it unchanged.
void SettingsScreen::select_row(const Settings& settings, const SettingsRow& row) {
    const std::vector<SettingsRow> rows = settings_page_rows(page, settings);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].same(row)) continue;
        uint64_t& sel = selected[std::min<uint64_t>(page, 2)];
        if (sel != i) {
            sel = i;
            reveal = true;
        }
        return;
    }
}

// A stale index past the end is first clamped to the last row, so a step from there moves relative
// to that row. The selection stays within 0..last, and reveal is set only on real movement.
void SettingsScreen::move_selection(const Settings& settings, int step) {
    const uint64_t n = settings_page_rows(page, settings).size();
    uint64_t& sel = selected[std::min<uint64_t>(page, 2)];
    const uint64_t last = n ? n - 1 : 0;
    const uint64_t from = std::min(sel, last);
    uint64_t to = from;
    if (step < 0 && from > 0) to = from - 1;
    if (step > 0 && from < last) to = from + 1;
    if (to != from) reveal = true;
    sel = to;
}

// Binding rows start key or pad capture, and the Add folder row starts an empty typed path. Open
// folder prefers the current game's folder, then the first library folder. Any other kind with
// choices advances one choice with wrap.
SettingsAction SettingsScreen::activate_row(const SettingsRow& row, Settings& settings,
                                            std::span<const std::string> devices) {
    switch (RowKind(row.kind)) {
    case RowKind::BindingRow: capture = {row.source, row.action, row.button}; return {};
    case RowKind::VolumeRow:
    case RowKind::LibraryFolderRow: return {};
    case RowKind::AddFolderRow:
        typed_path = std::string();
        edited_row = row;
        return {};
    case RowKind::OpenFolderRow:
        if (game_folder) return {SettingsAction::OpenFolder, *game_folder};
        if (!settings.library_folders.empty())
            return {SettingsAction::OpenFolder, settings.library_folders.front()};
        return {};
    default:
        if (row.kind == NO_ROW) return {};
        return cycle_row_choice(row.kind, 1, true, settings, devices)
                   ? SettingsAction{SettingsAction::SettingsChanged, {}}
                   : SettingsAction{};
    }
}

// Typing ends even when the text is rejected. Empty text, an edit not started from the Add folder
// row, or a folder already listed under same_folder adds nothing.
bool SettingsScreen::commit_folder(Settings& settings) {
    if (!typed_path) return false;
    const std::string text = clean_folder_text(*typed_path);
    typed_path.reset();
    if (text.empty() || !edited_row.is(RowKind::AddFolderRow)) return false;
    for (const std::string& f : settings.library_folders)
        if (same_folder(f, text)) return false;
    settings.library_folders.push_back(text);
    // The Add folder row moved down by one.
    selected[std::min<uint64_t>(page, 2)] = settings.library_folders.size();
    return true;
}

// Erasing shifts later folder rows up by one. The selection is clamped to the shortened page so it
// never points past the last row.
bool SettingsScreen::remove_folder(uint64_t index, Settings& settings) {
    if (index >= settings.library_folders.size()) return false;
    settings.library_folders.erase(settings.library_folders.begin() + ptrdiff_t(index));
    const uint64_t n = settings_page_rows(page, settings).size();
    uint64_t& sel = selected[std::min<uint64_t>(page, 2)];
    sel = std::min(sel, n ? n - 1 : 0);
    return true;
}

// Switching page cancels capture and typing and resets both column scrolls. It also clears hits,
// which describe the old page's layout until the next draw fills them again.
void SettingsScreen::set_page(uint64_t p) {
    if (p == page) return;
    page = p;
    capture = {};
    typed_path.reset();
    scroll = {0, 0};
    hits.clear();
}

// Hits are searched last to first, so a later-added hit wins where rectangles overlap. The point
// must also lie inside the hit's card, so rows scrolled outside a card cannot be clicked.
const SettingsHit* SettingsScreen::hit_at(float x, float y) const {
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        const Rect4 r{it->x, it->y, it->w, it->h};
        if (r.contains(x, y) && it->column < 2 && cards[it->column].contains(x, y)) return &*it;
    }
    return nullptr;
}

SettingsAction SettingsScreen::click(float x, float y, Settings& settings,
                                     std::span<const std::string> devices) {
    // Tabs are checked before row hits. A tab click only changes page and reports no action.
    for (uint64_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].contains(x, y)) {
            set_page(i);
            return {};
        }
    }
    const SettingsHit* found = hit_at(x, y);
    if (!found) return {};
    const SettingsHit hit = *found; // select_row leaves the list alone, but keep a copy
    select_row(settings, hit.row);
    bool changed = false;
    switch (hit.kind) {
    case SettingsHitKind::Choice:
        changed = set_row_choice(hit.row.kind, hit.choice, settings, devices);
        break;
    case SettingsHitKind::Volume: {
        // The click's fraction of the bar is scaled to 0–10 and rounded: 73 px into a 200 px bar
        // gives 3.65, so volume becomes 4. A zero-width bar gives 0.
        const float v = hit.w > 0 ? std::round(10.0f * (x - hit.x) / hit.w) : 0.0f;
        const uint8_t volume = uint8_t(std::clamp(v, 0.0f, 10.0f));
        changed = volume != settings.volume;
        settings.volume = volume;
        break;
    }
    case SettingsHitKind::RemoveFolder:
        if (hit.row.is(RowKind::LibraryFolderRow))
            changed = remove_folder(hit.row.folder, settings);
        break;
    // Plain row clicks act like confirming the row, so they can start capture or typing or open a
    // folder.
    case SettingsHitKind::Row: return activate_row(hit.row, settings, devices);
    }
    return changed ? SettingsAction{SettingsAction::SettingsChanged, {}} : SettingsAction{};
}

// Each record is timestamped so update can drop it once HALO_LIFETIME has passed.
void SettingsScreen::record_change(uint8_t source, uint8_t action, uint16_t button, Instant now) {
    changes.push_back({source, action, button, now});
}

// Returns false when the value is already bound to the target and true otherwise. When the new key
// or button was taken, the holder gets the target's old binding and both rows get a change record.
bool SettingsScreen::apply_capture(const Capture& t, uint16_t value, const SettingsEdit& e,
                                   Instant now) {
    switch (BindingSource(t.source)) {
    case BindingSource::Keyboard: {
        const KeyCode key = KeyCode(value);
        if (e.keys.key_for(t.button) == key) return false;
        // The change records are written only when assign reports another button that lost the
        // key.
        if (const std::optional<uint16_t> other = e.keys.assign(t.button, key)) {
            record_change(t.source, 0, t.button, now);
            record_change(t.source, 0, *other, now);
        }
        return true;
    }
    case BindingSource::Gamepad: {
        const PadButton button = value;
        if (e.pads.button_for(t.button) == button) return false;
        if (const std::optional<uint16_t> other = e.pads.assign(t.button, button)) {
            record_change(t.source, 0, t.button, now);
            record_change(t.source, 0, *other, now);
        }
        return true;
    }
    case BindingSource::EmulatorKey: {
        const KeyCode key = KeyCode(value);
        auto& pairs = e.hotkeys.pairs;
        const HotkeyAction action = HotkeyAction(t.action);
        // Only a pair for this action whose key is not Escape counts. With none, a new pair is
        // appended and no swap is tried.
        auto mine = std::find_if(pairs.begin(), pairs.end(), [&](const HotkeyPair& p) {
            return p.action == action && p.key != KeyCode::Escape;
        });
        std::optional<KeyCode> old;
        if (mine == pairs.end()) {
            pairs.push_back({key, action});
            return true;
        }
        old = mine->key;
        if (*old == key) return false;
        const size_t at = size_t(mine - pairs.begin());
        for (size_t i = 0; i < pairs.size(); ++i) {
            // Looks for a pair of another action already using the new key. The first such pair
            // takes this action's old key and the search stops.
            if (i == at || pairs[i].action == action || pairs[i].key != key) continue;
            pairs[i].key = *old;
            pairs[at].key = key;
            record_change(t.source, t.action, 0, now);
            record_change(t.source, uint8_t(pairs[i].action), 0, now);
            return true;
        }
        // When no hotkey held the key but fast-forward did, fast-forward takes the old key. The
        // new key is then set in either case.
        if (e.hotkeys.fast_forward == key) {
            e.hotkeys.fast_forward = *old;
            record_change(t.source, t.action, 0, now);
            record_change(uint8_t(BindingSource::FastForwardKey), 0, 0, now);
        }
        pairs[at].key = key;
        return true;
    }
    case BindingSource::FastForwardKey: {
        const KeyCode key = KeyCode(value);
        const KeyCode old = e.hotkeys.fast_forward;
        if (old == key) return false;
        // The first hotkey pair holding the new key takes the previous fast-forward key. Later
        // pairs with the same key are left as they are.
        for (HotkeyPair& p : e.hotkeys.pairs) {
            if (p.key != key) continue;
            p.key = old;
            record_change(t.source, 0, 0, now);
            record_change(uint8_t(BindingSource::EmulatorKey), uint8_t(p.action), 0, now);
            break;
        }
        e.hotkeys.fast_forward = key;
        return true;
    }
    }
    return false;
}

// Resets per-visit state. The game folder is the first choice for the Open folder row.
void SettingsScreen::open(std::optional<std::filesystem::path> folder) {
    capture = {};
    typed_path.reset();
    changes.clear();
    game_folder = std::move(folder);
}

// game_folder is kept, unlike in open.
void SettingsScreen::leave() {
    capture = {};
    typed_path.reset();
    changes.clear();
}

// Handles input in a fixed priority order: halo expiry, active capture, folder typing, hover and
// wheel, click, Escape, menu actions, then the Delete key.
SettingsOutcome SettingsScreen::update(const InputSnapshot& in, const SettingsEdit& e,
                                       Instant now) {
    SettingsOutcome out;
    Settings& s = e.settings;
    // Records at least HALO_LIFETIME old are dropped.
    std::erase_if(changes, [&](const BindingChange& c) { return c.at + HALO_LIFETIME <= now; });
    const bool escape = contains_key(in.keys_pressed, KeyCode::Escape);
    auto back = [&] {
        leave();
        out.back = true;
        return out;
    };
    auto take = [&](const SettingsAction& a) {
        if (a.kind == SettingsAction::OpenFolder) out.open_folder = a.path;
        if (a.kind == SettingsAction::SettingsChanged) out.changed = true;
    };

    if (capture.active()) {
        // A click cancels capture without returning, so the same click still falls through to the
        // normal hover and click handling below.
        if (in.mouse_clicked) {
            capture = {};
        } else if (escape) {
            // Escape here only cancels capture. It does not leave the screen, because it returns
            // before the back() check.
            capture = {};
            return out;
        } else if (capture.source == uint8_t(BindingSource::Gamepad)) {
            // Capture waits across updates until input of the right kind arrives. Only the first
            // pad press is used.
            if (in.pad_pressed.empty()) return out;
            // The capture target is copied and capture cleared before applying, so a failed or
            // unchanged apply still ends capture.
            const Capture t = capture;
            capture = {};
            out.changed = apply_capture(t, in.pad_pressed.front(), e, now);
            return out;
        } else {
            // Keyboard and hotkey captures take the first pressed key that is not Unknown.
            auto k = std::find_if(in.keys_pressed.begin(), in.keys_pressed.end(),
                                  [](KeyCode c) { return c != KeyCode::Unknown; });
            if (k == in.keys_pressed.end()) return out;
            const Capture t = capture;
            capture = {};
            out.changed = apply_capture(t, uint16_t(*k), e, now);
            return out;
        }
    }

    if (typed_path) {
        if (in.mouse_clicked) {
            // The folder is committed before the click is handled. Either one can mark the
            // settings changed.
            const bool added = commit_folder(s);
            const SettingsAction a = click(in.mouse[0], in.mouse[1], s, e.audio_devices);
            take(a);
            if (added) out.changed = true;
            return out;
        }
        if (escape) {
            typed_path.reset();
            return out;
        }
        if (contains_key(in.keys_pressed, KeyCode::Enter) ||
            contains_key(in.keys_pressed, KeyCode::NumPadEnter)) {
            out.changed = commit_folder(s);
            return out;
        }
        // Backspace reads the repeated-key list, so holding it keeps deleting. It is applied
        // before this update's typed characters are appended.
        if (contains_key(in.keys_repeated, KeyCode::Backspace)) pop_char(*typed_path);
        for (uint32_t c : in.typed)
            if (!is_control(c)) append_utf8(*typed_path, c);
        return out;
    }

    // Hovering selects a row only when the pointer has moved, so keyboard navigation is not undone
    // by a still mouse.
    if (in.mouse[0] != last_mouse[0] || in.mouse[1] != last_mouse[1]) {
        last_mouse = {in.mouse[0], in.mouse[1]};
        if (const SettingsHit* h = hit_at(in.mouse[0], in.mouse[1])) select_row(s, h->row);
    }
    if (in.wheel != 0) {
        for (size_t c = 0; c < 2; ++c) {
            if (!cards[c].contains(in.mouse[0], in.mouse[1])) continue;
            // Scrolling is limited to the content height minus the card's height less 34 px, never
            // below zero. Each wheel unit moves 30 px, and a positive wheel scrolls toward the
            // top.
            const float limit = std::max(content_height[c] - (cards[c].h - 34.0f), 0.0f);
            scroll[c] = std::min(limit, std::max(scroll[c] - 30.0f * in.wheel, 0.0f));
        }
    }
    if (in.mouse_clicked) {
        const SettingsAction a = click(in.mouse[0], in.mouse[1], s, e.audio_devices);
        // A click that produced no action does not end the update, so menu actions and Escape in
        // the same input still run.
        if (a.kind != SettingsAction::NoAction) {
            take(a);
            return out;
        }
    }
    if (escape) return back();

    bool changed = false;
    for (MenuAction m : in.menu_actions) {
        // The row is read again for each action, so a move earlier in the same input changes which
        // row later actions use.
        const SettingsRow row = selected_row(s);
        switch (m) {
        case MenuAction::MenuUp: move_selection(s, -1); break;
        case MenuAction::MenuDown: move_selection(s, 1); break;
        case MenuAction::MenuLeft:
        case MenuAction::MenuRight: {
            const int step = m == MenuAction::MenuLeft ? -1 : 1;
            // Volume steps by one within 0–10. Rows without choices, such as binding rows, ignore
            // left and right.
            if (row.is(RowKind::VolumeRow)) {
                const int v = std::clamp(int(s.volume) + step, 0, 10);
                if (v != s.volume) changed = true;
                s.volume = uint8_t(v);
            } else if (row.kind != NO_ROW &&
                       !row_choice_labels(row.kind, s, e.audio_devices).empty()) {
                changed |= cycle_row_choice(row.kind, step, false, s, e.audio_devices);
            }
            break;
        }
        case MenuAction::MenuConfirm: {
            const SettingsAction a = activate_row(row, s, e.audio_devices);
            if (a.kind == SettingsAction::OpenFolder) {
                out.open_folder = a.path;
                out.changed = changed;
                return out;
            }
            if (a.kind == SettingsAction::SettingsChanged) changed = true;
            // Once capture or typing has started, the rest of this input's actions are ignored, so
            // they do not act on the row being edited.
            if (capture.active() || typed_path) {
                out.changed = changed;
                return out;
            }
            break;
        }
        case MenuAction::MenuBack: out.changed = changed; return back();
        case MenuAction::MenuPageUp:
            if (page > 0) set_page(page - 1);
            break;
        case MenuAction::MenuPageDown:
            if (page < 2) set_page(page + 1);
            break;
        case MenuAction::MenuStart: break;
        }
    }
    // Delete removes the selected folder only when a library folder row is selected.
    if (contains_key(in.keys_pressed, KeyCode::Delete)) {
        const SettingsRow row = selected_row(s);
        if (row.is(RowKind::LibraryFolderRow)) changed |= remove_folder(row.folder, s);
    }
    out.changed = changed;
    return out;
}

} // namespace orv
