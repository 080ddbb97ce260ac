/*
 * Finds the user's config, data, pictures and temp folders through an EnvLookup, so tests can pass
 * in their own variables. absolute_var treats empty or relative values as unset. xdg_folder tries
 * a named variable first and then HOME plus a fixed suffix. process_env is the default lookup and
 * replaces a missing or relative HOME with the user-database entry. pictures_folder reads a
 * size-limited head of the config folder's user-dirs.dirs, picks the pictures key with
 * parse_user_dir, and otherwise falls back to HOME/Pictures.
 */
#include "platform/folders.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace orv::platform {

namespace {

// user-dirs.dirs is a few lines long; anything larger is not one.
constexpr size_t USER_DIRS_MAX_BYTES = 64 * 1024;

// Empty and relative values count as unset, so XDG_DATA_HOME="" falls through to the HOME fallback
// instead of giving an empty path.
std::optional<std::string> absolute_var(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> xdg_folder(const EnvLookup& env, const char* var,
                                      const char* below_home) {
    if (auto value = absolute_var(env, var)) {
        return value;
    }
    if (auto home = absolute_var(env, "HOME")) {
        // below_home starts with a slash, so HOME=/home/p with "/.config" gives /home/p/.config.
        return *home + below_home;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    // Only HOME gets the database fallback, and an empty or relative HOME is treated like an unset
    // one; other variables are returned as they are.
    if (std::string_view(name) == "HOME" && (value == nullptr || value[0] != '/')) {
        return user_database_home();
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> user_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggested size, so 16384 bytes is the first guess.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small, so the buffer doubles and the call is retried.
        // From 16384 the doublings stop at 1 MiB, and an ERANGE at that size goes on to the
        // failure return below.
        if (err == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // With a zero err, found stays null when the uid has no entry.
        if (err != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            return std::nullopt;
        }
        return std::string(found->pw_dir);
    }
}

std::optional<std::string> config_folder(const EnvLookup& env) {
    return xdg_folder(env, "XDG_CONFIG_HOME", "/.config");
}

std::optional<std::string> data_folder(const EnvLookup& env) {
    return xdg_folder(env, "XDG_DATA_HOME", "/.local/share");
}

std::optional<std::string> parse_user_dir(const std::string& text, const std::string& key,
                                          const std::optional<std::string>& home) {
    std::istringstream lines(text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        // The key must be followed directly by '=', so XDG_PICTURES_DIRX=... or a space before '='
        // does not match.
        if (line.compare(start, key.size(), key) != 0 || line.size() <= start + key.size() ||
            line[start + key.size()] != '=') {
            continue;
        }
        std::string value = line.substr(start + key.size() + 1);
        // Trailing CR is removed along with spaces and tabs before the quote check, so CRLF files
        // still parse.
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
            value.pop_back();
        }
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // $HOME matches only alone or before '/', so "$HOMEX/p" is kept as it is and then rejected
        // as relative.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            if (!home) {
                // This line would have overridden any earlier value, so that value is dropped too.
                found.reset();
                continue;
            }
            value = *home + value.substr(5);
        }
        // The last assignment wins, as when the shell sources the file.
        found = value.empty() || value.front() != '/' ? std::nullopt : std::optional(value);
    }
    return found;
}

std::optional<std::string> pictures_folder(const EnvLookup& env) {
    auto home = absolute_var(env, "HOME");
    if (auto config = config_folder(env)) {
        // Read without waiting on a pipe in the file's place.
        if (auto file = read_file_head(*config + "/user-dirs.dirs", USER_DIRS_MAX_BYTES)) {
            const std::string text(file->bytes.begin(), file->bytes.end());
            // A file without a usable entry falls through to the HOME default.
            if (auto dir = parse_user_dir(text, "XDG_PICTURES_DIR", home)) {
                return dir;
            }
        }
    }
    if (home) {
        return *home + "/Pictures";
    }
    return std::nullopt;
}

std::string temp_folder(const EnvLookup& env) {
    if (auto value = absolute_var(env, "TMPDIR")) {
        return *value;
    }
    return "/tmp";
}

} // namespace orv::platform
