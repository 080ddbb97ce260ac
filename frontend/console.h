#pragma once
// The front end's wrapper around one machine: controller inputs and paks before each field, the
// picture as 0RGB words, the sound resampled to 44,100 Hz stereo frames, and thumbnails.

#include "core/machine.h"
#include "core/picture.h"
#include "core/pif/controller.h"
#include "frontend/input_script.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace orv {

constexpr uint32_t THUMBNAIL_WIDTH = 256;
constexpr uint32_t THUMBNAIL_HEIGHT = 192;

// Stores a controller word's buttons and stick in a port.
void set_controller_word(Controller& port, ControllerWord word);

// Plugs a pak into a port: the game is told the pak changed (unless it was removed) and the
// rumble motor stops. A Controller Pak gets a zeroed memory unless the port's memory already has
// the pak's size; other paks leave the memory as it is.
void plug_pak(Controller& port, PakKind kind);

// A first-in first-out queue of stereo frames with a fixed capacity: a ring with a moving front.
class FrameQueue {
  public:
    static constexpr size_t CAPACITY = 8192;

    FrameQueue() : ring_(CAPACITY) {}

    size_t size() const { return size_; }
    uint32_t operator[](size_t i) const { return ring_[(front_ + i) % CAPACITY]; }
    // Appends frames; when more than CAPACITY would be queued, the oldest are discarded.
    // Returns the number discarded.
    uint64_t append(std::span<const uint32_t> frames);
    void pop_front() {
        front_ = (front_ + 1) % CAPACITY;
        size_--;
    }
    void clear() {
        front_ = 0;
        size_ = 0;
    }

  private:
    std::vector<uint32_t> ring_;
    size_t front_ = 0;
    size_t size_ = 0;
};

// Which picture a console shows.
enum class PictureSource : uint8_t { Framebuffer = 0, Tv = 1 };

// The controller inputs and the pak choice, applied to the machine's ports before each field.
struct PadInputs {
    std::array<ControllerWord, 4> inputs{};
    uint8_t ports_present = 0; // bit n: port n + 1 connected (n = 1..3); port 1 always is
    PakKind pak = PakKind::None;

    // Connects the ports, plugs the pak into each connected one and copies the inputs (zero for
    // an unplugged port).
    void apply(std::array<Controller, 4>& ports) const;
};

// An interlaced field as the VI scans it: its field bit and where its lines start in the frame
// buffer (Machine::tv_line_start).
struct TvField {
    uint32_t bit = 0;
    int64_t line_start = 0;
};

// The current picture as 0x00RRGGBB words, interlaced TV fields woven with the last one.
struct ConsolePicture {
    Picture last_tv_picture;      // the last TV picture taller than 237 lines, after weaving
    std::vector<uint32_t> pixels; // row-major
    uint32_t width = 0;
    uint32_t height = 0;
    // Where the lines on the even and on the odd rows of last_tv_picture start.
    std::array<int64_t, 2> rows_start{};

    // Takes a new picture; a TV picture (`tv`) of 474 lines fills one parity of rows and keeps
    // the other from the last one, woven into `taken` itself (rows_for says which).
    void set(Picture& taken, bool tv, TvField field);
    void set(Picture&& taken, bool tv, TvField field) { set(taken, tv, field); }
    // The parity of rows a field's lines go to. A field showing the lines that one parity
    // already shows replaces those (a game may move its lines once a frame rather than once a
    // field, and the picture stays still); beside a picture of one kind of line, the field
    // starting lower goes to the odd rows; otherwise the field bit decides.
    uint32_t rows_for(TvField field) const;
    // The picture reduced to 256x192 0x00RRGGBB words (black without a picture).
    std::vector<uint32_t> thumbnail() const;
    // The thumbnail as R, G, B bytes.
    std::vector<uint8_t> thumbnail_rgb() const;
};

// The machine's audio-interface frames resampled to 44,100 Hz stereo by the CPU time of each
// field.
struct SoundResampler {
    FrameQueue sound_in;         // machine frames waiting to be resampled
    double resample_phase = 0;   // position between the queue's first and second frame
    double frame_carry = 0;      // fraction of an output frame carried to the next field
    uint64_t held_frames = 0;    // output frames that repeated the last one (queue nearly empty)
    uint64_t dropped_frames = 0; // input frames discarded because the queue overflowed
    uint32_t last_out_frame = 0;
    std::vector<uint32_t> sound_out; // 44,100 Hz frames; the caller takes and empties them
    uint64_t cycle_mark = 0;         // CPU cycle counter when the previous field ended

    // Queues a field's frames and makes the output frames of the CPU time up to `cycles`,
    // stepping through the input at `sample_rate` Hz.
    void add_field(std::span<const uint32_t> frames, uint64_t cycles, double sample_rate);
    // Starts again at `cycles`: queue, phase and output emptied, the counts kept.
    void restart(uint64_t cycles);
};

struct Console {
    std::unique_ptr<Machine> machine;
    std::filesystem::path rom_path;
    bool expansion_pak = false;
    PictureSource picture_source = PictureSource::Framebuffer;
    PadInputs pads;
    ConsolePicture picture;
    SoundResampler sound;

    // Takes over the machine, with its port 1's pak as the pak choice, and takes its picture.
    Console(std::unique_ptr<Machine> machine, std::filesystem::path rom_path);

    // Runs one field, resamples its sound into sound.sound_out and grabs the picture.
    void run_field();
    // Refreshes the picture from the machine.
    void grab_picture();
    // Copies the pad inputs and pak choice into the machine's controllers.
    void apply_paks() { pads.apply(machine->controllers()); }
    std::vector<uint32_t> thumbnail() const { return picture.thumbnail(); }
    std::vector<uint8_t> thumbnail_rgb() const { return picture.thumbnail_rgb(); }

    // Puts a new machine in place of the current one (a state load or a reset) and returns the
    // old one; the sound restarts at the new machine's cycle counter.
    std::unique_ptr<Machine> replace_machine(std::unique_ptr<Machine> next);

    // Moves the machine's collected sound into the resampler and makes this field's output
    // frames (the field's steps after running the machine, before the picture).
    void resample_field_sound();
    // Takes a new picture as the current one; a TV picture (`tv`) is woven with the last one.
    void set_picture(Picture taken, bool tv) { picture.set(taken, tv, tv_field()); }
    TvField tv_field() const { return {machine->vi_field(), machine->tv_line_start()}; }

  private:
    std::vector<uint32_t> moved_frames_; // the machine's frames, swapped out with their capacity
    Picture taken_;                      // the machine's picture; its buffer is reused
};

} // namespace orv
