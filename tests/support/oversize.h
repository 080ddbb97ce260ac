#pragma once
// Fixtures for inputs too large to hold: sparse cartridge files, zip bombs, and a probe of the
// largest single allocation the code under test makes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace orv::test {

// A cartridge file of `size` bytes: a valid 4 KB header and boot area, then a hole of zeros that
// takes no disk space. False when it cannot be written.
bool write_sparse_cart(const std::filesystem::path& path, uint64_t size);

// A zip archive with one deflated entry `name` whose content is a valid 4 KB cartridge header
// followed by zeros, `inflated` bytes in all. The directory records declare `declared` bytes
// (pass `inflated` for an honest archive). The data is compressed as a stream, so no buffer of
// the inflated size is ever held. False when it cannot be written.
bool write_zip_bomb(const std::filesystem::path& path, const std::string& name, uint64_t inflated,
                    uint64_t declared);

// While one is alive, records the size of the largest single allocation made through operator
// new in this process (the test binary's replacement of it).
class LargestAllocation {
  public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    size_t bytes() const;
};

} // namespace orv::test
