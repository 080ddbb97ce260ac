#pragma once
// The pieces of the bench run: field times, percentiles, the frame-queue simulation, the
// per-field profile and the summary line.

#include "base/error.h"
#include "core/machine_options.h"
#include "frontend/cli.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orv {

class Machine;

// The bench run, printing its summary line to `out`, or to `err` when the profile takes the
// place of `out` (result_lines_stream).
Result<void> run_bench(const Cli& cli, const MachineOptions& environment, std::FILE* out,
                       std::FILE* err = stderr);

// Fields that count for the worst time, the queue simulation and the profile, but not for the
// percentiles and worst60.
constexpr uint32_t BENCH_WARMUP_FIELDS = 60;
// One NTSC field (1001/60000 s), the queue simulation's period for every region.
constexpr double BENCH_FIELD_PERIOD = 0.016683333333333335;
// The time lists reserve room for at most this many fields up front and grow beyond it.
constexpr size_t BENCH_RESERVE_LIMIT = size_t{1} << 20;

// The times of the fields run so far, in seconds.
struct FieldTimes {
    std::vector<double> all;          // every field, in order
    std::vector<double> after_warmup; // fields 61 onward
    double worst = 0;
    double worst60 = 0; // worst after the warm-up

    explicit FieldTimes(uint32_t fields);
    void add(double seconds);
};

// The time at quantile q of ascending times, in milliseconds; 0 without times.
double percentile_ms(std::span<const double> sorted, double q);

// Fields replayed against a display that takes one every period, with 1 to 3 fields of queue.
struct QueueOutcome {
    std::array<uint64_t, 3> misses{}; // fields finished after (k + depth) periods, depth 1..3
    double slack_q2_ms = 0;           // least time to spare with two fields of queue
};
QueueOutcome simulate_frame_queue(std::span<const double> times);

// The counters the profile follows, as they stand.
struct BenchCounters {
    uint64_t cpu_stepped = 0; // instructions executed (retired minus idle-skipped)
    uint64_t cpu_idle = 0;    // instructions passed over by idle-loop skipping
    uint64_t rsp = 0;
    uint64_t rdp_busy_ns = 0;
    uint64_t rdp_wait_ns = 0;
};
BenchCounters read_bench_counters(const Machine& machine);

constexpr const char* BENCH_CSV_HEADER =
    "field,ms,cpu_stepped,cpu_idle,rsp,rdp_busy_ms,rdp_wait_ms\n";
// Appends field `field`'s profile line: its time and the increases from `before` to `after`.
void append_bench_csv_line(std::string& csv, uint32_t field, double seconds,
                           const BenchCounters& before, const BenchCounters& after);

// The file name without its last extension, as text; empty when the path has no file name.
std::string bench_name(const std::filesystem::path& rom);

// "bench <name> fields=... hash=..." without its line feed; sorts the post-warm-up times.
std::string bench_summary_line(const std::string& name, FieldTimes& times, double total_seconds,
                               uint64_t hash);

} // namespace orv
