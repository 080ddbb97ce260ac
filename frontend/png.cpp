/*
 * Encodes an 8-bit RGBA picture to a PNG file with libspng, writing straight into a stdio file it
 * opens and closes itself. Each encoder step runs only while the one before returned 0, and the
 * first nonzero code becomes the error.
 */
#include "frontend/png.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace orv {

Result<void> write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba,
                       uint32_t width, uint32_t height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return Error(std::system_category().message(errno))
            .context(fmt::format("creating {}", path.string()));
    }

    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // A context that cannot be made is reported as SPNG_EMEM through the same chain.
    int rc = ctx ? spng_set_png_file(ctx, file) : SPNG_EMEM;
    if (rc == 0) {
        spng_ihdr ihdr{};
        ihdr.width = width;
        ihdr.height = height;
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        rc = spng_set_ihdr(ctx, &ihdr);
    }
    if (rc == 0) {
        // spng reads the image through a non-const pointer but does not write it.
        rc = spng_encode_image(ctx, const_cast<uint8_t*>(rgba.data()), rgba.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
    }
    spng_ctx_free(ctx);

    // fclose flushes buffered bytes, so a write failure can first appear here. An encoder error is
    // reported ahead of it.
    const int flush_failed = std::fclose(file);
    const std::string writing = fmt::format("writing {}", path.string());
    if (rc != 0) return Error(spng_strerror(rc)).context(writing);
    if (flush_failed != 0) return Error(std::system_category().message(errno)).context(writing);
    return {};
}

} // namespace orv
