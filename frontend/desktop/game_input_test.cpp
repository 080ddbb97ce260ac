/*
 * Tests screen_action against a GameScreen that has really been drawn, so each click lands on the
 * centre of a region the draw recorded rather than on guessed coordinates. DrawnScreen draws once
 * for a given overlay and then clicks regions by id and data. The key tests instead set the
 * overlay and focus by hand and feed menu actions with no draw at all. Together they cover the
 * clicks while playing, the pause menu's clicks and focus moves, and the resume prompt's two
 * answers.
 */
#include "frontend/desktop/game_input.h"

#include "ui/test_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

using K = GameActionKind;

// A pointer press at (x, y); only mouse_clicked separates it from a hover, which the hover check
// in ClicksWhilePlaying relies on.
InputSnapshot click_at(float x, float y) {
    InputSnapshot in;
    in.mouse[0] = x;
    in.mouse[1] = y;
    in.mouse_clicked = true;
    return in;
}

// All the listed actions act in one call: the "down twice" case below moves focus by two items.
InputSnapshot menu(std::vector<MenuAction> actions) {
    InputSnapshot in;
    in.menu_actions = std::move(actions);
    return in;
}

// A game screen drawn once at 1280 x 800 with the given overlay: its regions are then the ones a
// player clicks.
struct DrawnScreen {
    // A 320 x 240 frame of one colour: the draw needs pixels, but no test looks at them.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(320 * 240, 0x336699);
    // Eight entries to match MenuContext's slots 1..8, so slot n is entry n - 1.
    std::vector<std::optional<app::SlotInfo>> slots = std::vector<std::optional<app::SlotInfo>>(8);
    GameScreen screen;
    MenuContext context;

    explicit DrawnScreen(Overlay overlay) {
        // Slots 3 and 4 hold states, and slot 4's has a problem, so the damaged-state case can
        // make it current later.
        slots[2] = app::SlotInfo{};
        slots[3] = app::SlotInfo{};
        slots[3]->problem = "corrupt state: bad magic";
        // Slot 3 is current both for the actions (context) and for the draw (view.slot), so a
        // click on its thumbnail loads rather than selects.
        context.slot = 3;
        context.slots = slots;
        screen.overlay = overlay;
        // The draw fills screen.regions, and the clicks below aim at those regions.
        Canvas canvas = testing::make_canvas(1280, 800);
        GameView view;
        view.pixels = pixels;
        view.width = 320;
        view.height = 240;
        view.title = "Demo";
        view.slots = slots;
        view.slot = 3;
        screen.draw(canvas, view);
    }

    // Finds the drawn region with this id and data. A missing one fails the test but still returns
    // the first region, so the caller has something to click.
    const HitRegion& region(HitId id, uint8_t data = 0) const {
        for (const HitRegion& r : screen.regions) {
            if (r.id == id && r.data == data) return r;
        }
        ADD_FAILURE() << "no region " << int(id) << "/" << int(data);
        return screen.regions.front();
    }

    GameAction click(HitId id, uint8_t data = 0) {
        const HitRegion& r = region(id, data);
        // Clicks the middle of the region, away from edges shared with neighbouring regions.
        return screen_action(screen, click_at(r.x + r.w / 2, r.y + r.h / 2), context);
    }
};

// With no overlay, each of the four bar buttons gives its own action; the picture itself and a
// mere hover give Nothing.
TEST(GameScreenInput, ClicksWhilePlaying) {
    DrawnScreen d(Overlay::None);
    EXPECT_EQ(d.click(HitId::LibraryButton), (GameAction{K::QuitToLibrary, 0}));
    EXPECT_EQ(d.click(HitId::SaveStateButton), (GameAction{K::SaveCurrentSlot, 0}));
    EXPECT_EQ(d.click(HitId::PauseButton), (GameAction{K::PauseGame, 0}));
    EXPECT_EQ(d.click(HitId::FullScreenButton), (GameAction{K::ToggleFullScreen, 0}));
    EXPECT_EQ(screen_action(d.screen, click_at(640, 400), d.context), GameAction{})
        << "the picture takes no clicks";
    // The same snapshot without the click, moved one pixel in from the pause button's corner.
    InputSnapshot moved = click_at(640, 400);
    moved.mouse_clicked = false;
    const HitRegion& pause = d.region(HitId::PauseButton);
    moved.mouse[0] = pause.x + 1;
    moved.mouse[1] = pause.y + 1;
    EXPECT_EQ(screen_action(d.screen, moved, d.context), GameAction{}) << "hover is no click";
}

// Each pause menu target gives its action and also moves focus to the row it belongs to. Focus is
// not reset between cases, so the library button, which moves no focus, leaves the picture
// toggle's.
TEST(GameScreenInput, PauseMenuClickRoundTrips) {
    DrawnScreen d(Overlay::PauseMenu);
    struct Case {
        HitId id;
        uint8_t data;
        GameAction action;
        uint8_t focus;
    };
    // Slot 2 is not current, so it is selected; slot 3 is current with a sound state, so it loads.
    // Both put focus on the states row.
    const Case cases[] = {
        {HitId::MenuItem, MENU_RESUME, {K::ResumeGame, 0}, MENU_RESUME},
        {HitId::MenuItem, MENU_SAVE_STATE, {K::SaveCurrentSlot, 0}, MENU_SAVE_STATE},
        {HitId::MenuItem, MENU_LOAD_STATE, {K::OpenStates, 0}, MENU_LOAD_STATE},
        {HitId::MenuItem, MENU_FAST_FORWARD, {K::ToggleFastForward, 0}, MENU_FAST_FORWARD},
        {HitId::MenuItem, MENU_CONTROLS, {K::OpenControls, 0}, MENU_CONTROLS},
        {HitId::MenuItem, MENU_QUIT, {K::QuitToLibrary, 0}, MENU_QUIT},
        {HitId::SlotThumbnail, 2, {K::SelectSlot, 2}, MENU_STATES},
        {HitId::SlotThumbnail, 3, {K::LoadSlot, 3}, MENU_STATES}, // the current slot loads
        {HitId::ScreenToggle, 1, {K::SetScreenFit, 1}, MENU_SCREEN},
        {HitId::FrameQueueToggle, 1, {K::SetFrameQueue, 1}, MENU_FRAME_QUEUE},
        {HitId::FrameQueueToggle, 0, {K::SetFrameQueue, 0}, MENU_FRAME_QUEUE},
        {HitId::PictureToggle, 0, {K::SetPicture, 0}, MENU_PICTURE},
        {HitId::LibraryButton, 0, {K::QuitToLibrary, 0}, MENU_PICTURE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.click(c.id, c.data), c.action) << int(c.id) << "/" << int(c.data);
        EXPECT_EQ(d.screen.focus, c.focus) << int(c.id) << "/" << int(c.data);
    }
    // The current slot with a damaged state only takes the focus.
    d.context.slot = 4;
    EXPECT_EQ(d.click(HitId::SlotThumbnail, 4), GameAction{});
}

// Each case starts from a fresh screen at a set focus, with slot 1 current and no slots given. Up
// and down stop at the ends, left and right move within the grid of items, and on the setting rows
// left and right give an action.
TEST(GameScreenInput, PauseMenuKeys) {
    struct Case {
        const char* what;
        uint8_t focus;
        std::vector<MenuAction> actions;
        bool enter;
        GameAction action;
        uint8_t focus_after;
    };
    using M = MenuAction;
    const Case cases[] = {
        {"up at the top stays", MENU_RESUME, {M::MenuUp}, false, {}, MENU_RESUME},
        {"down at the bottom stays", MENU_QUIT, {M::MenuDown}, false, {}, MENU_QUIT},
        {"down twice", MENU_RESUME, {M::MenuDown, M::MenuDown}, false, {}, MENU_LOAD_STATE},
        {"right in the grid", MENU_SAVE_STATE, {M::MenuRight}, false, {}, MENU_LOAD_STATE},
        {"left in the grid", MENU_CONTROLS, {M::MenuLeft}, false, {}, MENU_FAST_FORWARD},
        {"left on slot 1 wraps", MENU_STATES, {M::MenuLeft}, false, {K::SelectSlot, 8}, 5},
        {"screen right is fill", MENU_SCREEN, {M::MenuRight}, false, {K::SetScreenFit, 1}, 6},
        {"queue left is on", MENU_FRAME_QUEUE, {M::MenuLeft}, false, {K::SetFrameQueue, 1}, 7},
        {"picture right is fb", MENU_PICTURE, {M::MenuRight}, false, {K::SetPicture, 0}, 8},
        {"back resumes", MENU_QUIT, {M::MenuDown, M::MenuBack}, false, {K::ResumeGame, 0}, 9},
        {"enter activates", MENU_QUIT, {}, true, {K::QuitToLibrary, 0}, MENU_QUIT},
        {"confirm flips the queue",
         MENU_FRAME_QUEUE,
         {M::MenuConfirm},
         false,
         {K::SetFrameQueue, 1},
         MENU_FRAME_QUEUE},
        {"confirm on an empty slot", MENU_STATES, {M::MenuConfirm}, false, {}, MENU_STATES},
        {"start does nothing", MENU_RESUME, {M::MenuStart, M::MenuPageDown}, false, {}, 0},
    };
    for (const Case& c : cases) {
        GameScreen screen;
        screen.overlay = Overlay::PauseMenu;
        screen.focus = c.focus;
        InputSnapshot in = menu(c.actions);
        // Enter arrives as a pressed key, not as a menu action, and still activates the focused
        // item.
        if (c.enter) in.keys_pressed = {KeyCode::Enter};
        MenuContext m;
        // m.slots stays empty, so confirm on the states row finds no state and gives Nothing.
        m.slot = 1;
        EXPECT_EQ(screen_action(screen, in, m), c.action) << c.what;
        EXPECT_EQ(screen.focus, c.focus_after) << c.what;
    }
}

// The prompt's buttons answer 1 to resume and 0 to start over. The library button's region is
// still drawn, yet its click gives Nothing while the prompt is up.
TEST(GameScreenInput, ResumePromptClicks) {
    DrawnScreen d(Overlay::ResumePrompt);
    EXPECT_EQ(d.click(HitId::ResumeButton), (GameAction{K::AnswerResume, 1}));
    EXPECT_EQ(d.click(HitId::StartOverButton), (GameAction{K::AnswerResume, 0}));
    EXPECT_EQ(d.click(HitId::LibraryButton), GameAction{}) << "the prompt must be answered";
}

} // namespace
} // namespace orv
