/*
 * Tests the headless run's pieces and whole runs. The pieces are the sound limit arithmetic, port
 * setup and script inputs, and the result-line formats. Whole runs use a cartridge built into a
 * temporary directory; each one's standard output is captured and its files are read back. These
 * checks cover refusals before any field runs and the WAV and PNG contents. They also cover
 * outputs that would overwrite the run's own files, pipes with no reader, and an output on
 * standard output that pushes the lines to standard error.
 */
#include "frontend/headless.h"

#include "core/machine.h"
#include "formats/png.h"
#include "formats/wav.h"
#include "tests/support/capture.h"
#include "tests/support/cart.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so outputs can be compared byte for byte.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian 32-bit read; the top byte is widened before its 24-bit shift so that bytes of
    // 0x80 and above cannot overflow an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

using test::shape;

TEST(Wav, SoundLimitRefusesRunsBeyondTheSizeFields) {
    // 3,750,000 cycles at 93.75 MHz are 1764 frames at 44.1 kHz, plus one for the carry.
    EXPECT_EQ(max_sound_frames(1), 1765u);
    // The largest field count whose sound fits, by the same division check_sound_fits uses.
    const uint32_t most = uint32_t(WAV_MAX_FRAMES / 1765);
    // A WAV's RIFF size field holds the file size less 8: 36 header bytes plus 4 bytes for each
    // stereo 16-bit frame, and it must fit 32 bits.
    EXPECT_LE(max_sound_frames(most) * 4 + 36, 0xFFFFFFFFull);
    EXPECT_GT(max_sound_frames(most + 1) * 4 + 36, 0xFFFFFFFFull);

    EXPECT_TRUE(check_sound_fits(0).ok());
    EXPECT_TRUE(check_sound_fits(most).ok());
    // UINT32_MAX also checks that the 64-bit product does not wrap.
    for (uint32_t fields : {most + 1, UINT32_MAX}) {
        Result<void> r = check_sound_fits(fields);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(),
                  fmt::format("--audio-out: the sound of {} fields may not fit a WAV file (at "
                              "most {} fields with --audio-out)",
                              fields, most));
    }
}

// A script with only its pak and players set, and no pak_error, as if built in code.
InputScript script(std::optional<std::string> pak, uint8_t players) {
    InputScript s;
    s.pak = std::move(pak);
    s.players = players;
    return s;
}

TEST(HeadlessPorts, PlayersAndPaks) {
    struct Case {
        std::optional<std::string> pak;
        uint8_t players;
        uint8_t want_players;
        std::array<bool, 4> connected;
        PakKind kind; // given to the driven ports
    };
    // The cases: no pak with 0 players becomes 1 player with only port 1 connected, and "rumble"
    // with 9 players is clamped to 4.
    const Case cases[] = {
        {std::nullopt, 0, 1, {true, false, false, false}, PakKind::None},
        {"none", 3, 3, {true, true, true, false}, PakKind::None},
        {"controller", 2, 2, {true, true, false, false}, PakKind::ControllerPak},
        {"rumble", 9, 4, {true, true, true, true}, PakKind::RumblePak},
    };
    for (const Case& c : cases) {
        std::array<Controller, 4> ports{};
        // Every port starts connected, holding a rumble pak that is on and armed, so the test can
        // tell which fields the setup changed.
        for (Controller& p : ports) {
            p.connected = true;
            p.pak = PakKind::RumblePak;
            p.rumble_on = true;
            p.rumble_armed = true;
        }
        // Port 1 already holds full-size pak memory and port 2 a short one, to show which memory a
        // controller pak keeps and which it replaces.
        ports[0].pak_memory.assign(32768, 0x5A);
        ports[1].pak_memory.assign(10, 0x5A);

        Result<uint8_t> players = set_up_script_ports(ports, script(c.pak, c.players));
        ASSERT_TRUE(players.ok());
        EXPECT_EQ(*players, c.want_players);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(
                fmt::format("pak {} players {} port {}", c.pak.value_or("-"), c.players, i + 1));
            EXPECT_EQ(ports[i].connected, c.connected[i]);
            if (c.kind == PakKind::None || i >= c.want_players) {
                // Left as the machine was built.
                EXPECT_EQ(ports[i].pak, PakKind::RumblePak);
                EXPECT_TRUE(ports[i].rumble_on);
                continue;
            }
            EXPECT_EQ(ports[i].pak, c.kind);
            // Plugging marks the pak as changed and leaves rumble off and disarmed.
            EXPECT_TRUE(ports[i].pak_changed);
            EXPECT_FALSE(ports[i].rumble_on);
            EXPECT_FALSE(ports[i].rumble_armed);
        }
        if (c.kind == PakKind::ControllerPak) {
            EXPECT_EQ(ports[0].pak_memory, std::vector<uint8_t>(32768, 0x5A)); // kept
            EXPECT_EQ(ports[1].pak_memory, std::vector<uint8_t>(32768, 0));    // replaced
        }
    }

    std::array<Controller, 4> ports{};
    // Refused names: a name in another case, an empty name, and another pak's name. With no
    // pak_error, the generic message is used.
    for (const char* name : {"Rumble", "", "mempak"}) {
        Result<uint8_t> r = set_up_script_ports(ports, script(name, 1));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), fmt::format("unknown pak {}", name));
    }
}

TEST(HeadlessPorts, ScriptDrivesOnlyThePlayers) {
    Result<InputScript> s = InputScript::parse(R"(
[[step]]
at = 0
port = 2
buttons = ["B"]
stick = [-5, 6]
)");
    ASSERT_TRUE(s.ok());
    // Loading refuses unknown names; a step built in code still meets the check.
    Step bogus;
    bogus.at = 1;
    bogus.buttons = {"bogus"};
    s->step.push_back(bogus);
    std::array<Controller, 4> ports{};
    // With one player, port 2 is not written, so its buttons stay 0.
    ASSERT_TRUE(set_script_inputs(ports, *s, 0, 1).ok());
    EXPECT_EQ(ports[1].buttons, 0);
    ASSERT_TRUE(set_script_inputs(ports, *s, 0, 2).ok());
    EXPECT_EQ(ports[1].buttons, 0x4000);
    EXPECT_EQ(ports[1].stick_x, -5);
    EXPECT_EQ(ports[1].stick_y, 6);

    // At field 1, driving only port 1 reaches the bogus step, and its button name fails there.
    Result<void> r = set_script_inputs(ports, *s, 1, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "unknown button bogus");
}

TEST(HeadlessLines, Formats) {
    EXPECT_EQ(headless_sound_line(88200, "out/a.wav", 12, 3),
              "88200 sound frames (2.00 s) to out/a.wav; 12 held while the AI was idle, 3 dropped");
    EXPECT_EQ(headless_sound_line(0, "a.wav", 0, 0),
              "0 sound frames (0.00 s) to a.wav; 0 held while the AI was idle, 0 dropped");
    EXPECT_EQ(headless_frames_line(60, 320, 240, 0xABC),
              "60 frames, 320x240, hash 0000000000000abc");
    EXPECT_EQ(headless_frames_line(1, 640, 474, 0xFEDCBA9876543210),
              "1 frames, 640x474, hash fedcba9876543210");
    // 120 fields in 2 s give 60.0 fields/s; 5,000,000 RSP steps give 2.5 MIPS.
    EXPECT_EQ(headless_timing_line(2.0, 120, 150'000'000, 5'000'000),
              "2.00 s, 60.0 fields/s, 75.0 MIPS, RSP 2.5 MIPS");
    EXPECT_EQ(headless_timing_line(0.5, 0, 0, 0), "0.50 s, 0.0 fields/s, 0.0 MIPS, RSP 0.0 MIPS");
}

// A headless run with its standard output captured.
using Outcome = test::Captured;

Outcome run(const Cli& cli) {
    // Runs with default machine options and captures what the run writes to `out` along with its
    // result.
    return test::capture_output(
        [&](std::FILE* out) { return run_headless(cli, MachineOptions{}, out); });
}

struct HeadlessRun : ::testing::Test {
    test::TempDir dir;
    Cli cli;

    // Each test gets its own temporary directory with a freshly built cartridge at game.z64.
    void SetUp() override {
        cli.headless = true;
        cli.rom = dir / "game.z64";
        ASSERT_TRUE(test::CartBuilder().write(*cli.rom));
    }

    // The picture and hash a fresh machine on the test cartridge shows.
    Picture power_on_picture() const {
        Machine m(test::CartBuilder().image());
        return m.framebuffer_picture();
    }

    void write_script(const std::string& text) {
        cli.input = dir / "script.toml";
        std::ofstream(*cli.input) << text;
    }
};

TEST_F(HeadlessRun, RefusesBeforeRunning) {
    cli.rom.reset();
    Outcome r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(), "--headless needs a cartridge image");

    // A missing cartridge fails in start_run, after the checks, and prints nothing.
    cli.rom = dir / "missing.z64";
    r = run(cli);
    ASSERT_FALSE(r.result.ok());
    // The loader's error, unchanged.
    EXPECT_EQ(r.result.error().to_string(), RomImage::load(cli.rom->string()).error().to_string());
    EXPECT_EQ(r.out, "");

    // Too much sound for a WAV file: refused before the cartridge is even loaded.
    cli.frames = 700'000;
    cli.audio_out = dir / "a.wav";
    r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_TRUE(r.result.error().to_string().starts_with("--audio-out: the sound of 700000"));
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
}

TEST_F(HeadlessRun, ScriptErrors) {
    // A pak name the run does not know stops it before the first field, naming the script and
    // the place...
    write_script("players = 2\npak = \"Rumble\"\n");
    Outcome r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(),
              "reading input script " + cli.input->string() +
                  ": TOML parse error at line 2, column 7\n  |\n2 | pak = \"Rumble\"\n"
                  "  |       ^^^^^^^^\nunknown pak Rumble");
    EXPECT_EQ(r.out, "");

    // ...but does not matter with --audio-out.
    cli.frames = 0;
    cli.audio_out = dir / "a.wav";
    EXPECT_TRUE(run(cli).result.ok());

    cli.frames = 1;
    // An unknown button, unlike a pak, fails while the script is read.
    write_script("[[step]]\nat = 0\nbuttons = [\"X\"]\n");
    r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(),
              "reading input script " + cli.input->string() +
                  ": TOML parse error at line 3, column 12\n  |\n3 | buttons = [\"X\"]\n"
                  "  |            ^^^\nunknown button X");
}

TEST_F(HeadlessRun, ZeroFieldsWithSoundAndPicture) {
    cli.frames = 0;
    cli.audio_out = dir / "a.wav";
    cli.dump = dir / "p.png";
    cli.framebuffer_picture = false; // the headless run always shows the framebuffer
    Outcome r = run(cli);
    ASSERT_TRUE(r.result.ok()) << r.result.error().to_string();

    // With no field run, the picture must equal a fresh machine's.
    const Picture picture = power_on_picture();
    const std::string first_lines =
        fmt::format("0 sound frames (0.00 s) to {}; 0 held while the AI was idle, 0 dropped\n"
                    "0 frames, {}x{}, hash {:016x}\n",
                    (dir / "a.wav").string(), picture.width, picture.height, picture.frame_hash());
    ASSERT_TRUE(r.out.starts_with(first_lines)) << r.out;
    // Timings vary between runs, so only the shape of the last line is checked.
    EXPECT_EQ(shape(r.out.substr(first_lines.size())),
              "N.dd s, N.d fields/s, N.d MIPS, RSP N.d MIPS\n");

    // No fields give no frames, so the file must equal an empty WAV.
    EXPECT_EQ(read_bytes(dir / "a.wav"), wav_file({}));
    Result<PngImage> d = decode_png(read_bytes(dir / "p.png"));
    ASSERT_TRUE(d.ok()) << d.error().to_string();
    EXPECT_EQ(d->width, picture.width);
    EXPECT_EQ(d->colour, PngColour::Rgba);
    EXPECT_EQ(d->pixels, picture.pixels);
}

TEST_F(HeadlessRun, FieldsWithSound) {
    cli.frames = 3;
    cli.audio_out = dir / "a.wav";
    Outcome r = run(cli);
    ASSERT_TRUE(r.result.ok()) << r.result.error().to_string();

    // Nothing plays: every frame is held, and the file holds them all.
    unsigned long long n = 0, held = 0;
    int end = 0;
    // Reads the frame and held counts, skips the seconds and the path, and uses %n to record where
    // parsing stopped.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%llu sound frames (%*[0-9.] s) to %*[^;]; %llu held %n",
                          &n, &held, &end),
              2)
        << r.out;
    EXPECT_TRUE(r.out.substr(end).starts_with("while the AI was idle, 0 dropped\n3 frames, "))
        << r.out;
    EXPECT_EQ(held, n);
    EXPECT_GT(n, 0u);
    // At most 1765 frames a field, so at most 3 × 1765.
    EXPECT_LE(n, 3 * max_sound_frames(1));
    const std::vector<uint8_t> wav = read_bytes(dir / "a.wav");
    // A 44-byte header, then 4 bytes a frame; the data size sits at offset 40.
    ASSERT_EQ(wav.size(), 44 + 4 * n);
    EXPECT_EQ(u32_at(wav, 40), 4 * n);
}

TEST_F(HeadlessRun, OutputFailures) {
    cli.frames = 1;
    // The dump's folder does not exist; the error comes only after the result lines are printed.
    cli.dump = dir / "none" / "p.png";
    Outcome r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(),
              "creating " + cli.dump->string() + ": No such file or directory");
    // The result lines come before the picture file.
    EXPECT_TRUE(r.out.starts_with("1 frames, ")) << r.out;

    cli.dump.reset();
    // The sound file's folder does not exist, so opening fails before the run; the message is the
    // path and the root error, with nothing printed.
    cli.audio_out = dir / "none" / "a.wav";
    r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(),
              cli.audio_out->string() + ": No such file or directory");
    EXPECT_EQ(r.out, "");
}

// An output that would replace the cartridge or the script, or that is the other output, is
// refused before any field runs, and the file is left as it was.
TEST_F(HeadlessRun, OutputsNeverReplaceTheRunsOwnFiles) {
    cli.frames = 1;
    write_script("[[step]]\nat = 0\nbuttons = [\"A\"]\n");
    // A symbolic link, a hard link and a path through ".." must all be seen as the cartridge or
    // the script.
    fs::create_symlink("game.z64", dir / "link.z64");
    fs::create_hard_link(dir / "script.toml", dir / "script-too.toml");
    const fs::path rom = *cli.rom, script = *cli.input;
    const std::vector<uint8_t> rom_bytes = read_bytes(rom), script_bytes = read_bytes(script);
    struct Case {
        std::optional<fs::path> audio_out, dump;
        std::string error;
    };
    const Case cases[] = {
        {{}, rom, "--dump " + rom.string() + " would replace the cartridge image"},
        {dir / "link.z64",
         {},
         "--audio-out " + (dir / "link.z64").string() + " would replace the cartridge image"},
        {{},
         dir / "sub" / ".." / "game.z64",
         "--dump " + (dir / "sub" / ".." / "game.z64").string() +
             " would replace the cartridge image"},
        {{},
         dir / "script-too.toml",
         "--dump " + (dir / "script-too.toml").string() + " would replace the input script"},
        {dir / "out", dir / "." / "out",
         "--audio-out " + (dir / "out").string() + " and --dump " + (dir / "." / "out").string() +
             " name one file"},
        // A device takes both.
        {"/dev/null", "/dev/null", ""},
    };
    // The "sub" folder is created so that the path through ".." names game.z64.
    fs::create_directory(dir / "sub");
    for (const Case& c : cases) {
        cli.audio_out = c.audio_out;
        cli.dump = c.dump;
        Outcome r = run(cli);
        if (c.error.empty()) {
            EXPECT_TRUE(r.result.ok()) << r.result.error().to_string();
        } else {
            ASSERT_FALSE(r.result.ok()) << c.error;
            EXPECT_EQ(r.result.error().to_string(), c.error);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(read_bytes(rom), rom_bytes) << c.error;
        EXPECT_EQ(read_bytes(script), script_bytes) << c.error;
        // The "out" file is never created, not even in the case where both outputs name it.
        EXPECT_FALSE(fs::exists(dir / "out")) << c.error;
    }
}

// A pipe that nobody reads is refused before any field runs: no result lines, no wait.
TEST_F(HeadlessRun, APipeNobodyReadsIsRefusedBeforeTheRun) {
    cli.frames = 1;
    const std::filesystem::path pipe = dir / "pipe";
    // A named pipe that nothing opens for reading.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Each output is tried alone, picked through a pointer to its member.
    for (auto output : {&Cli::audio_out, &Cli::dump}) {
        cli.audio_out.reset();
        cli.dump.reset();
        cli.*output = pipe;
        Outcome r = run(cli);
        ASSERT_FALSE(r.result.ok());
        EXPECT_NE(r.result.error().to_string().find(pipe.string() + ": no reader"),
                  std::string::npos)
            << r.result.error().to_string();
        EXPECT_EQ(r.out, "");
        // The pipe is still a pipe afterwards, not replaced by a regular file.
        EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
    }
}

// An output named as standard output's own pipe (as /dev/stdout names it) has the pipe to itself:
// the pipe holds exactly what the run writes into a file, and the lines go to standard error.
TEST_F(HeadlessRun, AnOutputOnStandardOutputSendsTheLinesToError) {
    cli.frames = 2;
    for (auto output : {&Cli::dump, &Cli::audio_out}) {
        cli.audio_out.reset();
        cli.dump.reset();
        cli.*output = dir / "reference";
        // A reference run writes the output to a file; the piped run's bytes must match it
        // exactly.
        Outcome reference = run(cli);
        ASSERT_TRUE(reference.result.ok()) << reference.result.error().to_string();

        test::PipeCaptured piped = test::capture_through_pipe(
            [&](std::FILE* out, const fs::path& out_path, std::FILE* err) {
                cli.*output = out_path;
                return run_headless(cli, MachineOptions{}, out, err);
            });
        ASSERT_TRUE(piped.result.ok()) << piped.result.error().to_string();
        EXPECT_EQ(piped.pipe, test::read_text(dir / "reference"));
        EXPECT_NE(piped.err.find("2 frames, "), std::string::npos) << piped.err;
    }
}

} // namespace
} // namespace orv
