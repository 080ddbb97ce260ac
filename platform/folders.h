#pragma once
// The user's folders as the XDG base-directory rules give them. A folder "cannot be found" (no
// value) when neither its variable nor $HOME gives an absolute path; relative values are ignored.

#include <functional>
#include <optional>
#include <string>

namespace orv::platform {

// Looks up one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The program's environment: a variable's value. HOME, when it is unset or not an absolute path
// (a service, a cron job), is the home folder of this user in the user database.
std::optional<std::string> process_env(const char* name);
// This user's home folder in the user database; none without an entry or an absolute folder.
std::optional<std::string> user_database_home();

// $XDG_CONFIG_HOME, else $HOME/.config: where settings live.
std::optional<std::string> config_folder(const EnvLookup& env = process_env);
// $XDG_DATA_HOME, else $HOME/.local/share: library data, saves, screenshots fallback.
std::optional<std::string> data_folder(const EnvLookup& env = process_env);
// XDG_PICTURES_DIR from the config folder's user-dirs.dirs ("$HOME/..." expanded), else
// $HOME/Pictures.
std::optional<std::string> pictures_folder(const EnvLookup& env = process_env);
// $TMPDIR when absolute, else /tmp.
std::string temp_folder(const EnvLookup& env = process_env);

// The value of `key` in the text of a user-dirs.dirs file, with a leading "$HOME" expanded;
// none when the key is missing or the result is not absolute.
std::optional<std::string> parse_user_dir(const std::string& text, const std::string& key,
                                          const std::optional<std::string>& home);

} // namespace orv::platform
