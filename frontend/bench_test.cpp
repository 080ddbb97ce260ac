#include "frontend/bench.h"

#include "core/machine.h"
#include "tests/support/capture.h"
#include "tests/support/cart.h"
#include "tests/support/mips.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(BenchPercentiles, RankRule) {
    std::vector<double> thousand;
    for (int i = 1; i <= 1000; ++i) thousand.push_back(i / 1000.0); // i ms
    EXPECT_DOUBLE_EQ(percentile_ms(thousand, 0.5), 500);
    EXPECT_DOUBLE_EQ(percentile_ms(thousand, 0.9), 900);
    EXPECT_DOUBLE_EQ(percentile_ms(thousand, 0.99), 990);
    EXPECT_DOUBLE_EQ(percentile_ms(thousand, 0.999), 999);

    const std::vector<double> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_DOUBLE_EQ(percentile_ms(ten, 0.5), 5000);
    EXPECT_DOUBLE_EQ(percentile_ms(ten, 0.999), 10000); // ceil(9.99) = 10: the largest
    EXPECT_DOUBLE_EQ(percentile_ms(ten, 0.0), 1000);    // rank 0 takes the first

    EXPECT_EQ(percentile_ms({}, 0.5), 0);
}

TEST(BenchQueue, MissesAndSlack) {
    struct Case {
        std::vector<double> times;
        std::array<uint64_t, 3> misses;
        double slack_ms;
    };
    const double p = BENCH_FIELD_PERIOD;
    const Case cases[] = {
        // Every field starts at its own period and leaves the same slack.
        {std::vector<double>(10, 0.010), {0, 0, 0}, (2 * p - 0.010) * 1000},
        // 40 ms is later than one and two periods, not three.
        {{0.040}, {1, 1, 0}, (2 * p - 0.040) * 1000},
        // A slow field delays the ones after it: they start when it is done.
        {{0.060, 0.001, 0.001}, {3, 2, 1}, (2 * p - 0.060) * 1000},
    };
    for (const Case& c : cases) {
        const QueueOutcome q = simulate_frame_queue(c.times);
        EXPECT_EQ(q.misses, c.misses);
        EXPECT_NEAR(q.slack_q2_ms, c.slack_ms, 1e-9);
    }
    EXPECT_EQ(simulate_frame_queue({}).slack_q2_ms, std::numeric_limits<double>::infinity());
}

TEST(BenchTimes, WarmupAndBoundedReserve) {
    FieldTimes sixty(60);
    for (int i = 0; i < 60; ++i) sixty.add(i == 30 ? 0.050 : 0.001);
    EXPECT_DOUBLE_EQ(sixty.worst, 0.050);
    EXPECT_EQ(sixty.worst60, 0);
    EXPECT_TRUE(sixty.after_warmup.empty());

    FieldTimes more(61);
    for (int i = 0; i < 60; ++i) more.add(0.002);
    more.add(0.001);
    EXPECT_EQ(more.after_warmup, std::vector<double>{0.001});
    EXPECT_DOUBLE_EQ(more.worst60, 0.001);
    EXPECT_DOUBLE_EQ(more.worst, 0.002);
    const std::string line = bench_summary_line("g", more, 1.0, 0);
    EXPECT_NE(line.find(" worst60=1.00ms p50=1.00ms p90=1.00ms p99=1.00ms p999=1.00ms "),
              std::string::npos)
        << line;

    // A huge count reserves a bounded amount; the lists still grow past it.
    FieldTimes huge(UINT32_MAX);
    EXPECT_LE(huge.all.capacity(), BENCH_RESERVE_LIMIT);
    EXPECT_LE(huge.after_warmup.capacity(), BENCH_RESERVE_LIMIT);
    FieldTimes some(1000);
    EXPECT_GE(some.all.capacity(), 1000u);
    EXPECT_GE(some.after_warmup.capacity(), 940u);
}

TEST(BenchSummary, Lines) {
    FieldTimes none(0);
    EXPECT_EQ(bench_summary_line("game", none, 0.25, 0xABC),
              "bench game fields=0 fps=0.0 speed=0.00x worst=0.00ms worst60=0.00ms p50=0.00ms "
              "p90=0.00ms p99=0.00ms p999=0.00ms misses_q1=0 misses_q2=0 misses_q3=0 "
              "slack_q2=infms hash=0000000000000abc");

    FieldTimes ten(10);
    for (int i = 0; i < 10; ++i) ten.add(0.010);
    EXPECT_EQ(bench_summary_line("", ten, 0.1, 0xFEDCBA9876543210),
              "bench  fields=10 fps=100.0 speed=1.67x worst=10.00ms worst60=0.00ms p50=0.00ms "
              "p90=0.00ms p99=0.00ms p999=0.00ms misses_q1=0 misses_q2=0 misses_q3=0 "
              "slack_q2=23.37ms hash=fedcba9876543210");

    FieldTimes one(1);
    one.add(0.040);
    EXPECT_NE(bench_summary_line("x", one, 0.04, 1)
                  .find("misses_q1=1 misses_q2=1 misses_q3=0 slack_q2=-6.63ms "),
              std::string::npos);

    // Post-warm-up times are sorted before the percentiles are read.
    FieldTimes shuffled(70);
    for (int i = 0; i < 60; ++i) shuffled.add(0.001);
    for (int i : {9, 3, 7, 1, 10, 5, 2, 8, 4, 6}) shuffled.add(i / 1000.0);
    EXPECT_NE(bench_summary_line("x", shuffled, 1, 1)
                  .find("p50=5.00ms p90=9.00ms p99=10.00ms p999=10.00ms "),
              std::string::npos);
}

TEST(BenchProfile, CsvLines) {
    std::string csv = BENCH_CSV_HEADER;
    const BenchCounters before{100, 5, 7, 1'000'000, 0};
    const BenchCounters after{350, 5, 1007, 3'500'400, 1234};
    append_bench_csv_line(csv, 1, 0.0166666, before, after);
    // Counters that wrapped are subtracted modulo 2^64.
    const BenchCounters wrapped{UINT64_MAX - 1, 0, 0, 0, 0};
    append_bench_csv_line(csv, 2, 1.5, wrapped, BenchCounters{3, 0, 0, 0, 0});
    EXPECT_EQ(csv, "field,ms,cpu_stepped,cpu_idle,rsp,rdp_busy_ms,rdp_wait_ms\n"
                   "1,16.667,250,0,1000,2.500,0.001\n"
                   "2,1500.000,5,0,0,0.000,0.000\n");
}

TEST(BenchName, FileStem) {
    const std::pair<std::string, std::string> cases[] = {
        {"/roms/Super Game (U).z64", "Super Game (U)"},
        {"roms/game", "game"},
        {"game.tar.gz", "game.tar"},
        {"dir/.hidden", ".hidden"},
        {"dir/game.z64/", "game"},
        {"dir/game.n64/.", "game"},
        {"/", ""},
        {"", ""},
        {"dir/..", ""},
        {"a\xff"
         "b.z64",
         "a\xef\xbf\xbd"
         "b"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(bench_name(path), stem) << path;
}

using test::shape;

using test::read_text;

using Outcome = test::Captured;

Outcome run(const Cli& cli, const MachineOptions& environment = {}) {
    return test::capture_output([&](std::FILE* out) { return run_bench(cli, environment, out); });
}

struct BenchRun : ::testing::Test {
    test::TempDir dir;
    Cli cli;

    void SetUp() override {
        cli.rom = dir / "bench cart.z64";
        ASSERT_TRUE(test::CartBuilder().write(*cli.rom));
    }
};

TEST_F(BenchRun, Refusals) {
    cli.bench = 1;
    cli.rom.reset();
    Outcome r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(), "--bench needs a cartridge image");

    cli.rom = dir / "missing";
    r = run(cli);
    ASSERT_FALSE(r.result.ok());
    // The loader's error, unchanged.
    EXPECT_EQ(r.result.error().to_string(), RomImage::load(cli.rom->string()).error().to_string());
    EXPECT_EQ(r.out, "");
}

TEST_F(BenchRun, ZeroFieldsHashTheFirstPicture) {
    for (bool framebuffer : {false, true}) {
        cli.bench = 0;
        cli.framebuffer_picture = framebuffer;
        Outcome r = run(cli);
        ASSERT_TRUE(r.result.ok()) << r.result.error().to_string();
        Machine m(test::CartBuilder().image());
        const uint64_t hash = (framebuffer ? m.framebuffer_picture() : m.tv_picture()).frame_hash();
        EXPECT_EQ(r.out, fmt::format("bench bench cart fields=0 fps=0.0 speed=0.00x worst=0.00ms "
                                     "worst60=0.00ms p50=0.00ms p90=0.00ms p99=0.00ms "
                                     "p999=0.00ms misses_q1=0 misses_q2=0 misses_q3=0 "
                                     "slack_q2=infms hash={:016x}\n",
                                     hash));
    }
}

TEST_F(BenchRun, ProfileOfEveryField) {
    cli.bench = 3;
    cli.bench_dump = dir / "profile.csv";
    Outcome r = run(cli);
    ASSERT_TRUE(r.result.ok()) << r.result.error().to_string();
    // The slack is negative when the fields run slowly.
    std::string summary = shape(r.out.substr(0, r.out.find(" hash=")));
    std::erase(summary, '-');
    EXPECT_EQ(summary, "bench bench cart fields=N fps=N.d speed=N.ddx worst=N.ddms worstN=N.ddms "
                       "pN=N.ddms pN=N.ddms pN=N.ddms pN=N.ddms misses_qN=N misses_qN=N "
                       "misses_qN=N slack_qN=N.ddms")
        << r.out;
    EXPECT_EQ(r.out.size() - r.out.find(" hash="), 6 + 16 + 1u) << r.out;
    const std::string csv = read_text(*cli.bench_dump);
    EXPECT_EQ(shape(csv), "field,ms,cpu_stepped,cpu_idle,rsp,rdp_busy_ms,rdp_wait_ms\n"
                          "N,N.ddd,N,N,N,N.ddd,N.ddd\n"
                          "N,N.ddd,N,N,N,N.ddd,N.ddd\n"
                          "N,N.ddd,N,N,N,N.ddd,N.ddd\n")
        << csv;
    EXPECT_NE(csv.find("\n1,"), std::string::npos);
    EXPECT_NE(csv.find("\n2,"), std::string::npos);
    EXPECT_NE(csv.find("\n3,"), std::string::npos);

    // A profile that cannot be written fails after the fields, without a summary.
    cli.bench_dump = dir / "none" / "profile.csv";
    r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(),
              fmt::format("creating {}: No such file or directory", cli.bench_dump->string()));
    EXPECT_EQ(r.out, "");
}

// A cartridge that hands the RDP a full-screen fill again and again, with a pause between. After
// each fill the CPU reads the image back, which waits until the drawing is done: so a run's
// profile holds the drawing whatever the machine's speed.
test::CartBuilder filling_cart() {
    using namespace mips;
    // Colour image 320 x 16-bit at 0x100000, fill mode, scissor 320 x 240, fill colour, the
    // rectangle: five commands at RDRAM 0x180000.
    const uint32_t list[] = {0x3F10013F, 0x00100000, 0x2F300000, 0x00000000, 0x2D000000,
                             0x005003C0, 0x37000000, 0xF801F801, 0x364FC3BC, 0x00000000};
    std::vector<uint32_t> code = {
        // Number the first RDRAM module 0 so that the CPU's stores reach it.
        lui(T0, 0xA3F8),
        addiu(T0, T0, -0x3FC),
        sw(R0, 0, T0),
        lui(T0, 0xA018),
    };
    for (size_t i = 0; i < std::size(list); ++i) {
        code.insert(code.end(), {lui(T1, list[i] >> 16), ori(T1, T1, list[i] & 0xFFFF),
                                 sw(T1, int32_t(4 * i), T0)});
    }
    code.insert(code.end(), {
                                lui(T2, 0xA410),
                                lui(T3, 0x0018),
                                ori(T4, T3, 4 * std::size(list)),
                                sw(T3, 0, T2), // DPC_START
                                sw(T4, 4, T2), // DPC_END
                                lui(T6, 0xA010),
                                lw(T7, 0, T6), // the image's first pixels
                                lui(T5, 1),
                                addiu(T5, T5, -1),
                                bne(T5, R0, -2),
                                nop(),
                                beq(R0, R0, -9),
                                nop(),
                            });
    test::CartBuilder b;
    b.words(0x40, code);
    return b;
}

double rdp_busy_ms(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line); // the header
    double sum = 0;
    while (std::getline(lines, line)) {
        // field,ms,cpu_stepped,cpu_idle,rsp,rdp_busy_ms,rdp_wait_ms
        size_t at = 0;
        for (int comma = 0; comma < 5; ++comma) at = line.find(',', at) + 1;
        sum += std::stod(line.substr(at));
    }
    return sum;
}

// ORVINTALE_RDP and ORVINTALE_INTERPRETER choose serial drawing for the machines the desktop
// builds; a bench run draws serially only with --serial.
TEST_F(BenchRun, OnlyTheSerialOptionTakesTheWorkersAway) {
    ASSERT_TRUE(filling_cart().write(*cli.rom));
    cli.bench = 3;
    cli.bench_dump = dir / "profile.csv";
    MachineOptions serial_environment;
    serial_environment.rdp.serial = true;

    Outcome threaded = run(cli, serial_environment);
    ASSERT_TRUE(threaded.result.ok()) << threaded.result.error().to_string();
    EXPECT_GT(rdp_busy_ms(read_text(*cli.bench_dump)), 0.0);

    cli.serial = true;
    Outcome serial = run(cli);
    ASSERT_TRUE(serial.result.ok()) << serial.result.error().to_string();
    EXPECT_EQ(rdp_busy_ms(read_text(*cli.bench_dump)), 0.0);
    // The same pictures either way.
    EXPECT_EQ(serial.out.substr(serial.out.find(" hash=")),
              threaded.out.substr(threaded.out.find(" hash=")));
}

TEST_F(BenchRun, ScriptButtonErrorsEndTheRun) {
    cli.bench = 2;
    cli.input = dir / "s.toml";
    std::ofstream(*cli.input) << "[[step]]\nat = 1\nbuttons = [\"nope\"]\n";
    Outcome r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().chain().front(), "reading input script " + cli.input->string());
    EXPECT_EQ(r.result.error().root(), "TOML parse error at line 3, column 12\n  |\n"
                                       "3 | buttons = [\"nope\"]\n  |            ^^^^^^\n"
                                       "unknown button nope");
    EXPECT_EQ(r.out, "");
}

// The profile is written as the headless outputs are: onto standard output's own pipe it is all
// the pipe holds (the summary goes to standard error), and a pipe nobody reads or the cartridge
// image is refused before the fields run.
TEST_F(BenchRun, TheProfileIsWrittenAsTheHeadlessOutputsAre) {
    cli.bench = 2;
    test::PipeCaptured piped =
        test::capture_through_pipe([&](std::FILE* out, const fs::path& out_path, std::FILE* err) {
            cli.bench_dump = out_path;
            return run_bench(cli, MachineOptions{}, out, err);
        });
    ASSERT_TRUE(piped.result.ok()) << piped.result.error().to_string();
    EXPECT_EQ(shape(piped.pipe), "field,ms,cpu_stepped,cpu_idle,rsp,rdp_busy_ms,rdp_wait_ms\n"
                                 "N,N.ddd,N,N,N,N.ddd,N.ddd\n"
                                 "N,N.ddd,N,N,N,N.ddd,N.ddd\n")
        << piped.pipe;
    EXPECT_TRUE(piped.err.starts_with("bench bench cart fields=2 ")) << piped.err;

    cli.bench_dump = dir / "unread.csv";
    ASSERT_EQ(::mkfifo(cli.bench_dump->c_str(), 0600), 0);
    Outcome r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(), "opening " + cli.bench_dump->string() + ": no reader");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::status(*cli.bench_dump).type(), fs::file_type::fifo);

    // Nor does it ever replace the cartridge image.
    const std::string rom_bytes = read_text(*cli.rom);
    cli.bench_dump = cli.rom;
    r = run(cli);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().to_string(),
              "--bench-dump " + cli.rom->string() + " would replace the cartridge image");
    EXPECT_EQ(read_text(*cli.rom), rom_bytes);
}

} // namespace
} // namespace orv
