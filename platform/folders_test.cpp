/*
 * Tests folder lookup mostly through map-backed lookups built by env_of, so the real environment
 * is left alone. Table cases check XDG variables, the HOME fallback and ignored relative or empty
 * values. A second table feeds user-dirs.dirs text straight to parse_user_dir. One test changes
 * the process's real HOME and compares the result with this user's /etc/passwd home, then restores
 * HOME. Another writes user-dirs.dirs in a per-process temporary directory and then puts a FIFO in
 * its place.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {
namespace {

// The map is moved into the lambda, so the lookup stays valid after the caller's map is gone;
// absent keys read as unset.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

TEST(Folders, XdgVariablesThenHomeAndRelativeValuesIgnored) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> config, data;
        std::string temp;
    };
    // Each case gives the variables, then the expected config, data and temp results. The fourth
    // case shows XDG_CONFIG_HOME working without HOME while data has nothing to fall back on.
    const Case cases[] = {
        {{{"HOME", "/home/p"}}, "/home/p/.config", "/home/p/.local/share", "/tmp"},
        {{{"HOME", "/home/p"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_DATA_HOME", "/d"},
          {"TMPDIR", "/t"}},
         "/c",
         "/d",
         "/t"},
        {{{"HOME", "/home/p"},
          {"XDG_CONFIG_HOME", "rel/c"},
          {"XDG_DATA_HOME", ""},
          {"TMPDIR", "t"}},
         "/home/p/.config",
         "/home/p/.local/share",
         "/tmp"},
        {{{"XDG_CONFIG_HOME", "/c"}}, "/c", std::nullopt, "/tmp"},
        {{}, std::nullopt, std::nullopt, "/tmp"},
        {{{"HOME", "relative"}}, std::nullopt, std::nullopt, "/tmp"},
    };
    for (const auto& c : cases) {
        auto env = env_of(c.vars);
        EXPECT_EQ(config_folder(env), c.config);
        EXPECT_EQ(data_folder(env), c.data);
        EXPECT_EQ(temp_folder(env), c.temp);
    }
}

// A service or a cron job runs without HOME: the home folder comes from the user database, so
// the run finds the folders a run with HOME finds.
TEST(Folders, HomeFromTheUserDatabaseWhenUnset) {
    // This user's /etc/passwd line: name:password:uid:gid:gecos:home:shell.
    std::optional<std::string> home;
    // Reads /etc/passwd directly as an independent check on getpwuid_r; a user with no line there
    // makes the test skip.
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
        // Field 2 is the uid and field 5 the home, so "p:x:1000:1000::/home/p:/bin/sh" at uid 1000
        // gives /home/p.
        if (fields.size() >= 6 && fields[2] == std::to_string(::getuid())) {
            home = fields[5];
            break;
        }
    }
    if (!home || home->empty() || home->front() != '/') GTEST_SKIP() << "no /etc/passwd home";
    const char* was = std::getenv("HOME");
    // Copies HOME now, because the pointer from getenv need not stay valid once setenv changes the
    // variable.
    const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
    // An unset, an empty and a relative HOME must each give the database home.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative"}) {
        if (value) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_EQ(process_env("HOME"), home) << (value ? value : "unset");
        EXPECT_EQ(user_database_home(), home);
    }
    ::setenv("HOME", "/elsewhere", 1);
    // An absolute HOME is returned as it is, not replaced by the database value.
    EXPECT_EQ(process_env("HOME"), "/elsewhere");
    // Puts back the HOME the test started with, so later tests in the process see the original
    // environment.
    if (kept) {
        ::setenv("HOME", kept->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(Folders, UserDirsLines) {
    const std::optional<std::string> home = "/home/p";
    struct Case {
        const char* text;
        std::optional<std::string> dir;
    };
    // The cases cover $HOME expansion, a commented line, a CRLF ending, a relative value, a $HOMEX
    // prefix, the later of two assignments, and a longer key that only starts with the wanted one.
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/p/Bilder"},
        {"# XDG_PICTURES_DIR=\"/x\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"/srv/pics\"\r\n", "/srv/pics"},
        {"XDG_PICTURES_DIR=\"relative\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"$HOMEX/p\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"/b\"\n", "/b"},
        {"XDG_PICTURES_DIRX=\"/a\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_user_dir(c.text, "XDG_PICTURES_DIR", home), c.dir) << c.text;
    }
    // Without a home, a $HOME value cannot be expanded and gives none.
    EXPECT_EQ(parse_user_dir("XDG_PICTURES_DIR=\"$HOME/p\"\n", "XDG_PICTURES_DIR", std::nullopt),
              std::nullopt);
}

TEST(Folders, PicturesFromUserDirsFileElseHome) {
    // The pid in the name keeps parallel test processes from sharing a directory.
    auto dir = std::filesystem::temp_directory_path() / ("orv-folders-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "cfg");
    auto env = env_of({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}});
    // No user-dirs.dirs exists yet, so the HOME fallback applies.
    EXPECT_EQ(pictures_folder(env), "/home/p/Pictures");
    std::ofstream(dir / "cfg" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    EXPECT_EQ(pictures_folder(env), "/home/p/Fotos");
    // An empty environment has neither a config folder nor a HOME.
    EXPECT_EQ(pictures_folder(env_of({})), std::nullopt);
    // A pipe in the file's place is passed over, not waited on.
    std::filesystem::remove(dir / "cfg" / "user-dirs.dirs");
    // A blocking open of a FIFO for reading waits for a writer, so this checks that the lookup
    // returns the HOME fallback rather than hanging.
    ASSERT_EQ(::mkfifo((dir / "cfg" / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(pictures_folder(env), "/home/p/Pictures");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace orv::platform
