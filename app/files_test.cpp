#include "app/files.h"

#include "app/library/index.h"
#include "app/library/systems.h"
#include "app/settings/settings.h"
#include "tests/support/temp_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A damaged settings or index file whose ".bad" copy cannot be made (every name for it taken by a
// folder) is the only place of the player's text: it is left byte for byte and not to be written
// this run.
TEST(PlayerFiles, ADamagedFileWithoutItsCopyIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& folder)> may_write; // reads the file
    } cases[] = {
        {"settings.toml",
         [](const fs::path& folder) { return Settings::load(folder / "settings.toml").may_write; }},
        {"index.toml", [](const fs::path& folder) { return read_index(folder).may_write; }},
    };
    const std::string damaged = "volume = 3\n[[entry]\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        write_bytes(dir / c.name, damaged);
        fs::create_directories(dir / (std::string(c.name) + ".bad") / "inside");
        take_every_bad_name(dir / c.name);
        testing::internal::CaptureStderr();
        const bool may_write = c.may_write(dir.path());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(may_write);
        EXPECT_NE(err.find((dir / c.name).string()), std::string::npos) << err;
        EXPECT_NE(err.find("it is left as it is"), std::string::npos) << err;
        EXPECT_NE(err.find(fmt::format("every name up to {}.99.bad is taken", c.name)),
                  std::string::npos)
            << err;
        EXPECT_EQ(read_bytes(dir / c.name), damaged);
        EXPECT_TRUE(fs::is_directory(dir / (std::string(c.name) + ".bad") / "inside"));
    }
}

// A file nested 300,000 levels deep (a table header, or a dotted key, also right after a
// byte-order mark or through keys with '+') used to overflow the reader's stack. It takes the road
// of any damaged file: settings and index are kept aside as ".bad" and start empty, systems.toml is
// ignored with a warning; each warning names the place.
TEST(PlayerFiles, DeeplyNestedFilesAreTreatedAsDamaged) {
    struct Case {
        const char* name;
        bool kept_aside;
        std::function<bool(const fs::path& folder)> read_empty;
    } cases[] = {
        {"settings.toml", true,
         [](const fs::path& folder) {
             LoadedSettings s = Settings::load(folder / "settings.toml");
             return s.may_write && s.settings == Settings::defaults();
         }},
        {"index.toml", true,
         [](const fs::path& folder) {
             IndexFile f = read_index(folder);
             return f.may_write && f.index.empty();
         }},
        {"systems.toml", false,
         [](const fs::path& folder) { return read_systems(folder).empty(); }},
    };
    std::string a_header = "volume = 3\n[", a_key = "volume = 3\n", marked = "\xEF\xBB\xBF[";
    // Keys with '+', which the newer syntax takes in bare keys.
    std::string plus_header = "volume = 3\n[a+", plus_key = "+";
    for (int i = 0; i < 300000; ++i) {
        a_header += "a.", a_key += "a.", marked += "a.";
        plus_header += ".a", plus_key += ".+";
    }
    a_header += "a]\n";
    a_key += "a = 1\n";
    marked += "a]\n";
    plus_header += "]\n";
    plus_key += " = 1\n";
    const struct Deep {
        const std::string* text;
        TextPlace place;
    } deeps[] = {{&a_header, {2, 202}},
                 {&a_key, {2, 201}},
                 {&marked, {1, 202}},
                 {&plus_header, {2, 203}},
                 {&plus_key, {1, 201}}};
    for (const Case& c : cases) {
        for (const auto& [deep, place] : deeps) {
            SCOPED_TRACE(c.name);
            TempFolder dir;
            write_bytes(dir / c.name, *deep);
            testing::internal::CaptureStderr();
            EXPECT_TRUE(c.read_empty(dir.path()));
            const std::string err = testing::internal::GetCapturedStderr();
            if (c.kept_aside) {
                EXPECT_EQ(read_bytes(dir / (std::string(c.name) + ".bad")), *deep);
            } else {
                EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + ".bad")));
            }
            EXPECT_EQ(read_bytes(dir / c.name), *deep);
            if (std::string(c.name) != "settings.toml") { // the settings reader prints nothing
                EXPECT_EQ(err, fmt::format("warning: ignoring {}: TOML parse error at line {}, "
                                           "column {}: nested deeper than 100 levels\n",
                                           (dir / c.name).string(), place.line, place.column));
            }
        }
    }
}

// Files a dotfile manager links from elsewhere stay links after a write: the file they lead to is
// replaced (its temporary in its own folder) and keeps its permission bits; the old file is gone
// from neither place.
TEST(PlayerFiles, LinkedFilesAreWrittenThroughAndKeepTheirMode) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& folder)> write;
    } cases[] = {
        {"settings.toml",
         [](const fs::path& folder) {
             return write_settings(Settings::defaults(), folder / "settings.toml").ok();
         }},
        {"index.toml", [](const fs::path& folder) { return write_index({}, folder).ok(); }},
        {"systems.toml",
         [](const fs::path& folder) {
             write_systems(folder, SystemsMap{{"/games", "n64"}});
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        fs::create_directories(dir / "dotfiles");
        fs::create_directories(dir / "orvintale");
        const fs::path real = dir / "dotfiles" / c.name;
        const fs::path link = dir / "orvintale" / c.name;
        write_bytes(real, "# old\n");
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        fs::create_symlink(fs::path("..") / "dotfiles" / c.name, link);

        ASSERT_TRUE(c.write(dir / "orvintale"));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(read_bytes(real), "# old\n");
        EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()),
                  1);
    }
}

} // namespace
} // namespace orv::test
