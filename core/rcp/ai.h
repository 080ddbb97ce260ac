#pragma once
#include "core/saved.h"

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

// The largest VI clock: the AI's fractional cycle is below it.
constexpr uint64_t AI_VI_CLOCK_MAX = 49'656'530;

// Save-state field list (core/saved.h).
template <class V, StateRecord<AiBuffer> B> void visit(V& v, B& b) {
    v.masked(b.dram_addr, 0xFFFFF8, "a 24-bit AI buffer address");
    v.masked(b.length, 0x3FFF8, "an 18-bit AI buffer length");
    v(b.start);
    v(b.end);
}

template <class V, StateRecord<Ai> A> void visit(V& v, A& a) {
    v.masked(a.dram_addr, 0xFFFFF8, "a 24-bit AI_DRAM_ADDR");
    v(a.dma_enabled);
    v.masked(a.dacrate, 0x3FFF, "a 14-bit AI_DACRATE");
    v.masked(a.bitrate, 0xF, "a 4-bit AI_BITRATE");
    v(a.current);
    v(a.next);
    v(a.carry);
    v.at_most(a.remainder, AI_VI_CLOCK_MAX - 1, "a fraction of a cycle below the VI clock");
}

} // namespace orv
