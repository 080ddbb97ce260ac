/*
 * Runs a cartridge with no window for a set number of fields and prints result lines: a sound line
 * when sound is written, then the field count, picture size and frame hash, then the speed.
 * run_headless does every check first and opens the outputs before the machine starts. It then
 * runs the fields in one of two ways. Without sound, the script drives the ports directly. With
 * sound, the fields run through a Console that collects the sound into a WAV. It then prints the
 * lines, finishes the stream and writes the PNG dump last.
 */
#include "frontend/headless.h"

#include "core/machine.h"
#include "formats/png.h"
#include "formats/wav.h"
#include "frontend/console.h"
#include "frontend/runs.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace orv {

uint64_t max_sound_frames(uint32_t fields) {
    // Ceiling division of the cycle limit times the audio rate by the CPU clock, plus one frame
    // for a carried fraction: 3,750,000 cycles at 93.75 MHz give 1764, so 1765 frames a field.
    const uint64_t per_field = (FIELD_CYCLE_LIMIT * AUDIO_RATE + CPU_CLOCK - 1) / CPU_CLOCK + 1;
    // The field count is widened to 64 bits before multiplying, so even UINT32_MAX fields times
    // 1765 cannot wrap.
    return uint64_t{fields} * per_field;
}

Result<void> check_sound_fits(uint32_t fields) {
    // Zero fields make zero frames and always fit.
    if (max_sound_frames(fields) <= WAV_MAX_FRAMES) return {};
    const uint64_t per_field = max_sound_frames(1);
    // The largest count that fits is WAV_MAX_FRAMES divided by one field's frames; the message
    // names it next to the count asked for.
    return Error::format("--audio-out: the sound of {} fields may not fit a WAV file "
                         "(at most {} fields with --audio-out)",
                         fields, WAV_MAX_FRAMES / per_field);
}

Result<uint8_t> set_up_script_ports(std::array<Controller, 4>& ports, const InputScript& script) {
    // A script with no pak counts as "none"; names are compared exactly, so "Rumble" is refused.
    const std::string pak = script.pak.value_or("none");
    PakKind kind = PakKind::None;
    if (pak == "controller") {
        kind = PakKind::ControllerPak;
    } else if (pak == "rumble") {
        kind = PakKind::RumblePak;
    } else if (pak != "none") {
        // The script's own pak_error is preferred, as it carries where in the script text the name
        // stood.
        return script.pak_error ? *script.pak_error : Error::format("unknown pak {}", pak);
    }
    // Clamps the player count to 1 to 4: 0 players become 1 and 9 become 4.
    const uint8_t players = std::clamp<uint8_t>(script.players, 1, 4);

    for (size_t i = 0; i < ports.size(); ++i) {
        const bool driven = i < players;
        if (kind == PakKind::None) {
            // With no pak, only the connection changes, and each port keeps the pak state it was
            // built with.
            ports[i].connected = i == 0 || driven;
            continue;
        }
        // With a pak, undriven ports are disconnected but keep their pak state; only driven ports
        // get the pak plugged.
        ports[i].connected = driven;
        if (driven) plug_pak(ports[i], kind);
    }
    return players;
}

Result<void> set_script_inputs(std::array<Controller, 4>& ports, const InputScript& script,
                               uint32_t field, uint8_t players) {
    // Script ports are numbered from 1, so player p is array index p - 1.
    for (uint8_t p = 1; p <= players; ++p) {
        Result<ControllerWord> word = script.input_for(field, p);
        // The first failing word stops the loop; ports already written keep their new words.
        if (!word) return std::move(word).error();
        set_controller_word(ports[p - 1], *word);
    }
    return {};
}

std::string headless_sound_line(uint64_t frames, const std::filesystem::path& path, uint64_t held,
                                uint64_t dropped) {
    // Seconds assume 44,100 frames a second: 88,200 frames print as 2.00 s.
    return fmt::format("{} sound frames ({:.2f} s) to {}; {} held while the AI was idle, "
                       "{} dropped",
                       frames, static_cast<double>(frames) / 44100.0, path.string(), held, dropped);
}

std::string headless_frames_line(uint64_t fields, uint32_t width, uint32_t height, uint64_t hash) {
    return fmt::format("{} frames, {}x{}, hash {:016x}", fields, width, height, hash);
}

std::string headless_timing_line(double seconds, uint64_t fields, uint64_t cpu_instructions,
                                 uint64_t rsp_instructions) {
    // Each rate divides by the elapsed seconds: 150,000,000 instructions in 2 s give 75.0 MIPS.
    return fmt::format("{:.2f} s, {:.1f} fields/s, {:.1f} MIPS, RSP {:.1f} MIPS", seconds,
                       static_cast<double>(fields) / seconds,
                       static_cast<double>(cpu_instructions) / seconds / 1e6,
                       static_cast<double>(rsp_instructions) / seconds / 1e6);
}

namespace {

// Runs the fields with the script driving the ports it sets up.
Result<void> run_script_fields(Machine& machine, const Cli& cli, const InputScript& script) {
    // Ports are set up once; each field then gets its words before it runs, so field f sees the
    // script's input for f.
    Result<uint8_t> players = set_up_script_ports(machine.controllers(), script);
    if (!players) return std::move(players).error();
    for (uint32_t f = 0; f < cli.frames; ++f) {
        Result<void> set = set_script_inputs(machine.controllers(), script, f, *players);
        if (!set) return set;
        machine.run_field();
    }
    return {};
}

// Runs the fields through a Console, driving port 1, and writes the sound it makes.
Result<std::unique_ptr<Machine>> run_sound_fields(std::unique_ptr<Machine> machine, const Cli& cli,
                                                  const InputScript& script,
                                                  platform::OutputFile& file, std::FILE* out) {
    const std::filesystem::path& path = *cli.audio_out;
    // The Console takes the machine for the run and hands it back at the end, so the caller can
    // read the field count and the picture.
    Console console(std::move(machine), *cli.rom);
    std::vector<uint32_t> sound;
    for (uint32_t f = 0; f < cli.frames; ++f) {
        // Only port 1 is driven on this path; the script's players and pak are not used.
        Result<ControllerWord> word = script.input_for(f, 1);
        if (!word) return std::move(word).error();
        console.pads.inputs[0] = *word & ~ControllerWord{0x00C0};
        console.apply_paks();
        console.run_field();
        // The Console's sound buffer is emptied after each field, so each field's frames are
        // appended once; check_sound_fits has bounded the total.
        sound.insert(sound.end(), console.sound.sound_out.begin(), console.sound.sound_out.end());
        console.sound.sound_out.clear();
    }

    // The whole WAV is built in memory after the last field.
    const std::vector<uint8_t> wav = wav_file(sound);
    // A file is replaced atomically: a failed write (a full disk, a file-size limit) leaves no
    // cut WAV behind. A device or pipe (/dev/null, /dev/stdout) takes the bytes as a stream.
    if (Result<void> written = file.write(wav); !written) {
        return Error::format("{}: {}", path.string(), written.error().root());
    }
    fmt::print(out, "{}\n",
               headless_sound_line(sound.size(), path, console.sound.held_frames,
                                   console.sound.dropped_frames));
    return std::move(console.machine);
}

// The picture as a PNG, written like the WAV: a failed write leaves the old file whole, and a
// pipe without a reader is refused at once.
Result<void> write_dump(platform::OutputFile& file, const std::filesystem::path& path,
                        const Picture& picture) {
    Result<std::vector<uint8_t>> png =
        encode_png(picture.pixels, picture.width, picture.height, PngColour::Rgba);
    if (!png) return std::move(png).error().context(fmt::format("writing {}", path.string()));
    return file.write(*png);
}

} // namespace

// The order matters: cartridge present, sound limit, outputs apart, outputs opened. All of this
// happens before start_run loads the cartridge, so a refused run prints nothing and runs no field.
Result<void> run_headless(const Cli& cli, const MachineOptions& environment, std::FILE* out,
                          std::FILE* err) {
    if (!cli.rom) return Error("--headless needs a cartridge image");
    if (cli.audio_out) {
        if (Result<void> fits = check_sound_fits(cli.frames); !fits) return fits;
    }
    if (Result<void> apart =
            outputs_apart(cli, {{"--audio-out", cli.audio_out}, {"--dump", cli.dump}});
        !apart)
        return apart;
    // Before the run: a pipe that nobody reads is refused now, not after every field has run.
    std::optional<platform::OutputFile> sound_file, dump_file;
    if (cli.audio_out) {
        Result<platform::OutputFile> opened = platform::OutputFile::open(*cli.audio_out);
        if (!opened) return Error::format("{}: {}", cli.audio_out->string(), opened.error().root());
        sound_file.emplace(std::move(*opened));
    }
    if (cli.dump) {
        Result<platform::OutputFile> opened = platform::OutputFile::open(*cli.dump);
        if (!opened) return std::move(opened).error();
        dump_file.emplace(std::move(*opened));
    }
    // Sound or a picture sent to standard output leaves it to them alone.
    out = result_lines_stream({cli.audio_out, cli.dump}, out, err);
    // The timer covers start_run, the fields and, with sound, building and writing the WAV.
    const auto start = std::chrono::steady_clock::now();

    Result<RunStart> begun = start_run(cli, environment);
    if (!begun) return std::move(begun).error();
    std::unique_ptr<Machine> machine = std::move(begun->machine);
    InputScript script = std::move(begun->script);

    if (cli.audio_out) {
        Result<std::unique_ptr<Machine>> back =
            run_sound_fields(std::move(machine), cli, script, *sound_file, out);
        if (!back) return std::move(back).error();
        machine = std::move(*back);
    } else {
        if (Result<void> ran = run_script_fields(*machine, cli, script); !ran) return ran;
    }
    const double seconds = seconds_between(start, std::chrono::steady_clock::now());

    // The frames line reports the machine's own fields_run, taken after the run.
    const Picture picture = machine->framebuffer_picture();
    fmt::print(out, "{}\n",
               headless_frames_line(machine->fields_run, picture.width, picture.height,
                                    picture.frame_hash()));
    fmt::print(out, "{}\n",
               headless_timing_line(seconds, machine->fields_run, machine->cpu.instructions,
                                    machine->rsp.steps));
    // Finishing the line stream comes before the dump, so a failing picture write still leaves the
    // result lines printed.
    if (Result<void> finished = finish_output(out); !finished) return finished;

    if (dump_file) return write_dump(*dump_file, *cli.dump, picture);
    return {};
}

} // namespace orv
