/*
 * Runs the Game screen's share of each update and opens and closes the running game. Hotkeys are
 * collected, the pause sources are added, and the screen action and hotkey entries are turned into
 * one action list that `apply` runs in order until an entry ends the update. Hotkeys with no entry
 * of their own are handled afterwards by `second_pass`, and only while no overlay shows. The
 * overlay then sets the pause state, the controller words go to the emulator and the field is
 * handed off. Everything works on the shared `App`: its game state, the current slot and the
 * settings.
 */
#include "frontend/desktop/game.h"

#include "app/controller_word.h"
#include "app/slots.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/file_warnings.h"
#include "frontend/desktop/frame.h"
#include "frontend/desktop/hard_reset.h"
#include "frontend/desktop/library_case.h"
#include "frontend/desktop/screenshot.h"
#include "frontend/desktop/services.h"
#include "frontend/desktop/session_settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace orv {

namespace {

bool has(const std::vector<HotkeyAction>& v, HotkeyAction a) {
    return std::find(v.begin(), v.end(), a) != v.end();
}

// Keeps each action at most once, so a Pause from both the Mode button and the chord in one update
// adds a single entry.
void add_once(std::vector<HotkeyAction>& v, HotkeyAction a) {
    if (!has(v, a)) v.push_back(a);
}

// `std::binary_search` needs `keys_pressed` sorted in ascending order.
bool pressed(const InputSnapshot& input, KeyCode key) {
    return std::binary_search(input.keys_pressed.begin(), input.keys_pressed.end(), key);
}

// Same precondition as `pressed`, on `keys_held`.
bool held(const InputSnapshot& input, KeyCode key) {
    return std::binary_search(input.keys_held.begin(), input.keys_held.end(), key);
}

// Bits of the keyboard's controller word; the chord needs both set at once.
constexpr uint16_t Z_BIT = 0x2000;
constexpr uint16_t START_BIT = 0x1000;

} // namespace

// Walks the pairs in binding order. An action bound to two keys that both went down appears once,
// and a key bound to two actions adds both.
std::vector<HotkeyAction> collect_hotkeys(const Hotkeys& hotkeys, const InputSnapshot& input) {
    std::vector<HotkeyAction> out;
    for (const HotkeyPair& p : hotkeys.pairs) {
        if (pressed(input, p.key)) add_once(out, p.action);
    }
    return out;
}

void add_pause_sources(std::vector<HotkeyAction>& actions, const InputSnapshot& input,
                       PauseChord& chord, Instant now) {
    // `pad_pressed` is searched linearly, so it need not be sorted.
    if (std::find(input.pad_pressed.begin(), input.pad_pressed.end(), PAD_MODE_BUTTON) !=
        input.pad_pressed.end())
        add_once(actions, HotkeyAction::Pause);
    if ((input.keyboard_word & (Z_BIT | START_BIT)) == (Z_BIT | START_BIT)) {
        // `since` records the first update the chord was seen and is kept while it stays held.
        if (!chord.since) chord.since = now;
        // Trace: chord held from t=0. At t=0.9 s nothing happens, at t=1.0 s Pause is added, and
        // `fired` then blocks further Pause entries until the chord is released.
        if (!chord.fired && now - *chord.since >= std::chrono::seconds(1)) {
            chord.fired = true;
            add_once(actions, HotkeyAction::Pause);
        }
    } else {
        // Any update without both bits restarts the timing and rearms the chord.
        chord.since.reset();
        chord.fired = false;
    }
}

std::vector<GameAction> game_action_list(GameAction screen_action,
                                         const std::vector<HotkeyAction>& hotkeys,
                                         bool fast_forward_pressed, Overlay overlay,
                                         bool& frame_step) {
    using K = GameActionKind;
    // The screen action always comes first, so it applies before any hotkey.
    std::vector<GameAction> list{screen_action};
    if (overlay == Overlay::ResumePrompt) return list;
    const bool menu_open = overlay == Overlay::PauseMenu;
    for (HotkeyAction a : hotkeys) {
        GameAction e;
        switch (a) {
        // `menu_open` is read once from the overlay as it was before this update's actions, so
        // Pause resumes from the menu and pauses otherwise.
        case HotkeyAction::Pause: e.kind = menu_open ? K::ResumeGame : K::PauseGame; break;
        case HotkeyAction::FrameStep:
            // The frame step only sets the out flag; its entry keeps GameAction's default kind.
            if (menu_open) frame_step = true;
            break;
        case HotkeyAction::SaveState: e.kind = K::SaveCurrentSlot; break;
        case HotkeyAction::LoadState:
        case HotkeyAction::SaveStates:
            // During play these two keys give no kind here; LoadState is handled by `second_pass`
            // and SaveStates by `game_update` afterwards.
            if (menu_open) e.kind = K::OpenStates;
            break;
        case HotkeyAction::FullScreen: e.kind = K::ToggleFullScreen; break;
        default: break; // the second pass
        }
        // Every hotkey pushes an entry, including those whose kind was left at its default.
        list.push_back(e);
    }
    // The fast forward key is appended last, after all hotkey entries.
    if (fast_forward_pressed) list.push_back({K::ToggleFastForward, 0});
    return list;
}

void apply_settings(SessionOptions& options, const Settings& settings) {
    options.audio_device = settings.audio_device;
    options.audio = settings.audio;
    options.volume = settings.volume;
    options.frame_queue = settings.frame_queue;
    options.pak = pak_kind(settings.pak);
    options.expansion_pak = settings.expansion_pak;
    options.tv_picture = settings.tv_picture;
    options.autosave_frames = settings.autosave_frames;
}

// `g.options` is filled from the App's folders and settings before the session opens, and stays
// changed even when opening fails.
Result<void> open_game(App& app, const std::filesystem::path& rom, bool use_resume) {
    GameState& g = app.game;
    g.options.saves_folder = app.saves_folder;
    g.options.saves_kept = app.saves_kept;
    apply_settings(g.options, app.settings);
    auto session = open_session(rom, g.options, g.audio_host);
    if (!session.ok()) return std::move(session).error();
    bool prompt = false;
    if (use_resume) {
        // The returned flag decides whether the resume prompt shows.
        prompt = offer_resume_point(**session, app.settings.resume);
    } else {
        keep_newer_resume_point_aside(**session);
    }
    app.library_title_set = false;
    // The slot a game starts on: its newest state's, else 1.
    app.slot = app::newest_usable_slot((*session)->slots.slots).value_or(1);
    g.session = std::move(*session);
    // Clears the previous draw's hit regions so a click cannot land on them before this game's
    // first draw.
    g.screen.regions.clear();
    g.screen.picture_rect = {};
    g.screen.overlay = prompt ? Overlay::ResumePrompt : Overlay::None;
    g.screen.focus = MENU_RESUME;
    app.screen = Screen::Game;
    return {};
}

Result<void> open_command_line_game(App& app, const std::filesystem::path& rom,
                                    std::optional<uint8_t> slot, bool no_resume) {
    // The resume point is offered only when no slot was asked for and `no_resume` is false. A
    // failed open returns before the library selection is touched.
    if (Result<void> opened = open_game(app, rom, !slot && !no_resume); !opened) return opened;
    // Kept over the library's own first pick (the game played last).
    app.library_screen.select_path(rom, std::chrono::steady_clock::now());
    app.library_screen.initial_selection_done = true;
    if (slot) {
        app.slot = *slot;
        // An asked-for slot replaces the slot `open_game` picked and is loaded at once.
        load_start_slot(*app.game.session, *slot);
    }
    return {};
}

// Example: a failing save "A" and a failing resume point "B" combine into "A; B", save first.
void close_session(App& app, Session& s) {
    std::optional<std::string> failed = close_with_resume_point(s, app.settings.resume);
    // Closing tried the save files once more; one still failing is said again.
    if (std::optional<std::string> unsaved = s.files.failure_notice())
        failed = failed ? fmt::format("{}; {}", *unsaved, *failed) : std::move(unsaved);
    // Said again as the run ends, however the game was closed.
    if (failed && std::find(app.unkept.begin(), app.unkept.end(), *failed) == app.unkept.end())
        app.unkept.push_back(*failed);
    // The notice shows only when `notice_with_kept_aside` returns one.
    if (std::optional<std::string> told = notice_with_kept_aside(s.files, std::move(failed)))
        show_app_notice(app, std::move(*told));
    library_game_closed(app, s.rom_path, s.fields_run, s.pal);
}

// Joins every kept message with "; " into one error.
std::optional<Error> unkept_at_exit(const App& app) {
    if (app.unkept.empty()) return std::nullopt;
    return Error(fmt::format("{}", fmt::join(app.unkept, "; ")));
}

void close_session(App& app) {
    // The session is moved out first, so `app.game.session` is null while the close runs and
    // afterwards.
    std::unique_ptr<Session> s = std::move(app.game.session);
    if (s) close_session(app, *s);
}

namespace {

// Applies one action; false when the update ends here.
bool apply(App& app, const GameAction& a) {
    using K = GameActionKind;
    GameState& g = app.game;
    // Precondition: a session exists; `game_update` returns earlier without one.
    Session& s = *g.session;
    switch (a.kind) {
    case K::Nothing: break;
    case K::PauseGame:
        s.set_paused(true);
        g.screen.overlay = Overlay::PauseMenu;
        g.screen.focus = MENU_RESUME;
        break;
    case K::ResumeGame:
        s.set_paused(false);
        g.screen.overlay = Overlay::None;
        break;
    // Keeps the selected slot within 1 to 8.
    case K::SelectSlot: app.slot = std::clamp<uint8_t>(a.arg, 1, 8); break;
    case K::ToggleFastForward:
        s.fast_forward = !s.fast_forward;
        s.apply_fast_forward();
        s.notify_str(s.fast_forward ? fmt::format("Fast forward {} on", g.notice_label)
                                    : std::string("Fast forward off"));
        break;
    case K::SetScreenFit:
        // The setting is written only when the choice differs from the current one, so repeating
        // the current fit saves nothing; a nonzero arg gives Fill, zero gives Integer.
        if (a.arg != uint8_t(app.settings.screen)) {
            app.settings.screen = a.arg != 0 ? ScreenFit::Fill : ScreenFit::Integer;
            save_app_settings(app);
        }
        break;
    case K::SetFrameQueue:
        // Same pattern: a change updates the session, shows a notice and saves the settings; an
        // unchanged value does nothing.
        if ((a.arg != 0) != app.settings.frame_queue) {
            app.settings.frame_queue = a.arg != 0;
            s.set_frame_queue(app.settings.frame_queue);
            s.notify_str(app.settings.frame_queue ? "Frame queue on: 2 fields ahead"
                                                  : "Frame queue off");
            save_app_settings(app);
        }
        break;
    case K::SetPicture:
        if ((a.arg != 0) != app.settings.tv_picture) {
            app.settings.tv_picture = a.arg != 0;
            s.set_picture_source(app.settings.tv_picture);
            s.notify_str(app.settings.tv_picture ? "Picture: as a TV shows it"
                                                 : "Picture: the framebuffer");
            save_app_settings(app);
        }
        break;
    case K::QuitToLibrary: {
        // The path is copied because `close_session` destroys the session `s` refers to.
        const std::filesystem::path rom = s.rom_path;
        close_session(app);
        library_back_from_game(app, rom);
        app.library_title_set = false;
        app.screen = Screen::Library;
        if (app.exit_on_quit) app.quit = true;
        // `s` no longer exists here, so no later entry in the list may run.
        return false;
    }
    case K::ToggleFullScreen: app.toggle_full_screen = true; break;
    case K::AnswerResume:
        s.resume(a.arg != 0);
        g.screen.overlay = Overlay::None;
        break;
    // Opening another screen ends the update, and any later entries are dropped.
    case K::OpenStates: open_states_screen(app, Screen::Game, std::nullopt); return false;
    case K::OpenControls:
        open_settings_screen(app, Screen::Game);
        app.settings_screen.set_page(0);
        return false;
    case K::SaveCurrentSlot:
        // "Saved to slot {}" comes once the file is on the disk.
        if (Result<void> saved = s.save_slot(app.slot, SaveWords::Notice); !saved) {
            fmt::print(stderr, "state save failed: {}\n", saved.error());
            // On failure the full error goes to stderr and only its brief form becomes the notice.
            s.notify_str(fmt::format("Save failed: {}", saved.error().brief()));
        }
        break;
    case K::LoadSlot:
        // The slot becomes current even when its load is refused.
        app.slot = a.arg;
        // A successful load also unpauses and closes the overlay; a refusal leaves both as they
        // were.
        if (auto refused = s.load_slot(a.arg)) {
            s.notify_str(fmt::format("Slot {}: {}", a.arg, refused->text()));
        } else {
            s.notify_str(fmt::format("Loaded slot {}", a.arg));
            s.set_paused(false);
            g.screen.overlay = Overlay::None;
        }
        break;
    }
    return true;
}

// Handles, in hotkey order, the actions the list left without a kind; every other action is
// skipped.
void second_pass(App& app, Session& s, const std::vector<HotkeyAction>& hotkeys) {
    for (HotkeyAction a : hotkeys) {
        if (a == HotkeyAction::DumpIo) {
            s.emu.with_console([](Console& c) { dump_machine_state(c); });
            continue;
        }
        if (a == HotkeyAction::Screenshot) {
            auto shot = s.emu.with_console(
                [](Console& c) { return save_screenshot(screenshot_folder(), c); });
            if (shot) {
                s.notify_str(fmt::format("Screenshot {}", shot->string()));
            } else {
                fmt::print(stderr, "screenshot failed: {}\n", shot.error());
                std::fflush(stderr);
                s.notify_str(fmt::format("Screenshot failed: {}", shot.error().brief()));
            }
            continue;
        }
        if (a == HotkeyAction::Reset) {
            reset_game(s);
            continue;
        }
        // Loads the current slot without touching the pause state or the overlay, unlike the
        // menu's LoadSlot.
        if (a == HotkeyAction::LoadState) {
            if (auto refused = s.load_slot(app.slot)) {
                fmt::print(stderr, "state load failed: {}\n", refused->text());
                s.notify_str(fmt::format("Slot {}: {}", app.slot, refused->text()));
            } else {
                s.notify_str(fmt::format("Loaded slot {}", app.slot));
            }
            continue;
        }
        if (a != HotkeyAction::SaveNow) continue;
        auto w = s.files.write_save_now();
        if (!w.ok()) fmt::print(stderr, "save failed: {}\n", w.error());
        // A pending failure notice takes precedence over the outcome text.
        std::optional<std::string> said = s.files.failure_notice();
        if (!said) said = *w ? "Save written" : "This cartridge has no save";
        s.notify_str(*notice_with_kept_aside(s.files, std::move(said)));
    }
}

app::FieldInput field_input(const App& app, const InputSnapshot& input, bool paused) {
    app::FieldInput in;
    // Port 1 is always marked present, whatever `ports_present` holds.
    in.ports = uint8_t(app.ports_present | 1);
    // While paused the words stay as FieldInput sets them.
    if (paused) return in;
    const uint16_t keys = app.key_bindings.held_bits(input.keys_held);
    const bool half = held(input, KeyCode::LeftShift);
    // Only controller 0 gets the keyboard bits and the LeftShift `half` flag, on top of the first
    // pad's buttons and stick.
    in.words[0] = app::stick_to_controller_word(keys, app.pad_buttons[0], app.pad_sticks[0], half);
    // Controllers 1 to 3 come from their pads alone.
    for (size_t p = 1; p < 4; p++)
        in.words[p] =
            app::stick_to_controller_word(0, app.pad_buttons[p], app.pad_sticks[p], false);
    return in;
}

} // namespace

MenuContext menu_context(const App& app) {
    MenuContext m;
    m.slot = app.slot;
    m.fit = uint8_t(app.settings.screen);
    m.tv_picture = app.settings.tv_picture;
    // The frame queue shows what the running emulator does, not the setting; without a session it
    // keeps MenuContext's default.
    if (const Session* s = app.game.session.get()) m.frame_queue = s->emu.threaded();
    return m;
}

void game_update(App& app, const InputSnapshot& input) {
    GameState& g = app.game;
    const Instant now = std::chrono::steady_clock::now();
    std::vector<HotkeyAction> hotkeys = collect_hotkeys(app.hotkeys, input);
    // The fast forward key is read separately from the hotkey pairs.
    const bool ff_pressed = pressed(input, app.hotkeys.fast_forward);
    // Pause sources are added before the session check, so the chord's timing keeps updating even
    // without a game.
    add_pause_sources(hotkeys, input, g.chord, now);
    if (!g.session) return;
    Session& s = *g.session;
    // Same expiry rule as `plan_game_frame`: the notice goes once 1.5 s have passed and never
    // while its instant lies in the future.
    if (s.notice && now >= s.notice->second && now - s.notice->second >= NOTICE_LIFE)
        s.notice.reset();

    // The screen action is computed before any entry applies and may already move the menu focus.
    const GameAction action = screen_action(g.screen, input, menu_context(app));
    const auto list =
        game_action_list(action, hotkeys, ff_pressed, g.screen.overlay, app.frame_step);
    for (const GameAction& a : list) {
        // Stops at the first entry that ends the update, because the session may be gone or
        // another screen opened.
        if (!apply(app, a)) return;
    }
    // The overlay is read after the list, so a Pause applied this update skips the second pass and
    // a resume applied this update allows it.
    if (g.screen.overlay == Overlay::None) {
        second_pass(app, s, hotkeys);
        // The states key during play opens the save-states screen after the pass.
        if (std::find(hotkeys.begin(), hotkeys.end(), HotkeyAction::SaveStates) != hotkeys.end()) {
            open_states_screen(app, Screen::Game, std::nullopt);
            return;
        }
    }

    // The pause state follows the overlay on every update, overriding any earlier `set_paused` in
    // this update.
    s.set_paused(g.screen.overlay != Overlay::None);
    s.unpaced = app.fullspeed;
    // `field_input` reads `s.paused` after it was set just above.
    s.emu.set_input(field_input(app, input, s.paused));
    s.hand_off(app.frame_step, app.exit_after, app.quit);
}

} // namespace orv
