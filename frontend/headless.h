#pragma once
// The pieces of the headless run: controller ports from a script, the sound limit and the
// result lines.

#include "base/error.h"
#include "core/machine.h"
#include "core/machine_options.h"
#include "core/pif/controller.h"
#include "frontend/cli.h"
#include "frontend/input_script.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace orv {

// The headless run, printing its lines to `out`, or to `err` when an output takes the place of
// `out` (result_lines_stream).
Result<void> run_headless(const Cli& cli, const MachineOptions& environment, std::FILE* out,
                          std::FILE* err = stderr);

// The most 44,100 Hz frames `fields` fields can make: a field of at most FIELD_CYCLE_LIMIT
// cycles makes at most ceil(limit / CPU clock * 44,100) + 1 frames (the last counting the
// fraction carried in).
uint64_t max_sound_frames(uint32_t fields);

// Fails when the sound of `fields` fields might not fit a WAV file's 32-bit size fields.
Result<void> check_sound_fits(uint32_t fields);

// Sets up the ports the way a script asks (its players and pak) and returns the number of
// players to drive, 1 to 4. Fails with the script's `pak_error` (or "unknown pak {}" for a script
// not read from a text) for a pak other than "none", "controller" and "rumble".
Result<uint8_t> set_up_script_ports(std::array<Controller, 4>& ports, const InputScript& script);

// Stores the script's words for `field` in ports 1 to `players`.
Result<void> set_script_inputs(std::array<Controller, 4>& ports, const InputScript& script,
                               uint32_t field, uint8_t players);

std::string headless_sound_line(uint64_t frames, const std::filesystem::path& path, uint64_t held,
                                uint64_t dropped);
std::string headless_frames_line(uint64_t fields, uint32_t width, uint32_t height, uint64_t hash);
std::string headless_timing_line(double seconds, uint64_t fields, uint64_t cpu_instructions,
                                 uint64_t rsp_instructions);

} // namespace orv
