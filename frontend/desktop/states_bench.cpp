// Save and load of a state with 8 MB of RDRAM: the time of each, and of the encoding alone.
// Usage: states_bench CARTRIDGE [ROUNDS]   (the state files go to a temporary folder)
#include "core/machine.h"
#include "core/state/state.h"
#include "frontend/desktop/states.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    fmt::print("{:<8} median {:7.2f} ms   max {:7.2f} ms   ({} rounds)\n", what, ms[ms.size() / 2],
               ms.back(), ms.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: states_bench CARTRIDGE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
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
    fmt::print("RDRAM {} MB, state file {} bytes\n", console.machine->bus.rdram.size() >> 20,
               98'347 + orv::MachineState::encoded_size(*console.machine) +
                   orv::CART_IDENTITY_BYTES);

    std::vector<double> encode, write, save, load;
    for (int i = 0; i < rounds; i++) {
        auto t0 = Clock::now();
        std::vector<uint8_t> out;
        out.reserve(orv::MachineState::encoded_size(*console.machine));
        (void)orv::MachineState::encode(*console.machine, out);
        encode.push_back(ms_since(t0));
        t0 = Clock::now();
        (void)orv::platform::write_atomic(dir / "plain.bin", out);
        write.push_back(ms_since(t0));

        t0 = Clock::now();
        auto saved = orv::save_state(console, rom, 1, 0);
        save.push_back(ms_since(t0));
        if (!saved) {
            fmt::print(stderr, "states_bench: {}\n", saved.error());
            return 1;
        }
        console.run_field();
        t0 = Clock::now();
        auto loaded = orv::load_state(console, rom, 1);
        load.push_back(ms_since(t0));
        if (std::holds_alternative<orv::app::SlotError>(loaded)) {
            fmt::print(stderr, "states_bench: {}\n", std::get<orv::app::SlotError>(loaded).text());
            return 1;
        }
        console.run_field();
    }
    report("encode", encode);
    report("write", write);
    report("save", save);
    report("load", load);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
