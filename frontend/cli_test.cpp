/*
 * Tests CliCommand::parse through helpers that split a line on whitespace and put a program path
 * in front. The tests check the filled fields, the error text, stream and exit code of each
 * rejected case, the help layout and order, and the version line. Tests that need an argument
 * containing '=' after a double dash, or a custom program path, pass the vector directly.
 */
#include "frontend/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orv {
namespace {

// Splits on whitespace with no quoting, so an empty argument or one containing spaces cannot be
// written through this helper.
std::vector<std::string> split(const std::string& line) {
    // parse reduces this path to its file name, which is the name the usage line in
    // RangesAndRelations expects.
    std::vector<std::string> args{"/usr/bin/orvintale"};
    std::istringstream in(line);
    for (std::string a; in >> a;) args.push_back(a);
    return args;
}

// Parses with the default command, so the name, about and version texts are the defaults.
CliParse parse(const std::vector<std::string>& args) {
    return Cli::command().parse(args);
}
CliParse parse(const std::string& line) {
    return parse(split(line));
}

// An empty line leaves only the program path, so every field keeps its initial value.
TEST(Cli, NoArgumentsGiveTheDefaults) {
    CliParse r = parse("");
    ASSERT_TRUE(std::holds_alternative<Cli>(r));
    const Cli& c = std::get<Cli>(r);
    EXPECT_FALSE(c.rom || c.scale || c.slot || c.bench || c.bench_dump || c.exit_after || c.dump ||
                 c.audio_out || c.input);
    EXPECT_FALSE(c.no_resume || c.fullscreen || c.exit_on_quit || c.no_audio || c.mute ||
                 c.framebuffer_picture || c.serial || c.fullspeed || c.headless);
    EXPECT_TRUE(c.library.empty());
    // frames is the only numeric field that is not optional, so its default of 60 is checked
    // directly.
    EXPECT_EQ(c.frames, 60u);
}

// Uses every option once, or twice for library, and takes the upper bound for bench and exit-after
// and the lower bound for frames.
TEST(Cli, EveryOptionFillsItsField) {
    CliParse r = parse("game.z64 --scale 3 --slot 8 --no-resume --exit-on-quit --library A "
                       "--no-audio --mute --bench 4294967295 --framebuffer-picture --bench-dump "
                       "p.csv --serial --fullspeed --exit-after 18446744073709551615 --headless "
                       "--frames 0 --dump d.png --audio-out s.wav --library B --input i.toml");
    ASSERT_TRUE(std::holds_alternative<Cli>(r));
    const Cli& c = std::get<Cli>(r);
    EXPECT_EQ(c.rom, std::filesystem::path("game.z64"));
    EXPECT_EQ(c.scale, 3u);
    EXPECT_EQ(c.slot, 8);
    EXPECT_TRUE(c.no_resume && c.exit_on_quit && c.no_audio && c.mute && c.framebuffer_picture &&
                c.serial && c.fullspeed && c.headless);
    // fullscreen is left out because it cannot be combined with the --scale given here.
    EXPECT_FALSE(c.fullscreen);
    // Repeated library values keep their command-line order.
    EXPECT_EQ(c.library, (std::vector<std::filesystem::path>{"A", "B"}));
    EXPECT_EQ(c.bench, 4294967295u);
    EXPECT_EQ(c.bench_dump, std::filesystem::path("p.csv"));
    EXPECT_EQ(c.exit_after, 18446744073709551615u);
    EXPECT_EQ(c.frames, 0u);
    EXPECT_EQ(c.dump, std::filesystem::path("d.png"));
    EXPECT_EQ(c.audio_out, std::filesystem::path("s.wav"));
    EXPECT_EQ(c.input, std::filesystem::path("i.toml"));
}

// An inline value may start with '-', as "--input=-" shows, which the separate form would refuse;
// after "--", a name that starts with dashes is taken as the ROM.
TEST(Cli, ValuesMayFollowAnEqualsSignAndPositionalsADoubleDash) {
    CliParse r = parse({"orvintale", "--scale=2", "--input=-", "--", "--odd.z64"});
    ASSERT_TRUE(std::holds_alternative<Cli>(r));
    const Cli& c = std::get<Cli>(r);
    EXPECT_EQ(c.scale, 2u);
    EXPECT_EQ(c.input, std::filesystem::path("-"));
    EXPECT_EQ(c.rom, std::filesystem::path("--odd.z64"));
}

// Each case is a single line; a null error means the line must parse, otherwise the text must
// appear somewhere in the message.
TEST(Cli, RangesAndRelations) {
    struct Case {
        const char* line;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {"--scale 1", nullptr},
        {"--scale 10", nullptr},
        {"--scale 0", "invalid value '0' for '--scale <SCALE>': 0 is not in 1..=10"},
        {"--scale 11", "invalid value '11' for '--scale <SCALE>': 11 is not in 1..=10"},
        {"--scale two", "invalid value 'two' for '--scale <SCALE>': invalid digit found in string"},
        {"--scale 1.5", "invalid digit found in string"},
        {"--scale", "a value is required for '--scale <SCALE>' but none was supplied"},
        {"--slot 1 g.z64", nullptr},
        {"--slot 8 g.z64", nullptr},
        {"--slot 0 g.z64", "invalid value '0' for '--slot <N>': 0 is not in 1..=8"},
        {"--slot 9 g.z64", "invalid value '9' for '--slot <N>': 9 is not in 1..=8"},
        {"--slot 3", "the following required arguments were not provided:\n  <ROM>"},
        {"--no-resume", "the following required arguments were not provided:\n  <ROM>"},
        {"g.z64 --no-resume", nullptr},
        {"--fullscreen --scale 2",
         "the argument '--fullscreen' cannot be used with '--scale <SCALE>'"},
        {"--scale 2 --fullscreen",
         "the argument '--scale <SCALE>' cannot be used with '--fullscreen'"},
        {"--fullscreen", nullptr},
        {"--mute --mute", "the argument '--mute' cannot be used multiple times"},
        {"--frames 1 --frames 2", "the argument '--frames <FRAMES>' cannot be used multiple times"},
        {"--exit-after 100", nullptr},
        {"--exit-after 18446744073709551616",
         "invalid value '18446744073709551616' for '--exit-after <N>': number too large to fit "
         "in target type"},
        {"--bench 0", nullptr},
        {"--frames 0", nullptr},
        {"--frames -1", "a value is required for '--frames <FRAMES>' but none was supplied"},
        {"--frames=-1", "invalid value '-1' for '--frames <FRAMES>': invalid digit"},
        {"--bench 4294967296",
         "invalid value '4294967296' for '--bench <N>': 4294967296 is not in 0..=4294967295"},
        {"--bench=", "cannot parse integer from empty string"},
        {"a.z64 b.z64", "unexpected argument 'b.z64' found"},
        {"--nope", "unexpected argument '--nope' found"},
        {"-x", "unexpected argument '-x' found"},
        {"--mute=yes", "unexpected value 'yes' for '--mute' found; no more were expected"},
        {"--dump=", "a value is required for '--dump <PNG>' but none was supplied"},
    };
    // SCOPED_TRACE tags each failure with its line, because all cases share one test.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        CliParse r = parse(k.line);
        if (!k.error) {
            EXPECT_TRUE(std::holds_alternative<Cli>(r));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CliExit>(r));
        const CliExit& e = std::get<CliExit>(r);
        EXPECT_EQ(e.code, 2);
        EXPECT_TRUE(e.to_stderr);
        // Every error must start with "error: ", go to standard error with code 2 and contain the
        // usage line.
        EXPECT_EQ(e.text.rfind("error: ", 0), 0u) << e.text;
        EXPECT_NE(e.text.find(k.error), std::string::npos) << e.text;
        EXPECT_NE(e.text.find("\nUsage: orvintale [OPTIONS] [ROM]\n"), std::string::npos);
    }
}

// The program path "/opt/bin/orv" checks that the usage line uses the file name. The arguments
// after the help flag would fail on the repeated --scale, which shows that help returns before
// reading them.
TEST(Cli, HelpListsEveryOptionButTheHiddenOne) {
    for (const char* flag : {"--help", "-h"}) {
        CliParse r = parse({"/opt/bin/orv", "--scale", "2", flag, "--scale", "0"});
        ASSERT_TRUE(std::holds_alternative<CliExit>(r));
        const CliExit& e = std::get<CliExit>(r);
        EXPECT_EQ(e.code, 0);
        EXPECT_FALSE(e.to_stderr);
        const std::string& h = e.text;
        EXPECT_EQ(h.rfind("Orvintale, a Nintendo 64 emulator (Larch Quorle No. 5)\n\n"
                          "Usage: orv [OPTIONS] [ROM]\n",
                          0),
                  0u)
            << h;
        // exit-after is the hidden row, so it must not appear anywhere in the help.
        EXPECT_EQ(h.find("exit-after"), std::string::npos);
        EXPECT_NE(h.find("--frames <FRAMES>"), std::string::npos);
        EXPECT_NE(h.find("Fields to run headless [default: 60]"), std::string::npos);
        EXPECT_NE(h.find("an input script (`[[step]]` tables, see `input_script`)"),
                  std::string::npos);
        // Options in the order of the record.
        size_t last = 0;
        // Each entry must appear after the previous one: [ROM] first, then the table rows in
        // order, then help and version.
        for (const char* o : {"[ROM]",
                              "--scale <SCALE>",
                              "--slot <N>",
                              "--no-resume",
                              "--fullscreen",
                              "--exit-on-quit",
                              "--library <DIR>",
                              "--no-audio",
                              "--mute",
                              "--bench <N>",
                              "--framebuffer-picture",
                              "--bench-dump <CSV>",
                              "--serial",
                              "--fullspeed",
                              "--headless",
                              "--frames <FRAMES>",
                              "--dump <PNG>",
                              "--audio-out <WAV>",
                              "--input <TOML>",
                              "--help",
                              "--version"}) {
            size_t at = h.find(o);
            ASSERT_NE(at, std::string::npos) << o;
            EXPECT_GT(at, last) << o;
            last = at;
        }
    }
}

// Version output uses the command's name field, not the odd args[0], together with whatever
// version text the command holds.
TEST(Cli, VersionNamesTheCommandAndItsVersionText) {
    CliCommand command = Cli::command();
    EXPECT_EQ(command.version, "1.0.0");
    // The version text can be changed on the command before parse, and the output must reflect it.
    command.version = "1.0.0 (CPUs: the scheduler's choice)";
    for (const char* flag : {"--version", "-V"}) {
        CliParse r = command.parse(std::vector<std::string>{"x/y/whatever", flag});
        ASSERT_TRUE(std::holds_alternative<CliExit>(r));
        EXPECT_EQ(std::get<CliExit>(r).text, "orvintale 1.0.0 (CPUs: the scheduler's choice)\n");
        EXPECT_EQ(std::get<CliExit>(r).code, 0);
        EXPECT_FALSE(std::get<CliExit>(r).to_stderr);
    }
}

} // namespace
} // namespace orv
