/*
 * Runs the library screen's frame logic, turning one input snapshot into changes of selection,
 * search text, scroll and hover fades, plus at most one returned action. `library_update` runs in
 * this order: it drops a stale eject, makes the first selection, edits the query, rebuilds the
 * visible list through `LibraryFilter`, moves on a grid whose position 0 is the console slot,
 * eases the scroll, fades hovers, looks up the newest save state after a delay, then checks keys
 * and clicks for an action. The selection is stored as a path and found again each frame with
 * `entry_index`, so it follows the entry wherever it sits in the list. Clicks are tested against
 * rectangles held in the screen's own fields.
 */
#include "frontend/screens/library.h"

#include "app/library/order.h"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// Compares through `path_eq` on the native strings, not through `path::operator==`.
bool same(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_eq(a.native(), b.native());
}

// Two empty optionals are equal, and an empty one never equals a filled one.
bool same(const std::optional<std::filesystem::path>& a,
          const std::optional<std::filesystem::path>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

// Tab, Escape, Enter, F2 and F3 are read from the pressed list. Backspace alone is read from the
// repeated list.
bool pressed(const InputSnapshot& in, KeyCode key) {
    return std::find(in.keys_pressed.begin(), in.keys_pressed.end(), key) != in.keys_pressed.end();
}

bool repeated(const InputSnapshot& in, KeyCode key) {
    return std::find(in.keys_repeated.begin(), in.keys_repeated.end(), key) !=
           in.keys_repeated.end();
}

bool has(const InputSnapshot& in, MenuAction a) {
    return std::find(in.menu_actions.begin(), in.menu_actions.end(), a) != in.menu_actions.end();
}

// A linear scan that returns the first match, or nullopt when the path is no longer in the
// library.
std::optional<size_t> entry_index(const std::vector<LibraryEntry>& entries,
                                  const std::filesystem::path& path) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (same(entries[i].path, path)) return i;
    }
    return std::nullopt;
}

// Removes the last code point of a UTF-8 text.
void pop_char(std::string& s) {
    if (s.empty()) return;
    size_t i = s.size() - 1;
    while (i > 0 && (uint8_t(s[i]) & 0xC0) == 0x80) --i;
    s.resize(i);
}

// Encodes each code point as UTF-8 by range. For example, é (0xE9) gives 0xC0|3 = C3 and then
// 0x80|0x29 = A9.
void append_chars(std::string& s, const std::vector<uint32_t>& chars) {
    for (uint32_t c : chars) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | c >> 18);
            s += char(0x80 | (c >> 12 & 0x3F));
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
}

// The grid position of display-list index k: 0 for the console slot, 1 + its place after it.
std::optional<size_t> grid_position(const VisibleEntries& v, size_t k) {
    // The console slot is checked first because `indices` never holds it.
    if (v.console == k) return 0;
    auto it = std::find(v.indices.begin(), v.indices.end(), k);
    if (it == v.indices.end()) return std::nullopt;
    return size_t(it - v.indices.begin()) + 1;
}

// `steps` repeats one direction, so a page move is page_rows single-row steps.
struct Move {
    int dx = 0, dy = 0;
    uint64_t steps = 1;
};

// Only the last direction in the snapshot counts. Page moves are ignored while the find field has
// focus, and Page Down is also ignored when MenuStart comes in the same snapshot.
std::optional<Move> last_move(const LibraryScreen& s, const InputSnapshot& in) {
    std::optional<Move> m;
    const bool start = has(in, MenuAction::MenuStart);
    for (MenuAction a : in.menu_actions) {
        switch (a) {
        case MenuAction::MenuUp: m = Move{0, -1, 1}; break;
        case MenuAction::MenuDown: m = Move{0, 1, 1}; break;
        case MenuAction::MenuLeft: m = Move{-1, 0, 1}; break;
        case MenuAction::MenuRight: m = Move{1, 0, 1}; break;
        case MenuAction::MenuPageUp:
            if (!s.find_focused) m = Move{0, -1, s.page_rows};
            break;
        case MenuAction::MenuPageDown:
            if (!s.find_focused && !start) m = Move{0, 1, s.page_rows};
            break;
        default: break;
        }
    }
    return m;
}

// One step of a grid move over positions 0..n with C columns.
size_t step_position(size_t position, const Move& m, size_t n, size_t C, bool console) {
    const size_t p = std::min(position, n);
    size_t h = p;
    if (m.dx < 0) h = p == 0 ? 0 : p - 1;
    if (m.dx > 0) h = std::min(p + 1, n);
    size_t q = h;
    if (m.dy < 0) q = p >= C ? p - C : h;
    if (m.dy > 0) {
        if (p + C <= n)
            q = p + C;
        else if (p / C < n / C)
            q = n;
        else
            q = h;
    }
    if ((q == 0 && console) || (q >= 1 && q <= n)) return q;
    return position;
}

// A game is playable only while it is still in the library and has no problem.
bool playable(const Library& lib, const std::filesystem::path& path) {
    const LibraryEntry* e = find_entry(lib.entries, path);
    return e && !e->problem;
}

} // namespace

LibraryFilter::LibraryFilter(const std::vector<LibraryEntry>& entries,
                             std::optional<size_t> console, std::string needle)
    : entries_(entries), console_(console), needle_(std::move(needle)) {}

// Resumes from `at_`, so each call yields the next match, and the console's index is skipped. The
// needle must already be folded, as `visible_entries` folds it. An empty needle matches every
// entry.
std::optional<size_t> LibraryFilter::next() {
    while (at_ < entries_.size()) {
        const size_t i = at_++;
        if (console_ == i) continue;
        if (needle_.empty()) return i;
        const LibraryEntry& e = entries_[i];
        for (const std::string* field : {&e.title, &e.subtitle, &e.code}) {
            if (fold_lower(*field).find(needle_) != std::string::npos) return i;
        }
    }
    return std::nullopt;
}

// Both timestamps start at `now`, so the first frame's dt is 0 and the lookup delay counts from
// construction.
LibraryScreen::LibraryScreen(Instant now)
    : television(Drawing::parse(TELEVISION_DRAWING)), last_update(now), selected_at(now),
      slot_lister(app::list_slots) {}

void LibraryScreen::select_path(std::filesystem::path path, Instant now) {
    // Selecting the same path again does nothing, so `selected_at`, and with it the lookup delay,
    // is not restarted.
    if (selected && same(*selected, path)) return;
    selected = std::move(path);
    selected_at = now;
    dirty = true;
}

VisibleEntries LibraryScreen::visible_entries(const Library& library) const {
    VisibleEntries v;
    // The most recent game fills the console slot unless it has been ejected.
    if (!ejected && library.most_recent)
        v.console = entry_index(library.entries, *library.most_recent);
    LibraryFilter filter(library.entries, v.console, fold_lower(query));
    while (auto i = filter.next()) v.indices.push_back(*i);
    return v;
}

void LibraryScreen::newest_state_slot(const std::filesystem::path& path) {
    const auto slots = slot_lister(path);
    const app::SlotInfo* best = nullptr;
    for (const auto& s : slots) {
        if (!s || s->problem) continue;
        // Skips empty and problem slots. Because of `>=`, a tie in `saved` goes to the later slot.
        // When no slot is usable, None is recorded, so the lookup is not repeated for this path.
        if (!best || s->saved >= best->saved) best = &*s;
    }
    NewestState n;
    n.path = path;
    if (best) {
        n.tag = NewestState::Found;
        n.fields_run = best->fields_run;
        n.play_seconds = best->play_seconds;
        n.saved = best->saved;
    } else {
        n.tag = NewestState::None;
    }
    newest_state = std::move(n);
}

LibraryAction library_update(LibraryScreen& s, const Library& lib, const InputSnapshot& in,
                             Instant now) {
    using K = LibraryActionKind;
    // Frame time, at most 0.1 s.
    float dt = 0;
    // dt stays 0 when the clock does not advance and is capped at 0.1 s, so a stall cannot jump
    // the scroll or the hover fades.
    if (now > s.last_update)
        dt = std::min(std::chrono::duration<float>(now - s.last_update).count(), 0.1f);
    s.last_update = now;

    // An eject holds only while the library's console game is the one ejected.
    if (s.ejected && !same(*s.ejected, lib.most_recent)) s.ejected.reset();
    // A different console game makes the cached newest state stale.
    if (!same(s.console_seen, lib.most_recent)) {
        s.console_seen = lib.most_recent;
        s.newest_state = NewestState{};
    }
    // Runs once, on the first frame with entries, and prefers the console game.
    if (!s.initial_selection_done && !lib.entries.empty()) {
        s.initial_selection_done = true;
        s.select_path(lib.most_recent ? *lib.most_recent : lib.entries.front().path, now);
    }

    // Characters that arrive with these menu actions do not open the search by themselves.
    const bool menu_keys = has(in, MenuAction::MenuConfirm) || has(in, MenuAction::MenuBack) ||
                           has(in, MenuAction::MenuPageUp) || has(in, MenuAction::MenuPageDown);
    std::vector<uint32_t> typed;
    for (uint32_t c : in.typed) {
        // Drops C0 controls, DEL and the C1 range 127 to 159.
        if (c >= 32 && !(c >= 127 && c <= 159)) typed.push_back(c);
    }
    const std::string before = s.query;

    if (pressed(in, KeyCode::Tab)) s.find_focused = !s.find_focused;
    if (s.find_focused) {
        append_chars(s.query, typed);
    } else if (!typed.empty() && !menu_keys) {
        s.find_focused = true;
        // A lone "/" opens the search without being added to it.
        if (!(typed.size() == 1 && typed[0] == '/')) append_chars(s.query, typed);
    }
    if (s.find_focused && repeated(in, KeyCode::Backspace)) pop_char(s.query);

    // The first Escape clears and leaves the search, and only an Escape with no search state
    // returns Quit.
    if (pressed(in, KeyCode::Escape)) {
        // A focused field is left before the program quits, also when it is empty.
        if (!s.query.empty() || s.find_focused) {
            s.query.clear();
            s.find_focused = false;
        } else {
            return {K::Quit, {}};
        }
    }

    const VisibleEntries v = s.visible_entries(lib);
    const size_t n = v.indices.size();

    // A new query scrolls back to the top. If the selection has dropped out of the matches, the
    // first match is selected, or else the console game. An emptied query keeps the selection.
    if (s.query != before) {
        s.scroll_target = 0;
        std::optional<size_t> k = s.selected ? entry_index(lib.entries, *s.selected) : std::nullopt;
        const bool stays = k && grid_position(v, *k);
        if (!stays && !s.query.empty()) {
            if (!v.indices.empty())
                s.select_path(lib.entries[v.indices[0]].path, now);
            else if (v.console)
                s.select_path(lib.entries[*v.console].path, now);
        }
    }

    std::optional<size_t> position;
    if (s.selected) {
        if (auto k = entry_index(lib.entries, *s.selected)) position = grid_position(v, *k);
    }

    if (const auto m = last_move(s, in)) {
        if (position) {
            // Keeping C at least 1 prevents a division by zero in `step_position`.
            const size_t C = std::max<uint64_t>(s.columns, 1);
            size_t p = *position;
            for (uint64_t i = 0; i < m->steps; ++i)
                p = step_position(p, *m, n, C, v.console.has_value());
            // `step_position` returns 0 only when there is a console slot, so dereferencing
            // `v.console` is valid here.
            const size_t k = p == 0 ? *v.console : v.indices[p - 1];
            s.select_path(lib.entries[k].path, now);
        } else if (v.console) {
            s.select_path(lib.entries[*v.console].path, now);
        } else if (!v.indices.empty()) {
            s.select_path(lib.entries[v.indices[0]].path, now);
        }
    }

    // Each wheel notch moves 60 px and at most three notches count per frame. A positive wheel
    // value lowers the target, which stays within 0 and `scroll_max`.
    if (in.wheel != 0)
        s.scroll_target = std::clamp(s.scroll_target - std::clamp(in.wheel, -3.0f, 3.0f) * 60.0f,
                                     0.0f, std::max(s.scroll_max, 0.0f));
    if (std::abs(s.scroll_target - s.scroll) < 0.5f) {
        s.scroll = s.scroll_target;
    } else {
        // Covers a dt/0.09 share of the gap each frame, so at dt = 0.016 about 18 %. Within 0.5 px
        // the scroll snaps to the target.
        s.scroll += (s.scroll_target - s.scroll) * std::min(dt / 0.09f, 1.0f);
    }

    // Hover fades in and out over 0.12 s.
    std::optional<std::filesystem::path> hovered;
    for (const CardRegion& r : s.row_regions) {
        if (r.rect.contains(in.mouse[0], in.mouse[1])) {
            hovered = r.path;
            break;
        }
    }
    // A fade starts at 0 and moves dt/0.12 per frame toward 1 or 0. An entry is dropped once it
    // reaches 0 while not hovered, which keeps the map small.
    if (hovered) s.hover.try_emplace(hovered->native(), 0.0f);
    const float step = dt / 0.12f;
    for (auto it = s.hover.begin(); it != s.hover.end();) {
        const bool on = hovered && path_eq(it->first, hovered->native());
        it->second = on ? std::min(it->second + step, 1.0f) : std::max(it->second - step, 0.0f);
        if (it->second == 0.0f && !on)
            it = s.hover.erase(it);
        else
            ++it;
    }

    // The state lookup waits for `lookup_delay` after the last selection change and runs only if
    // the entry still exists.
    if (s.selected && !s.newest_state.describes(*s.selected)) {
        const auto waited = now > s.selected_at ? now - s.selected_at : Instant::duration{0};
        if (waited >= s.lookup_delay && find_entry(lib.entries, *s.selected))
            s.newest_state_slot(*s.selected);
    }

    std::optional<std::filesystem::path> play;
    if (s.selected && playable(lib, *s.selected)) play = *s.selected;

    // When nothing is playable and the library is empty, confirm opens the first folder, or
    // Settings when there are no folders. A library that has entries but nothing playable returns
    // no action.
    if ((has(in, MenuAction::MenuConfirm) && !s.find_focused) || has(in, MenuAction::MenuStart) ||
        pressed(in, KeyCode::Enter)) {
        if (play) return {K::Play, *play};
        if (lib.entries.empty()) {
            if (!lib.folders.empty()) return {K::OpenFolder, lib.folders.front()};
            return {K::Settings, {}};
        }
    }
    // Back clears the selection and ejects the console game, which empties the console slot until
    // the most recent game changes.
    if (has(in, MenuAction::MenuBack) && !s.find_focused) {
        s.selected.reset();
        s.newest_state = NewestState{};
        s.ejected = lib.most_recent;
        return {};
    }
    // F3 bypasses the delay by looking up at once. Here `play` equals `*s.selected`, so the result
    // only counts when a state was found for it.
    if (pressed(in, KeyCode::F3) && play) {
        if (!s.newest_state.describes(*play)) s.newest_state_slot(*play);
        if (s.newest_state.tag == NewestState::Found && s.newest_state.describes(*s.selected))
            return {K::ResumeState, *play};
    }
    if (pressed(in, KeyCode::F2) && s.selected) return {K::States, *s.selected};

    // The first rectangle that contains the click decides. A click on another card selects it, and
    // a click on the card already selected plays it when it is playable.
    if (in.mouse_clicked) {
        const float mx = in.mouse[0], my = in.mouse[1];
        if (s.find_rect.contains(mx, my)) {
            s.find_focused = true;
        } else if (s.play_rect && s.play_rect->contains(mx, my)) {
            if (play) return {K::Play, *play};
        } else if (s.resume_rect && s.resume_rect->contains(mx, my)) {
            if (play) return {K::ResumeState, *play};
        } else if (s.folder_rect && s.folder_rect->contains(mx, my)) {
            if (!lib.folders.empty()) return {K::OpenFolder, lib.folders.front()};
        } else if (s.settings_rect && s.settings_rect->contains(mx, my)) {
            return {K::Settings, {}};
        } else if (hovered) {
            if (s.selected && same(*s.selected, *hovered)) {
                if (playable(lib, *hovered)) return {K::Play, *hovered};
            } else {
                s.select_path(*hovered, now);
            }
        }
    }
    return {};
}

} // namespace orv
