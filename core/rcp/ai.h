#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace orv {

struct AiBuffer {
    uint32_t dram_addr = 0;
    uint32_t length = 0; // bytes
    uint64_t start = 0;  // cycle counts
    uint64_t end = 0;
};

struct Ai {
    uint32_t dram_addr = 0;
    bool dma_enabled = false;
    uint32_t dacrate = 0;
    uint32_t bitrate = 0;
    std::optional<AiBuffer> current; // playing
    std::optional<AiBuffer> next;    // queued
    bool carry = false;              // the next buffer starts 8 KB later
    uint64_t remainder = 0;          // fraction of a CPU cycle, in 1/VI-clock units
    // Not saved: stereo frames (left | right << 16) produced since the front end took them.
    std::vector<uint32_t> samples;
};

} // namespace orv
