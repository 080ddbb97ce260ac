#pragma once
// The player's settings: the record with its defaults and enumerations, and settings.toml,
// which is read without ever failing and written whole, keeping keys the program does not know
// and leaving one-run command-line overrides out while the player leaves those settings alone.

#include "app/files.h"
#include "app/settings/hotkeys.h"
#include "base/error.h"
#include "formats/toml.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

// A whole-number scale of 1 to 10 (240 lines a step), or the largest that fits.
struct PictureSize {
    std::optional<uint32_t> scale; // none: the largest

    static PictureSize largest() { return {}; }
    static PictureSize scaled(uint32_t n) { return {n}; }
    bool is_largest() const { return !scale; }
    bool operator==(const PictureSize&) const = default;
};

enum class ScreenFit : uint8_t { Integer, Fill };
enum class FastForwardLimit : uint8_t { X2, X4, Unlimited };
enum class AudioMode : uint8_t { On, Muted, Off };
enum class Pacing : uint8_t { AudioClocked, WallClock };
enum class PakSetting : uint8_t { Rumble, Controller, None };
enum class ResumeMode : uint8_t { Ask, Always, Off };
enum class LibraryTab : uint8_t { All };

// The names of each enumeration's values in settings.toml, in value order.
template <typename E> struct EnumNames;
// clang-format off
template <> struct EnumNames<ScreenFit> { static constexpr std::array<std::string_view, 2> names = {"integer", "fill"}; };
template <> struct EnumNames<FastForwardLimit> { static constexpr std::array<std::string_view, 3> names = {"x2", "x4", "unlimited"}; };
template <> struct EnumNames<AudioMode> { static constexpr std::array<std::string_view, 3> names = {"on", "muted", "off"}; };
template <> struct EnumNames<Pacing> { static constexpr std::array<std::string_view, 2> names = {"audio_clocked", "wall_clock"}; };
template <> struct EnumNames<PakSetting> { static constexpr std::array<std::string_view, 3> names = {"rumble", "controller", "none"}; };
template <> struct EnumNames<ResumeMode> { static constexpr std::array<std::string_view, 3> names = {"ask", "always", "off"}; };
template <> struct EnumNames<LibraryTab> { static constexpr std::array<std::string_view, 1> names = {"all"}; };
// clang-format on

template <typename E> std::string_view enum_name(E value) {
    return EnumNames<E>::names[static_cast<size_t>(value)];
}

// The value whose name equals the whole text, byte for byte.
template <typename E> Result<E> enum_from_name(std::string_view text) {
    const auto& names = EnumNames<E>::names;
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<E>(i);
        expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    }
    return Error::format("unknown variant `{}`, expected one of {}", text, expected);
}

// A value that owns its pointee and copies it deeply.
template <typename T> class DeepPtr {
  public:
    DeepPtr() = default;
    explicit DeepPtr(std::unique_ptr<T> p) : p_(std::move(p)) {}
    DeepPtr(const DeepPtr& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    DeepPtr(DeepPtr&&) noexcept = default;
    DeepPtr& operator=(const DeepPtr& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    DeepPtr& operator=(DeepPtr&&) noexcept = default;

    explicit operator bool() const { return p_ != nullptr; }
    T* operator->() const { return p_.get(); }
    T& operator*() const { return *p_; }
    void reset() { p_.reset(); }
    bool operator==(const DeepPtr& o) const { return p_ ? (o.p_ && *p_ == *o.p_) : !o.p_; }

  private:
    std::unique_ptr<T> p_;
};

struct SettingsBaseline;

// The twenty keys of settings.toml, in the record's field order.
inline constexpr std::array<std::string_view, 20> SETTINGS_KEYS = {
    "picture",       "screen", "ff_limit",        "volume",      "library_folders", "audio_device",
    "audio",         "pacing", "autosave_frames", "keymap",      "hotkeys",         "gamepad",
    "gamepad_ports", "pak",    "expansion_pak",   "frame_queue", "tv_picture",      "resume",
    "library_tab",   "window",
};

struct LoadedSettings;

struct Settings {
    PictureSize picture;
    ScreenFit screen = ScreenFit::Integer;
    FastForwardLimit ff_limit = FastForwardLimit::X2;
    uint8_t volume = 10;
    std::vector<std::string> library_folders; // path texts
    std::optional<std::string> audio_device;
    AudioMode audio = AudioMode::On;
    Pacing pacing = Pacing::AudioClocked;
    uint64_t autosave_frames = 60;
    std::map<std::string, std::string> keymap;
    HotkeyBindings hotkeys;
    std::map<std::string, std::string> gamepad;
    std::vector<std::string> gamepad_ports;
    PakSetting pak = PakSetting::Rumble;
    bool expansion_pak = true;
    bool frame_queue = true;
    bool tv_picture = true;
    ResumeMode resume = ResumeMode::Ask;
    LibraryTab library_tab = LibraryTab::All;
    std::optional<std::pair<uint32_t, uint32_t>> window; // width, height, as read
    toml::Table extra;                                   // the whole table as read
    DeepPtr<SettingsBaseline> baseline;                  // run-time only

    static Settings defaults();
    // Reads settings.toml; never fails. Prints a warning only for a file it leaves as it is.
    static LoadedSettings load(const std::filesystem::path& path);
    // The record a file's text gives; none when the text is not UTF-8 or not TOML.
    static std::optional<Settings> from_text(std::string_view text);
    // A deep copy, baseline pair included; copying a record does the same.
    Settings clone() const { return *this; }

    bool operator==(const Settings&) const;
};

// The values before and after this run's command-line overrides.
struct SettingsBaseline {
    Settings before;
    Settings after;
    bool operator==(const SettingsBaseline&) const = default;
};

struct LoadedSettings {
    Settings settings;
    // False when the file exists but could not be read, or is damaged and could not be kept
    // aside (settings.toml.bad): it is then never overwritten this run.
    bool may_write = true;
    // When `may_write` is false, why: the file could not be read (the system's error text, "not a
    // regular file" for a folder or a pipe, or the size cap's), or is damaged and could not be
    // kept aside.
    LeftAsItIs left_as_it_is;
    // Where a damaged file was kept aside (keep_bad_copy) before the defaults took over.
    std::optional<std::filesystem::path> kept_as;
};

// A boolean key of the top-level table; any other kind of value, or no key, gives nothing.
std::optional<bool> settings_get_bool(const toml::Table& table, std::string_view key);

// The command-line options of one run that change the record.
struct SettingsOverrides {
    std::optional<uint32_t> scale;    // --scale, limited to 1 to 10
    bool no_audio = false;            // --no-audio
    bool mute = false;                // --mute, unless --no-audio
    std::vector<std::string> library; // --library folders, appended when new
};

// Applies the overrides and stores the baseline pair: the record before them (or the first
// record of a pair it already had) and after them.
void apply_overrides(Settings& live, const SettingsOverrides& overrides);

// The text of settings.toml for the live record: the header line, then the document.
Result<std::string> encode_settings(const Settings& live);
// Creates the folder and writes the file atomically.
Result<void> write_settings(const Settings& live, const std::filesystem::path& path);
// Writes the file when there is a path; a failure is one "warning: settings not saved: " line on
// standard error.
void save_settings(const Settings& live, const std::optional<std::filesystem::path>& path);

} // namespace orv
