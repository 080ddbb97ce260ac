#include "frontend/desktop/library_case.h"

#include "frontend/desktop/app.h"

#include "platform/process.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono;

TEST(LibraryCase, AGameThatCannotStartLeavesTheLibraryScreen) {
    App app;
    for (LibraryActionKind kind : {LibraryActionKind::Play, LibraryActionKind::ResumeState}) {
        ::testing::internal::CaptureStderr();
        apply_library_action(app, {kind, "/nonexistent/lost.z64"});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("cannot start /nonexistent/lost.z64: ", 0), 0u) << err;
        EXPECT_EQ(app.screen, Screen::Library);
        EXPECT_FALSE(app.game.session);
        EXPECT_FALSE(app.quit);
    }
    apply_library_action(app, {LibraryActionKind::Quit, {}});
    EXPECT_TRUE(app.quit);
}

TEST(LibraryCase, EscapeOnTheScreenQuitsThroughTheUpdate) {
    App app;
    InputSnapshot esc;
    esc.keys_pressed = esc.keys_repeated = {KeyCode::Escape};
    ASSERT_TRUE(app_update(app, esc).ok());
    EXPECT_TRUE(app.quit);
}

TEST(LibraryCase, AClosedGameKeepsItsPlayTimeInTheIndex) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orv-libcase-" + std::to_string(platform::process_id()));
    std::filesystem::remove_all(dir);
    App app;
    app.library.data_folder = dir;
    LibraryEntry e;
    e.path = "/games/harbor.z64";
    app.library.entries.push_back(e);
    library_game_closed(app, e.path, 600, false); // 10 s at 59.94 fields a second
    library_game_closed(app, e.path, 250, true);  // 5 s at 50
    ASSERT_EQ(app.library.index.size(), 1u);
    EXPECT_EQ(app.library.index[0].played_secs, 15u);
    EXPECT_EQ(app.library.most_recent, e.path);
    const std::vector<IndexEntry> stored = read_index(dir).index;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].played_secs, 15u);

    library_back_from_game(app, e.path);
    EXPECT_EQ(app.library_screen.selected, e.path);
    EXPECT_TRUE(app.library_screen.initial_selection_done);
    std::filesystem::remove_all(dir);
}

TEST(LibraryCase, NewestReadableSlot) {
    auto at = [](int64_t t, bool problem = false) {
        app::SlotInfo s;
        s.saved = sys_seconds{seconds{t}};
        if (problem) s.problem = "no state body";
        return std::optional<app::SlotInfo>(s);
    };
    std::array<std::optional<app::SlotInfo>, app::SLOT_COUNT> slots{};
    EXPECT_FALSE(newest_readable_slot(slots));
    slots[0] = at(100);
    slots[2] = at(300);
    slots[5] = at(300);
    slots[7] = at(900, true);
    EXPECT_EQ(newest_readable_slot(slots), 6) << "the later slot on equal times";
    slots[1] = at(400);
    EXPECT_EQ(newest_readable_slot(slots), 2);
}

} // namespace
} // namespace orv
