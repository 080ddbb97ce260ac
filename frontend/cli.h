#pragma once
// The command line: the options of one run, read once at start-up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orv {

struct CliCommand;

// The parsed command line. Options hold for this run only and are never saved.
struct Cli {
    std::optional<std::filesystem::path> rom;
    std::optional<uint32_t> scale; // 1 to 10, never together with fullscreen
    std::optional<uint8_t> slot;   // 1 to 8, only with rom
    bool no_resume = false;        // only with rom
    bool fullscreen = false;
    bool exit_on_quit = false;
    std::vector<std::filesystem::path> library;
    bool no_audio = false;
    bool mute = false;
    std::optional<uint32_t> bench;
    bool framebuffer_picture = false;
    std::optional<std::filesystem::path> bench_dump;
    bool serial = false;
    bool fullspeed = false;
    std::optional<uint64_t> exit_after;
    bool headless = false;
    uint32_t frames = 60;
    std::optional<std::filesystem::path> dump;
    std::optional<std::filesystem::path> audio_out;
    std::optional<std::filesystem::path> input;

    // The command definition with its plain version text.
    static CliCommand command();
};

// What the parser answers instead of a Cli: help or version text for standard output (exit code
// 0), or a usage error for standard error (exit code 2).
struct CliExit {
    std::string text;
    bool to_stderr = false;
    int code = 0;
};

using CliParse = std::variant<Cli, CliExit>;

// The definition the argument list is checked against.
struct CliCommand {
    std::string name = "orvintale";
    std::string about = "Orvintale, a Nintendo 64 emulator (Larch Quorle No. 5)";
    std::string version = "1.0.0";

    // Parses an argument list whose first element is the program's path; its file name is the
    // program name the usage line shows.
    CliParse parse(std::span<const std::string> args) const;

    std::string help(const std::string& program) const;
    std::string usage(const std::string& program) const;
};

} // namespace orv
