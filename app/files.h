#pragma once
// Whole-file reading for the player's files (settings, library index and systems), and the
// helpers their readers and writers share.

#include "base/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orv {

struct FileRead {
    enum class Status { Ok, Missing, Unreadable };
    Status status = Status::Missing;
    std::string bytes; // the whole file when Ok
    std::string error; // why when Unreadable
};

// Reads a whole file of at most TEXT_FILE_LIMIT bytes. Missing: nothing is at the path.
// Unreadable: something is there (a file without access, a folder, a read error, a file over the
// cap) that must not be replaced blindly.
FileRead read_file(const std::filesystem::path& path);

// Keeps `bytes`, the content of a file about to be given up, beside it under the first of
// NAME.bad, NAME.2.bad, ... that is free, or that already holds exactly these bytes (the same
// damaged file met in an earlier run). An earlier copy of other bytes is the only place of an
// earlier text and is never replaced. Returns where the bytes are kept. When no copy can be made
// (a full disk, a read-only folder), the caller must leave the file itself as it is.
Result<std::filesystem::path> keep_bad_copy(const std::filesystem::path& path,
                                            std::string_view bytes);

// Why a player's file that is there is left as it is this run, never written over.
struct LeftAsItIs {
    std::string cause;    // why it could not be read or, when `damaged`, kept aside; may be empty
    bool damaged = false; // it was read, but is damaged and could not be kept aside

    // "NAME could not be read (CAUSE)", or "NAME is damaged and could not be kept aside (CAUSE)";
    // without a cause, nothing in brackets.
    std::string text(std::string_view name) const;
};

// Whether `name` is one this program writes beside a cartridge image: a save state
// "{stem}.s{N}.state" or its picture "{stem}.s{N}.png", N 1 to 9.
bool is_state_file_name(std::string_view name);

// Removes the temporaries that writers gone left of the state files in `folder`, a folder of the
// player's (other files' temporaries there are not ours). Returns how many were removed.
size_t remove_stale_state_temporaries(const std::filesystem::path& folder);

// The process's working folder; empty when it cannot be told (it was removed).
std::filesystem::path working_folder();

// The one form in which a cartridge path or library folder is compared and recorded: absolute
// (a relative path is taken from `working_folder`), without empty, "." or ".." components. A ".."
// goes where the system takes it: the part before the last one is looked up on disk (through its
// links), and only when that fails is it resolved by name. Other links stay as they are.
std::filesystem::path absolute_normal_path(const std::filesystem::path& path,
                                           const std::filesystem::path& working_folder);

// Creates a folder with its missing parents; an existing folder is fine. Context "creating {}".
Result<void> create_folders(const std::filesystem::path& folder);

} // namespace orv
