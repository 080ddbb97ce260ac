#pragma once
// The runs that start-up hands the command line to.

#include "base/error.h"
#include "frontend/cli.h"
#include "frontend/input_script.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace orv {

// Runs a cartridge without a window for --frames fields and prints the frame hash.
Result<void> run_headless(const Cli& cli);

// Runs --bench fields as fast as possible and prints the speed summary.
Result<void> run_bench(const Cli& cli);

class Machine;

// Creates or replaces `path` with `bytes`; a failure carries the system's error text alone.
Result<void> write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// With `serial` the RDP draws on the calling thread; otherwise it gets its worker threads, also
// when the machine chose serial drawing itself.
void set_rdp_mode(Machine& machine, bool serial);

// What a headless or bench run starts from: the machine built from the cartridge (always with the
// Expansion Pak, the RDP in the run's mode) and the input script (empty without --input).
struct RunStart {
    std::unique_ptr<Machine> machine;
    InputScript script;
};
Result<RunStart> start_run(const Cli& cli);

// The time from `from` to `to` in seconds: whole seconds plus nanoseconds / 1e9.
double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to);

} // namespace orv
