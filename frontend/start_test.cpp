/*
 * Tests start_program from end to end: each case puts the program path in front of the arguments,
 * fixes the status text, captures standard output and error in memory streams, and checks the exit
 * code, which run was chosen and the exact text written. The recording runs from start note which
 * of bench, headless or desktop was called and return a chosen outcome. real_runs plugs in the
 * program's bench and headless runs, so cartridge, archive, script and dump handling go through
 * the whole program. Streams are read only after start_program returns, because MemStream::text
 * closes them.
 */
#include "frontend/start.h"

#include "base/panic.h"
#include "core/cart/rom.h"
#include "frontend/bench.h"
#include "frontend/headless.h"
#include "tests/support/cart.h"
#include "tests/support/oversize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

#include <sys/stat.h>

namespace orv {
namespace {

// Runs start-up with recording runs and captures both output streams.
struct Started {
    int code = -1;
    std::string out, err;
    // Set by start from the name the called runner recorded; start_with leaves it empty.
    std::string ran; // "bench", "headless", "desktop" or empty
};

// An in-memory output stream; its text is complete once the stream is closed.
class MemStream {
  public:
    // open_memstream grows buf_ and updates buf_ and len_ as text is written; the buffer is only
    // complete after a flush or close.
    MemStream() : file_(open_memstream(&buf_, &len_)) {}
    ~MemStream() {
        // The stream must be closed before buf_ is freed, since closing can still write to the
        // buffer.
        close();
        std::free(buf_);
    }
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;
    std::FILE* file() const { return file_; }
    std::string text() {
        // Closing here ends the stream, so file() returns null afterwards and any later write has
        // nowhere to go; read text() only once writing is over.
        close();
        return std::string(buf_, len_);
    }

  private:
    void close() {
        // Closing twice is harmless: file_ is cleared after the first close, so the destructor
        // skips streams already read.
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    char* buf_ = nullptr;
    size_t len_ = 0;
    std::FILE* file_;
};

// Runs start-up with the given runs, capturing both output streams.
Started start_with(std::vector<std::string> args, const std::function<Runs(std::FILE* out)>& runs,
                   Started s = {}) {
    MemStream out, err;
    // start_program takes the first argument as the program's path, so the tests' argument lists
    // hold only the real options.
    args.insert(args.begin(), "orvintale");
    // The runs are built from out's stream, so the output of real runs lands in the same captured
    // text as help and version.
    s.code = start_program(args, "CPUs: the scheduler's choice", runs(out.file()), out.file(),
                           err.file());
    s.out = out.text();
    s.err = err.text();
    return s;
}

// Runs start-up with runs that record their name and return `outcome`.
Started start(std::vector<std::string> args, Result<void> outcome = {}) {
    std::string ran;
    // The stream handed in is ignored: recording runs write nothing, which the dispatch test
    // checks through an empty out.
    Started s = start_with(std::move(args), [&](std::FILE*) {
        auto runner = [&](const char* name) {
            // Captures ran and outcome by reference; this holds because the runs are used only
            // inside the start_with call, while start's locals are still alive.
            return [&ran, &outcome, name](const Cli&) {
                ran = name;
                return outcome;
            };
        };
        return Runs{runner("bench"), runner("headless"), runner("desktop")};
    });
    s.ran = ran;
    return s;
}

// The program's own bench and headless runs, writing to `out`.
Runs real_runs(std::FILE* out) {
    return Runs{
        [out](const Cli& cli) { return run_bench(cli, MachineOptions{}, out); },
        [out](const Cli& cli) { return run_headless(cli, MachineOptions{}, out); },
        [](const Cli&) -> Result<void> { return Error("no desktop here"); },
    };
}

// Every path first writes this line to standard error, built from the status text that start_with
// passes.
const std::string kStatusLine = "orvintale: CPUs: the scheduler's choice\n";

TEST(Start, StatusLineComesFirstOnEveryPath) {
    Started help = start({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, kStatusLine);
    // rfind with a position of 0 only matches at the start, so this checks that the help text
    // begins with the given line.
    EXPECT_EQ(help.out.rfind("Orvintale, a Nintendo 64 emulator", 0), 0u);
    EXPECT_TRUE(help.ran.empty());

    Started version = start({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, kStatusLine);
    EXPECT_EQ(version.out, "orvintale 1.0.0 (CPUs: the scheduler's choice)\n");

    Started usage = start({"--bogus"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_TRUE(usage.out.empty());
    // A prefix check: the status line must come first and the usage error right after it, while
    // the usage text that follows may vary.
    EXPECT_EQ(usage.err.rfind(kStatusLine + "error: unexpected argument '--bogus' found\n", 0), 0u)
        << usage.err;
    EXPECT_TRUE(usage.ran.empty());
}

TEST(Start, DispatchesToOneRun) {
    struct Case {
        std::vector<std::string> args;
        const char* run;
    };
    // --bench wins over --headless in either order, a bench count of 0 still selects bench, and
    // with neither option the desktop run is chosen, even with no cartridge.
    const Case cases[] = {
        {{}, "desktop"},
        {{"g.z64"}, "desktop"},
        {{"--headless"}, "headless"},
        {{"--headless", "--bench", "10", "g.z64"}, "bench"},
        {{"g.z64", "--bench", "100", "--headless"}, "bench"},
        {{"g.z64", "--bench", "0"}, "bench"},
    };
    for (const Case& c : cases) {
        Started s = start(c.args);
        EXPECT_EQ(s.ran, c.run);
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.err, kStatusLine);
        EXPECT_TRUE(s.out.empty());
    }
}

TEST(Start, AFailedRunPrintsItsWholeChainAndExitsWithTwo) {
    Error e("No such file or directory");
    e.context("creating /no/such/dir/out.png");
    Started s = start({"--headless", "g.z64"}, e);
    EXPECT_EQ(s.ran, "headless");
    EXPECT_EQ(s.code, 2);
    // The error's context comes before its cause, joined by ": ", all on a single line after the
    // program's name.
    EXPECT_EQ(s.err, kStatusLine +
                         "orvintale: creating /no/such/dir/out.png: No such file or directory\n");
}

TEST(Start, EscapingExceptionsEndLikeErrors) {
    struct Case {
        std::function<void()> thrower;
        const char* line;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "orvintale: out of memory\n"},
        {[] { throw std::runtime_error("vector::reserve"); }, "orvintale: vector::reserve\n"},
        {[] { throw 7; }, "orvintale: unknown exception\n"},
    };
    for (const Case& c : cases) {
        // One throwing run is placed in all three slots, so the test does not depend on which run
        // is chosen.
        Started s = start_with({"--headless", "g.z64"}, [&](std::FILE*) {
            auto run = [&](const Cli&) -> Result<void> {
                c.thrower();
                return {};
            };
            return Runs{run, run, run};
        });
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.err, kStatusLine + c.line);
        EXPECT_EQ(s.out, "");
    }
    // A panic keeps its own road.
    auto panicking = [](std::FILE*) {
        auto run = [](const Cli&) -> Result<void> { panic("broken"); };
        return Runs{run, run, run};
    };
    // The panic passes through start_program and start_with untouched; the MemStreams are closed
    // and freed while the stack unwinds.
    EXPECT_THROW(start_with({"--headless", "g.z64"}, panicking), Panic);
}

// The runs whose output is their result: when standard output cannot take it, the run fails
// with code 2 and says so; a status line and no crash either way.
TEST(Start, OutputThatCannotBeWrittenIsAFailure) {
    test::TempDir dir;
    const std::string cart = (dir / "game.z64").string();
    ASSERT_TRUE(test::CartBuilder().write(cart));
    const std::vector<std::string> cases[] = {
        {"--help"},
        {"--version"},
        {"--headless", "--frames", "1", cart},
        {"--bench", "1", cart},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.front());
        // Writes to /dev/full fail with "No space left on device", so both standard output and the
        // real runs' output fail when flushed.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> full(std::fopen("/dev/full", "w"),
                                                             &std::fclose);
        ASSERT_TRUE(full);
        MemStream err;
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), "orvintale");
        // Calls start_program directly, not through start_with, because standard output must be
        // /dev/full rather than a memory stream.
        const int code = start_program(argv, "CPUs: the scheduler's choice", real_runs(full.get()),
                                       full.get(), err.file());
        EXPECT_EQ(code, 2);
        EXPECT_EQ(err.text(),
                  kStatusLine + "orvintale: writing standard output: No space left on device\n");
    }
}

// Hostile and unlucky inputs through the whole program: each is refused with a clear text and
// exit code 2 (or loads, just under the limit), and none makes an allocation larger than the
// cartridge ROM window.
TEST(Start, HostileInputsAreRefusedWithinTheRomWindow) {
    test::TempDir dir;
    const uint64_t window = RomImage::MAX_SIZE;
    const std::string cart = (dir / "small.z64").string();
    ASSERT_TRUE(test::CartBuilder(RomImage::MIN_SIZE).write(cart));
    const std::string under = (dir / "under.z64").string();
    const std::string over = (dir / "over.z64").string();
    const std::string sparse = (dir / "sparse.z64").string();
    ASSERT_TRUE(test::write_sparse_cart(under, window));
    ASSERT_TRUE(test::write_sparse_cart(over, window + 1));
    // Sparse files report large sizes without taking disk space; 64 << 30 is 68719476736 bytes,
    // the size the sparse case expects in its message.
    ASSERT_TRUE(test::write_sparse_cart(sparse, uint64_t(64) << 30));
    const std::string bomb = (dir / "bomb.zip").string();
    const std::string liar = (dir / "liar.zip").string();
    // One declares its real size, over the window; one declares 1 MB and inflates past it.
    ASSERT_TRUE(test::write_zip_bomb(bomb, "game.z64", window + 4096, window + 4096));
    // The liar declares 1 << 20 bytes, so its message gives no size: the format "image is {}"
    // followed by window_text reads "image is larger than…".
    ASSERT_TRUE(test::write_zip_bomb(liar, "game.z64", window + 4096, 1u << 20));
    const std::string script = (dir / "late.toml").string();
    // The unknown button sits in a step at 4000000000, which one frame or one bench run does not
    // reach; the expected error can therefore only come from checking the whole script while it is
    // read.
    std::ofstream(script) << "[[step]]\nat = 0\nbuttons = [\"A\"]\n"
                             "[[step]]\nat = 4000000000\nbuttons = [\"A\", \"nope\"]\n";
    const std::string late_button =
        fmt::format("reading input script {}: TOML parse error at line 6, column 17\n  |\n"
                    "6 | buttons = [\"A\", \"nope\"]\n  |                 ^^^^^^\n"
                    "unknown button nope",
                    script);

    const std::string pipe = (dir / "pipe.z64").string();
    const std::string zip_pipe = (dir / "pipe.zip").string();
    // FIFOs look like files by name; opening one for reading would block with no writer, which is
    // why the refusal must happen before any read.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(zip_pipe.c_str(), 0600), 0);

    // Over is window + 1 and its expected size is 264241153, so the window is 264241152 bytes; the
    // bomb's 264245248 is window + 4096.
    const std::string window_text = "larger than the 264241152 bytes of the cartridge ROM window";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string line; // the end of standard error, after "orvintale: "
    };
    const Case cases[] = {
        {{"--headless", "--frames", "0", under}, 0, ""},
        {{"--headless", over},
         2,
         fmt::format("reading {}: image is 264241153 bytes, {}", over, window_text)},
        {{"--bench", "1", sparse},
         2,
         fmt::format("reading {}: image is 68719476736 bytes, {}", sparse, window_text)},
        // Devices and pipes are refused before anything is read (a pipe would wait for ever).
        {{"--headless", "/dev/zero"}, 2, "reading /dev/zero: not a regular file"},
        {{"--headless", pipe}, 2, fmt::format("reading {}: not a regular file", pipe)},
        {{"--headless", zip_pipe}, 2, fmt::format("opening {}: not a regular file", zip_pipe)},
        {{"--headless", bomb},
         2,
         fmt::format("reading game.z64 in {}: image is 264245248 bytes, {}", bomb, window_text)},
        {{"--headless", liar},
         2,
         fmt::format("reading game.z64 in {}: image is {}", liar, window_text)},
        {{"--headless", "--input", "/dev/zero", cart},
         2,
         "reading input script /dev/zero: not a regular file"},
        {{"--headless", "--input", pipe, cart},
         2,
         fmt::format("reading input script {}: not a regular file", pipe)},
        {{"--headless", "--frames", "1", "--input", script, cart}, 2, late_button},
        {{"--bench", "1", "--input", script, cart}, 2, late_button},
        {{"--headless", "--frames", "0", "--dump", "/dev/full", cart},
         2,
         "writing /dev/full: No space left on device"},
        {{"--bench", "0", "--bench-dump", "/dev/full", cart},
         2,
         "writing /dev/full: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Started s;
        size_t largest = 0;
        {
            test::LargestAllocation probe;
            s = start_with(c.args, real_runs);
            largest = probe.bytes();
        }
        EXPECT_EQ(s.code, c.code) << s.err;
        // On success the last line of standard error is the status line itself; on failure it is
        // the run's error after the program's name.
        const std::string end =
            "orvintale: " + (c.code == 0 ? "CPUs: the scheduler's choice" : c.line) + "\n";
        // Either the whole of standard error is that line, or it ends with the line after a
        // newline, so any lines written earlier are allowed.
        EXPECT_TRUE(s.err == end || s.err.ends_with("\n" + end)) << s.err;
        EXPECT_LE(largest, window);
    }
}

} // namespace
} // namespace orv
