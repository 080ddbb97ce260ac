/*
 * Checks the ICO bytes field by field, the PNG header and chunk order inside each image, and the
 * decoded 64-pixel colours. It also checks that install_window_icon writes only when the file
 * differs, that it replaces a pipe or a link at the icon's name, that it warns and sets no icon
 * when the path is a directory, and that the program icon is built. FakeWindow counts set_icon
 * calls and records the last width.
 */
#include "app/window_icon.h"

#include "formats/png.h"
#include "platform/files.h"
#include "tests/support/cart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

namespace orv::app {
namespace {

namespace fs = std::filesystem;

// An ink frame, cream inside, one red pixel, transparent corners.
MarkGrid test_mark() {
    // The zero-filled grid leaves the outer ring as role 0, which is transparent. Rows and columns
    // 1 and 14 get ink, the inside gets cream, and cell (7, 7) gets red.
    MarkGrid g{};
    for (int y = 1; y < 15; y++) {
        for (int x = 1; x < 15; x++)
            g[y * 16 + x] = (x == 1 || x == 14 || y == 1 || y == 14) ? 1 : 2;
    }
    g[7 * 16 + 7] = 3;
    return g;
}
const RoleColours COLOURS = {{{0, 0, 0, 0},
                              {0x1A, 0x1A, 0x1A, 255},
                              {0xF4, 0xEF, 0xE3, 255},
                              {0xC8, 0x32, 0x2A, 255},
                              {0x88, 0x88, 0x88, 255}}};

// ICO fields are little-endian, while PNG fields are big-endian.
uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

TEST(WindowIcon, IcoLayoutOfSixPngs) {
    const std::vector<uint8_t> ico = build_window_icon(test_mark(), COLOURS);
    // 102 = 6 header bytes + 6 entries × 16, the least an ICO can hold before its first PNG.
    ASSERT_GE(ico.size(), 102u);
    EXPECT_EQ(ico[0] | (ico[1] << 8), 0);
    EXPECT_EQ(ico[2] | (ico[3] << 8), 1);
    EXPECT_EQ(ico[4] | (ico[5] << 8), 6);
    uint32_t expect_offset = 102;
    for (size_t i = 0; i < 6; i++) {
        const uint8_t* e = &ico[6 + 16 * i];
        SCOPED_TRACE(ICON_SIZES[i]);
        EXPECT_EQ(e[0], ICON_SIZES[i] == 256 ? 0 : ICON_SIZES[i]);
        EXPECT_EQ(e[1], e[0]);
        EXPECT_EQ(e[2], 0);
        EXPECT_EQ(e[3], 0);
        EXPECT_EQ(e[4] | (e[5] << 8), 0);
        EXPECT_EQ(e[6] | (e[7] << 8), 32);
        const uint32_t bytes = le32(e + 8), offset = le32(e + 12);
        EXPECT_EQ(offset, expect_offset);
        expect_offset += bytes;
        ASSERT_LE(size_t(offset) + bytes, ico.size());
        // 8-bit RGBA, not interlaced, and only IHDR, IDAT and IEND chunks.
        const uint8_t* png = &ico[offset];
        // After the 8-byte signature and IHDR's length and type, the width sits at byte 16, the
        // bit depth at 24, the colour type at 25 (6 means RGBA) and the interlace flag at 28.
        EXPECT_EQ(be32(png + 16), ICON_SIZES[i]);
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], 6);
        EXPECT_EQ(png[28], 0);
        std::vector<std::string> chunks;
        // Each chunk takes 4 length + 4 type + data + 4 CRC bytes, which is 12 + len. Repeated
        // types are folded, so several IDAT chunks count once.
        for (size_t at = 8; at + 8 <= bytes;) {
            const uint32_t len = be32(png + at);
            std::string type(reinterpret_cast<const char*>(png + at + 4), 4);
            if (chunks.empty() || chunks.back() != type) chunks.push_back(type);
            at += 12 + len;
        }
        EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
    // The last offset plus its length equals the file size, so no bytes trail the images.
    EXPECT_EQ(expect_offset, ico.size());

    auto image = icon_image(ico, 64);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 64u);
    auto px = [&](int x, int y) {
        const uint8_t* p = &image->rgba[(size_t(y) * 64 + x) * 4];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    // At 64 pixels each grid cell is 4 pixels wide. (0,0) falls in cell 0, which is transparent;
    // (4,4) in the ink frame at cell (1,1); and (8,8) in cream at (2,2). Both (28,28) and (31,31)
    // fall in red cell (7,7), since 28 / 4 and 31 / 4 are both 7.
    EXPECT_EQ(px(0, 0), COLOURS[0]);
    EXPECT_EQ(px(4, 4), COLOURS[1]);
    EXPECT_EQ(px(8, 8), COLOURS[2]);
    EXPECT_EQ(px(28, 28), COLOURS[3]);
    EXPECT_EQ(px(31, 31), COLOURS[3]);
    // 24 is not one of the icon's sizes.
    EXPECT_FALSE(icon_image(ico, 24));
}

struct FakeWindow : IconWindow {
    int icons = 0;
    uint32_t width = 0;
    void set_icon(const IconImage& image) override {
        icons++;
        width = image.width;
    }
};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowIcon, WrittenOnlyWhenItDiffers) {
    test::TempDir dir;
    const std::vector<uint8_t> icon = build_window_icon(test_mark(), COLOURS);
    const std::string bytes(icon.begin(), icon.end());
    const fs::path folder = dir / "data" / "orvintale";
    const fs::path file = folder / "orvintale.ico";
    FakeWindow window;

    install_window_icon(window, std::nullopt, icon);
    EXPECT_EQ(window.icons, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    install_window_icon(window, folder, icon); // folder created with its parents
    EXPECT_EQ(read_text(file), bytes);
    EXPECT_EQ(window.icons, 1);
    EXPECT_EQ(window.width, WINDOW_ICON_SIZE);

    // Moving the write time back an hour means any rewrite would change it, so an unchanged time
    // shows the file was not written.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file, old_time);
    install_window_icon(window, folder, icon); // identical: not rewritten, icon set again
    EXPECT_EQ(fs::last_write_time(file), old_time);
    EXPECT_EQ(window.icons, 2);

    std::string changed = bytes;
    // Flipping one bit keeps the size equal, so only the byte comparison can catch it; the
    // one-byte file after it differs in size instead.
    changed[500] ^= 1;
    ASSERT_TRUE(platform::write_file(
        file, {reinterpret_cast<const uint8_t*>(changed.data()), changed.size()}));
    install_window_icon(window, folder, icon);
    EXPECT_EQ(read_text(file), bytes);
    ASSERT_TRUE(platform::write_file(file, {reinterpret_cast<const uint8_t*>("x"), 1}));
    install_window_icon(window, folder, icon);
    EXPECT_EQ(read_text(file), bytes);
    // Every call that has a folder sets the icon, which gives four here.
    EXPECT_EQ(window.icons, 4);
}

// Whatever sits at the icon's name, a pipe (never waited on) or a link (never written through),
// is replaced by the icon file.
TEST(WindowIcon, APipeOrALinkInItsPlaceIsReplaced) {
    for (const char* what : {"pipe", "link"}) {
        SCOPED_TRACE(what);
        test::TempDir dir;
        const std::vector<uint8_t> icon = build_window_icon(test_mark(), COLOURS);
        const fs::path file = dir / "orvintale.ico";
        const fs::path outside = dir / "notes.txt";
        // The outside file must still read "mine" afterwards, which shows the link's target was
        // left alone.
        std::ofstream(outside) << "mine";
        if (std::string_view(what) == "pipe") {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            fs::create_symlink(outside, file);
        }
        FakeWindow window;
        install_window_icon(window, dir.path(), icon);
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(read_text(file), std::string(icon.begin(), icon.end()));
        EXPECT_EQ(read_text(outside), "mine");
        EXPECT_EQ(window.icons, 1);
    }
}

TEST(WindowIcon, UnwritableFileWarnsAndSetsNoIcon) {
    test::TempDir dir;
    const std::vector<uint8_t> icon = build_window_icon(test_mark(), COLOURS);
    // A directory sits at the icon's name, so the atomic write fails with the root cause "Is a
    // directory".
    fs::create_directories(dir / "orvintale.ico"); // neither readable nor writable as a file
    FakeWindow window;
    testing::internal::CaptureStderr();
    install_window_icon(window, dir.path(), icon);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: window icon not written: Is a directory\n");
    EXPECT_EQ(window.icons, 0);
}

} // namespace
} // namespace orv::app

namespace orv::app {
namespace {

// The program's own icon: the six sizes, built from the pixel mark, with ink and red in it.
TEST(WindowIcon, ProgramIconFromThePixelMark) {
    const std::vector<uint8_t>& icon = window_icon();
    // The same address on the second call shows the icon is built only once.
    EXPECT_EQ(&icon, &window_icon());
    for (uint32_t size : ICON_SIZES) {
        auto image = icon_image(icon, size);
        ASSERT_TRUE(image) << size;
        EXPECT_EQ(image->height, size);
    }
    auto image = icon_image(icon, 16);
    // Ink is counted by its red channel and full alpha, and red by its first two channels.
    int ink = 0, red = 0;
    for (size_t i = 0; i < image->rgba.size(); i += 4) {
        ink += image->rgba[i] == 0x18 && image->rgba[i + 3] == 255;
        red += image->rgba[i] == 0xD0 && image->rgba[i + 1] == 0x38;
    }
    EXPECT_GT(ink, 0);
    EXPECT_GT(red, 0);
}

} // namespace
} // namespace orv::app
