/*
 * Reads from a source up to a byte limit, taking at most limit + 1 bytes, and reports when the
 * source is larger. read_file_capped refuses special files, then feeds fread chunks into
 * read_capped, passing the file's size as an announced size. That size allows early refusal and
 * one reservation. read_text_file turns an oversize read into an error.
 */
#include "base/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace orv {

Result<CappedRead> read_capped(const ChunkReader& read, uint64_t limit,
                               std::optional<uint64_t> announced) {
    CappedRead out;
    out.size = announced;
    // An announced size over the limit is refused without reading anything.
    if (announced && *announced > limit) {
        out.too_large = true;
        return out;
    }
    if (announced) out.bytes.reserve(size_t(*announced));
    uint8_t chunk[65536];
    uint64_t total = 0;
    for (;;) {
        // Ask for one byte past the limit at most, to learn whether the source goes beyond it.
        const size_t want = size_t(std::min<uint64_t>(sizeof chunk, limit + 1 - total));
        Result<size_t> got = read(chunk, want);
        if (!got) return std::move(got).error();
        // A read of zero bytes marks the end of the source.
        if (*got == 0) break;
        total += *got;
        if (total > limit) {
            out.too_large = true;
            out.size.reset(); // whatever was announced, it was not the truth
            out.bytes = {};
            return out;
        }
        std::vector<uint8_t>& b = out.bytes;
        // Doubling, as a vector would, but never past the limit.
        if (b.capacity() < total) {
            // With limit 100000, capacity 65536 and total 70000, the reserve is min(100000,
            // max(70000, 131072)) = 100000.
            b.reserve(
                size_t(std::min<uint64_t>(limit, std::max<uint64_t>(total, 2 * b.capacity()))));
        }
        b.insert(b.end(), chunk, chunk + *got);
    }
    return out;
}

Result<void> refuse_special_file(const std::filesystem::path& path) {
    std::error_code ec;
    // status follows links. A missing path gives not_found, which falls to the default case, so
    // fopen reports the error.
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    switch (type) {
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::socket:
    case std::filesystem::file_type::unknown: return Error("not a regular file");
    default: return {};
    }
}

Result<CappedRead> read_file_capped(const std::filesystem::path& path, uint64_t limit) {
    if (Result<void> plain = refuse_special_file(path); !plain) return std::move(plain).error();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return Error(std::system_category().message(errno));
    std::optional<uint64_t> announced;
    std::error_code ec;
    // A size is announced only for a regular file; on any error none is announced.
    if (std::filesystem::is_regular_file(path, ec)) {
        const uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec) announced = size;
    }
    return read_capped(
        [&](uint8_t* to, size_t n) -> Result<size_t> {
            const size_t got = std::fread(to, 1, n, file.get());
            // fread returning 0 without an error flag means end of file, which gives a count of 0.
            if (got == 0 && std::ferror(file.get())) {
                return Error(std::system_category().message(errno));
            }
            return got;
        },
        limit, announced);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    Result<CappedRead> read = read_file_capped(path, TEXT_FILE_LIMIT);
    if (!read) return std::move(read).error();
    if (read->too_large) return Error::format("the file is larger than {} bytes", TEXT_FILE_LIMIT);
    return std::string(read->bytes.begin(), read->bytes.end());
}

} // namespace orv
