/*
 * Runs the benchmark. It starts a machine from the command line, runs the requested fields with
 * each one's scripted controller word, and times every field. It can also build a CSV profile of
 * each field's counter increases, then prints one summary line. FieldTimes collects the times
 * during the loop. bench_summary_line then sorts the post-warm-up list for the percentiles and
 * replays all times, in order, through simulate_frame_queue. The profile file is opened before the
 * run but written only after the last field.
 */
#include "frontend/bench.h"

#include "base/utf8.h"
#include "core/machine.h"
#include "frontend/console.h"
#include "frontend/input_script.h"
#include "frontend/runs.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace orv {

FieldTimes::FieldTimes(uint32_t fields) {
    // The cap keeps a huge count such as UINT32_MAX from allocating up front. With 60 fields or
    // fewer, after_warmup never receives a time, so nothing is reserved for it.
    all.reserve(std::min<size_t>(fields, BENCH_RESERVE_LIMIT));
    if (fields > BENCH_WARMUP_FIELDS) {
        after_warmup.reserve(std::min<size_t>(fields - BENCH_WARMUP_FIELDS, BENCH_RESERVE_LIMIT));
    }
}

void FieldTimes::add(double seconds) {
    all.push_back(seconds);
    // The 61st call is the first with size above 60, so fields 1 to 60 count only for all and
    // worst.
    if (all.size() > BENCH_WARMUP_FIELDS) {
        after_warmup.push_back(seconds);
        worst60 = std::max(worst60, seconds);
    }
    worst = std::max(worst, seconds);
}

double percentile_ms(std::span<const double> sorted, double q) {
    const size_t n = sorted.size();
    if (n == 0) return 0;
    // Nearest-rank rule: q = 0.9 over 1000 times gives rank 900, which is index 899.
    const double rank = std::ceil(q * static_cast<double>(n));
    // Saturating conversion: negative (and NaN) gives 0, beyond the range the largest value.
    uint64_t i = 0;
    // This is 2^64 as a double; converting a double at or past it to uint64_t is undefined, so it
    // saturates instead.
    if (rank >= 18446744073709551616.0) {
        i = std::numeric_limits<uint64_t>::max();
    } else if (rank > 0) {
        i = static_cast<uint64_t>(rank);
    }
    // Rank 0 takes the first time and ranks past n take the last. For ten times at q = 0.999,
    // ceil(9.99) = 10 gives index 9.
    const size_t index = i == 0 ? 0 : static_cast<size_t>(std::min<uint64_t>(i, n) - 1);
    return sorted[index] * 1000;
}

QueueOutcome simulate_frame_queue(std::span<const double> times) {
    QueueOutcome out;
    double slack = std::numeric_limits<double>::infinity();
    double finish = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        const double kd = static_cast<double>(k);
        // A field starts no earlier than its own slot k periods in, nor before the previous field
        // finishes, so one slow field delays the rest.
        const double start = std::max(finish, kd * BENCH_FIELD_PERIOD);
        finish = start + times[k];
        for (size_t d = 0; d < 3; ++d) {
            // Depth d+1 misses when the field ends after k+d+1 periods. A lone 40 ms field passes
            // 16.7 and 33.4 ms but not 50.0 ms, giving {1, 1, 0}.
            if (finish > (kd + static_cast<double>(d + 1)) * BENCH_FIELD_PERIOD) out.misses[d]++;
        }
        // The deadline with two fields of queue, minus the finish time; it is negative when late
        // and stays infinite without fields.
        slack = std::min(slack, (kd + 2) * BENCH_FIELD_PERIOD - finish);
    }
    out.slack_q2_ms = slack * 1000;
    return out;
}

BenchCounters read_bench_counters(const Machine& machine) {
    const MachineCounters m = machine.counters();
    BenchCounters c;
    // The retired count includes the idle-skipped instructions, so they are subtracted.
    c.cpu_stepped = m.cpu_instructions - m.cpu_idle_skipped;
    c.cpu_idle = m.cpu_idle_skipped;
    c.rsp = m.rsp_instructions;
    c.rdp_busy_ns = m.rdp_busy_ns;
    c.rdp_wait_ns = m.rdp_wait_ns;
    return c;
}

void append_bench_csv_line(std::string& csv, uint32_t field, double seconds,
                           const BenchCounters& before, const BenchCounters& after) {
    // Unsigned differences wrap modulo 2^64, so going from UINT64_MAX-1 to 3 still gives 5.
    // Nanoseconds become milliseconds.
    fmt::format_to(std::back_inserter(csv), "{},{:.3f},{},{},{},{:.3f},{:.3f}\n", field,
                   seconds * 1000, after.cpu_stepped - before.cpu_stepped,
                   after.cpu_idle - before.cpu_idle, after.rsp - before.rsp,
                   static_cast<double>(after.rdp_busy_ns - before.rdp_busy_ns) / 1e6,
                   static_cast<double>(after.rdp_wait_ns - before.rdp_wait_ns) / 1e6);
}

std::string bench_name(const std::filesystem::path& rom) {
    // The last named component: empty parts (trailing separators) and "." parts do not count;
    // a path ending in "..", a root or nothing has no file name.
    std::filesystem::path last;
    bool found = false;
    // relative_path drops the root, so "/" has no parts, and the trailing empty part of
    // "dir/game.z64/" is skipped.
    for (const auto& part : rom.relative_path()) {
        if (part.empty() || part == ".") continue;
        last = part;
        found = true;
    }
    if (!found || last == "..") return {};
    // Only the last extension goes: "game.tar.gz" gives "game.tar".
    const std::string stem = last.stem().native();
    std::string out;
    // Bytes that are not valid UTF-8 become replacement characters.
    append_utf8_lossy(out, reinterpret_cast<const uint8_t*>(stem.data()), stem.size());
    return out;
}

std::string bench_summary_line(const std::string& name, FieldTimes& times, double total_seconds,
                               uint64_t hash) {
    // Sorts in place, as percentile_ms needs ascending times; all keeps its run order for the
    // queue.
    std::sort(times.after_warmup.begin(), times.after_warmup.end());
    const std::span<const double> sorted = times.after_warmup;
    const QueueOutcome queue = simulate_frame_queue(times.all);
    const size_t fields = times.all.size();
    // fps over 60 gives speed: 10 fields in 0.1 s gives 100 fps and 1.67x.
    const double fps = static_cast<double>(fields) / total_seconds;
    return fmt::format("bench {} fields={} fps={:.1f} speed={:.2f}x worst={:.2f}ms "
                       "worst60={:.2f}ms p50={:.2f}ms p90={:.2f}ms p99={:.2f}ms p999={:.2f}ms "
                       "misses_q1={} misses_q2={} misses_q3={} slack_q2={:.2f}ms hash={:016x}",
                       name, fields, fps, fps / 60.0, times.worst * 1000, times.worst60 * 1000,
                       percentile_ms(sorted, 0.5), percentile_ms(sorted, 0.9),
                       percentile_ms(sorted, 0.99), percentile_ms(sorted, 0.999), queue.misses[0],
                       queue.misses[1], queue.misses[2], queue.slack_q2_ms, hash);
}

Result<void> run_bench(const Cli& cli, const MachineOptions& environment, std::FILE* out,
                       std::FILE* err) {
    using Clock = std::chrono::steady_clock;
    if (!cli.rom) return Error("--bench needs a cartridge image");
    // Without a count no fields run, and the hash is of the picture requested before the loop.
    const uint32_t fields = cli.bench.value_or(0);
    // Refuses a dump path that would clash with another path, such as the cartridge image.
    if (Result<void> apart = outputs_apart(cli, {{"--bench-dump", cli.bench_dump}}); !apart)
        return apart;
    // Opened before the run as the headless outputs are: a pipe nobody reads is refused now.
    std::optional<platform::OutputFile> profile;
    if (cli.bench_dump) {
        Result<platform::OutputFile> opened = platform::OutputFile::open(*cli.bench_dump);
        if (!opened) return std::move(opened).error();
        profile.emplace(std::move(*opened));
    }
    // When the profile takes the place of out, the summary goes to err instead.
    out = result_lines_stream({cli.bench_dump}, out, err);

    Result<RunStart> begun = start_run(cli, environment);
    if (!begun) return std::move(begun).error();
    std::unique_ptr<Machine> machine = std::move(begun->machine);
    InputScript script = std::move(begun->script);

    FieldTimes times(fields);
    // Each field's picture is taken while the next field runs, as soon as its drawing is done.
    // The picture's and the copy's buffers are reused from field to field.
    std::vector<uint8_t> spare;
    // One request always stays outstanding; each take collects the previous request before a new
    // one reuses the spare buffer.
    PictureRequest request = machine->request_picture(!cli.framebuffer_picture);
    Picture picture;
    const auto take_picture = [&] {
        request.take(picture);
        spare = request.reclaim();
    };
    const Clock::time_point t0 = Clock::now();
    BenchCounters counters = read_bench_counters(*machine);
    std::string csv;
    if (cli.bench_dump) csv = BENCH_CSV_HEADER;

    Clock::time_point previous = t0;
    for (uint32_t f = 1; f <= fields; ++f) {
        // A script error ends the run before this field runs.
        Result<ControllerWord> word = script.input_for(f - 1, 1);
        if (!word) return std::move(word).error();
        set_controller_word(machine->controllers()[0], *word);
        machine->run_field();
        take_picture();
        request = machine->request_picture(!cli.framebuffer_picture, std::move(spare));

        const Clock::time_point now = Clock::now();
        // Times run between consecutive loop points, so a field's time also includes its picture
        // handling and the previous field's profile line.
        const double seconds = seconds_between(previous, now);
        previous = now;
        times.add(seconds);
        if (cli.bench_dump) {
            // Counters are read only when profiling; each CSV line holds one field's increases.
            const BenchCounters next = read_bench_counters(*machine);
            append_bench_csv_line(csv, f, seconds, counters, next);
            counters = next;
        }
    }
    // Collects the last outstanding request, so the summary hashes the final picture.
    take_picture();
    const double total = seconds_between(t0, Clock::now());

    if (profile) {
        // A file is replaced whole or not at all; a device or pipe takes the text as a stream.
        const auto* bytes = reinterpret_cast<const uint8_t*>(csv.data());
        // A failed write returns before the summary, so nothing is printed.
        if (Result<void> written = profile->write({bytes, csv.size()}); !written) return written;
    }
    fmt::print(out, "{}\n",
               bench_summary_line(bench_name(*cli.rom), times, total, picture.frame_hash()));
    return finish_output(out);
}

} // namespace orv
