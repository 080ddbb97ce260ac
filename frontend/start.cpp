#include "frontend/start.h"

#include <fmt/format.h>

namespace orv {

int start_program(std::span<const std::string> args, const std::string& pin_status,
                  const Runs& runs, std::FILE* out, std::FILE* err) {
    fmt::print(err, "orvintale: {}\n", pin_status);
    std::fflush(err);

    CliCommand command = Cli::command();
    command.version = fmt::format("1.0.0 ({})", pin_status);
    CliParse parsed = command.parse(args);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        std::FILE* to = exit->to_stderr ? err : out;
        fmt::print(to, "{}", exit->text);
        std::fflush(to);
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

} // namespace orv
