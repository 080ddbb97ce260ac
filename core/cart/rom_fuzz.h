#pragma once
// A cartridge-loader fuzz case shared by the libFuzzer target (rom_fuzz.cpp) and the seeded
// mutation test (rom_test.cpp).
//
// A case is one byte of mode and then the file's bytes. Bits 0-1 of the mode pick the file's
// extension (.zip, .z64, .v64, .n64); the file is written to a scratch path and loaded. A load
// must either fail with a context naming the file or give an image that keeps the loader's
// promises. The empty case is a no-op.

#include "core/cart/rom.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

namespace orv::rom_fuzz {

// A folder of this process's own for the case files, removed when the process ends.
struct Scratch {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                fmt::format("orv_rom_fuzz_{:08x}", std::random_device()());
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline const std::filesystem::path& scratch_dir() {
    static const Scratch scratch;
    return scratch.dir;
}

// Empty when the case held up; otherwise what went wrong.
inline std::string run_case(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    static constexpr const char* EXTENSIONS[] = {"zip", "z64", "v64", "n64"};
    const std::string path =
        (scratch_dir() / fmt::format("case.{}", EXTENSIONS[data[0] & 3])).string();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data() + 1), std::streamsize(data.size() - 1));
        if (!f) return "cannot write the scratch file";
    }
    Result<RomImage> rom = RomImage::load(path);
    if (!rom) {
        const std::vector<std::string>& chain = rom.error().chain();
        if (chain.size() < 1 || chain.front().find(path) == std::string::npos)
            return "an error that does not name the file: " + rom.error().to_string();
        return {};
    }
    const RomImage& r = *rom;
    if (r.data.size() < RomImage::MIN_SIZE || r.data.size() > RomImage::MAX_SIZE)
        return fmt::format("an image of {} bytes loaded", r.data.size());
    if (r.data[0] != 0x80) return "the image does not start with 0x80 after normalising";
    const RomHeader again = RomHeader::parse(r.data.data());
    if (again.crc != r.header.crc || again.name != r.header.name || again.words != r.header.words)
        return "the header does not match the image";
    if ((data[0] & 3) != 0 && r.data.size() != data.size() - 1)
        return "a raw image changed its length";
    return {};
}

} // namespace orv::rom_fuzz
