#pragma once
// A cartridge-loader fuzz case and its seeds, shared by the libFuzzer target (rom_fuzz.cpp) and
// the seeded mutation test (rom_test.cpp).
//
// A case is one byte of mode and then the file's bytes. Bits 0-1 of the mode pick the file's
// extension (.zip, .z64, .v64, .n64); the file is written to a scratch path and loaded. A load
// must either fail with a context naming the file or give an image that keeps the loader's
// promises. The empty case is a no-op.

#include "base/endian.h"
#include "core/cart/rom.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

namespace detail {

// An 8 KB image in big-endian order: a header the loader takes (name "ORVINTALE TEST", game
// "NOTE") and a patterned body.
inline std::vector<uint8_t> seed_image() {
    std::vector<uint8_t> z64(8192, 0);
    store_be32(&z64[0x00], 0x80371240); // PI domain 1 timing
    store_be32(&z64[0x04], 0x0000000F); // clock rate
    store_be32(&z64[0x08], 0x80001000); // entry point
    const std::string_view name = "ORVINTALE TEST      ";
    std::copy(name.begin(), name.end(), z64.begin() + 0x20);
    const std::string_view media_id_region = "NOTE";
    std::copy(media_id_region.begin(), media_id_region.end(), z64.begin() + 0x3B);
    for (uint32_t off = 0x1000; off < 0x2000; off += 4) store_be32(&z64[off], off * 2654435761u);
    return z64;
}

struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// An archive, built in memory, holding `image` as "roms/game.z64" (stored or deflated) and a
// one-byte "readme.txt"; empty when libzip fails.
inline std::vector<uint8_t> seed_zip(const std::vector<uint8_t>& image, int32_t method) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFree> archive(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    zip_error_fini(&error);
    if (!archive) return {};
    zip_source_keep(archive.get()); // zip_close would free it otherwise
    zip_t* za = zip_open_from_source(archive.get(), ZIP_TRUNCATE, nullptr);
    if (!za) return {};
    static const uint8_t readme[1] = {1};
    const std::pair<const char*, std::span<const uint8_t>> entries[] = {{"roms/game.z64", image},
                                                                        {"readme.txt", readme}};
    for (const auto& [name, bytes] : entries) {
        zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = src ? zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || zip_set_file_compression(za, zip_uint64_t(index), method, 0) != 0) {
            if (src && index < 0) zip_source_free(src);
            zip_discard(za);
            return {};
        }
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        return {};
    }
    std::vector<uint8_t> out;
    if (zip_source_open(archive.get()) != 0) return {};
    uint8_t buffer[4096];
    for (zip_int64_t n; (n = zip_source_read(archive.get(), buffer, sizeof buffer)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    zip_source_close(archive.get());
    return out;
}

} // namespace detail

// The cases a run starts from: the 8 KB image in each byte order, and archives holding it stored
// or deflated. libFuzzer's first inputs are shorter than any image the loader takes.
inline std::vector<std::vector<uint8_t>> seeds() {
    const std::vector<uint8_t> image = detail::seed_image();
    std::vector<std::vector<uint8_t>> out;
    for (RomByteOrder order : {RomByteOrder::Z64, RomByteOrder::V64, RomByteOrder::N64}) {
        std::vector<uint8_t> s = {uint8_t(1 + int(order))};
        s.insert(s.end(), image.begin(), image.end());
        swap_byte_order(std::span(s).subspan(1), order);
        out.push_back(std::move(s));
    }
    for (int32_t method : {ZIP_CM_STORE, ZIP_CM_DEFLATE}) {
        std::vector<uint8_t> s = {0};
        const std::vector<uint8_t> file = detail::seed_zip(image, method);
        s.insert(s.end(), file.begin(), file.end());
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace orv::rom_fuzz
