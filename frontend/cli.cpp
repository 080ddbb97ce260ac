/*
 * Checks a command line against a fixed table of long options and produces either a filled Cli or
 * a CliExit that carries help, version or error text. parse reads the arguments from left to
 * right. It finds each long option in kOptions by name, turns away a repeat unless the row allows
 * one, and stores the value as the row's Kind says. The Opt enum indexes the same table, so row
 * order and enum order must stay in step. Rules that involve two options are checked only after
 * the whole list is read. help renders the same table.
 */
#include "frontend/cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace orv {

namespace {

// Kind decides how parse treats a value: a Flag takes none, a Path needs a non-empty one, and a
// Number must pass parse_number within the row's min..max.
enum class Kind { Flag, Path, Number };

// One long option of the command.
struct OptionDef {
    std::string_view name;  // without the leading "--"
    std::string_view value; // value name; empty for a flag
    Kind kind;
    // min and max are read only for Kind::Number; flag and path rows leave both at 0.
    uint64_t min = 0;
    uint64_t max = 0;
    // parse accepts a second use of an option only when this is true; library is the only row that
    // sets it.
    bool repeatable = false;
    // A hidden row is skipped by help but is still parsed normally; exit-after is the only such
    // row.
    bool hidden = false;
    std::string_view help;
};

// These are the largest values of the uint32_t and uint64_t fields that the numbers go into, so
// the casts in parse never truncate.
constexpr uint64_t kU32Max = 4294967295u;
constexpr uint64_t kU64Max = 18446744073709551615u;

// Help text for the positional [ROM]. It is kept out of kOptions because parse treats any
// non-option argument as the cartridge.
constexpr std::string_view kRomHelp =
    "A cartridge image (.z64, .n64, .v64, or one inside a .zip). Without it the library opens";

// In the order of the Cli fields, which is also the order of the help.
constexpr std::array<OptionDef, 19> kOptions{{
    {"scale", "SCALE", Kind::Number, 1, 10, false, false,
     "Fixed picture scale (240 lines * N, 4:3) and a window that fits it exactly; default: the "
     "1280x800 design size with the largest whole-number picture that fits"},
    {"slot", "N", Kind::Number, 1, 8, false, false,
     "Start the game from save-state slot N (1-8); an empty or unreadable slot boots normally"},
    {"no-resume", "", Kind::Flag, 0, 0, false, false,
     "Start the game from power-on, without the resume point. The resume point is kept; quitting "
     "this run replaces it as usual"},
    {"fullscreen", "", Kind::Flag, 0, 0, false, false,
     "Borderless window covering the display, for this run only (nothing is saved)"},
    {"exit-on-quit", "", Kind::Flag, 0, 0, false, false,
     "The pause menu's Quit exits the program (code 0) instead of returning to the library"},
    {"library", "DIR", Kind::Path, 0, 0, true, false,
     "Extra library folder (repeatable). The folder of a cartridge given on the command line is "
     "always included"},
    {"no-audio", "", Kind::Flag, 0, 0, false, false,
     "Do not open an audio device; pacing uses the wall clock only"},
    {"mute", "", Kind::Flag, 0, 0, false, false, "Open the audio device but output silence"},
    {"bench", "N", Kind::Number, 0, kU32Max, false, false,
     "Run N fields as fast as possible, print the speed, the field-time percentiles, the "
     "frame-queue misses and the frame hash, then exit"},
    {"framebuffer-picture", "", Kind::Flag, 0, 0, false, false,
     "With --bench: take the framebuffer window each field instead of the TV picture the desktop "
     "shows by default (Settings \u203a Picture)"},
    {"bench-dump", "CSV", Kind::Path, 0, 0, false, false,
     "With --bench: write each field's profile as CSV (field, ms, CPU instructions stepped and "
     "idle-skipped, RSP instructions, RDP worker busy ms, ms waited on the worker)"},
    {"serial", "", Kind::Flag, 0, 0, false, false,
     "Bench / headless: run the RDP on the emulation thread (no worker)"},
    {"fullspeed", "", Kind::Flag, 0, 0, false, false,
     "Disable frame pacing: run as fast as the host allows"},
    {"exit-after", "N", Kind::Number, 0, kU64Max, false, true,
     "Quit after N emulated fields (automated smoke tests)"},
    {"headless", "", Kind::Flag, 0, 0, false, false,
     "Run without a window: `--frames` fields, then print the frame hash (orvintale-test's)"},
    {"frames", "FRAMES", Kind::Number, 0, kU32Max, false, false, "Fields to run headless"},
    {"dump", "PNG", Kind::Path, 0, 0, false, false,
     "Headless: write the picture of the last field as a PNG at its native size"},
    {"audio-out", "WAV", Kind::Path, 0, 0, false, false,
     "Headless: write the sound as the player plays it (16-bit stereo at `AUDIO_RATE`) as a WAV"},
    {"input", "TOML", Kind::Path, 0, 0, false, false,
     "Headless / bench: an input script (`[[step]]` tables, see `input_script`)"},
}};

// Indices into kOptions, in the same order. parse compares the found row's index against these
// names, so a row inserted into the table without a matching entry here sends values to the wrong
// Cli field.
enum Opt {
    kScale,
    kSlot,
    kNoResume,
    kFullscreen,
    kExitOnQuit,
    kLibrary,
    kNoAudio,
    kMute,
    kBench,
    kFramebufferPicture,
    kBenchDump,
    kSerial,
    kFullspeed,
    kExitAfter,
    kHeadless,
    kFrames,
    kDump,
    kAudioOut,
    kInput,
};

// Gives the form used in help rows and in error messages, for example "--scale <SCALE>", or
// "--mute" for a flag.
std::string spec_of(const OptionDef& o) {
    if (o.value.empty()) return fmt::format("--{}", o.name);
    return fmt::format("--{} <{}>", o.name, o.value);
}

// A decimal whole number within [min, max]; the text of the failure otherwise.
std::variant<uint64_t, std::string> parse_number(std::string_view s, uint64_t min, uint64_t max) {
    // An empty value can only come from the inline form, as in "--bench=", because a separate
    // empty argument is handled by the path and value checks in parse.
    if (s.empty()) return std::string("cannot parse integer from empty string");
    // Only ASCII digits pass, so a sign, a space or "1.5" is turned away here, before from_chars
    // sees it.
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string("invalid digit found in string");
    uint64_t v = 0;
    // Text made only of digits can fail from_chars only by overflowing uint64_t; for example
    // 18446744073709551616 is one past the largest value.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::string("number too large to fit in target type");
    // Both bounds are inclusive: "--scale 11" against 1..10 gives "11 is not in 1..=10".
    if (v < min || v > max) return fmt::format("{} is not in {}..={}", s, min, max);
    return v;
}

} // namespace

// Returns a command with the default name, about and version from the header; a caller may change
// these before calling parse.
CliCommand Cli::command() {
    return CliCommand{};
}

std::string CliCommand::usage(const std::string& program) const {
    return fmt::format("{} [OPTIONS] [ROM]", program);
}

// Builds one (spec, help) row for each visible option and then pads the left column to the widest
// row, including the help and version rows.
std::string CliCommand::help(const std::string& program) const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionDef& o : kOptions) {
        if (o.hidden) continue;
        std::string text(o.help);
        // The table holds no defaults; 60 matches the initial value of Cli::frames.
        if (o.name == "frames") text += " [default: 60]";
        rows.emplace_back("      " + spec_of(o), std::move(text));
    }
    // help and version are not table rows, because parse answers both before it looks anything up
    // in kOptions.
    rows.emplace_back("  -h, --help", "Print help");
    rows.emplace_back("  -V, --version", "Print version");
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());

    std::string out = fmt::format("{}\n\nUsage: {}\n\nArguments:\n  [ROM]  {}\n\nOptions:\n", about,
                                  usage(program), kRomHelp);
    // "{:<{}}" left-aligns the spec to the computed width, so every help text starts in the same
    // column.
    for (const auto& r : rows) out += fmt::format("{:<{}}  {}\n", r.first, width, r.second);
    return out;
}

CliParse CliCommand::parse(std::span<const std::string> args) const {
    // The program name shown in usage is the file name of args[0]; for example "/opt/bin/orv"
    // becomes "orv". An empty file name keeps the command's own name.
    std::string program = name;
    if (!args.empty()) {
        std::string file = std::filesystem::path(args[0]).filename().string();
        if (!file.empty()) program = file;
    }
    // Every usage error goes to standard error with exit code 2 and repeats the usage line.
    auto error = [&](const std::string& message) -> CliParse {
        return CliExit{
            fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                        usage(program)),
            true, 2};
    };

    Cli cli;
    // One entry per table row, used to detect repeats.
    std::array<bool, kOptions.size()> seen{};
    // Remembers which of the two came first, so that the conflict message names them in
    // command-line order.
    int scale_or_fullscreen_first = -1; // which of the two conflicting options came first
    // After a bare "--", every argument is positional, so "--odd.z64" becomes the ROM.
    bool only_positionals = false;

    // Starts at 1 because args[0] is the program path.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!only_positionals && arg == "--") {
            only_positionals = true;
            continue;
        }
        // A lone "-" is not treated as an option, because it is only one character, so it falls
        // through to the positional ROM.
        if (!only_positionals && arg.size() > 1 && arg[0] == '-') {
            std::string_view name_part;
            std::optional<std::string> inline_value;
            // In the long form, the name runs up to the first '=' and anything after it is an
            // inline value: "--scale=2" gives "scale" and "2", and "--bench=" gives an empty
            // value.
            if (arg[1] == '-') {
                std::string_view rest = std::string_view(arg).substr(2);
                size_t eq = rest.find('=');
                name_part = rest.substr(0, eq);
                if (eq != std::string_view::npos) inline_value = std::string(rest.substr(eq + 1));
            } else if (arg == "-h") {
                name_part = "help";
            } else if (arg == "-V") {
                name_part = "version";
            } else {
                return error(fmt::format("unexpected argument '{}' found", arg));
            }
            // help and version return at once. Arguments before them have already been checked,
            // but those after them are never read, so "--scale 2 --help --scale 0" prints help.
            if (name_part == "help" || name_part == "version") {
                if (inline_value)
                    return error(
                        fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                    *inline_value, name_part));
                if (name_part == "help") return CliExit{help(program), false, 0};
                // The version line uses the command name, not the file name from args[0].
                return CliExit{fmt::format("{} {}\n", name, version), false, 0};
            }
            auto it = std::find_if(kOptions.begin(), kOptions.end(),
                                   [&](const OptionDef& o) { return o.name == name_part; });
            if (it == kOptions.end()) {
                // For an unknown option given with '=', only "--name" is shown and the value is
                // left out.
                std::string shown = inline_value ? fmt::format("--{}", name_part) : arg;
                return error(fmt::format("unexpected argument '{}' found", shown));
            }
            const OptionDef& o = *it;
            const size_t index = static_cast<size_t>(it - kOptions.begin());
            // Repeats are caught before the value is read, so "--frames 1 --frames 2" fails
            // whatever the values are.
            if (seen[index] && !o.repeatable)
                return error(
                    fmt::format("the argument '{}' cannot be used multiple times", spec_of(o)));
            seen[index] = true;
            // Only the first of scale or fullscreen is recorded; the conflict itself is reported
            // after the loop.
            if ((index == kScale || index == kFullscreen) && scale_or_fullscreen_first < 0)
                scale_or_fullscreen_first = static_cast<int>(index);

            if (o.kind == Kind::Flag) {
                // A flag written with "=value" is refused instead of the value being ignored.
                if (inline_value)
                    return error(
                        fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                    *inline_value, spec_of(o)));
                switch (index) {
                case kNoResume: cli.no_resume = true; break;
                case kFullscreen: cli.fullscreen = true; break;
                case kExitOnQuit: cli.exit_on_quit = true; break;
                case kNoAudio: cli.no_audio = true; break;
                case kMute: cli.mute = true; break;
                case kFramebufferPicture: cli.framebuffer_picture = true; break;
                case kSerial: cli.serial = true; break;
                case kFullspeed: cli.fullspeed = true; break;
                case kHeadless: cli.headless = true; break;
                default: break;
                }
                continue;
            }

            std::string value;
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
                value = args[++i];
            } else {
                return error(
                    fmt::format("a value is required for '{}' but none was supplied", spec_of(o)));
            }

            if (o.kind == Kind::Path) {
                // An empty path can arrive only through "--dump=" or an empty next argument.
                if (value.empty())
                    return error(fmt::format("a value is required for '{}' but none was supplied",
                                             spec_of(o)));
                std::filesystem::path p(value);
                switch (index) {
                // library appends a path for each use. The other paths can be assigned only once,
                // because their repeats were already rejected.
                case kLibrary: cli.library.push_back(std::move(p)); break;
                case kBenchDump: cli.bench_dump = std::move(p); break;
                case kDump: cli.dump = std::move(p); break;
                case kAudioOut: cli.audio_out = std::move(p); break;
                case kInput: cli.input = std::move(p); break;
                default: break;
                }
                continue;
            }

            auto number = parse_number(value, o.min, o.max);
            if (auto* why = std::get_if<std::string>(&number))
                return error(
                    fmt::format("invalid value '{}' for '{}': {}", value, spec_of(o), *why));
            // No cast below can truncate, because each row's max fits its field: scale 10, slot 8,
            // bench and frames up to the uint32_t maximum.
            const uint64_t v = std::get<uint64_t>(number);
            switch (index) {
            case kScale: cli.scale = static_cast<uint32_t>(v); break;
            case kSlot: cli.slot = static_cast<uint8_t>(v); break;
            case kBench: cli.bench = static_cast<uint32_t>(v); break;
            case kExitAfter: cli.exit_after = v; break;
            case kFrames: cli.frames = static_cast<uint32_t>(v); break;
            default: break;
            }
            continue;
        }

        // The positional cartridge image.
        if (cli.rom) return error(fmt::format("unexpected argument '{}' found", arg));
        // An empty argument cannot name a cartridge.
        if (arg.empty()) return error("a value is required for '[ROM]' but none was supplied");
        cli.rom = std::filesystem::path(arg);
    }

    // scale and fullscreen are rejected together only after the whole list has been read, and the
    // message names them in the order they were given.
    if (cli.scale && cli.fullscreen) {
        const bool scale_first = scale_or_fullscreen_first == kScale;
        const OptionDef& first = kOptions[scale_first ? kScale : kFullscreen];
        const OptionDef& second = kOptions[scale_first ? kFullscreen : kScale];
        return error(fmt::format("the argument '{}' cannot be used with '{}'", spec_of(first),
                                 spec_of(second)));
    }
    // slot and no-resume are about starting a cartridge, so both need a ROM argument.
    if (!cli.rom && (cli.slot || cli.no_resume))
        return error("the following required arguments were not provided:\n  <ROM>");
    return cli;
}

} // namespace orv
