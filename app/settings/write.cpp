/*
 * Turns the live settings record into TOML text and writes it to disk. encode_settings first uses
 * the baseline pair to undo any command-line override the player left unchanged. It then starts
 * from the unknown keys kept in extra, erases any that share a name in SETTINGS_KEYS, writes each
 * known field over them and renders the table behind a fixed header comment. write_settings
 * creates the parent folder and writes atomically, following links. save_settings reports a
 * failure only as a warning on stderr.
 */
#include "app/files.h"
#include "app/library/paths.h"
#include "app/settings/settings.h"
#include "platform/files.h"

#include <cstdio>

namespace orv {
namespace {

constexpr std::string_view HEADER =
    "# Orvintale settings. Edited by the Settings screen; unknown keys are kept.\n";

// Order matters, and each pair is compared with path_eq. The tests show that a trailing or doubled
// slash still counts as the same path.
bool same_folders(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!path_eq(a[i], b[i])) return false;
    }
    return true;
}

// The live record with each override the player left alone undone.
Settings without_untouched_overrides(const Settings& live) {
    // clone gives the baseline its own copy, so the live record is never changed. The copy's
    // baseline is then dropped because it is not written.
    Settings out = live.clone();
    out.baseline.reset();
    if (!live.baseline) return out;
    const Settings& before = live.baseline->before;
    const Settings& after = live.baseline->after;
    // A field still equal to its value right after the overrides is taken as untouched, and the
    // file's value goes back. Example: file largest, override scaled(3), player did nothing, so
    // largest is saved. Picking the override's value again looks the same as leaving it.
    if (out.picture == after.picture) out.picture = before.picture;
    if (out.audio == after.audio) out.audio = before.audio;
    if (same_folders(out.library_folders, after.library_folders)) {
        out.library_folders = before.library_folders;
    }
    return out;
}

toml::Array string_array(const std::vector<std::string>& list) {
    toml::Array out;
    for (const std::string& s : list) out.emplace_back(s);
    return out;
}

toml::Table string_table(const std::map<std::string, std::string>& map) {
    toml::Table out;
    for (const auto& [k, v] : map) out.emplace(k, v);
    return out;
}

} // namespace

Result<std::string> encode_settings(const Settings& live) {
    Settings s = without_untouched_overrides(live);
    // Keys the reader did not know survive a save because the table read from the file is the
    // starting point.
    toml::Table out = live.extra;
    // Erasing the known keys drops stale or badly typed values from the file, such as volume =
    // "loud". Optional fields like audio_device and window then vanish when unset.
    for (std::string_view key : SETTINGS_KEYS) {
        if (auto it = out.find(key); it != out.end()) out.erase(it);
    }
    // TOML integers are signed 64-bit, so a larger value is refused rather than wrapped, and
    // nothing is written.
    if (s.autosave_frames > static_cast<uint64_t>(INT64_MAX)) {
        return Error::format("autosave_frames {} does not fit a TOML integer", s.autosave_frames)
            .context("encoding settings");
    }
    // A fixed scale is stored as an integer, the largest size as the string "largest".
    out["picture"] = s.picture.scale ? toml::Value(int64_t{*s.picture.scale}) : "largest";
    out["screen"] = std::string(enum_name(s.screen));
    out["ff_limit"] = std::string(enum_name(s.ff_limit));
    out["volume"] = int64_t{s.volume};
    toml::Array folders;
    for (const std::string& f : s.library_folders) folders.emplace_back(stored_path_text(f));
    out["library_folders"] = std::move(folders);
    if (s.audio_device) out["audio_device"] = *s.audio_device;
    out["audio"] = std::string(enum_name(s.audio));
    out["pacing"] = std::string(enum_name(s.pacing));
    out["autosave_frames"] = static_cast<int64_t>(s.autosave_frames);
    out["keymap"] = string_table(s.keymap);
    out["hotkeys"] = toml::Table{{"keys", string_table(s.hotkeys.keys)},
                                 {"fast_forward", s.hotkeys.fast_forward}};
    out["gamepad"] = string_table(s.gamepad);
    out["gamepad_ports"] = string_array(s.gamepad_ports);
    out["pak"] = std::string(enum_name(s.pak));
    out["expansion_pak"] = s.expansion_pak;
    out["frame_queue"] = s.frame_queue;
    out["tv_picture"] = s.tv_picture;
    out["resume"] = std::string(enum_name(s.resume));
    out["library_tab"] = std::string(enum_name(s.library_tab));
    if (s.window) {
        out["window"] = toml::Array{int64_t{s.window->first}, int64_t{s.window->second}};
    }
    auto text = toml::render(out);
    if (!text) return std::move(text).error().context("encoding settings");
    // The header always comes first, so a comment the file had before is replaced by it.
    return std::string(HEADER) + *text;
}

Result<void> write_settings(const Settings& live, const std::filesystem::path& path) {
    auto text = encode_settings(live);
    if (!text) return std::move(text).error();
    // A bare file name has no parent folder to create.
    if (path.has_parent_path()) {
        if (auto r = create_folders(path.parent_path()); !r) return r;
    }
    // A settings file linked from elsewhere (a dotfile manager's) stays linked.
    return platform::write_atomic(path, *text, platform::AtLink::Follow);
}

void save_settings(const Settings& live, const std::optional<std::filesystem::path>& path) {
    // With no path, saving is off: nothing is written and nothing is printed.
    if (!path) return;
    if (auto r = write_settings(live, *path); !r) {
        // The caller never learns of a failure; it is only printed.
        std::fprintf(stderr, "warning: settings not saved: %s\n", r.error().to_string().c_str());
    }
}

} // namespace orv
