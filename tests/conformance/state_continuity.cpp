// Save states on the corpus: a run saved at field K and continued J fields gives the same picture
// as a fresh machine that loads the state and runs J fields, with the RDP serial, threaded and
// crossed between the two.

#include "core/machine.h"
#include "core/state/state.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orv;

namespace {

// Runs each listed cartridge four times, one per pairing of serial and threaded RDP on the saving
// and the loading machine. `build` makes a machine, `run` advances it and hashes the framebuffer
// picture, and a pairing passes when both hashes after J fields agree. K fields run before the
// save, J after.
constexpr int K = 40, J = 20;

const char* CARTRIDGES[] = {
    "cpu/CPUADD.z64",
    "cop/CP1MUL.z64",
    "rsp/RSPCP2VMULF.z64",
    "rsp/RSPSORT.z64",
    "rdp/FillRectangle32BPP320X240.z64",
    "rdp/Cycle1ShadeTriangle16BPP320X240.z64",
    "rdp/TextureCoordinates.z64",
    "demo/Mandelbrot32BPP320X240.z64",
    "vi/InterruptVI.z64",
    "sound/DoubleShotSTEREO16BIT.z64",
};

// Returns null when the ROM cannot be loaded; the caller counts that pairing as failed.
std::unique_ptr<Machine> build(const fs::path& rom, bool serial) {
    Result<RomImage> image = RomImage::load(rom.string());
    if (!image) return nullptr;
    MachineOptions options;
    options.rdp.serial = serial;
    return std::make_unique<Machine>(std::move(*image), options);
}

// Only the picture after the last field is hashed, so earlier fields matter only through the state
// they leave.
uint64_t run(Machine& m, int fields) {
    for (int i = 0; i < fields; ++i) m.run_field();
    return m.framebuffer_picture().frame_hash();
}

} // namespace

int main(int argc, char** argv) {
    fs::path corpus = argc > 1 ? argv[1] : "../shared/roms";
    if (const char* env = std::getenv("ORVINTALE_ROMS")) corpus = env;
    // Exit status 77 reports the test as skipped, not failed, when the corpus has no manifest.
    if (!fs::exists(corpus / "manifest.tsv")) {
        fmt::print("state continuity: no corpus at {}; skipped\n", corpus.string());
        return 77;
    }
    int passed = 0, failed = 0;
    for (const char* cart : CARTRIDGES) {
        for (int mode = 0; mode < 4; ++mode) {
            // Bit 0 picks the saving machine's RDP and bit 1 the loading one's, so modes 0 to 3
            // cover all four pairings.
            const bool save_serial = mode & 1, load_serial = mode & 2;
            auto first = build(corpus / cart, save_serial);
            if (!first) {
                fmt::print("{}: cannot load\n", cart);
                ++failed;
                continue;
            }
            run(*first, K);
            std::vector<uint8_t> state = first->save_state();
            // The first machine keeps running after `save_state`, so its hash also requires that
            // saving leaves the run undisturbed.
            const uint64_t h1 = run(*first, J);
            auto second = build(corpus / cart, load_serial);
            Result<void> loaded = second->load_state(state);
            // A failed load skips the run and fails the pairing through `loaded`, whatever the
            // hashes.
            const uint64_t h2 = loaded ? run(*second, J) : 0;
            const bool ok = loaded && h1 == h2;
            fmt::print("{:<48} save {} load {}: {} {:016x} {:016x}\n", cart,
                       save_serial ? "serial" : "threaded", load_serial ? "serial" : "threaded",
                       ok ? "same" : "DIFFERENT", h1, h2);
            (ok ? passed : failed)++;
        }
    }
    fmt::print("{} passed, {} failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
