/*
 * Builds a complete WAV file in memory: a 44-byte RIFF header for 16-bit stereo PCM at AUDIO_RATE,
 * followed by the frames' bytes. put_u16 and put_u32 write little-endian, which both the header
 * fields and the samples need.
 */
#include "formats/wav.h"

#include <cassert>
#include <cstring>

namespace orv {

namespace {

// Low byte first, as RIFF requires.
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, static_cast<uint16_t>(v));
    put_u16(p + 2, static_cast<uint16_t>(v >> 16));
}

} // namespace

std::vector<uint8_t> wav_file(std::span<const uint32_t> frames) {
    assert(frames.size() <= WAV_MAX_FRAMES);
    // The assert's bound keeps four bytes a frame plus the 36 header bytes within 32 bits.
    const uint32_t data_size = static_cast<uint32_t>(frames.size() * 4);
    std::vector<uint8_t> out(WAV_HEADER_SIZE + size_t{data_size});
    uint8_t* h = out.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data, so one frame gives 40.
    put_u32(h + 4, 36 + data_size);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1); // PCM
    put_u16(h + 22, 2); // channels
    put_u32(h + 24, AUDIO_RATE);
    // Byte rate is four bytes a frame, two 16-bit samples: 176,400.
    put_u32(h + 28, AUDIO_RATE * 4);
    // Block align of 4 bytes, then 16 bits a sample.
    put_u16(h + 32, 4);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_size);
    // Left in the low half: the frame's little-endian bytes are already left then right.
    uint8_t* p = h + WAV_HEADER_SIZE;
    for (uint32_t f : frames) {
        put_u32(p, f);
        p += 4;
    }
    return out;
}

} // namespace orv
