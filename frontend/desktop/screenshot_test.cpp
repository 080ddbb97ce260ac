/*
 * Tests the screenshot folder chain against fake environments, the file names built from ROM
 * paths, and the writing of a PNG. The write test covers the decoded pixels, replacement at the
 * same field count, and a folder that cannot be created.
 */
#include "frontend/desktop/screenshot.h"

#include "core/machine.h"
#include "formats/png.h"
#include "tests/support/cart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// An environment lookup backed by a map; a name that is not in the map gives nullopt.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Screenshot, FolderChainPicturesThenDataThenWorkingDirectory) {
    TempFolder dir;
    const std::string home = (dir / "home").string();
    const std::string config = (dir / "config").string();
    fs::create_directories(config);
    // A user-dirs file puts the Pictures folder at $HOME/Bilder; only the first case points
    // XDG_CONFIG_HOME at it.
    write_bytes(dir / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    struct Case {
        std::map<std::string, std::string> vars;
        fs::path folder;
    };
    // Cases, in order: the configured Pictures folder, the default Pictures under HOME, the data
    // folder alone, relative values that resolve to nothing, and an empty environment.
    const Case cases[] = {
        {{{"HOME", home}, {"XDG_CONFIG_HOME", config}}, fs::path(home) / "Bilder" / "Orvintale"},
        {{{"HOME", home}}, fs::path(home) / "Pictures" / "Orvintale"},
        {{{"XDG_DATA_HOME", (dir / "data").string()}}, dir / "data" / "orvintale" / "screenshots"},
        {{{"HOME", "relative"}, {"XDG_DATA_HOME", "also/relative"}}, "screenshots"},
        {{}, "screenshots"},
    };
    for (const Case& c : cases) EXPECT_EQ(screenshot_folder(env_of(c.vars)), c.folder);
}

TEST(Screenshot, NamedAfterTheCartridgeStemAndFieldCount) {
    EXPECT_EQ(screenshot_name("/g/Kart (USA).z64", 42), "Kart (USA)-42.png");
    EXPECT_EQ(screenshot_name("/g/a.b.v64", 7), "a.b-7.png");
    // A name that starts with a dot is its own stem, so ".z64" stays whole.
    EXPECT_EQ(screenshot_name("/g/.z64", 0), ".z64-0.png");
    // A path that ends in a slash has no file name, so "n64" is used.
    EXPECT_EQ(screenshot_name("/g/", 3), "n64-3.png");
    EXPECT_EQ(screenshot_name("/g/bad\xFF.z64", 1), "bad\uFFFD-1.png");
}

TEST(Screenshot, WritesThePictureAndReplacesOneOfTheSameField) {
    TempFolder dir;
    // A new machine has run 0 fields, so the name is "Kart-0.png".
    Console c(std::make_unique<Machine>(CartBuilder().image()), dir / "Kart.z64");
    c.picture.width = 3;
    c.picture.height = 2;
    c.picture.pixels = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0, 0x00D0E0F0, 0x00FFFFFF};
    const fs::path folder = dir / "new" / "Orvintale";

    Result<fs::path> first = save_screenshot(folder, c);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, folder / "Kart-0.png");
    // Only the first pixel changes, and the field count stays the same, so the second save has to
    // replace the first file.
    c.picture.pixels[0] = 0x00010203;
    Result<fs::path> second = save_screenshot(folder, c);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    const std::string bytes = read_bytes(*second);
    Result<PngImage> png =
        decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    ASSERT_EQ(png->colour, PngColour::Rgb);
    // The first pixel has the changed value 0x010203, which shows the folder's one file is the
    // second write.
    EXPECT_EQ(png->pixels,
              (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0,
                                    0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xFF, 0xFF, 0xFF}));

    // A folder that cannot be made fails the screenshot.
    write_bytes(dir / "file", "x");
    Result<fs::path> failed = save_screenshot(dir / "file" / "shots", c);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string().rfind("creating " + (dir / "file" / "shots").string(), 0),
              0u);
}

} // namespace
} // namespace orv::test
