#include "tests/support/oversize.h"

#include "tests/support/cart.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <vector>

namespace {

std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};

} // namespace

// The replacement allocation functions of every binary that uses LargestAllocation.
void* operator new(size_t size) {
    if (g_tracking.load(std::memory_order_relaxed)) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The no-throw form too (std::stable_sort takes its buffer with it): freed by the replaced
// delete, it must come from the same allocator.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace orv::test {

LargestAllocation::LargestAllocation() {
    g_largest = 0;
    g_tracking = true;
}
LargestAllocation::~LargestAllocation() {
    g_tracking = false;
}
size_t LargestAllocation::bytes() const {
    return g_largest;
}

bool write_sparse_cart(const std::filesystem::path& path, uint64_t size) {
    if (!CartBuilder(RomImage::MIN_SIZE).write(path)) return false;
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);
    return !ec;
}

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

bool write_zip_bomb(const std::filesystem::path& path, const std::string& name, uint64_t inflated,
                    uint64_t declared) {
    if (inflated < RomImage::MIN_SIZE || inflated > 0xFFFFFFFFu || declared > 0xFFFFFFFFu)
        return false;
    // The first chunk holds the header; every later one is zeros. A full flush after each chunk
    // resets the compressor, so every whole chunk of zeros packs to the same bytes: they are
    // made once and repeated, which keeps a bomb of hundreds of megabytes quick to build.
    constexpr size_t CHUNK = 1 << 20;
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::vector<uint8_t> chunk(CHUNK, 0);
    const CartBuilder cart(RomImage::MIN_SIZE);
    std::copy(cart.z64().begin(), cart.z64().end(), chunk.begin());
    auto pack = [&](size_t n, int flush) {
        std::vector<uint8_t> packed;
        uint8_t out[65536];
        z.next_in = chunk.data();
        z.avail_in = uInt(n);
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            deflate(&z, flush);
            packed.insert(packed.end(), out, out + (sizeof out - z.avail_out));
        } while (z.avail_out == 0);
        return packed;
    };
    uint64_t left = inflated;
    size_t n = size_t(std::min<uint64_t>(left, CHUNK));
    uLong crc = crc32(0, chunk.data(), uInt(n));
    std::vector<uint8_t> packed = pack(n, Z_FULL_FLUSH);
    left -= n;
    std::fill(chunk.begin(), chunk.begin() + RomImage::MIN_SIZE, 0);
    const uLong zeros_crc = crc32(0, chunk.data(), CHUNK);
    std::vector<uint8_t> zeros;
    for (; left >= CHUNK; left -= CHUNK) {
        if (zeros.empty()) zeros = pack(CHUNK, Z_FULL_FLUSH);
        packed.insert(packed.end(), zeros.begin(), zeros.end());
        crc = crc32_combine(crc, zeros_crc, CHUNK);
    }
    crc = crc32(crc, chunk.data(), uInt(left));
    const std::vector<uint8_t> tail = pack(size_t(left), Z_FINISH);
    packed.insert(packed.end(), tail.begin(), tail.end());
    deflateEnd(&z);

    // Local header, data, central directory record, end of central directory.
    auto entry_fields = [&](std::vector<uint8_t>& b) {
        put16(b, 20);   // version needed
        put16(b, 0);    // flags
        put16(b, 8);    // deflate
        put16(b, 0);    // time
        put16(b, 0x21); // date: 1980-01-01
        put32(b, uint32_t(crc));
        put32(b, uint32_t(packed.size()));
        put32(b, uint32_t(declared));
        put16(b, uint32_t(name.size()));
        put16(b, 0); // extra field
    };
    std::vector<uint8_t> zip;
    put32(zip, 0x04034b50);
    entry_fields(zip);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());
    const size_t directory = zip.size();
    put32(zip, 0x02014b50);
    put16(zip, 20); // made by
    entry_fields(zip);
    put16(zip, 0); // comment
    put16(zip, 0); // disk
    put16(zip, 0); // internal attributes
    put32(zip, 0); // external attributes
    put32(zip, 0); // local header offset
    zip.insert(zip.end(), name.begin(), name.end());
    const size_t directory_size = zip.size() - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, uint32_t(directory_size));
    put32(zip, uint32_t(directory));
    put16(zip, 0);
    return write_file(path, zip);
}

} // namespace orv::test
