/*
 * Drives library_update one frame at a time through a Fixture that owns a library, a screen and a
 * clock, then checks the returned action and the state left on the screen. The tests cover the
 * first selection, find-field typing, grid navigation, query filtering, delayed lookup of the
 * newest save state, ejecting, hover fading, clicks and wheel scrolling. keys builds a snapshot as
 * if each key had just been pressed, and derives menu actions from the default bindings. menu
 * injects menu actions with no keys at all. Each run advances the fixture clock by dt before
 * updating, so timings in the tests are sums of those steps.
 */
#include "frontend/screens/library.h"
#include "frontend/screens/library_test_entry.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace orv {
namespace {

using namespace std::chrono;
using Path = std::filesystem::path;

const Instant T0 = Instant{} + hours(1);

using test::library_entry;

// A library of `n` games "/games/g00.z64"..., the first one the console game when asked.
Library make_library(size_t n, bool console) {
    Library lib;
    lib.folders = {"/games"};
    for (size_t i = 0; i < n; ++i)
        lib.entries.push_back(library_entry(
            fmt::format("g{:02}.z64", i), fmt::format("Game {:02}", i), fmt::format("NG{:02}", i)));
    // The console game is set only when asked for and when there is an entry to point at.
    if (console && n > 0) lib.most_recent = lib.entries[0].path;
    return lib;
}

Path game(size_t i) {
    return fmt::format("/games/g{:02}.z64", i);
}

// Pressed keys are also reported as repeated and held. Menu actions come from the default
// bindings, so a bound key such as X yields its button's action here as well as any typed
// character.
InputSnapshot keys(std::initializer_list<KeyCode> pressed, std::vector<uint32_t> typed = {}) {
    InputSnapshot in;
    in.keys_pressed = pressed;
    std::sort(in.keys_pressed.begin(), in.keys_pressed.end());
    in.keys_repeated = in.keys_pressed;
    in.keys_held = in.keys_pressed;
    in.typed = std::move(typed);
    in.menu_actions = menu_actions(default_key_bindings(N64_BUTTON_BITS), in.keys_repeated,
                                   in.keys_pressed, 0, 0);
    return in;
}

// No keys are set, so only the given actions reach library_update and the bindings are bypassed.
InputSnapshot menu(std::vector<MenuAction> actions) {
    InputSnapshot in;
    in.menu_actions = std::move(actions);
    return in;
}

// A screen that has made its first selection and whose slot files are never read.
struct Fixture {
    Library lib;
    LibraryScreen screen{T0};
    Instant now = T0;
    int lookups = 0;

    // The default of 11 games with a console gives one console slot plus ten grid cards. The empty
    // first frame lets the screen make its first selection.
    explicit Fixture(size_t n = 11, bool console = true) : lib(make_library(n, console)) {
        // The lister captures this, so each Fixture is used where it was built and never copied.
        screen.slot_lister = [this](const Path&) {
            ++lookups;
            return std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT>{};
        };
        run({});
    }

    // The clock moves before the update, so the first run of a test already sees T0 + dt.
    LibraryAction run(const InputSnapshot& in, milliseconds dt = milliseconds(16)) {
        now += dt;
        return library_update(screen, lib, in, now);
    }
    std::string selected() const { return screen.selected ? screen.selected->string() : "none"; }
};

// Both libraries start on game 0: once as the console game and once as the first entry. A
// most_recent set afterwards no longer moves the selection.
TEST(LibraryInput, FirstSelectionIsTheConsoleGameElseTheFirstEntry) {
    Fixture with;
    EXPECT_EQ(with.selected(), game(0).string());
    Fixture without(3, false);
    EXPECT_EQ(without.selected(), game(0).string());
    without.lib.most_recent = game(2);
    without.run({});
    EXPECT_EQ(without.selected(), game(0).string()) << "made only once";
}

TEST(LibraryInput, TypedKeysWithTheDefaultBindings) {
    struct Case {
        KeyCode key;
        uint32_t ch;
        bool focused_before;
        LibraryActionKind action;
        std::string query;
        bool focused;
        bool selected;
    };
    using A = LibraryActionKind;
    // With the default bindings, X confirms (Play), Z ejects and clears the selection, and Q and W
    // page. Unbound G starts a search with its character. The first '/' only focuses the field,
    // while a second one is typed. Once the field has focus, every typed character, including x,
    // goes into the query instead of acting.
    const Case cases[] = {
        {KeyCode::X, 'x', false, A::Play, "", false, true},    // A button: confirm
        {KeyCode::Z, 'z', false, A::None, "", false, false},   // B button: eject
        {KeyCode::Q, 'q', false, A::None, "", false, true},    // L: page up
        {KeyCode::W, 'w', false, A::None, "", false, true},    // R: page down
        {KeyCode::G, 'g', false, A::None, "g", true, true},    // starts a search
        {KeyCode::Slash, '/', false, A::None, "", true, true}, // focuses only
        {KeyCode::Slash, '/', true, A::None, "/", true, true},
        {KeyCode::X, 'x', true, A::None, "x", true, true}, // typed while FIND has the keys
    };
    for (const Case& c : cases) {
        Fixture f;
        f.screen.find_focused = c.focused_before;
        const LibraryAction a = f.run(keys({c.key}, {c.ch}));
        SCOPED_TRACE(fmt::format("key {} focused {}", char(c.ch), c.focused_before));
        EXPECT_EQ(a.kind, c.action);
        EXPECT_EQ(f.screen.query, c.query);
        EXPECT_EQ(f.screen.find_focused, c.focused);
        EXPECT_EQ(f.screen.selected.has_value(), c.selected);
    }
}

TEST(LibraryInput, TypingFiltersBackspaceAndControlCharacters) {
    Fixture f;
    // 0x7F, 0x85 and 0x1B are dropped as control characters, and the other code points are
    // appended UTF-8 encoded, making seven bytes in all.
    f.run(keys({}, {'m', 0x7F, 0x85, 0x1B, 0xE9, 0x1F600}));
    EXPECT_EQ(f.screen.query, "m\xC3\xA9\xF0\x9F\x98\x80");
    // Each backspace removes one whole code point, four bytes here and then two. A repeat without
    // a fresh press also deletes.
    f.run(keys({KeyCode::Backspace}));
    EXPECT_EQ(f.screen.query, "m\xC3\xA9") << "one code point per repeat";
    InputSnapshot held;
    held.keys_repeated = {KeyCode::Backspace};
    f.run(held);
    EXPECT_EQ(f.screen.query, "m");
    f.run(keys({KeyCode::Tab}));
    EXPECT_FALSE(f.screen.find_focused);
    f.run(keys({KeyCode::Backspace}));
    EXPECT_EQ(f.screen.query, "m") << "backspace only edits a focused field";
}

// Esc first clears the query and gives up focus. Only an Esc with the field already unfocused
// returns Quit.
TEST(LibraryInput, EscapeLeavesTheFieldBeforeItQuits) {
    Fixture f;
    f.run(keys({KeyCode::G}, {'g'}));
    EXPECT_EQ(f.run(keys({KeyCode::Escape})).kind, LibraryActionKind::None);
    EXPECT_EQ(f.screen.query, "");
    EXPECT_FALSE(f.screen.find_focused);
    EXPECT_EQ(f.run(keys({KeyCode::Escape})).kind, LibraryActionKind::Quit);

    // An empty but focused field: the first Esc only takes the keys away from FIND.
    Fixture g;
    g.run(keys({KeyCode::Slash}, {'/'}));
    ASSERT_TRUE(g.screen.find_focused);
    EXPECT_EQ(g.run(keys({KeyCode::Escape})).kind, LibraryActionKind::None);
    EXPECT_FALSE(g.screen.find_focused);
    EXPECT_EQ(g.run(keys({KeyCode::Escape})).kind, LibraryActionKind::Quit);
}

TEST(LibraryInput, GridMoves) {
    // 4 columns, the console slot then 10 games: positions 0 to 10; position p > 0 is game p.
    struct Case {
        size_t from;
        MenuAction move;
        bool console;
        size_t to;
    };
    using M = MenuAction;
    // Positions run 0 to 10 in rows of four: 0–3, 4–7 and 8–10. Down from 7 has no 11, so it lands
    // on the last card, 10. Up from the top row, right from the last card, and down from the last
    // row all stay put. Page moves skip two rows, eight positions, so 1 goes to 9 and 10 goes to
    // 2.
    const Case cases[] = {
        {7, M::MenuDown, true, 10}, // a shorter last row is reached from the row above
        {9, M::MenuDown, true, 9},     {2, M::MenuUp, true, 2},    {6, M::MenuUp, true, 2},
        {1, M::MenuLeft, true, 0},     {1, M::MenuLeft, false, 1}, {10, M::MenuRight, true, 10},
        {0, M::MenuRight, true, 1},    {4, M::MenuUp, true, 0},    {4, M::MenuUp, false, 4},
        {1, M::MenuPageDown, true, 9}, // two rows per page
        {10, M::MenuPageUp, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("from {} action {} console {}", c.from, int(c.move), c.console));
        Fixture f(11, true);
        if (!c.console) {
            // Without a console game the same ten games sit at positions 1 to 10.
            f.lib.most_recent.reset();
            // The tail entry keeps eleven cards, so the grid keeps its shape, but each game sits
            // one cell earlier. Position 1 is now the top-left cell, so left from it and up from
            // position 4 have nowhere to go.
            f.lib.entries.erase(f.lib.entries.begin());
            f.lib.entries.insert(f.lib.entries.begin() + 10,
                                 library_entry("zz.z64", "Tail", "ZZZZ"));
        }
        f.run({});
        const VisibleEntries v = f.screen.visible_entries(f.lib);
        auto at = [&](size_t p) {
            return f.lib.entries[p == 0 ? *v.console : v.indices[p - 1]].path;
        };
        f.screen.select_path(at(c.from), f.now);
        f.run(menu({c.move}));
        EXPECT_EQ(f.selected(), at(c.to).string());
    }
}

TEST(LibraryInput, OnlyTheLastMoveCountsAndPageDownWaitsForStart) {
    Fixture f;
    f.screen.select_path(game(5), f.now);
    // Only the last move of a frame is applied: down from 5 reaches 9, and the right move is
    // ignored.
    f.run(menu({MenuAction::MenuRight, MenuAction::MenuDown}));
    EXPECT_EQ(f.selected(), game(9).string());

    // Page up moves from 9 to 1. Page down is dropped because Start is in the same frame, and
    // Start plays the resulting selection.
    const LibraryAction a =
        f.run(menu({MenuAction::MenuPageUp, MenuAction::MenuPageDown, MenuAction::MenuStart}));
    EXPECT_EQ(f.selected(), game(1).string()) << "page up counts, page down is dropped";
    EXPECT_EQ(a, (LibraryAction{LibraryActionKind::Play, game(1)}));
}

// Matching ignores case and looks at the title, subtitle and code, so "Wa" matches entries 1, 2
// and 3 but not the file named wave.z64. When the selected entry is filtered out, the first
// visible match is selected. If nothing matches, the selection falls back to the console game,
// which is never filtered.
TEST(LibraryInput, QueryChangesAndMatching) {
    Fixture f(4, true);
    f.lib.entries[1].title = "Wave Racer";
    f.lib.entries[2].subtitle = "Wave edition";
    f.lib.entries[3].code = "NWAV";
    f.lib.entries.push_back(
        library_entry("wave.z64", "Other", "NOTH")); // the file name never matches
    f.screen.select_path(game(3), f.now);
    f.run(keys({KeyCode::W}, {'W'}));
    EXPECT_EQ(f.screen.query, "") << "the R button's key pages instead";
    f.screen.select_path(game(3), f.now);
    f.run(keys({}, {'W', 'a'}));
    const VisibleEntries v = f.screen.visible_entries(f.lib);
    EXPECT_EQ(v.console, 0u);
    EXPECT_EQ(v.indices, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(f.selected(), game(3).string()) << "a selection the query keeps stays";

    f.run(keys({}, {'v', 'e', ' ', 'r'})); // "wave r": only the title matches
    EXPECT_EQ(f.selected(), game(1).string());
    f.run(keys({}, {'q'}));
    EXPECT_TRUE(f.screen.visible_entries(f.lib).indices.empty());
    EXPECT_EQ(f.selected(), game(0).string()) << "the console slot ignores the query";

    f.screen.scroll_target = 200;
    f.run(keys({KeyCode::Escape}));
    EXPECT_EQ(f.selected(), game(0).string()) << "emptying keeps the selection";
    EXPECT_EQ(f.screen.scroll_target, 0.0f);
}

// fields_run and play_seconds are derived from the slot number, so a test can tell which slot was
// chosen: slot 5 gives 5000 fields.
app::SlotInfo slot(uint8_t n, int64_t saved, bool problem = false) {
    app::SlotInfo s;
    s.slot = n;
    s.saved = sys_seconds{seconds{saved}};
    s.fields_run = 1000u * n;
    s.play_seconds = n;
    if (problem) s.problem = "bad magic";
    return s;
}

// The lookup waits for the selection to rest. It has not run after 50 + 60 ms, but it has after a
// further 70 ms. Slots 2 and 5 tie at time 500 and the higher slot wins. Slot 7 is newer but has a
// problem, so it is passed over.
TEST(LibraryInput, NewestStateIsLookedUpAfterTheSelectionRests) {
    Fixture f;
    std::vector<Path> asked;
    f.screen.slot_lister = [&](const Path& p) {
        asked.push_back(p);
        std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT> slots{};
        slots[1] = slot(2, 500);
        slots[4] = slot(5, 500); // same time: the higher slot wins
        slots[6] = slot(7, 900, true);
        return slots;
    };
    f.screen.select_path(game(1), f.now);
    f.run(menu({MenuAction::MenuRight}), milliseconds(50));
    f.run({}, milliseconds(60));
    EXPECT_TRUE(asked.empty()) << "110 ms after the last move";
    f.run({}, milliseconds(70));
    ASSERT_EQ(asked, std::vector<Path>{game(2)});
    EXPECT_EQ(f.screen.newest_state.tag, NewestState::Found);
    EXPECT_EQ(f.screen.newest_state.fields_run, 5000u);
    f.run({}, milliseconds(500));
    EXPECT_EQ(asked.size(), 1u) << "once per selection";

    // F3 looks up at once and resumes the newest readable state.
    f.screen.select_path(game(3), f.now);
    const LibraryAction a = f.run(keys({KeyCode::F3}), milliseconds(1));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(a, (LibraryAction{LibraryActionKind::ResumeState, game(3)}));
}

TEST(LibraryInput, ResumeWithoutAStateDoesNothingElse) {
    Fixture f;
    // F3 looks up at once, and with no state it returns None. F2 still opens the state list for
    // the selection.
    const LibraryAction a = f.run(keys({KeyCode::F3}), milliseconds(1));
    EXPECT_EQ(a.kind, LibraryActionKind::None);
    EXPECT_EQ(f.lookups, 1);
    EXPECT_EQ(f.screen.newest_state.tag, NewestState::None);
    EXPECT_EQ(f.run(keys({KeyCode::F2})), (LibraryAction{LibraryActionKind::States, game(0)}));
}

TEST(LibraryInput, EjectEmptiesTheConsoleSlotUntilAnotherGameIsPlayed) {
    Fixture f;
    // Ejecting clears the selection and the console slot, and puts game 0 back at the front of the
    // grid. Confirm then has nothing to play. A move picks the first card. A new most_recent ends
    // the ejection and fills the console slot again.
    f.run(keys({KeyCode::Z}, {'z'}));
    EXPECT_FALSE(f.screen.selected);
    VisibleEntries v = f.screen.visible_entries(f.lib);
    EXPECT_FALSE(v.console);
    EXPECT_EQ(v.indices.front(), 0u) << "the ejected game is listed in the grid";
    f.run({});
    EXPECT_TRUE(f.screen.ejected);
    EXPECT_EQ(f.run(menu({MenuAction::MenuConfirm})).kind, LibraryActionKind::None);
    f.run(menu({MenuAction::MenuDown}));
    EXPECT_EQ(f.selected(), game(0).string()) << "a move without a position takes the first";

    f.lib.most_recent = game(4);
    f.run({});
    EXPECT_FALSE(f.screen.ejected);
    EXPECT_EQ(f.screen.visible_entries(f.lib).console, 4u);
}

TEST(LibraryInput, PlayKeysOnAnEmptyLibrary) {
    Fixture with(0, false);
    // On an empty library, Enter opens the first folder. With no folders at all, Start opens the
    // settings.
    EXPECT_EQ(with.run(keys({KeyCode::Enter})),
              (LibraryAction{LibraryActionKind::OpenFolder, Path("/games")}));
    Fixture without(0, false);
    without.lib.folders.clear();
    EXPECT_EQ(without.run(menu({MenuAction::MenuStart})).kind, LibraryActionKind::Settings);
}

TEST(LibraryInput, HoverFadesAndClicks) {
    Fixture f;
    f.lib.entries[2].problem = "not a cartridge image";
    f.screen.row_regions = {{{100, 100, 156, 108}, game(1)}, {{300, 100, 156, 108}, game(2)}};
    InputSnapshot over;
    over.mouse[0] = 120;
    over.mouse[1] = 150;
    // Hover rises and falls at one unit per 120 ms: 60 ms gives 0.5, and another 90 ms clamps at
    // 1. Leaving for 100 ms leaves 1 − 100/120 = 1/6, and the next step drops the entry. A first
    // click selects the card and a second click plays it, but a game with a problem never plays.
    // Clicking the find rectangle focuses it.
    f.run(over, milliseconds(60));
    EXPECT_NEAR(f.screen.hover.at(game(1).native()), 0.5f, 1e-4);
    f.run(over, milliseconds(90)); // dt is capped at 0.1 s
    EXPECT_EQ(f.screen.hover.at(game(1).native()), 1.0f);
    over.mouse[0] = 10;
    f.run(over, milliseconds(100));
    EXPECT_NEAR(f.screen.hover.at(game(1).native()), 1.0f / 6, 1e-4);
    f.run(over, milliseconds(100));
    EXPECT_TRUE(f.screen.hover.empty()) << "faded entries are dropped";

    InputSnapshot click;
    click.mouse_clicked = true;
    click.mouse[0] = 120;
    click.mouse[1] = 150;
    EXPECT_EQ(f.run(click).kind, LibraryActionKind::None);
    EXPECT_EQ(f.selected(), game(1).string());
    EXPECT_EQ(f.run(click), (LibraryAction{LibraryActionKind::Play, game(1)}));
    click.mouse[0] = 320;
    f.run(click);
    EXPECT_EQ(f.selected(), game(2).string());
    EXPECT_EQ(f.run(click).kind, LibraryActionKind::None) << "an unreadable game never starts";

    f.screen.find_rect = {1014, 10, 226, 36};
    click.mouse[0] = 1100;
    click.mouse[1] = 20;
    f.run(click);
    EXPECT_TRUE(f.screen.find_focused);
    click.mouse[0] = 5;
    f.run(click);
    EXPECT_TRUE(f.screen.find_focused) << "a click elsewhere keeps the focus";
}

TEST(LibraryInput, WheelAndEasing) {
    Fixture f;
    f.screen.scroll_max = 500;
    InputSnapshot w;
    w.wheel = -5;
    // −5 notches are clamped to three of 60 px, giving a target of 180. After 45 ms of easing the
    // scroll is halfway there, and it settles exactly on the target. Three notches the other way
    // bring the target back to 0.
    f.run(w, milliseconds(45));
    EXPECT_EQ(f.screen.scroll_target, 180.0f) << "at most three notches";
    EXPECT_NEAR(f.screen.scroll, 90.0f, 1e-3);
    w.wheel = 0;
    for (int i = 0; i < 20; ++i) f.run(w, milliseconds(100));
    EXPECT_EQ(f.screen.scroll, 180.0f);
    w.wheel = 3;
    f.run(w);
    EXPECT_EQ(f.screen.scroll_target, 0.0f);
}

} // namespace
} // namespace orv
