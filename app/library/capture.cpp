/*
 * Runs the art thread. capture_worker takes ArtJobs from a channel and answers each with a
 * TitlePicture on a result channel. quick_answer handles whatever needs no emulation (a save
 * state's picture, or a stored capture read by load_capture) and queues the rest. title_capture
 * runs the queued captures one at a time, only when no job is waiting, and guards each with a
 * marker file so that a capture which brought the program down is not tried again. Stored captures
 * are named by capture_file_name and copied to the covers folder by refresh_cover; scale_cover
 * fits a picture to a target size.
 */
#include "app/library/capture.h"

#include "app/cartridge_name.h"

#include "app/files.h"
#include "base/hash.h"
#include "base/utf8.h"
#include "formats/png.h"
#include "platform/files.h"
#include "platform/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv {
namespace {

// No stored capture is anywhere near this; a larger file is not read.
constexpr uintmax_t MAX_CAPTURE_FILE = 64u << 20;

// Tests for ASCII letters and digits by value, with no locale involved.
bool ascii_alnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// nullopt when the size cannot be taken, for example for a missing path.
std::optional<uintmax_t> file_length(const std::filesystem::path& p) {
    std::error_code ec;
    uintmax_t n = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    return n;
}

// Wraps the result sender; a false return from a send makes the caller end the worker.
class Deliverer {
  public:
    explicit Deliverer(Sender<ArtResult>& results) : results_(results) {}
    bool operator()(const std::filesystem::path& path, TitlePicture picture, bool from_capture) {
        return results_.send(ArtResult{path, std::move(picture), from_capture});
    }

  private:
    Sender<ArtResult>& results_;
};

// Go keeps the worker taking jobs; End makes capture_worker return.
enum class Step { Go, End };

// The answers of a job that need no emulation: a save state's picture, else a stored capture.
// Capture jobs that need a title capture go to `pending`.
Step quick_answer(ArtWorker& w, ArtJob job, std::deque<ArtJob::Capture>& pending) {
    Deliverer deliver(w.results);
    if (auto* thumb = std::get_if<ArtJob::Thumbnail>(&job.body)) {
        // A thumbnail job whose state has no picture sends nothing and is never queued for
        // capture.
        if (auto pic = w.system->state_thumbnail(thumb->path)) {
            if (!deliver(thumb->path, std::move(*pic), false)) return Step::End;
        }
        return Step::Go;
    }
    auto& cap = std::get<ArtJob::Capture>(job.body);
    if (auto pic = w.system->state_thumbnail(cap.path)) {
        return deliver(cap.path, std::move(*pic), false) ? Step::Go : Step::End;
    }
    // Without a captures folder, a capture job that has no state picture gets no answer: nothing
    // is loaded, queued or captured.
    if (!w.capture_dir) return Step::Go;
    std::filesystem::path file = *w.capture_dir / capture_file_name(cap.code, cap.path);
    if (auto pic = load_capture(file)) {
        // A stored capture found here also refreshes its cover, so a missing or stale cover is
        // restored on the next look-up.
        refresh_cover(*w.capture_dir, cap.path, file);
        return deliver(cap.path, std::move(*pic), true) ? Step::Go : Step::End;
    }
    // A queued job is captured only later, at a moment when no other job is waiting.
    pending.push_back(std::move(cap));
    return Step::Go;
}

// One title capture, guarded, with its crash marker.
Step title_capture(ArtWorker& w, const ArtJob::Capture& job, std::stop_token stop) {
    const std::filesystem::path file = *w.capture_dir / capture_file_name(job.code, job.path);
    const std::filesystem::path marker = capture_marker(file);
    std::error_code ec;
    // A marker left from an earlier run means that capture never reached its end. The cartridge is
    // skipped until the marker is removed. A failed check counts as no marker.
    if (std::filesystem::exists(marker, ec)) {
        std::fprintf(stderr,
                     "warning: title capture for %s skipped: an earlier capture of it did not "
                     "finish (remove %s to try again)\n",
                     job.path.c_str(), marker.c_str());
        return Step::Go;
    }
    // marked records whether the marker was written. The capture runs even when it was not, just
    // without the guard, and then no marker is removed.
    bool marked = create_folders(*w.capture_dir).ok() &&
                  platform::write_atomic(marker, std::string_view(job.path.native())).ok();

    std::optional<Result<TitlePicture>> result;
    bool panicked = false;
    // Any exception is caught so that one cartridge cannot end the thread; it is reported as a
    // panic, and result stays empty.
    try {
        result.emplace(w.system->capture_title(job.path, file, stop));
    } catch (...) {
        panicked = true;
    }
    // The marker is removed whether the capture succeeded, failed or threw; only a process that
    // dies mid-capture leaves it behind.
    if (marked) std::filesystem::remove(marker, ec);
    // The capture's machine, its RDP workers' heaps and its buffers are freed by now; the
    // allocator would keep their pages.
    platform::give_back_freed_memory();
    // A stop after the capture sends nothing, not even a finished picture.
    if (stop.stop_requested()) return Step::End;

    if (panicked) {
        std::fprintf(stderr, "warning: title capture for %s panicked\n", job.path.c_str());
    } else if (!*result) {
        std::fprintf(stderr, "warning: title capture for %s: %s\n", job.path.c_str(),
                     result->error().to_string().c_str());
    } else {
        refresh_cover(*w.capture_dir, job.path, file);
        // A failed send ends the worker.
        if (!w.results.send(ArtResult{job.path, std::move(**result), true})) return Step::End;
    }
    // The rest ends early when the library goes away.
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable_any().wait_for(lock, stop, std::chrono::milliseconds(CAPTURE_REST_MS),
                                           [] { return false; });
    return stop.stop_requested() ? Step::End : Step::Go;
}

} // namespace

void capture_worker(ArtWorker worker, std::stop_token stop) {
    std::deque<ArtJob::Capture> pending;
    // With nothing pending the worker blocks on recv. While captures are pending it only polls, so
    // a job that arrives is answered before the next capture starts.
    while (!stop.stop_requested()) {
        if (pending.empty()) {
            std::optional<ArtJob> job = worker.jobs.recv();
            // No job means the channel is closed and drained.
            if (!job) return;
            if (quick_answer(worker, std::move(*job), pending) == Step::End) return;
            continue;
        }
        ArtJob job;
        switch (worker.jobs.try_recv(job)) {
        case TryRecv::Value:
            if (quick_answer(worker, std::move(job), pending) == Step::End) return;
            continue;
        case TryRecv::Closed: return;
        // No job is waiting, so the oldest pending capture runs; pending captures run first in,
        // first out.
        case TryRecv::Empty: break;
        }
        ArtJob::Capture next = std::move(pending.front());
        pending.pop_front();
        if (title_capture(worker, next, stop) == Step::End) return;
    }
}

std::string capture_file_name(std::string_view code, const std::filesystem::path& rom) {
    std::string key;
    // An empty code gives "XXXX", and the loop below then adds nothing.
    if (code.empty()) key = "XXXX";
    auto p = reinterpret_cast<const uint8_t*>(code.data());
    size_t i = 0, bad = 0;
    while (i < code.size()) {
        // A multi-byte character, or an invalid run counted as one character, becomes a single
        // '_'; e.g. "AB-1" gives "AB_1".
        size_t len = utf8_sequence(p + i, code.size() - i, bad);
        if (len == 0) len = bad; // an invalid part counts as one character
        key += len == 1 && ascii_alnum(p[i]) ? char(p[i]) : '_';
        i += len;
    }
    // The folder's text and the file's own name: two files whose names read alike get two.
    const std::string& raw = rom.native();
    const std::string file = rom.filename().native();
    // raw minus the file name is the folder part, separator included. It is made valid UTF-8
    // before hashing, and cartridge_name's name stands in for the raw file name.
    std::string text = utf8_lossy(std::string_view(raw).substr(0, raw.size() - file.size()));
    text += app::cartridge_name(rom).name;
    // The hash is written as 16 zero-padded hex digits.
    return fmt::format("{}-{:016x}.png", key, fnv1a_64(text));
}

std::filesystem::path capture_marker(const std::filesystem::path& capture) {
    std::filesystem::path m = capture;
    m += ".capturing";
    return m;
}

std::optional<TitlePicture> load_capture(const std::filesystem::path& png) {
    auto len = file_length(png);
    // Missing files and files over 64 MiB are refused before any reading.
    if (!len || *len > MAX_CAPTURE_FILE) return std::nullopt;
    std::ifstream in(png, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    auto image = decode_png(bytes);
    if (!image || image->colour == PngColour::Indexed) return std::nullopt;
    const size_t n = size_t{image->width} * image->height;
    const size_t channels = png_channels(image->colour);
    // The pixels must hold exactly one byte per channel for each pixel, so the copy loop below
    // never reads past the buffer.
    if (n == 0 || image->pixels.size() != n * channels) return std::nullopt;

    TitlePicture pic;
    pic.width = image->width;
    pic.height = image->height;
    pic.pixels.resize(n * 3);
    const uint8_t* src = image->pixels.data();
    uint8_t* dst = pic.pixels.data();
    for (size_t i = 0; i < n; ++i, src += channels, dst += 3) {
        // A single channel is copied to all three outputs; otherwise only the first three channels
        // of each pixel are taken.
        if (channels == 1) {
            dst[0] = dst[1] = dst[2] = src[0];
        } else {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    // Each load gets a new serial.
    pic.serial = next_picture_serial();
    return pic;
}

std::filesystem::path cover_path(const std::filesystem::path& capture_dir,
                                 const std::filesystem::path& rom) {
    const std::string stem = app::cartridge_name(rom).stem;
    std::filesystem::path parent = capture_dir.parent_path();
    // A captures folder with no parent (a bare name) puts the covers folder inside it.
    if (parent.empty()) parent = capture_dir;
    return parent / "covers" / (stem + ".png");
}

void refresh_cover(const std::filesystem::path& capture_dir, const std::filesystem::path& rom,
                   const std::filesystem::path& capture) {
    const std::filesystem::path cover = cover_path(capture_dir, rom);
    std::error_code ec;
    // Length is the only comparison: a cover of equal length but different content is left as it
    // is.
    if (std::filesystem::exists(cover, ec) && file_length(cover) == file_length(capture)) return;

    Result<void> r = create_folders(cover.parent_path());
    if (r) {
        FileRead read = read_file(capture);
        if (read.status == FileRead::Status::Ok) {
            // A temporary name of this process and call: two programs never share one.
            r = platform::write_atomic(cover, read.bytes);
        } else {
            r = Error("the capture file cannot be read")
                    .context(fmt::format("reading {}", capture.string()));
        }
    }
    if (!r) {
        // A failure only prints a warning, with the innermost error message.
        std::fprintf(stderr, "warning: cover %s: %s\n", cover.c_str(), r.error().root().c_str());
    }
}

std::vector<uint8_t> scale_cover(const TitlePicture& picture, uint64_t out_w, uint64_t out_h) {
    if (out_w == 0 || out_h == 0) return {};
    std::vector<uint8_t> out(size_t(out_w) * size_t(out_h) * 3, 0);
    const uint64_t w = picture.width, h = picture.height;
    // A picture with no size, or with fewer bytes than w*h*3, gives a black buffer of the target
    // size. The SIZE_MAX test keeps w*h*3 from overflowing.
    if (w == 0 || h == 0 || w > SIZE_MAX / 3 / h || picture.pixels.size() < w * h * 3) return out;

    const float fw = float(w), fh = float(h);
    // s is the larger scale factor, so the picture covers the whole target; x0 and y0 centre the
    // crop. Example: 640x480 into 100x100 gives s = 0.2083 and a visible width of 480, so x0 = 80
    // and y0 = 0. Column j then samples x = (j+0.5)*4.8 + 80.
    const float s = std::max(float(out_w) / fw, float(out_h) / fh);
    const float x0 = (fw - float(out_w) / s) * 0.5f;
    const float y0 = (fh - float(out_h) / s) * 0.5f;
    // Clamped before the conversion: NaN and negatives give 0, values past the edge the edge.
    auto index = [](float v, uint64_t limit) -> uint64_t {
        // NaN fails every comparison, so this test catches it along with negative values.
        if (!(v >= 0.0f)) return 0;
        if (v >= float(limit - 1)) return limit - 1;
        return std::min<uint64_t>(uint64_t(v), limit - 1);
    };
    std::vector<uint64_t> columns(out_w);
    // Source columns are worked out once and reused for every row.
    for (uint64_t j = 0; j < out_w; ++j) columns[j] = index((float(j) + 0.5f) / s + x0, w);
    uint8_t* dst = out.data();
    for (uint64_t i = 0; i < out_h; ++i) {
        const uint8_t* row = picture.pixels.data() + index((float(i) + 0.5f) / s + y0, h) * w * 3;
        for (uint64_t j = 0; j < out_w; ++j, dst += 3) {
            const uint8_t* px = row + columns[j] * 3;
            dst[0] = px[0];
            dst[1] = px[1];
            dst[2] = px[2];
        }
    }
    return out;
}

} // namespace orv
