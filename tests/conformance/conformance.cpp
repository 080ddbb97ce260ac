// Conformance run: every cartridge of the corpus manifest runs headless in parallel; its dumped
// picture is compared with the reference, exactly and row-aligned, and both results are
// reported. Fails when a cartridge on the expected list does not match row-aligned (an exact
// match is one too) or, for sound cartridges, makes no sound. The corpus path comes from
// ORVINTALE_ROMS when set, else from --corpus.

#include "tests/conformance/row_align.h"

#include <fmt/format.h>
#include <spng.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct Row {
    std::string id, rom, reference, compare;
    unsigned fields = 60;
};

struct Outcome {
    std::string result;  // exact comparison: pass, FAIL, info, error
    std::string aligned; // row-aligned comparison: pass, FAIL, or empty when not made
    std::string detail;
    bool passed = false; // row-aligned match (which an exact match implies), or sound heard
};

// How far (in rows) a reference row may sit from its proportional place in our picture.
constexpr uint32_t ALIGN_WINDOW = 4;

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

bool read_png(const fs::path& path, Image& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = fmt::format("cannot open {}", path.string());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    int rc = spng_get_ihdr(ctx, &ihdr);
    if (!rc) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (!rc) {
        // Grey, RGB, RGBA and palette pictures all come out as RGBA; a palette's entries are
        // looked up (with its transparency, which the comparison ignores).
        out.rgba.resize(size);
        rc = spng_decode_image(ctx, out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    if (rc) {
        error = fmt::format("{}: {}", path.string(), spng_strerror(rc));
        return false;
    }
    out.width = ihdr.width;
    out.height = ihdr.height;
    return true;
}

// Runs the program with a time limit; returns its exit status or -1.
int run_program(const std::vector<std::string>& args, const fs::path& log, int timeout_s) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    for (int waited = 0;; waited += 50) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (waited >= timeout_s * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(50 * 1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tail_of(const fs::path& log) {
    std::ifstream f(log);
    std::string line, last;
    while (std::getline(f, line))
        if (!line.empty()) last = line;
    return last;
}

// The RGB bytes of each row (alpha ignored).
std::vector<std::string> rgb_rows(const Image& img, uint32_t step) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < img.height; y += step) {
        std::string r(size_t(img.width) * 3, '\0');
        const uint8_t* p = &img.rgba[size_t(y) * img.width * 4];
        for (uint32_t x = 0; x < img.width; ++x) {
            r[3 * x] = char(p[4 * x]);
            r[3 * x + 1] = char(p[4 * x + 1]);
            r[3 * x + 2] = char(p[4 * x + 2]);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

Outcome check(const Row& row, const fs::path& program, const fs::path& corpus,
              const fs::path& work) {
    Outcome o;
    std::string stem = row.id;
    std::replace(stem.begin(), stem.end(), '/', '_');
    fs::path dump = work / (stem + ".png");
    fs::path wav = work / (stem + ".wav");
    fs::path log = work / (stem + ".log");
    std::vector<std::string> args = {program.string(),           "--headless", "--frames",
                                     std::to_string(row.fields), "--dump",     dump.string()};
    if (row.compare == "none") {
        args.push_back("--audio-out");
        args.push_back(wav.string());
    }
    args.push_back((corpus / row.rom).string());
    fs::remove(dump);
    int status = run_program(args, log, 300);
    if (status != 0) {
        o.result = "error";
        o.detail = status < 0 ? "timed out or crashed" : tail_of(log);
        return o;
    }
    if (row.compare == "none") {
        // Sound cartridges: the run must produce sound that is not all silence.
        std::ifstream f(wav, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
        bool audible = bytes.size() > 44 && std::any_of(bytes.begin() + 44, bytes.end(),
                                                        [](uint8_t b) { return b != 0; });
        o.passed = audible;
        o.result = o.aligned = audible ? "pass" : "FAIL";
        o.detail = fmt::format("{} bytes of sound", bytes.size() > 44 ? bytes.size() - 44 : 0);
        return o;
    }
    Image got, want;
    std::string error;
    if (!read_png(dump, got, error) || !read_png(corpus / row.reference, want, error)) {
        o.result = "error";
        o.detail = error;
        return o;
    }
    // The framebuffer picture holds the lines the VI shows (237 for the usual V_VIDEO 37..511);
    // the references are whole frame buffers. Lines the picture does not have count as black.
    uint32_t rows = row.compare == "halve" ? want.height / 2 : want.height;
    const bool scored = row.compare != "informative";
    auto align = [&] {
        // An interlaced picture fills two rows a line, so its window is twice as wide.
        const uint32_t window = got.height > 240 ? 2 * ALIGN_WINDOW : ALIGN_WINDOW;
        o.passed = got.width == want.width &&
                   orv::conformance::rows_align(
                       rgb_rows(got, 1), rgb_rows(want, row.compare == "halve" ? 2 : 1), window);
        o.aligned = o.passed ? "pass" : "FAIL";
    };
    if (got.width != want.width || got.height > rows) {
        o.result = scored ? "FAIL" : "info";
        o.detail =
            fmt::format("size {}x{}, expected {}x{}", got.width, got.height, want.width, rows);
        if (scored) align();
        return o;
    }
    uint64_t differing = 0;
    static constexpr uint8_t BLACK[4] = {0, 0, 0, 255};
    for (uint32_t y = 0; y < rows; ++y) {
        uint32_t wy = row.compare == "halve" ? 2 * y : y;
        for (uint32_t x = 0; x < got.width; ++x) {
            const uint8_t* a = y < got.height ? &got.rgba[(size_t(y) * got.width + x) * 4] : BLACK;
            const uint8_t* b = &want.rgba[(size_t(wy) * want.width + x) * 4];
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++differing;
        }
    }
    if (got.height < rows) o.detail = fmt::format("{} lines shown; ", got.height);
    o.detail += fmt::format("{} differing pixels", differing);
    if (!scored) {
        o.result = "info";
        return o;
    }
    o.result = differing == 0 ? "pass" : "FAIL";
    align();
    if (differing == 0) o.passed = true, o.aligned = "pass";
    return o;
}

std::vector<Row> read_manifest(const fs::path& path) {
    std::vector<Row> rows;
    std::ifstream f(path);
    std::string line;
    std::getline(f, line); // header
    while (std::getline(f, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        if (cols.size() < 5) continue;
        Row r{cols[0], cols[1], cols[2], cols[4]};
        r.fields = unsigned(std::stoul(cols[3]));
        rows.push_back(r);
    }
    return rows;
}

std::set<std::string> read_expected(const fs::path& path) {
    std::set<std::string> ids;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty() && line[0] != '#') ids.insert(line);
    }
    return ids;
}

} // namespace

int main(int argc, char** argv) {
    fs::path program, corpus, expected_path, work;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--program")
            program = argv[i + 1];
        else if (opt == "--corpus")
            corpus = argv[i + 1];
        else if (opt == "--expected")
            expected_path = argv[i + 1];
        else if (opt == "--work")
            work = argv[i + 1];
        else if (opt == "--jobs")
            jobs = unsigned(std::stoul(argv[i + 1]));
    }
    if (const char* env = std::getenv("ORVINTALE_ROMS")) corpus = env;
    if (!fs::exists(corpus / "manifest.tsv")) {
        fmt::print("conformance: no corpus at {}; skipped\n", corpus.string());
        return 77;
    }
    fs::create_directories(work);
    std::vector<Row> rows = read_manifest(corpus / "manifest.tsv");
    std::set<std::string> expected = read_expected(expected_path);

    std::vector<Outcome> outcomes(rows.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned j = 0; j < std::min<size_t>(jobs, rows.size()); ++j) {
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < rows.size();)
                outcomes[i] = check(rows[i], program, corpus, work);
        });
    }
    for (auto& t : pool) t.join();

    size_t exact = 0, aligned = 0, scored = 0;
    std::vector<std::string> regressions;
    fmt::print("{:<48} {:<6} {:<8} {}\n", "cartridge", "exact", "aligned", "detail");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Outcome& o = outcomes[i];
        bool want = expected.count(rows[i].id) > 0;
        fmt::print("{:<48} {:<6} {:<7}{} {}\n", rows[i].id, o.result,
                   o.aligned.empty() ? "-" : o.aligned, want ? "*" : " ", o.detail);
        if (rows[i].compare == "exact" || rows[i].compare == "halve") {
            ++scored;
            exact += o.result == "pass";
            aligned += o.passed;
        }
        if (want && !o.passed) regressions.push_back(rows[i].id);
    }
    for (const auto& id : expected)
        if (std::none_of(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; }))
            regressions.push_back(id + " (not in the manifest)");
    fmt::print("(* = on the expected list)\n");
    for (const auto& id : regressions) fmt::print("expected to pass: {}\n", id);
    fmt::print("of {} scored pictures: {} match exactly, {} row-aligned\n", scored, exact, aligned);
    return regressions.empty() ? 0 : 1;
}
