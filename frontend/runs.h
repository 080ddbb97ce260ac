#pragma once
// The runs that start-up hands the command line to.

#include "base/error.h"
#include "core/machine_options.h"
#include "frontend/cli.h"
#include "frontend/input_script.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>

namespace orv {

// Runs a cartridge without a window for --frames fields and prints the frame hash.
Result<void> run_headless(const Cli& cli);

// Runs --bench fields as fast as possible and prints the speed summary.
Result<void> run_bench(const Cli& cli);

// The machine options the ORVINTALE_ variables give; the runs above read them once, as they
// start.
MachineOptions environment_machine_options();

// Where a run's result lines go: `err` when one of the run's outputs (--dump, --audio-out,
// --bench-dump) is the pipe or file that `out` writes to (`--dump /dev/stdout | viewer`), so that
// the output holds nothing else; else `out`. Asked once the outputs are open, before the run.
std::FILE* result_lines_stream(std::initializer_list<std::optional<std::filesystem::path>> outputs,
                               std::FILE* out, std::FILE* err);

// An output file a run was asked to write, with the option that named it.
struct NamedOutput {
    const char* option; // "--dump"
    const std::optional<std::filesystem::path>& path;
};
// Refuses outputs that would replace the run's cartridge image or input script, or that name one
// file between them ("--dump Game.z64 would replace the cartridge image"). Asked before the
// outputs are opened.
Result<void> outputs_apart(const Cli& cli, std::initializer_list<NamedOutput> outputs);

// The options of the machine a headless or bench run builds: those of the environment, always
// with the Expansion Pak, and the RDP serial exactly when --serial is given (so ORVINTALE_RDP and
// ORVINTALE_INTERPRETER do not make these runs draw serially; the worker count and traces count).
MachineOptions run_machine_options(const Cli& cli, const MachineOptions& environment);

// What a headless or bench run starts from: the machine built from the cartridge with
// run_machine_options, and the input script (empty without --input).
class Machine;

struct RunStart {
    std::unique_ptr<Machine> machine;
    InputScript script;
};
Result<RunStart> start_run(const Cli& cli, const MachineOptions& environment);

// Flushes a run's output. Its lines are the run's result, so a write that failed (now or at an
// earlier print) is an error: "writing standard output: {reason}".
Result<void> finish_output(std::FILE* out);

// The time from `from` to `to` in seconds: whole seconds plus nanoseconds / 1e9.
double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to);

} // namespace orv
