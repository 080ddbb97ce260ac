/*
 * Turns one update's input into a single game action, chosen by the current overlay: clicks during
 * play, the resume prompt's answer, or the pause menu's clicks and navigation. The pause menu
 * moves `screen.focus` as it reads input, and turning a menu item into an action uses the
 * `MenuContext`'s slot, slot list and current toggle values. Toggle items ask for the opposite of
 * the value they are shown with.
 */
#include "frontend/desktop/game_input.h"

#include <algorithm>

namespace orv {

namespace {

using K = GameActionKind;

// `keys_pressed` must be sorted for `std::binary_search`.
bool pressed(const InputSnapshot& input, KeyCode key) {
    return std::binary_search(input.keys_pressed.begin(), input.keys_pressed.end(), key);
}

bool has(const InputSnapshot& input, MenuAction a) {
    return std::find(input.menu_actions.begin(), input.menu_actions.end(), a) !=
           input.menu_actions.end();
}

bool enter(const InputSnapshot& input) {
    return pressed(input, KeyCode::Enter) || pressed(input, KeyCode::NumPadEnter);
}

// A slot's state can be loaded when its file lists without a problem.
bool loadable(const MenuContext& m, uint8_t slot) {
    // Slots are numbered from 1. Slot 0, or any slot past the list, is not loadable.
    if (slot < 1 || slot > m.slots.size()) return false;
    const auto& info = m.slots[slot - 1];
    return info && !info->problem;
}

GameAction activate(uint8_t item, const MenuContext& m) {
    switch (item) {
    case MENU_RESUME: return {K::ResumeGame, 0};
    case MENU_SAVE_STATE: return {K::SaveCurrentSlot, 0};
    case MENU_LOAD_STATE: return {K::OpenStates, 0};
    case MENU_FAST_FORWARD: return {K::ToggleFastForward, 0};
    case MENU_CONTROLS: return {K::OpenControls, 0};
    // Loads the current slot only when it is loadable; otherwise the action is empty.
    case MENU_STATES: return loadable(m, m.slot) ? GameAction{K::LoadSlot, m.slot} : GameAction{};
    // Example: fit 0 asks for 1, and any other fit asks for 0.
    case MENU_SCREEN: return {K::SetScreenFit, uint8_t(m.fit == 0 ? 1 : 0)};
    case MENU_FRAME_QUEUE: return {K::SetFrameQueue, uint8_t(m.frame_queue ? 0 : 1)};
    case MENU_PICTURE: return {K::SetPicture, uint8_t(m.tv_picture ? 0 : 1)};
    case MENU_QUIT: return {K::QuitToLibrary, 0};
    default: return {};
    }
}

// Left and Right on the focused item: focus moves inside the item grid, or a setting's value.
// Empty when the key does nothing there.
std::optional<GameAction> sideways(uint8_t& focus, bool right, const MenuContext& m) {
    // Paired items share a row, and Left and Right move focus within the pair. They return empty
    // so the menu loop goes on with later menu actions.
    switch (focus) {
    case MENU_SAVE_STATE:
        if (right) focus = MENU_LOAD_STATE;
        return std::nullopt;
    case MENU_LOAD_STATE:
        if (!right) focus = MENU_SAVE_STATE;
        return std::nullopt;
    case MENU_FAST_FORWARD:
        if (right) focus = MENU_CONTROLS;
        return std::nullopt;
    case MENU_CONTROLS:
        if (!right) focus = MENU_FAST_FORWARD;
        return std::nullopt;
    case MENU_STATES: {
        const uint8_t slot = std::clamp<uint8_t>(m.slot, 1, 8);
        // Wraps within 1 to 8. Right from 8 gives 8%8+1=1, and Left from 1 gives (1+6)%8+1=8.
        return GameAction{K::SelectSlot, uint8_t(right ? slot % 8 + 1 : (slot + 6) % 8 + 1)};
    }
    // Left and Right set a value directly rather than toggle it; the frame queue and picture rows
    // map Right to 0 and Left to 1.
    case MENU_SCREEN: return GameAction{K::SetScreenFit, uint8_t(right ? 1 : 0)};
    case MENU_FRAME_QUEUE: return GameAction{K::SetFrameQueue, uint8_t(right ? 0 : 1)};
    case MENU_PICTURE: return GameAction{K::SetPicture, uint8_t(right ? 0 : 1)};
    default: return std::nullopt;
    }
}

std::optional<GameAction> pause_menu_click(GameScreen& screen, const HitRegion& r,
                                           const MenuContext& m) {
    switch (r.id) {
    case HitId::LibraryButton: return GameAction{K::QuitToLibrary, 0};
    case HitId::MenuItem:
        // Item data above MENU_QUIT focuses the last item.
        screen.focus = std::min<uint8_t>(r.data, MENU_QUIT);
        return activate(screen.focus, m);
    case HitId::SlotThumbnail:
        screen.focus = MENU_STATES;
        // A click on another thumbnail only selects it; a click on the selected one loads it when
        // it is loadable.
        if (r.data != m.slot) return GameAction{K::SelectSlot, r.data};
        return loadable(m, r.data) ? GameAction{K::LoadSlot, r.data} : GameAction{};
    case HitId::ScreenToggle:
        screen.focus = MENU_SCREEN;
        return GameAction{K::SetScreenFit, r.data};
    case HitId::FrameQueueToggle:
        screen.focus = MENU_FRAME_QUEUE;
        return GameAction{K::SetFrameQueue, r.data};
    case HitId::PictureToggle:
        screen.focus = MENU_PICTURE;
        return GameAction{K::SetPicture, r.data};
    default: return std::nullopt; // the keys decide
    }
}

GameAction pause_menu(GameScreen& screen, const InputSnapshot& input, const MenuContext& m) {
    // A click whose region yields an action takes the whole update, and keys are not read.
    if (input.mouse_clicked) {
        if (const HitRegion* r = screen.hit(input.mouse[0], input.mouse[1])) {
            if (auto a = pause_menu_click(screen, *r, m)) return *a;
        }
    }
    // Up and Down only move focus and the loop continues; the first Back, or the first Left or
    // Right that yields an action, returns and drops the rest.
    for (MenuAction a : input.menu_actions) {
        switch (a) {
        case MenuAction::MenuUp:
            // Focus stays between MENU_RESUME and MENU_QUIT.
            if (screen.focus > MENU_RESUME) screen.focus--;
            break;
        case MenuAction::MenuDown:
            if (screen.focus < MENU_QUIT) screen.focus++;
            break;
        case MenuAction::MenuBack: return {K::ResumeGame, 0};
        case MenuAction::MenuLeft:
        case MenuAction::MenuRight:
            if (auto act = sideways(screen.focus, a == MenuAction::MenuRight, m)) return *act;
            break;
        default: break;
        }
    }
    // Confirm is checked after navigation, so Down followed by Enter in one update activates the
    // newly focused item.
    if (enter(input) || has(input, MenuAction::MenuConfirm)) return activate(screen.focus, m);
    return {};
}

// During play only clicks on the on-screen buttons give an action; keys arrive as hotkeys instead.
GameAction playing(const GameScreen& screen, const InputSnapshot& input) {
    if (!input.mouse_clicked) return {};
    const HitRegion* r = screen.hit(input.mouse[0], input.mouse[1]);
    if (!r) return {};
    switch (r->id) {
    case HitId::LibraryButton: return {K::QuitToLibrary, 0};
    case HitId::SaveStateButton: return {K::SaveCurrentSlot, 0};
    case HitId::PauseButton: return {K::PauseGame, 0};
    case HitId::FullScreenButton: return {K::ToggleFullScreen, 0};
    default: return {};
    }
}

GameAction resume_prompt(const GameScreen& screen, const InputSnapshot& input) {
    if (input.mouse_clicked) {
        if (const HitRegion* r = screen.hit(input.mouse[0], input.mouse[1])) {
            if (r->id == HitId::ResumeButton) return {K::AnswerResume, 1};
            if (r->id == HitId::StartOverButton) return {K::AnswerResume, 0};
        }
    }
    // Confirm is checked before Escape, so both in one update resume.
    if (enter(input) || has(input, MenuAction::MenuConfirm) || has(input, MenuAction::MenuStart))
        return {K::AnswerResume, 1};
    if (pressed(input, KeyCode::Escape) || has(input, MenuAction::MenuBack))
        return {K::AnswerResume, 0};
    return {};
}

} // namespace

GameAction screen_action(GameScreen& screen, const InputSnapshot& input, const MenuContext& menu) {
    switch (screen.overlay) {
    case Overlay::None: return playing(screen, input);
    case Overlay::PauseMenu: return pause_menu(screen, input, menu);
    case Overlay::ResumePrompt: return resume_prompt(screen, input);
    }
    // Reached for any overlay value the switch does not name, which gives an empty action.
    return {};
}

} // namespace orv
