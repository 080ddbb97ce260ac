#pragma once
// The game library as the program sees it: the display list, the index, the systems map, the
// title pictures received, and the channels to its two threads ("library-scan" and
// "library-art"). Used on the UI thread only; the threads work on copies and meet it only
// through the channels. Dropping the library closes the channels, stops both threads and joins
// them.

#include "app/library/capture.h"
#include "app/library/index.h"
#include "app/library/scan.h"
#include "app/library/system.h"
#include "app/library/systems.h"
#include "base/channel.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv {

struct Library {
    std::shared_ptr<const LibrarySystem> system;
    std::vector<std::filesystem::path> folders;
    std::optional<std::filesystem::path> data_folder;
    std::vector<LibraryEntry> entries; // in display order
    std::vector<IndexEntry> index;
    SystemsMap systems;
    Receiver<ScanMessage> scan_results; // empty once the scan has ended
    Sender<ArtJob> capture_jobs;
    Receiver<ArtResult> capture_results;
    std::map<std::string, TitlePicture, PathLess> pictures; // by native cartridge path
    PathSet requested;
    std::optional<std::filesystem::path> most_recent;
    bool scanning = false;
    // Counts the updates that took anything from the threads.
    uint64_t revision = 0;

    // Opens on the folders and the data folder (none: nothing is read or written) and starts
    // both threads. Never fails: problems become warnings on standard error.
    static Library open(std::vector<std::filesystem::path> folders,
                        std::optional<std::filesystem::path> data_folder,
                        std::shared_ptr<const LibrarySystem> system);

    Library() = default;
    Library(Library&&) = default;
    Library& operator=(Library&&) = default;
    ~Library();

    // Takes, without waiting, what the threads have sent and merges it.
    void update();
    // Sends one capture job for each usable displayed game not asked for before.
    void request_captures();
    // The displayed game with the latest last-played time.
    void refresh_most_recent();

    // Closes the channels, stops both threads and waits for them.
    void close();

    // False when index.toml exists but could not be read, or is damaged and could not be kept
    // aside: it is then never overwritten.
    bool index_writable() const { return index_writable_; }

    // Writes index.toml into the data folder (none: nothing). A failed write, or an index left as
    // it is (it could not be read, or is damaged and could not be kept aside), is one
    // "warning: library index: " line on standard error, and its reason waits in
    // take_index_warning. An index left as it is waits there from the start.
    void save_index();
    // Why the index was not written (a failed write, an index left as it is) since the last call,
    // for the screen.
    std::optional<std::string> take_index_warning() { return std::exchange(index_warning_, {}); }
    // Where a damaged index.toml was kept aside as the library opened, once, for the screen.
    std::optional<std::filesystem::path> take_index_kept_as() {
        return std::exchange(index_kept_as_, {});
    }

  private:
    bool index_writable_ = true; // false when index.toml is left as it is
    std::optional<std::string> index_warning_;
    std::optional<std::filesystem::path> index_kept_as_;
    LeftAsItIs index_left_as_it_is_; // why index.toml is left as it is
    // Declared last: moved after the channels, so a move-assignment closes the old channels
    // before it joins the old threads.
    std::jthread art_thread_;
    std::jthread scan_thread_;
};

// The first entry whose path equals `path`.
const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries,
                               const std::filesystem::path& path);

} // namespace orv
