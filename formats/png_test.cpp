/*
 * Tests the PNG module: round trips through encode_png and decode_png, the encoder's input checks,
 * the decoder's handling of headers the project's encoder never writes, size limits, damaged files
 * and writing to disk. foreign_png builds those other headers with spng directly, and ramp
 * supplies deterministic pixels, so results can be compared byte for byte.
 */
#include "formats/png.h"

#include "tests/support/cart.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace orv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte is i * 37 + 5 wrapped to 8 bits, giving 5, 42, 79 and so on, so neighbouring bytes
// differ.
std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 37 + 5);
    return v;
}

// Files of any header the encoder of the project does not write, made with spng directly.
std::vector<uint8_t> foreign_png(uint32_t w, uint32_t h, uint8_t colour, uint8_t depth,
                                 uint8_t interlace, std::span<const uint8_t> pixels) {
    // Setup failures are recorded with EXPECT_EQ instead of aborting, so the helper always returns
    // a vector.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                            &spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = h;
    ihdr.bit_depth = depth;
    ihdr.color_type = colour;
    ihdr.interlace_method = interlace;
    EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
    // Three entries with red i, green 10 + i, blue 200 and alpha 0; the decoder test expects them
    // back as nine RGB bytes.
    if (colour == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = 3;
        for (uint32_t i = 0; i < 3; ++i) plte.entries[i] = {uint8_t(i), uint8_t(10 + i), 200, 0};
        EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
    }
    const int rc = spng_encode_image(ctx.get(), const_cast<uint8_t*>(pixels.data()), pixels.size(),
                                     SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    EXPECT_EQ(rc, 0) << spng_strerror(rc);
    size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    // Copies spng's buffer, then releases it with free as spng requires.
    std::vector<uint8_t> out(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    std::free(buffer);
    return out;
}

TEST(Png, EncodeThenDecodeGivesTheSameRows) {
    for (PngColour colour : {PngColour::Rgb, PngColour::Rgba}) {
        const std::vector<uint8_t> pixels = ramp(5 * 3 * png_channels(colour));
        Result<std::vector<uint8_t>> file = encode_png(pixels, 5, 3, colour);
        ASSERT_TRUE(file.ok()) << file.error().to_string();
        Result<PngImage> image = decode_png(*file);
        ASSERT_TRUE(image.ok()) << image.error().to_string();
        EXPECT_EQ(image->width, 5u);
        EXPECT_EQ(image->height, 3u);
        EXPECT_EQ(image->colour, colour);
        EXPECT_EQ(image->pixels, pixels);
        EXPECT_TRUE(image->palette.empty());
    }
}

// Every call uses the same 12 bytes. 2x2 RGB and 1x3 RGBA match, while 2x3 RGB needs 18 and 1x4
// RGBA needs 16. Grey is refused by colour type even though its size matches, and 0x0 needs no
// bytes.
TEST(Png, EncoderRefusesWrongSizesAndColourTypes) {
    const std::vector<uint8_t> pixels = ramp(12);
    EXPECT_TRUE(encode_png(pixels, 2, 2, PngColour::Rgb).ok());
    EXPECT_FALSE(encode_png(pixels, 2, 3, PngColour::Rgb).ok());
    EXPECT_TRUE(encode_png(pixels, 1, 3, PngColour::Rgba).ok());
    EXPECT_FALSE(encode_png(pixels, 1, 4, PngColour::Rgba).ok());
    EXPECT_FALSE(encode_png(pixels, 12, 1, PngColour::Grey).ok());
    EXPECT_FALSE(encode_png(pixels, 0, 0, PngColour::Rgb).ok());
}

// Accepted headers, interlaced ones included, must come back with the file's own colour type and
// exact bytes.
TEST(Png, DecoderKeepsTheFilesOwnLayout) {
    struct Case {
        const char* name;
        uint8_t colour;
        uint8_t depth;
        uint8_t interlace;
        bool accepted;
    };
    const Case cases[] = {
        {"grey", SPNG_COLOR_TYPE_GRAYSCALE, 8, 0, true},
        {"rgb", SPNG_COLOR_TYPE_TRUECOLOR, 8, 0, true},
        {"rgb interlaced", SPNG_COLOR_TYPE_TRUECOLOR, 8, 1, true},
        {"indexed", SPNG_COLOR_TYPE_INDEXED, 8, 0, true},
        {"rgba interlaced", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 1, true},
        {"grey with alpha", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 0, false},
        {"rgb 16-bit", SPNG_COLOR_TYPE_TRUECOLOR, 16, 0, false},
        {"grey 4-bit", SPNG_COLOR_TYPE_GRAYSCALE, 4, 0, false},
    };
    const uint32_t w = 9, h = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t samples = c.colour == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                               : c.colour == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                               : c.colour == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                             : 1;
        // Row bytes are rounded up: nine 4-bit grey pixels take (36 + 7) / 8 = 5 bytes and nine
        // 16-bit RGB pixels take 54. This gives spng exactly what each header asks for.
        const size_t row = (w * samples * c.depth + 7) / 8;
        std::vector<uint8_t> pixels = ramp(row * h);
        if (c.colour == SPNG_COLOR_TYPE_INDEXED) {
            // Keeps every index inside the three-entry palette.
            for (uint8_t& p : pixels) p %= 3;
        }
        Result<PngImage> image =
            decode_png(foreign_png(w, h, c.colour, c.depth, c.interlace, pixels));
        ASSERT_EQ(image.ok(), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(uint8_t(image->colour), c.colour);
        EXPECT_EQ(image->width, w);
        EXPECT_EQ(image->height, h);
        EXPECT_EQ(image->pixels, pixels);
        if (c.colour == SPNG_COLOR_TYPE_INDEXED) {
            EXPECT_EQ(image->palette, (std::vector<uint8_t>{0, 10, 200, 1, 11, 200, 2, 12, 200}));
        }
    }
}

TEST(Png, DecoderRefusesDamagedAndOversizedFiles) {
    // One grey row PNG_MAX_SIDE wide is accepted, and one pixel more in either direction is
    // refused. PNG_MAX_SIDE + 1 bytes fill either the wide row or the tall column.
    const std::vector<uint8_t> wide = ramp(PNG_MAX_SIDE + 1);
    const std::vector<uint8_t> edge = ramp(PNG_MAX_SIDE);
    EXPECT_TRUE(decode_png(foreign_png(PNG_MAX_SIDE, 1, 0, 8, 0, edge)).ok());
    EXPECT_FALSE(decode_png(foreign_png(PNG_MAX_SIDE + 1, 1, 0, 8, 0, wide)).ok());
    EXPECT_FALSE(decode_png(foreign_png(1, PNG_MAX_SIDE + 1, 0, 8, 0, wide)).ok());

    // A valid 4x4 RGB file is the base for the damaged inputs: empty, only its first half, one
    // flipped bit, and plain text.
    const std::vector<uint8_t> good = *encode_png(ramp(48), 4, 4, PngColour::Rgb);
    EXPECT_FALSE(decode_png({}).ok());
    EXPECT_FALSE(decode_png(std::span(good).first(good.size() / 2)).ok());
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x40; // breaks a chunk's CRC
    EXPECT_FALSE(decode_png(flipped).ok());
    const std::vector<uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    EXPECT_FALSE(decode_png(text).ok());
}

// A short seeded loop of damaged files: every one is decoded or refused, and what is decoded
// holds exactly the bytes its header promises.
TEST(Png, DamagedFilesAreRefusedOrDecodedWhole) {
    const std::vector<uint8_t> good = *encode_png(ramp(17 * 9 * 4), 17, 9, PngColour::Rgba);
    // A fixed xorshift seed makes every run damage the files the same way.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> file = good;
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; ++e) file[next() % file.size()] = uint8_t(next());
        // After one to four overwritten bytes, about one round in four is also cut to a shorter
        // random length.
        if (next() % 4 == 0) file.resize(next() % file.size());
        Result<PngImage> image = decode_png(file);
        if (!image.ok()) continue;
        // Whatever decode_png accepts must hold exactly the bytes its header promises.
        EXPECT_EQ(image->pixels.size(),
                  size_t{image->width} * image->height * png_channels(image->colour));
    }
}

TEST(Png, WritesRgbaRowsToAFile) {
    test::TempDir dir;
    std::vector<uint8_t> rgba;
    for (uint8_t i = 0; i < 6; ++i) rgba.insert(rgba.end(), {i, uint8_t(i * 10), 200, 255});
    ASSERT_TRUE(write_png(dir / "p.png", rgba, 3, 2).ok());
    Result<PngImage> d = decode_png(read_bytes(dir / "p.png"));
    ASSERT_TRUE(d.ok()) << d.error().to_string();
    EXPECT_EQ(d->width, 3u);
    EXPECT_EQ(d->height, 2u);
    EXPECT_EQ(d->colour, PngColour::Rgba);
    EXPECT_EQ(d->pixels, rgba);

    // The parent directory is absent, so fopen fails. The error chain lists the context first,
    // then the system's message.
    const fs::path missing = dir / "no" / "p.png";
    Result<void> r = write_png(missing, rgba, 3, 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"creating " + missing.string(),
                                                           "No such file or directory"}));
}

} // namespace
} // namespace orv
