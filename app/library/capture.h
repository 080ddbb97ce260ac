#pragma once
// Title pictures, the body of the thread "library-art": each cartridge is answered from its
// newest save state, else from a capture stored in the captures folder, else by a title capture
// that runs the cartridge on a machine of its own. Title captures run one at a time, only while
// no job waits, with a 40 ms rest after each. Captures in use are copied to the covers folder.

#include "app/library/system.h"
#include "base/channel.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv {

struct ArtJob {
    // The best title picture that can be found or made.
    struct Capture {
        std::filesystem::path path;
        std::string code;
    };
    // The newest save state's picture only (sent when a game closes).
    struct Thumbnail {
        std::filesystem::path path;
    };
    std::variant<Capture, Thumbnail> body;
};

struct ArtResult {
    std::filesystem::path path;
    TitlePicture picture;
    bool from_capture = false; // from the captures folder rather than a save state
};

struct ArtWorker {
    Receiver<ArtJob> jobs;
    Sender<ArtResult> results;
    std::optional<std::filesystem::path> capture_dir;
    std::shared_ptr<const LibrarySystem> system;
};

// The rest after each title capture.
inline constexpr int CAPTURE_REST_MS = 40;

// Runs until the job channel is closed and empty, a result cannot be delivered, or `stop` is
// requested (a running title capture gives up between fields then).
void capture_worker(ArtWorker worker, std::stop_token stop = {});

// "{key}-{hash}.png": the code with every character that is no ASCII letter or digit as '_'
// ("XXXX" for an empty code), and the FNV-1a 64 hash of the path's text (its file name as
// cartridge_name gives it).
std::string capture_file_name(std::string_view code, const std::filesystem::path& rom);

// The marker that stands beside a capture file while its title capture runs; one left behind
// means the capture brought the program down, and the cartridge is not captured again.
std::filesystem::path capture_marker(const std::filesystem::path& capture);

// A stored capture: an 8-bit grey, RGB or RGBA PNG, widened to RGB; none for anything else.
std::optional<TitlePicture> load_capture(const std::filesystem::path& png);

// The cover path of a cartridge: the captures folder's sibling "covers", its cartridge_name stem
// + ".png".
std::filesystem::path cover_path(const std::filesystem::path& capture_dir,
                                 const std::filesystem::path& rom);
// Copies the capture over the cover when the cover is missing or of another length.
void refresh_cover(const std::filesystem::path& capture_dir, const std::filesystem::path& rom,
                   const std::filesystem::path& capture);

// The picture fitted to cover out_w x out_h (cut in the middle, nearest sample), as RGB bytes.
// A zero-sized target gives no bytes; a picture without pixels gives black.
std::vector<uint8_t> scale_cover(const TitlePicture& picture, uint64_t out_w, uint64_t out_h);

} // namespace orv
