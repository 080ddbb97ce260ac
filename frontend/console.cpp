/*
 * Wraps a Machine and, after each emulated field, moves its sound into a resampler and copies its
 * picture into a ConsolePicture. run_field always runs the machine first, then the sound, then the
 * picture. FrameQueue is a ring of packed stereo frames that holds the input for SoundResampler.
 * replace_machine swaps in a new machine and restarts sound timing at its cycle count. PadInputs
 * copies one pak kind and per-port input words into the four controller ports.
 */
#include "frontend/console.h"

#include "formats/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orv {

namespace {

constexpr double CPU_CLOCK_F = double(CPU_CLOCK);
constexpr double AUDIO_RATE_F = double(AUDIO_RATE);
constexpr uint32_t TV_LINES = 237;

// A sound frame packs the left sample in the low 16 bits and the right sample in the high 16 bits.
int16_t left_of(uint32_t frame) {
    return static_cast<int16_t>(frame & 0xFFFF);
}
int16_t right_of(uint32_t frame) {
    return static_cast<int16_t>(frame >> 16);
}

// Interpolates at phase p and clamps to the int16 range, returning the 16-bit pattern in the low
// bits; for example a=0, b=100, p=0.25 gives 25.
uint32_t lerp_sample(int16_t a, int16_t b, double p) {
    const double v = std::round(double(a) + (double(b) - double(a)) * p);
    const double c = std::clamp(v, -32768.0, 32767.0);
    return static_cast<uint16_t>(static_cast<int16_t>(c));
}

} // namespace

// Bits 0–15 are the buttons, and bits 16–23 and 24–31 are the stick X and Y as signed bytes, so a
// byte of 0x80 reads as -128.
void set_controller_word(Controller& port, ControllerWord word) {
    port.buttons = static_cast<uint16_t>(word);
    port.stick_x = static_cast<int8_t>(static_cast<uint8_t>(word >> 16));
    port.stick_y = static_cast<int8_t>(static_cast<uint8_t>(word >> 24));
}

// Changing the pak clears the rumble state. pak_changed is set only when something is plugged in,
// not when the port is emptied.
void plug_pak(Controller& port, PakKind kind) {
    port.pak = kind;
    port.pak_changed = kind != PakKind::None;
    port.rumble_armed = false;
    port.rumble_on = false;
    // Pak memory is allocated at full size only when missing or the wrong size, so memory already
    // in place survives a replug.
    if (kind == PakKind::ControllerPak && port.pak_memory.size() != CONTROLLER_PAK_SIZE) {
        port.pak_memory.assign(CONTROLLER_PAK_SIZE, 0);
    }
}

// Returns how many frames were lost to overflow. If the input alone fills the ring, every stored
// frame and the oldest extra input frames are dropped, keeping only the last CAPACITY. Otherwise
// the oldest stored frames are dropped to make room.
uint64_t FrameQueue::append(std::span<const uint32_t> frames) {
    uint64_t dropped = 0;
    if (frames.size() >= CAPACITY) {
        dropped = size_ + (frames.size() - CAPACITY);
        clear();
        frames = frames.last(CAPACITY);
    } else if (size_ + frames.size() > CAPACITY) {
        // For example, with a capacity of 8, 6 stored frames and 4 new ones, the excess is 2, so
        // the front moves on by 2 and 4 stored frames remain.
        const size_t excess = size_ + frames.size() - CAPACITY;
        front_ = (front_ + excess) % CAPACITY;
        size_ -= excess;
        dropped = excess;
    }
    size_t back = (front_ + size_) % CAPACITY;
    for (uint32_t f : frames) {
        ring_[back] = f;
        back = (back + 1) % CAPACITY;
    }
    size_ += frames.size();
    return dropped;
}

Console::Console(std::unique_ptr<Machine> m, std::filesystem::path path)
    : machine(std::move(m)), rom_path(std::move(path)) {
    // Reads the machine's expansion pak and port 0's pak, and grabs a picture so that one exists
    // before the first field runs.
    expansion_pak = machine->expansion_pak();
    pads.pak = machine->controllers()[0].pak;
    grab_picture();
}

void Console::run_field() {
    machine->run_field();
    resample_field_sound();
    grab_picture();
}

void Console::resample_field_sound() {
    moved_frames_.clear();
    // Swapping hands the machine back an emptied vector and keeps both allocations, instead of
    // copying this field's frames.
    std::swap(moved_frames_, machine->sound_frames());
    sound.add_field(moved_frames_, machine->cycles(), machine->sound_rate());
}

void Console::grab_picture() {
    const bool tv = picture_source == PictureSource::Tv;
    if (tv) {
        machine->tv_picture(taken_);
    } else {
        machine->framebuffer_picture(taken_);
    }
    picture.set(taken_, tv, tv_field());
}

std::unique_ptr<Machine> Console::replace_machine(std::unique_ptr<Machine> next) {
    std::swap(machine, next);
    // Restarting at the new machine's cycle count stops the next field's elapsed time from being
    // measured against the old machine.
    sound.restart(machine->cycles());
    apply_paks();
    grab_picture();
    // Gives the previous machine back to the caller.
    return next;
}

// ---- Sound

void SoundResampler::add_field(std::span<const uint32_t> frames, uint64_t cycles,
                               double sample_rate) {
    // If the cycle count went backwards, elapsed time counts as zero and no output frames are
    // produced.
    const uint64_t elapsed = cycles >= cycle_mark ? cycles - cycle_mark : 0;
    cycle_mark = cycles;

    dropped_frames += sound_in.append(frames);

    // Elapsed cycles become output frames, with the fraction carried over: t values of 800.4 and
    // then 800.6 give 800 frames and then 801.
    const double t = double(elapsed) / CPU_CLOCK_F * AUDIO_RATE_F + frame_carry;
    const double whole = std::floor(t);
    frame_carry = t - whole;
    const uint64_t n = whole > 0 ? static_cast<uint64_t>(whole) : 0;

    // The number of input frames consumed per output frame.
    const double step = sample_rate / AUDIO_RATE_F;

    double p = resample_phase;
    for (uint64_t i = 0; i < n; ++i) {
        // With fewer than two input frames there is nothing to interpolate, so the last output
        // frame is repeated and counted as held.
        if (sound_in.size() <= 1) {
            sound_out.push_back(last_out_frame);
            held_frames++;
            continue;
        }
        const uint32_t a = sound_in[0];
        const uint32_t b = sound_in[1];
        const uint32_t out =
            lerp_sample(left_of(a), left_of(b), p) | lerp_sample(right_of(a), right_of(b), p) << 16;
        sound_out.push_back(out);
        last_out_frame = out;
        p += step;
        // Moves forward one input frame for each whole unit of phase but always keeps at least one
        // frame, so p can stay at 1 or above when the input runs short.
        while (p >= 1 && sound_in.size() >= 2) {
            sound_in.pop_front();
            p -= 1;
        }
        resample_phase = p;
    }
}

void SoundResampler::restart(uint64_t cycles) {
    sound_in.clear();
    resample_phase = 0;
    sound_out.clear();
    cycle_mark = cycles;
}

// ---- Picture

uint32_t ConsolePicture::rows_for(TvField field) const {
    // Decides which row parity (0 even, 1 odd) this field fills. A start line that matches exactly
    // one remembered start picks that parity. An unmatched start with equal remembered starts
    // picks odd if it is later. Otherwise the parity comes from bit 0 of field.bit.
    const bool on_even = rows_start[0] == field.line_start;
    const bool on_odd = rows_start[1] == field.line_start;
    if (on_even != on_odd) return on_even ? 0 : 1;
    if (!on_even && rows_start[0] == rows_start[1]) return field.line_start > rows_start[0] ? 1 : 0;
    return field.bit & 1;
}

void ConsolePicture::set(Picture& taken, bool tv, TvField field) {
    if (tv) {
        // A TV picture of twice TV_LINES rows of the same width as the last one is woven: the rows
        // of the other parity are copied back from the previous picture, so each field replaces
        // only its own lines.
        const uint32_t tall = 2 * TV_LINES;
        if (taken.height == tall && last_tv_picture.height == tall &&
            last_tv_picture.width == taken.width) {
            const uint32_t keep = rows_for(field);
            const size_t row = size_t{taken.width} * 4;
            for (uint32_t r = keep ^ 1; r < tall; r += 2) {
                std::memcpy(taken.pixels.data() + r * row, last_tv_picture.pixels.data() + r * row,
                            row);
            }
            rows_start[keep] = field.line_start;
        } else if (taken.height > TV_LINES) {
            // Any other tall picture resets both remembered starts to this field's start.
            rows_start = {field.line_start, field.line_start};
        }
        if (taken.height > TV_LINES) last_tv_picture = taken;
    }
    width = taken.width;
    height = taken.height;
    // Each pixel is four bytes, and the first three become a 0xRRGGBB word; the fourth byte is
    // dropped.
    const size_t count = taken.pixels.size() / 4;
    pixels.resize(count);
    const uint8_t* px = taken.pixels.data();
    for (size_t i = 0; i < count; ++i, px += 4) {
        pixels[i] = uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
    }
}

std::vector<uint32_t> ConsolePicture::thumbnail() const {
    // Each cell averages its source rectangle with rounding. An empty or short picture gives an
    // all-zero thumbnail.
    std::vector<uint32_t> out(size_t{THUMBNAIL_WIDTH} * THUMBNAIL_HEIGHT, 0);
    const uint64_t w = width;
    const uint64_t h = height;
    if (w == 0 || h == 0 || pixels.size() < w * h) return out;

    for (uint64_t i = 0; i < THUMBNAIL_HEIGHT; ++i) {
        const uint64_t y0 = h * i / THUMBNAIL_HEIGHT;
        // The +1 floor gives every cell at least one source row or column, so a source smaller
        // than the thumbnail repeats pixels instead of dividing by zero.
        const uint64_t y1 = std::min(h, std::max(h * (i + 1) / THUMBNAIL_HEIGHT, y0 + 1));
        for (uint64_t j = 0; j < THUMBNAIL_WIDTH; ++j) {
            const uint64_t x0 = w * j / THUMBNAIL_WIDTH;
            const uint64_t x1 = std::min(w, std::max(w * (j + 1) / THUMBNAIL_WIDTH, x0 + 1));
            uint64_t r = 0, g = 0, b = 0;
            for (uint64_t y = y0; y < y1; ++y) {
                for (uint64_t x = x0; x < x1; ++x) {
                    const uint32_t px = pixels[y * w + x];
                    r += (px >> 16) & 0xFF;
                    g += (px >> 8) & 0xFF;
                    b += px & 0xFF;
                }
            }
            const uint64_t k = (y1 - y0) * (x1 - x0);
            out[i * THUMBNAIL_WIDTH + j] = uint32_t((r + k / 2) / k) << 16 |
                                           uint32_t((g + k / 2) / k) << 8 |
                                           uint32_t((b + k / 2) / k);
        }
    }
    return out;
}

// The same thumbnail as three bytes per cell, in R, G, B order.
std::vector<uint8_t> ConsolePicture::thumbnail_rgb() const {
    const std::vector<uint32_t> words = thumbnail();
    std::vector<uint8_t> out(words.size() * 3);
    for (size_t i = 0; i < words.size(); ++i) {
        out[3 * i] = uint8_t(words[i] >> 16);
        out[3 * i + 1] = uint8_t(words[i] >> 8);
        out[3 * i + 2] = uint8_t(words[i]);
    }
    return out;
}

// ---- Pads

void PadInputs::apply(std::array<Controller, 4>& ports) const {
    // Port 0 is always connected. Ports 1–3 follow bits 1–3 of ports_present, and bit 0 is not
    // read.
    ports[0].connected = true;
    if (ports[0].pak != pak) plug_pak(ports[0], pak);
    set_controller_word(ports[0], inputs[0]);
    for (size_t n = 1; n < 4; ++n) {
        const bool connected = (ports_present >> n) & 1;
        ports[n].connected = connected;
        // A disconnected port gets no pak and an all-zero input word. plug_pak runs only when the
        // kind changes, so rumble state and pak memory persist across calls.
        const PakKind want = connected ? pak : PakKind::None;
        if (ports[n].pak != want) plug_pak(ports[n], want);
        set_controller_word(ports[n], connected ? inputs[n] : 0);
    }
}

} // namespace orv
