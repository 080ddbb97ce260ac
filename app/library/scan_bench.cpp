// Times the library over a folder of 2,000 small synthetic cartridge images: the first open
// (every file identified through the cartridge loader) and the second open (nothing changed, so
// nothing is identified), each from Library::open until the scan has been merged and the index
// written. Usage: library_scan_bench [count] [second opens]

#include "app/library/library.h"
#include "core/cart/rom.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace orv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Identifies through the cartridge loader, as the desktop's system does; no pictures.
class LoaderSystem : public LibrarySystem {
  public:
    mutable std::atomic<int> identified{0};
    std::vector<std::string> extensions() const override { return {"z64", "n64", "v64", "zip"}; }
    RomInfo describe(const fs::path& f) const override { return identify(f); }
    RomInfo identify(const fs::path& f) const override {
        identified++;
        RomInfo info;
        std::error_code ec;
        info.rom_len = fs::file_size(f, ec);
        auto rom = RomImage::load(f.string());
        if (!rom) {
            info.problem = rom.error().to_string();
            return info;
        }
        info.title = rom->header.name;
        info.code = "NXXE";
        info.save = "unknown";
        info.system = "n64";
        return info;
    }
    std::optional<TitlePicture> state_thumbnail(const fs::path&) const override {
        return std::nullopt;
    }
    Result<TitlePicture> capture_title(const fs::path&, const fs::path&,
                                       std::stop_token) const override {
        return Error("no captures in the benchmark");
    }
};

double open_and_scan(const fs::path& roms, const fs::path& data,
                     const std::shared_ptr<LoaderSystem>& system) {
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    const std::clock_t cpu0 = std::clock();
    auto t0 = Clock::now();
    Clock::time_point opened, scanned;
    {
        Library lib = Library::open({roms}, data, system);
        opened = Clock::now();
        while (lib.scanning) {
            lib.update();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        scanned = Clock::now();
    }
    auto t1 = Clock::now();
    // Processor time of all threads: what the open costs whatever else the machine runs.
    const double cpu = 1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::printf("  open %.1f ms, scan and merge %.1f ms, drop %.1f ms; processor %.1f ms\n",
                ms(t0, opened), ms(opened, scanned), ms(scanned, t1), cpu);
    return ms(t0, t1);
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int repeats = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    const fs::path root = fs::temp_directory_path() / fmt::format("orv-scan-bench-{}", ::getpid());
    const fs::path roms = root / "roms";
    const fs::path data = root / "data";
    fs::create_directories(roms);
    std::vector<char> image(4096, 0);
    image[0] = char(0x80);
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;
    for (int i = 0; i < count; ++i) {
        std::string name = fmt::format("GAME {:04}", i);
        std::copy(name.begin(), name.end(), image.begin() + 0x20);
        std::ofstream(roms / fmt::format("Game {:04} (USA).z64", i), std::ios::binary)
            .write(image.data(), std::streamsize(image.size()));
    }

    auto system = std::make_shared<LoaderSystem>();
    const double first = open_and_scan(roms, data, system);
    const int first_ids = system->identified.exchange(0);
    // Every later open finds the same files: the best of several shows the cost without the
    // machine's other load.
    std::vector<double> second;
    for (int i = 0; i < repeats; ++i) second.push_back(open_and_scan(roms, data, system));
    std::sort(second.begin(), second.end());
    const int second_ids = system->identified.load();
    std::printf("library scan: %d images\n", count);
    std::printf("first open:  %8.1f ms, %d identified\n", first, first_ids);
    std::printf("second open: %8.1f ms best, %.1f ms median of %d, %d identified (goal: 0 and "
                "under 100 ms)\n",
                second.front(), second[second.size() / 2], repeats, second_ids);
    std::error_code ec;
    fs::remove_all(root, ec);
    return second_ids == 0 ? 0 : 1;
}
