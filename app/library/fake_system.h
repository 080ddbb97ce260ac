/*
 * Implements LibrarySystem from a script held under one mutex. identify reads the file's own text,
 * while state_thumbnail and capture_title answer from maps keyed by file name; every identify,
 * thumbnail and capture call is recorded for tests to inspect. The setters run on the test thread
 * while the overrides run on a worker thread, and both sides take lock_. A cartridge's capture
 * outcome decides between writing a PNG, returning an error, throwing, or running until the stop
 * token is set.
 */
#pragma once
// A scripted LibrarySystem for tests. A file is a cartridge when its text starts with
// "cart:CODE:Title" (system "n64"); anything else is unreadable. Save-state pictures and
// capture outcomes are set per cartridge; every call is recorded.

#include "app/library/system.h"
#include "formats/png.h"
#include "platform/files.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orv::test {

class FakeLibrarySystem : public LibrarySystem {
  public:
    enum class Outcome { Picture, Fail, Panic, Stall };

    std::vector<std::string> exts = {"z64", "n64", "v64", "zip"};

    std::vector<std::string> extensions() const override { return exts; }

    // Identifies the file exactly as identify does, including its records, then clears the system.
    RomInfo describe(const std::filesystem::path& file) const override {
        RomInfo info = identify(file);
        info.system.clear();
        return info;
    }

    RomInfo identify(const std::filesystem::path& file) const override {
        std::chrono::milliseconds delay;
        {
            std::lock_guard g(lock_);
            identified_.push_back(file);
            delay = identify_delay_;
            // The throw leaves the lock_guard's scope, so lock_ is released, and the path has
            // already been recorded.
            if (panic_on_ == file.filename()) throw std::runtime_error("identify panicked");
        }
        // The delay runs outside the lock, so scripting and reading the records still work
        // meanwhile.
        std::this_thread::sleep_for(delay);
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        RomInfo info;
        info.rom_len = text.size();
        // The ten bytes cover "cart:", the four code bytes and one more. For example,
        // "cart:NSME:Mario\n" gives the code "NSME" and the title "Mario". rom_len is the whole
        // file size in both cases.
        if (text.rfind("cart:", 0) != 0 || text.size() < 10) {
            info.problem = "loading " + file.string() + ": not a cartridge image";
            return info;
        }
        info.code = text.substr(5, 4);
        size_t end = text.find('\n', 10);
        // The title runs from byte 10 up to the first newline, or to the end of the file.
        info.title = text.substr(10, end == std::string::npos ? std::string::npos : end - 10);
        info.save = "unknown";
        info.version = 1;
        info.system = "n64";
        return info;
    }

    std::optional<TitlePicture> state_thumbnail(const std::filesystem::path& rom) const override {
        std::lock_guard g(lock_);
        calls_.push_back("thumbnail " + rom.filename().string());
        // Keyed by file name only, so files with the same name in different folders share one
        // script.
        auto it = thumbnails_.find(rom.filename());
        if (it == thumbnails_.end()) return std::nullopt;
        return solid(it->second);
    }

    // The outcome is read under the lock and acted on after it, so a stalled capture does not
    // block other calls.
    Result<TitlePicture> capture_title(const std::filesystem::path& rom,
                                       const std::filesystem::path& png,
                                       std::stop_token stop) const override {
        Outcome outcome = Outcome::Picture;
        {
            std::lock_guard g(lock_);
            calls_.push_back("capture " + rom.filename().string());
            auto it = outcomes_.find(rom.filename());
            if (it != outcomes_.end()) outcome = it->second;
        }
        switch (outcome) {
        case Outcome::Fail: return Error("no picture").context("capturing");
        case Outcome::Panic: throw std::runtime_error("capture panicked");
        case Outcome::Stall:
            // Stands for a long run of fields, each followed by a look at the stop flag.
            for (int field = 0; field < 20000 && !stop.stop_requested(); ++field)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Error("stopped");
        case Outcome::Picture: break;
        }
        TitlePicture pic = solid(0x40);
        auto bytes = encode_png(pic.pixels, 256, 192, PngColour::Rgb);
        if (!bytes) return bytes.error();
        std::error_code ec;
        // The error code here is dropped; the write below reports its own failure.
        std::filesystem::create_directories(png.parent_path(), ec);
        if (auto r = platform::write_atomic(png, *bytes); !r) return r.error();
        // The returned picture and the written PNG hold the same grey pixels, 256 by 192.
        return pic;
    }

    // Script
    void set_thumbnail(const std::string& file_name, uint8_t grey) {
        std::lock_guard g(lock_);
        thumbnails_[file_name] = grey;
    }
    void set_outcome(const std::string& file_name, Outcome o) {
        std::lock_guard g(lock_);
        outcomes_[file_name] = o;
    }
    void set_identify_delay(std::chrono::milliseconds d) {
        std::lock_guard g(lock_);
        identify_delay_ = d;
    }
    void panic_on(const std::string& file_name) {
        std::lock_guard g(lock_);
        panic_on_ = file_name;
    }

    // Records
    std::vector<std::filesystem::path> identified() const {
        std::lock_guard g(lock_);
        return identified_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard g(lock_);
        return calls_;
    }
    void clear_records() {
        std::lock_guard g(lock_);
        identified_.clear();
        calls_.clear();
    }

    // Each call takes a new serial from next_picture_serial, so two pictures with the same pixels
    // still carry different serials.
    static TitlePicture solid(uint8_t grey) {
        TitlePicture pic;
        pic.width = 256;
        pic.height = 192;
        pic.pixels.assign(256 * 192 * 3, grey);
        pic.serial = next_picture_serial();
        return pic;
    }

  private:
    // Mutable so the const overrides can lock and record.
    mutable std::mutex lock_;
    mutable std::vector<std::filesystem::path> identified_;
    mutable std::vector<std::string> calls_;
    std::map<std::string, uint8_t> thumbnails_;
    std::map<std::string, Outcome> outcomes_;
    std::chrono::milliseconds identify_delay_{0};
    std::string panic_on_;
};

} // namespace orv::test
