/*
 * Shared helpers for the headless and bench runs. They read machine options from the environment
 * and check that output files neither replace inputs nor each other. They also start a run from a
 * cartridge and an optional input script, and flush standard output at the end. The one-argument
 * run functions pass the real environment and stdout to their fuller overloads.
 */
#include "frontend/runs.h"

#include "core/machine.h"
#include "frontend/bench.h"
#include "frontend/headless.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace orv {

Result<void> run_headless(const Cli& cli) {
    return run_headless(cli, environment_machine_options(), stdout);
}

Result<void> run_bench(const Cli& cli) {
    return run_bench(cli, environment_machine_options(), stdout);
}

MachineOptions environment_machine_options() {
    // Each option is looked up by name in the process environment; an unset one arrives as null.
    return machine_options_from([](const char* name) -> const char* { return std::getenv(name); });
}

std::FILE* result_lines_stream(std::initializer_list<std::optional<std::filesystem::path>> outputs,
                               std::FILE* out, std::FILE* err) {
    for (const std::optional<std::filesystem::path>& output : outputs) {
        // When any output file is the same as out, result lines go to err instead, so they do not
        // mix into that file.
        if (output && platform::same_output(*output, out)) return err;
    }
    return out;
}

Result<void> outputs_apart(const Cli& cli, std::initializer_list<NamedOutput> outputs) {
    for (auto o = outputs.begin(); o != outputs.end(); ++o) {
        if (!o->path) continue;
        const std::string named = fmt::format("{} {}", o->option, o->path->string());
        // Each output is checked against the cartridge, the input script and every earlier output,
        // so a clash between two outputs is reported once, naming both.
        if (cli.rom && platform::one_file(*o->path, *cli.rom))
            return Error::format("{} would replace the cartridge image", named);
        if (cli.input && platform::one_file(*o->path, *cli.input))
            return Error::format("{} would replace the input script", named);
        for (auto earlier = outputs.begin(); earlier != o; ++earlier) {
            if (earlier->path && platform::one_file(*o->path, *earlier->path)) {
                return Error::format("{} {} and {} name one file", earlier->option,
                                     earlier->path->string(), named);
            }
        }
    }
    return {};
}

MachineOptions run_machine_options(const Cli& cli, const MachineOptions& environment) {
    MachineOptions options = environment;
    // Runs always have the Expansion Pak, as title captures do; rdp.serial follows the command
    // line's serial.
    options.expansion_pak = true;
    options.rdp.serial = cli.serial;
    return options;
}

Result<RunStart> start_run(const Cli& cli, const MachineOptions& environment) {
    RunStart start;
    // cli.rom is dereferenced without a check, so callers must have set a cartridge path.
    Result<RomImage> rom = RomImage::load(cli.rom->string());
    if (!rom) return std::move(rom).error();
    start.machine =
        std::make_unique<Machine>(std::move(*rom), run_machine_options(cli, environment));
    if (cli.input) {
        Result<InputScript> loaded = InputScript::load(*cli.input);
        if (!loaded) return std::move(loaded).error();
        start.script = std::move(*loaded);
    }
    return start;
}

Result<void> finish_output(std::FILE* out) {
    int reason = 0;
    if (std::fflush(out) != 0) reason = errno;
    // A flush can succeed after an earlier write failed; the stream's error flag catches that, and
    // it is reported as EIO.
    if (reason == 0 && std::ferror(out)) reason = EIO;
    if (reason == 0) return {};
    return Error(std::system_category().message(reason)).context("writing standard output");
}

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    // Splitting whole seconds from the rest keeps precision that converting a large nanosecond
    // count to double at once could lose: 1500000000 ns gives 1 + 0.5.
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

} // namespace orv
