#include "frontend/start.h"

#include "base/panic.h"
#include "frontend/runs.h"

#include <fmt/format.h>

#include <exception>
#include <new>

namespace orv {

namespace {

// The text of the exception being handled.
std::string current_exception_text() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

int parse_and_run(std::span<const std::string> args, const std::string& pin_status,
                  const Runs& runs, std::FILE* out, std::FILE* err) {
    CliCommand command = Cli::command();
    command.version = fmt::format("1.0.0 ({})", pin_status);
    CliParse parsed = command.parse(args);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        if (exit->to_stderr) {
            fmt::print(err, "{}", exit->text);
            std::fflush(err);
            return exit->code;
        }
        // Help and version: the text is what was asked for, so losing it is a failure.
        fmt::print(out, "{}", exit->text);
        if (Result<void> finished = finish_output(out); !finished) {
            fmt::print(err, "orvintale: {}\n", finished.error());
            std::fflush(err);
            return 2;
        }
        return exit->code;
    }
    const Cli& cli = std::get<Cli>(parsed);

    const RunFn& run = cli.bench ? runs.bench : cli.headless ? runs.headless : runs.desktop;
    Result<void> result = run(cli);
    if (!result) {
        fmt::print(err, "orvintale: {}\n", result.error());
        std::fflush(err);
        return 2;
    }
    return 0;
}

} // namespace

int start_program(std::span<const std::string> args, const std::string& pin_status,
                  const Runs& runs, std::FILE* out, std::FILE* err) {
    fmt::print(err, "orvintale: {}\n", pin_status);
    std::fflush(err);
    // An exception that escapes (a failed allocation included) ends the program like an error;
    // only a panic keeps its own road.
    try {
        return parse_and_run(args, pin_status, runs, out, err);
    } catch (const Panic&) {
        throw;
    } catch (...) {
        fmt::print(err, "orvintale: {}\n", current_exception_text());
        std::fflush(err);
        return 2;
    }
}

} // namespace orv
