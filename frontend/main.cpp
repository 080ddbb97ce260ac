// The program's entry point: pin to one L3 cache, read the command line, run.
#include "base/panic.h"
#include "frontend/desktop/run_desktop.h"
#include "frontend/pinning.h"
#include "frontend/runs.h"
#include "frontend/start.h"
#include "platform/process.h"
#include "platform/streams.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Messages and warnings never end the program: one that cannot be written is dropped.
    orv::platform::drop_failed_writes(orv::platform::StandardStream::Error);
    // A closed standard output keeps its number, so that an output file opened later never
    // receives the lines.
    orv::platform::hold_closed_output();
    // Before any other thread exists, so that every later thread inherits the mask.
    const std::string status = orv::pin_to_one_l3();
    orv::platform::ignore_file_size_signal();
    // A reader that leaves early (`orvintale --help | head -1`) makes the write fail, which the
    // runs report with code 2; the desktop's messages are dropped as ever.
    orv::platform::ignore_broken_pipe_signal();

    std::vector<std::string> args(argv, argv + argc);
    orv::Runs runs{
        orv::run_bench,
        orv::run_headless,
        orv::run_desktop,
    };
    try {
        return orv::start_program(args, status, runs, stdout, stderr);
    } catch (const orv::Panic& p) {
        // A broken internal invariant: report it and end as a panic does.
        std::fprintf(stderr, "orvintale: panicked: %s\n", p.what());
        return 101;
    }
}
