/*
 * Encodes 8-bit RGB or RGBA pixels into PNG bytes or a file, and decodes PNG bytes into the layout
 * the file stores, using libspng. Each entry point checks its input first and holds its spng
 * context in SpngCtx, so the context is freed on every return. One return code is carried through
 * the steps: each step runs only while the earlier ones returned zero, and the first nonzero code
 * becomes the error text. encode_png and write_png share check_input and encode_into and differ
 * only in where spng sends its output.
 */
#include "formats/png.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace orv {

namespace {

// Lets unique_ptr release an spng context through spng_ctx_free.
struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

// Sets the header and encodes the image into the context's output (buffer or file).
int encode_into(spng_ctx* ctx, std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                PngColour colour) {
    // Value-initialisation leaves the other header fields zero, so the image is written without
    // interlacing.
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    // PngColour's values are the PNG colour-type numbers, so the cast hands spng the header code
    // directly.
    ihdr.color_type = static_cast<uint8_t>(colour);
    if (int rc = spng_set_ihdr(ctx, &ihdr)) return rc;
    // spng reads the image through a non-const pointer but does not write it.
    return spng_encode_image(ctx, const_cast<uint8_t*>(pixels.data()), pixels.size(), SPNG_FMT_PNG,
                             SPNG_ENCODE_FINALIZE);
}

// Precondition shared by both encoders. For example, a 2x2 RGB picture needs exactly 2 * 2 * 3 =
// 12 bytes. The product is taken in size_t, and a zero side expects an empty span.
Result<void> check_input(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                         PngColour colour) {
    if (colour != PngColour::Rgb && colour != PngColour::Rgba) {
        return Error("the encoder takes RGB or RGBA pixels only");
    }
    if (pixels.size() != size_t{width} * height * png_channels(colour)) {
        return Error::format("{} bytes do not make a {}x{} picture", pixels.size(), width, height);
    }
    return {};
}

} // namespace

Result<std::vector<uint8_t>> encode_png(std::span<const uint8_t> pixels, uint32_t width,
                                        uint32_t height, PngColour colour) {
    // Returns before any spng context exists.
    if (Result<void> ok = check_input(pixels, width, height, colour); !ok) return ok.error();
    SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return Error(spng_strerror(SPNG_EMEM));
    // Output goes to a buffer owned by spng, and encoding runs only if spng accepted this option.
    int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (rc == 0) rc = encode_into(ctx.get(), pixels, width, height, colour);
    if (rc != 0) return Error(spng_strerror(rc));
    size_t size = 0;
    int error = 0;
    // The caller must release the buffer with free, and the unique_ptr does this after the bytes
    // are copied. A null buffer with no error code set is reported as out of memory.
    std::unique_ptr<void, decltype(&std::free)> buffer(
        spng_get_png_buffer(ctx.get(), &size, &error), &std::free);
    if (!buffer) return Error(spng_strerror(error ? error : SPNG_EMEM));
    const auto* bytes = static_cast<const uint8_t*>(buffer.get());
    return std::vector<uint8_t>(bytes, bytes + size);
}

Result<PngImage> decode_png(std::span<const uint8_t> file) {
    SpngCtx ctx(spng_ctx_new(0));
    if (!ctx) return Error(spng_strerror(SPNG_EMEM));
    int rc = spng_set_png_buffer(ctx.get(), file.data(), file.size());
    // A side above PNG_MAX_SIDE makes spng_get_ihdr fail before any pixel memory is sized.
    if (rc == 0) rc = spng_set_image_limits(ctx.get(), PNG_MAX_SIDE, PNG_MAX_SIDE);
    spng_ihdr ihdr{};
    if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc != 0) return Error(spng_strerror(rc));

    // Together with the switch, this admits only the four colour types that PngColour names, so
    // the cast below always yields a named value. Grey with alpha and other depths are refused.
    if (ihdr.bit_depth != 8) return Error::format("bit depth {} is not 8", ihdr.bit_depth);
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_INDEXED:
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: break;
    default: return Error::format("colour type {} is not read", ihdr.color_type);
    }

    PngImage image;
    image.width = ihdr.width;
    image.height = ihdr.height;
    image.colour = static_cast<PngColour>(ihdr.color_type);
    size_t size = 0;
    // SPNG_FMT_PNG decodes into the file's own layout. The comparison keeps width * height *
    // channels as a promise of PngImage whatever spng reports.
    rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size);
    if (rc == 0 && size != size_t{image.width} * image.height * png_channels(image.colour)) {
        return Error("the decoded size does not match the header");
    }
    if (rc == 0) {
        image.pixels.resize(size);
        rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_PNG, 0);
    }
    // The palette is read only after a successful decode. Each entry adds its red, green and blue,
    // so n entries give 3 * n bytes and alpha is dropped.
    if (rc == 0 && image.colour == PngColour::Indexed) {
        spng_plte plte{};
        rc = spng_get_plte(ctx.get(), &plte);
        for (uint32_t i = 0; rc == 0 && i < plte.n_entries; ++i) {
            image.palette.insert(image.palette.end(), {plte.entries[i].red, plte.entries[i].green,
                                                       plte.entries[i].blue});
        }
    }
    if (rc != 0) return Error(spng_strerror(rc));
    return image;
}

Result<void> write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba,
                       uint32_t width, uint32_t height) {
    // Bad input is refused before the file is opened, so it never creates or truncates a file.
    if (Result<void> ok = check_input(rgba, width, height, PngColour::Rgba); !ok) return ok;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return Error(std::system_category().message(errno))
            .context(fmt::format("creating {}", path.string()));
    }

    // Stays at the out-of-memory code when no context can be made. The context is destroyed at the
    // end of the if, before the file is closed.
    int rc = SPNG_EMEM;
    if (SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER)); ctx) {
        rc = spng_set_png_file(ctx.get(), file);
        if (rc == 0) rc = encode_into(ctx.get(), rgba, width, height, PngColour::Rgba);
    }

    // The file is closed whatever the encoder returned. An encoder error takes precedence over a
    // close failure, whose errno then describes the failed flush.
    const int flush_failed = std::fclose(file);
    const std::string writing = fmt::format("writing {}", path.string());
    if (rc != 0) return Error(spng_strerror(rc)).context(writing);
    if (flush_failed != 0) return Error(std::system_category().message(errno)).context(writing);
    return {};
}

} // namespace orv
