#pragma once
// What the library asks the application about cartridge files: which extensions are games, what
// a file holds, and the title pictures. The object is shared by the library's two threads and
// holds no state of its own.

#include "base/error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orv {

struct RomInfo {
    std::string code;                   // four characters; empty for an unreadable file
    std::string save;                   // a save kind name; empty for an unreadable file
    std::string title;                  // the header's title; empty for an unreadable file
    std::optional<std::string> problem; // why the file is no cartridge image
    uint64_t rom_len = 0;               // the file's size as the file system reports it
    uint8_t version = 0;
    std::string system; // "n64" for a readable image
    bool operator==(const RomInfo&) const = default;
};

struct TitlePicture {
    std::vector<uint8_t> pixels; // width * height * 3 bytes, R G B, rows top first
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t serial = 0;
};

// Numbers every title picture of the run: 1, 2, 3, ... across all threads.
inline std::atomic<uint64_t> PICTURE_SERIAL{1};
inline uint64_t next_picture_serial() {
    return PICTURE_SERIAL.fetch_add(1, std::memory_order_relaxed);
}

class LibrarySystem {
  public:
    virtual ~LibrarySystem() = default;
    // Extensions (without the dot) of the files the library keeps; compared ignoring ASCII case.
    virtual std::vector<std::string> extensions() const = 0;
    // identify() without the system text.
    virtual RomInfo describe(const std::filesystem::path& file) const = 0;
    // Never fails: an unreadable file gives its reason in `problem`.
    virtual RomInfo identify(const std::filesystem::path& file) const = 0;
    // The picture of the cartridge's newest usable save state, 256 x 192 with a new serial.
    virtual std::optional<TitlePicture> state_thumbnail(const std::filesystem::path& rom) const = 0;
    // Runs the cartridge on a machine of its own and writes its title picture to `png`; gives
    // up between fields once `stop` is requested.
    virtual Result<TitlePicture> capture_title(const std::filesystem::path& rom,
                                               const std::filesystem::path& png,
                                               std::stop_token stop) const = 0;
};

} // namespace orv
