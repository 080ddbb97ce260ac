#pragma once
// The folder scan, the body of the thread "library-scan": lists each library folder (not
// recursively), reports the files the index already knows unchanged at once, then identifies
// the new and changed ones one at a time, and ends with the list of every file it kept.

#include "app/library/index.h"
#include "app/library/paths.h"
#include "app/library/system.h"
#include "base/channel.h"
#include "platform/listing.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace orv {

// One game in the library's display list.
struct LibraryEntry {
    std::filesystem::path path;
    std::string title;
    std::string subtitle;
    std::string code;
    std::string save = "none";
    std::optional<std::string> problem; // kept in the index as `unreadable`
    uint64_t size = 0;
    int64_t mtime = 0;
    uint64_t rom_len = 0;
    uint8_t version = 0;

    static LibraryEntry from_index(const IndexEntry& e);
    // Equal in every field, the path by path equality.
    bool same_as(const LibraryEntry& other) const;
};

struct ScannedFile {
    std::filesystem::path path;
    uint64_t size = 0;
    int64_t mtime = 0;
};

struct ScanMessage {
    struct Entry {
        LibraryEntry entry;
        // Absent when taken from the index; empty when identification found a problem.
        std::optional<std::string> system;
    };
    struct Done {
        std::vector<std::filesystem::path> paths; // every kept file, in scan order
        // Folders that could not be listed, or whose listing broke off: their games are not
        // known to be gone.
        std::vector<std::filesystem::path> unlisted;
    };
    std::variant<Entry, Done> body;
};

// Native path strings ordered and compared as paths.
using PathSet = std::set<std::string, PathLess>;

struct ScanJob {
    Sender<ScanMessage> sender;
    std::vector<std::filesystem::path> folders;
    std::vector<IndexEntry> index;
    PathSet systems; // native paths with a row in the systems file
    std::shared_ptr<const LibrarySystem> system;
};

// The files of one folder listing whose extension is one of `extensions`. On the way it removes
// the temporaries of save states (and their pictures) whose writers have ended: every library
// folder is listed at each scan, so none outlives the next one.
class ScanDir {
  public:
    ScanDir(platform::FolderListing listing, std::filesystem::path folder,
            const std::vector<std::string>& extensions)
        : listing_(std::move(listing)), folder_(std::move(folder)), extensions_(extensions) {}
    std::optional<ScannedFile> next();
    bool failed() const { return listing_.failed(); }

  private:
    platform::FolderListing listing_;
    std::filesystem::path folder_;
    const std::vector<std::string>& extensions_;
};

// Whether a file name's extension is one of `extensions`, ASCII case ignored.
bool has_game_extension(std::string_view name, const std::vector<std::string>& extensions);

// The problem of a file whose identification panicked.
inline constexpr const char* UNDECODABLE = "the file could not be decoded";

// Runs the scan; returns early once `stop` is requested or the library is gone.
void scan_library(ScanJob job, std::stop_token stop = {});

} // namespace orv
