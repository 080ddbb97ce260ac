// Save and load of a state with 8 MB of RDRAM. A save costs the UI thread the encoding and the
// hand-off to the state writer; the durable write goes on on the writer's thread and is timed
// there. Loads are timed from the file and from the bytes of a write still under way; the
// whole synchronous save of old is timed for comparison.
// Usage: states_bench CARTRIDGE [ROUNDS]   (the state files go to a temporary folder)
#include "app/state_writer.h"
#include "core/machine.h"
#include "core/state/state.h"
#include "frontend/desktop/states.h"
#include "platform/files.h"
#include "platform/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The median and max of all rounds, and the max after the first (whose buffers fault their
// pages in).
void report(const char* what, std::vector<double> ms) {
    const double warm_max = ms.size() > 1 ? *std::max_element(ms.begin() + 1, ms.end()) : ms[0];
    std::sort(ms.begin(), ms.end());
    fmt::print("{:<14} median {:7.2f} ms   max {:7.2f} ms   after the first {:7.2f} ms   ({} "
               "rounds)\n",
               what, ms[ms.size() / 2], ms.back(), warm_max, ms.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: states_bench CARTRIDGE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    // As the desktop program does; ORV_BENCH_DEFAULT_MALLOC=1 measures without it.
    if (!std::getenv("ORV_BENCH_DEFAULT_MALLOC")) (void)orv::platform::keep_freed_memory();
    orv::Result<orv::RomImage> image = orv::RomImage::load(argv[1]);
    if (!image) {
        fmt::print(stderr, "states_bench: {}\n", image.error());
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("orv-states-bench-{}", getpid());
    fs::create_directories(dir);
    const fs::path rom = dir / "game.z64";

    orv::MachineOptions options;
    options.expansion_pak = true;
    orv::Console console(std::make_unique<orv::Machine>(std::move(*image), options), rom);
    for (int i = 0; i < 60; i++) console.run_field();
    // As a game opens in the desktop program; ORV_BENCH_COLD=1 measures without it.
    if (!std::getenv("ORV_BENCH_COLD")) orv::warm_state_memory(*console.machine);
    fmt::print("RDRAM {} MB, state file {} bytes\n", console.machine->rdram_size() >> 20,
               98'347 + orv::MachineState::encoded_size(*console.machine) +
                   orv::CART_IDENTITY_BYTES);

    // The writer's thread times each durable write (file, picture, read back).
    std::mutex written_lock;
    std::vector<double> written;
    orv::app::StateWriter writer([&](const fs::path& image, uint8_t slot,
                                     std::span<const uint8_t> file,
                                     std::span<const uint8_t> picture) {
        const auto t0 = Clock::now();
        orv::Result<orv::app::SlotInfo> r = orv::app::write_slot_file(image, slot, file, picture);
        const double ms = ms_since(t0);
        std::lock_guard held(written_lock);
        written.push_back(ms);
        return r;
    });

    std::vector<double> machine, encode, handoff, ui, sync, read_file, load_file, load_pending;
    for (int i = 0; i < rounds; i++) {
        auto t0 = Clock::now();
        std::vector<uint8_t> out;
        out.reserve(orv::MachineState::encoded_size(*console.machine));
        (void)orv::MachineState::encode(*console.machine, out);
        machine.push_back(ms_since(t0));

        // What the UI thread pays for a save: encoding, then the hand-off.
        t0 = Clock::now();
        orv::EncodedState state = orv::encode_state(console, 0);
        const double encoded = ms_since(t0);
        const auto t1 = Clock::now();
        auto file = std::make_shared<const std::vector<uint8_t>>(std::move(state.file));
        writer.write({rom, 1, file, std::move(state.picture_rgb), false});
        const double handed = ms_since(t1);
        encode.push_back(encoded);
        handoff.push_back(handed);
        ui.push_back(encoded + handed);

        // A load while that write is under way takes its bytes.
        console.run_field();
        t0 = Clock::now();
        auto pending = orv::load_state_bytes(console, rom, 1, *file);
        load_pending.push_back(ms_since(t0));
        if (std::holds_alternative<orv::app::SlotError>(pending)) {
            fmt::print(stderr, "states_bench: {}\n", std::get<orv::app::SlotError>(pending).text());
            return 1;
        }
        writer.drain();
        for (orv::app::SlotWritten& w : writer.take_finished()) {
            if (!w.result) {
                fmt::print(stderr, "states_bench: {}\n", w.result.error());
                return 1;
            }
        }

        // The whole save on one thread, as it was before the writer.
        console.run_field();
        t0 = Clock::now();
        auto saved = orv::save_state(console, rom, 2, 0);
        sync.push_back(ms_since(t0));
        if (!saved) {
            fmt::print(stderr, "states_bench: {}\n", saved.error());
            return 1;
        }

        console.run_field();
        t0 = Clock::now();
        (void)orv::platform::read_file_head(orv::app::slot_path(rom, 1), orv::STATE_FILE_LIMIT);
        read_file.push_back(ms_since(t0));
        t0 = Clock::now();
        auto loaded = orv::load_state(console, rom, 1);
        load_file.push_back(ms_since(t0));
        if (std::holds_alternative<orv::app::SlotError>(loaded)) {
            fmt::print(stderr, "states_bench: {}\n", std::get<orv::app::SlotError>(loaded).text());
            return 1;
        }
        console.run_field();
    }
    fmt::print("first round (cold pages): save UI {:.2f} ms, load {:.2f} ms\n", ui.front(),
               load_file.front());
    report("machine", machine);
    report("save: encode", encode);
    report("save: hand-off", handoff);
    report("save: UI", ui);
    report("save: writer", written);
    report("save: sync", sync);
    report("load: read", read_file);
    report("load: file", load_file);
    report("load: pending", load_pending);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
