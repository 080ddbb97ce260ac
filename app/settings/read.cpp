/*
 * Reads settings.toml into a Settings record. load sorts out missing, unreadable and damaged
 * files. from_text parses the text, starts from the defaults, and lets read_keys overwrite each
 * field whose value is usable; normalise then brings values into range and rebuilds the binding
 * maps, and the whole parsed table is kept in extra.
 */
#include "app/files.h"
#include "app/settings/settings.h"
#include "ui/bindings/name_map.h"

#include <fmt/format.h>

#include <cstdio>

namespace orv {
namespace {

// A pointer into t, or null when the key is absent; it stays valid only while t lives.
const toml::Value* find(const toml::Table& t, std::string_view key) {
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

std::optional<PictureSize> read_picture(const toml::Value& v) {
    // An integer outside 1 to 10 is refused here rather than tried as text, so picture = 0 or 11
    // leaves the default.
    if (auto n = toml::get_int(v, 0, UINT32_MAX)) {
        if (*n >= 1 && *n <= 10) return PictureSize::scaled(static_cast<uint32_t>(*n));
        return std::nullopt;
    }
    auto s = toml::get_string(v);
    // Otherwise only a seven-byte string can match, compared with "largest" after ASCII capitals
    // are folded: "LARGEST" passes, while " largest" (eight bytes) does not.
    if (!s || s->size() != 7) return std::nullopt;
    for (size_t i = 0; i < 7; ++i) {
        char c = (*s)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != "largest"[i]) return std::nullopt;
    }
    return PictureSize::largest();
}

template <typename E> void read_enum(const toml::Table& t, std::string_view key, E& field) {
    const toml::Value* v = find(t, key);
    if (!v) return;
    if (auto s = toml::get_string(*v)) {
        // A missing key, a value that is not a string, or a name outside EnumNames leaves field
        // unchanged.
        if (auto e = enum_from_name<E>(*s)) field = *e;
    }
}

void read_bool(const toml::Table& t, std::string_view key, bool& field) {
    if (auto b = settings_get_bool(t, key)) field = *b;
}

std::optional<HotkeyBindings> read_hotkeys(const toml::Value& v) {
    auto t = v.get<toml::Table>();
    if (!t) return std::nullopt;
    // Starts from the default bindings, so a table without fast_forward or keys keeps those parts;
    // a wrongly typed part refuses the whole table.
    HotkeyBindings out = HotkeyBindings::defaults();
    if (const toml::Value* ff = find(*t, "fast_forward")) {
        auto s = toml::get_string(*ff);
        if (!s) return std::nullopt;
        out.fast_forward = *s;
    }
    if (const toml::Value* keys = find(*t, "keys")) {
        auto m = toml::get_string_map(*keys);
        if (!m) return std::nullopt;
        // The map read replaces the default keys whole; normalise later restores the actions it
        // lacks.
        out.keys = std::move(*m);
    }
    return out;
}

std::optional<std::pair<uint32_t, uint32_t>> read_window(const toml::Value& v) {
    auto a = v.get<toml::Array>();
    if (!a || a->size() != 2) return std::nullopt;
    auto w = toml::get_int((*a)[0], 0, UINT32_MAX);
    auto h = toml::get_int((*a)[1], 0, UINT32_MAX);
    if (!w || !h) return std::nullopt;
    return std::pair{static_cast<uint32_t>(*w), static_cast<uint32_t>(*h)};
}

// Every key on its own: a value that cannot be used leaves its field at the default.
void read_keys(const toml::Table& t, Settings& s) {
    if (const toml::Value* v = find(t, "picture")) {
        if (auto p = read_picture(*v)) s.picture = *p;
    }
    read_enum(t, "screen", s.screen);
    read_enum(t, "ff_limit", s.ff_limit);
    if (const toml::Value* v = find(t, "volume")) {
        if (auto n = toml::get_int(*v, 0, 255)) s.volume = static_cast<uint8_t>(*n);
    }
    if (const toml::Value* v = find(t, "library_folders")) {
        if (auto list = toml::get_strings(*v)) s.library_folders = std::move(*list);
    }
    if (const toml::Value* v = find(t, "audio_device")) {
        if (auto name = toml::get_string(*v)) s.audio_device = *name;
    }
    read_enum(t, "audio", s.audio);
    read_enum(t, "pacing", s.pacing);
    if (const toml::Value* v = find(t, "autosave_frames")) {
        // 0 passes here and becomes 1 in normalise; a negative number is refused and the default
        // of 60 stays.
        if (auto n = toml::get_int(*v, 0, INT64_MAX)) s.autosave_frames = static_cast<uint64_t>(*n);
    }
    if (const toml::Value* v = find(t, "keymap")) {
        // A map with any value that is not a string is refused whole, as the keymap case with B =
        // 5 shows.
        if (auto m = toml::get_string_map(*v)) s.keymap = std::move(*m);
    }
    if (const toml::Value* v = find(t, "hotkeys")) {
        if (auto h = read_hotkeys(*v)) s.hotkeys = std::move(*h);
    }
    if (const toml::Value* v = find(t, "gamepad")) {
        if (auto m = toml::get_string_map(*v)) s.gamepad = std::move(*m);
    }
    if (const toml::Value* v = find(t, "gamepad_ports")) {
        if (auto list = toml::get_strings(*v)) s.gamepad_ports = std::move(*list);
    }
    read_enum(t, "pak", s.pak);
    read_bool(t, "expansion_pak", s.expansion_pak);
    read_bool(t, "frame_queue", s.frame_queue);
    read_bool(t, "tv_picture", s.tv_picture);
    read_enum(t, "resume", s.resume);
    read_enum(t, "library_tab", s.library_tab);
    if (const toml::Value* v = find(t, "window")) {
        if (auto w = read_window(*v)) s.window = *w;
    }
}

void normalise(Settings& s) {
    // volume was read as 0 to 255; anything above 10 becomes 10.
    s.volume = std::min<uint8_t>(s.volume, 10);
    if (s.autosave_frames == 0) s.autosave_frames = 1;
    // Lays the stored names over the default N64 bindings and writes them back; as the read tests
    // show, unknown names fall away and a text that matches no key leaves the default.
    s.keymap = to_name_map(apply_name_map(s.keymap, default_key_bindings(N64_BUTTON_BITS)));
    // Resolving and storing again drops unknown actions and restores the missing ones from the
    // defaults.
    s.hotkeys = s.hotkeys.resolve().to_bindings();
    s.gamepad = to_name_map(apply_name_map(s.gamepad, default_pad_bindings(N64_BUTTON_BITS)));
}

} // namespace

std::optional<bool> settings_get_bool(const toml::Table& table, std::string_view key) {
    const toml::Value* v = find(table, key);
    return v ? toml::get_bool(*v) : std::nullopt;
}

std::optional<Settings> Settings::from_text(std::string_view text) {
    // Fails on text that is not UTF-8 or not TOML, a key given twice included.
    auto doc = toml::parse(text);
    if (!doc) return std::nullopt;
    Settings s = defaults();
    read_keys(*doc, s);
    normalise(s);
    // Moved only after read_keys has finished reading from it.
    s.extra = std::move(*doc);
    return s;
}

LoadedSettings Settings::load(const std::filesystem::path& path) {
    // Starts as the defaults with writing allowed; every early return hands these back.
    LoadedSettings out{defaults(), true, {}, std::nullopt};
    FileRead read = read_file(path);
    // No file means defaults, and the file may be created.
    if (read.status == FileRead::Status::Missing) return out;
    if (read.status == FileRead::Status::Unreadable) {
        out.may_write = false;
        out.left_as_it_is = {std::move(read.error), false};
        fmt::print(stderr, "warning: {}; it is left as it is\n",
                   out.left_as_it_is.text(path.string()));
        std::fflush(stderr);
        return out;
    }
    // Text that is not UTF-8 or not TOML is kept aside before the defaults replace it; without
    // the copy the file is the only place of the player's text and is not written this run.
    auto s = from_text(read.bytes);
    // When the copy succeeds, may_write stays true, so a later save may replace the damaged text.
    if (!s) {
        Result<std::filesystem::path> kept = keep_bad_copy(path, read.bytes);
        if (!kept) {
            out.may_write = false;
            out.left_as_it_is = {kept.error().root(), true};
            fmt::print(stderr, "warning: {}; it is left as it is\n",
                       out.left_as_it_is.text(path.string()));
            std::fflush(stderr);
        } else {
            out.kept_as = std::move(*kept);
        }
        return out;
    }
    out.settings = std::move(*s);
    return out;
}

} // namespace orv
