#include "frontend/console.h"

#include "tests/support/cart.h"
#include "tests/support/options.h"
#include "tests/support/poke.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace orv {
namespace {

// 1/16 s of CPU time: 44,100 / 16 = 2756.25 output frames, exact in binary.
constexpr uint64_t SIXTEENTH_SECOND = 93'750'000 / 16;

uint32_t frame(int16_t left, int16_t right) {
    return uint32_t(uint16_t(left)) | uint32_t(uint16_t(right)) << 16;
}
int16_t left_of(uint32_t f) {
    return int16_t(f & 0xFFFF);
}
int16_t right_of(uint32_t f) {
    return int16_t(f >> 16);
}

std::unique_ptr<Machine> make_machine(uint8_t region = 'E', bool expansion = true) {
    return std::make_unique<Machine>(test::CartBuilder().region(region).image(),
                                     test::options_with_pak(expansion));
}

// A Console whose sound is fed by hand: frames and CPU time stand in for a field's run.
struct ConsoleTest : ::testing::Test {
    Console console{make_machine(), "/roms/game.z64"};

    void feed(std::vector<uint32_t> frames, uint64_t cycles, uint32_t dacrate = 0) {
        Machine& m = *console.machine;
        m.sound_frames().insert(m.sound_frames().end(), frames.begin(), frames.end());
        test::set_dac_rate(m, dacrate);
        test::set_cycles(m, m.cycles() + cycles);
        console.resample_field_sound();
    }
};

TEST_F(ConsoleTest, PictureSourceChoosesTheTvOrTheFramebuffer) {
    console.picture_source = PictureSource::Tv;
    console.grab_picture();
    const Picture tv = console.machine->tv_picture();
    EXPECT_EQ(console.picture.width, tv.width);
    EXPECT_EQ(console.picture.height, tv.height);
    console.picture_source = PictureSource::Framebuffer;
    console.grab_picture();
    EXPECT_EQ(console.picture.width, console.machine->framebuffer_picture().width);
    EXPECT_NE(console.picture.width, tv.width);
}

TEST_F(ConsoleTest, NewConsoleStartsFromTheMachine) {
    EXPECT_EQ(console.rom_path, "/roms/game.z64");
    EXPECT_TRUE(console.expansion_pak);
    EXPECT_EQ(console.picture_source, PictureSource::Framebuffer);
    EXPECT_EQ(console.picture.last_tv_picture.width, 0u);
    // The framebuffer picture is already there.
    const Picture fb = console.machine->framebuffer_picture();
    EXPECT_EQ(console.picture.width, fb.width);
    EXPECT_EQ(console.picture.height, fb.height);
    EXPECT_EQ(console.picture.pixels.size(), size_t{fb.width} * fb.height);

    auto machine = make_machine('E', false);
    machine->controllers()[0].pak = PakKind::RumblePak;
    Console small(std::move(machine), "x");
    EXPECT_FALSE(small.expansion_pak);
    EXPECT_EQ(small.pads.pak, PakKind::RumblePak);
}

TEST_F(ConsoleTest, IdleAudioHoldsTheLastFrameAndKeepsTheRate) {
    // Four sixteenths of a second with no input: 2756, 2756, 2756, 2757 frames of silence.
    for (int i = 0; i < 4; ++i) feed({}, SIXTEENTH_SECOND);
    EXPECT_EQ(console.sound.sound_out.size(), 11025u);
    EXPECT_EQ(console.sound.held_frames, 11025u);
    EXPECT_DOUBLE_EQ(console.sound.frame_carry, 0.0);
    for (uint32_t f : console.sound.sound_out) ASSERT_EQ(f, 0u);

    // A single queued frame is not played yet: the last output frame repeats.
    console.sound.sound_out.clear();
    console.sound.last_out_frame = frame(7, -7);
    feed({frame(100, 200)}, SIXTEENTH_SECOND);
    EXPECT_EQ(console.sound.sound_out.size(), 2756u);
    EXPECT_EQ(console.sound.sound_out.front(), frame(7, -7));
    EXPECT_EQ(console.sound.sound_in.size(), 1u);
    EXPECT_EQ(console.sound.held_frames, 11025u + 2756u);
}

TEST_F(ConsoleTest, CounterBelowTheMarkMakesNoFrames) {
    test::set_cycles(*console.machine, 1'000'000);
    console.sound.cycle_mark = 2'000'000;
    feed({frame(1, 1), frame(2, 2)}, 0);
    EXPECT_TRUE(console.sound.sound_out.empty());
    EXPECT_EQ(console.sound.cycle_mark, 1'000'000u);
    EXPECT_EQ(console.sound.sound_in.size(), 2u);
}

TEST_F(ConsoleTest, InterpolatesRoundsHalvesAwayAndClamps) {
    struct Case {
        uint32_t a, b;
        double phase;
        uint32_t expected;
    };
    const Case cases[] = {
        {frame(0, 0), frame(101, -101), 0.5, frame(51, -51)},       // halves away from zero
        {frame(-100, 300), frame(100, 100), 0.25, frame(-50, 250)}, // channels kept apart
        {frame(30000, -30000), frame(32000, -32000), 1.5, frame(32767, -32768)}, // clamped
    };
    for (const Case& c : cases) {
        console.sound.sound_in.clear();
        console.sound.sound_out.clear();
        console.sound.resample_phase = c.phase;
        // Exactly one output frame: 93,750,000 / 44,100 cycles rounded up, from a zero carry.
        console.sound.frame_carry = 0;
        feed({c.a, c.b}, 2126);
        ASSERT_EQ(console.sound.sound_out.size(), 1u);
        EXPECT_EQ(console.sound.sound_out[0], c.expected);
        EXPECT_EQ(console.sound.last_out_frame, c.expected);
    }
}

TEST_F(ConsoleTest, FollowsTheInputRateAndNeverEmptiesTheQueue) {
    // DAC rate 2207 with the NTSC clock: about 0.5 input frames per output frame.
    const double step = 48'681'812.0 / 2208 / 44'100;
    std::vector<uint32_t> ramp;
    for (int i = 0; i < 4000; ++i) ramp.push_back(frame(int16_t(i * 8), int16_t(-i * 8)));
    feed(ramp, SIXTEENTH_SECOND, 2207);
    ASSERT_EQ(console.sound.sound_out.size(), 2756u);
    EXPECT_EQ(console.sound.held_frames, 0u);
    for (size_t k = 0; k < console.sound.sound_out.size(); ++k) {
        const double want = 8 * step * double(k);
        ASSERT_NEAR(left_of(console.sound.sound_out[k]), want, 1.0) << k;
        ASSERT_NEAR(right_of(console.sound.sound_out[k]), -want, 1.0) << k;
    }
    // About 1378 input frames consumed.
    EXPECT_NEAR(double(console.sound.sound_in.size()), 4000 - 2756 * step, 2.0);

    // DAC rate 0: about 1104 input frames per output frame, but the last one always stays.
    console.sound.sound_out.clear();
    feed({}, SIXTEENTH_SECOND, 0);
    EXPECT_EQ(console.sound.sound_in.size(), 1u);
    EXPECT_GE(console.sound.resample_phase, 1.0);
    EXPECT_GT(console.sound.held_frames, 0u);
}

TEST_F(ConsoleTest, OverflowDropsTheOldestFrames) {
    std::vector<uint32_t> first(5000), second(4000);
    for (uint32_t i = 0; i < 5000; ++i) first[i] = i;
    for (uint32_t i = 0; i < 4000; ++i) second[i] = 5000 + i;
    feed(first, 0);
    EXPECT_EQ(console.sound.dropped_frames, 0u);
    feed(second, 0);
    EXPECT_EQ(console.sound.dropped_frames, 808u);
    ASSERT_EQ(console.sound.sound_in.size(), 8192u);
    EXPECT_EQ(console.sound.sound_in[0], 808u);
    EXPECT_EQ(console.sound.sound_in[8191], 8999u);

    // A single field larger than the queue keeps its newest 8192 frames.
    std::vector<uint32_t> big(10000);
    for (uint32_t i = 0; i < 10000; ++i) big[i] = 100000 + i;
    feed(big, 0);
    EXPECT_EQ(console.sound.dropped_frames, 808u + 8192u + 1808u);
    EXPECT_EQ(console.sound.sound_in[0], 101808u);
    EXPECT_EQ(console.sound.sound_in[8191], 109999u);
    EXPECT_TRUE(console.machine->sound_frames().empty());
}

TEST_F(ConsoleTest, ReplacingTheMachineRestartsTheQueue) {
    feed({frame(1, 1), frame(2, 2), frame(3, 3)}, SIXTEENTH_SECOND + 10);
    console.sound.resample_phase = 0.75;
    const double carry = console.sound.frame_carry;
    const uint64_t held = console.sound.held_frames;
    const uint32_t last = console.sound.last_out_frame;

    auto next = make_machine();
    test::set_cycles(*next, 1234);
    console.pads.inputs[0] = 0x8000;
    auto old = console.replace_machine(std::move(next));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(console.sound.sound_in.size(), 0u);
    EXPECT_EQ(console.sound.resample_phase, 0.0);
    EXPECT_TRUE(console.sound.sound_out.empty());
    EXPECT_EQ(console.sound.cycle_mark, 1234u);
    EXPECT_EQ(console.sound.frame_carry, carry);
    EXPECT_EQ(console.sound.held_frames, held);
    EXPECT_EQ(console.sound.last_out_frame, last);
    EXPECT_EQ(console.machine->controllers()[0].buttons, 0x8000);
    EXPECT_TRUE(console.machine->controllers()[0].connected);
}

// A picture whose every pixel has the colour (r, g, b).
Picture solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    Picture p;
    p.width = width;
    p.height = height;
    for (size_t i = 0; i < size_t{width} * height; ++i)
        p.pixels.insert(p.pixels.end(), {r, g, b, 255});
    return p;
}

TEST_F(ConsoleTest, WeavesInterlacedFieldsByTheFieldBit) {
    console.set_picture(solid(640, 474, 10, 20, 30), true);
    EXPECT_EQ(console.picture.last_tv_picture.height, 474u);
    EXPECT_EQ(console.picture.pixels[0], 0x0A141Eu);

    for (uint32_t f : {0u, 1u}) {
        console.picture.last_tv_picture = solid(640, 474, 1, 2, 3);
        test::set_vi_field(*console.machine, f);
        console.set_picture(solid(640, 474, 4, 5, 6), true);
        ASSERT_EQ(console.picture.height, 474u);
        for (uint32_t r : {0u, 1u, 2u, 473u}) {
            const uint32_t want = ((r ^ f) & 1) ? 0x010203u : 0x040506u;
            EXPECT_EQ(console.picture.pixels[r * 640 + 17], want) << "field " << f << " row " << r;
        }
        // The woven picture is the new last picture.
        Picture woven = solid(640, 474, 4, 5, 6);
        for (uint32_t r = (f ^ 1); r < 474; r += 2) {
            for (uint32_t x = 0; x < 640; ++x) {
                uint8_t* px = &woven.pixels[(size_t{r} * 640 + x) * 4];
                px[0] = 1;
                px[1] = 2;
                px[2] = 3;
            }
        }
        EXPECT_EQ(console.picture.last_tv_picture.pixels, woven.pixels);
    }

    // A width change is not woven; the picture becomes the last one.
    console.set_picture(solid(320, 474, 9, 9, 9), true);
    EXPECT_EQ(console.picture.pixels[640], 0x090909u);
    EXPECT_EQ(console.picture.last_tv_picture.width, 320u);

    // 237 lines, and framebuffer pictures, leave the last TV picture alone.
    console.set_picture(solid(640, 237, 7, 7, 7), true);
    console.set_picture(solid(320, 480, 8, 8, 8), false);
    EXPECT_EQ(console.picture.last_tv_picture.width, 320u);
    EXPECT_EQ(console.picture.last_tv_picture.height, 474u);
    EXPECT_EQ(console.picture.width, 320u);
    EXPECT_EQ(console.picture.height, 480u);
    EXPECT_EQ(console.picture.pixels[0], 0x080808u);
}

// The same still 640x480 32-bit picture in two frame buffers, row r in the colour
// (r & 255, r >> 8, 0x5A), scanned interlaced without the filter.
struct InterlacedStill {
    static constexpr uint32_t BUFFERS[2] = {0x100000, 0x300000};
    static constexpr uint32_t ROW_BYTES = 640 * 4;

    static uint32_t row_colour(uint32_t r) { return (r & 0xFF) << 16 | (r >> 8) << 8 | 0x5A; }

    explicit InterlacedStill(Machine& m) : m(m) {
        auto& regs = m.bus.vi.regs;
        regs[VI_CONTROL] = 0x343; // 32-bit, interlaced, no filter
        regs[VI_WIDTH] = 640;
        regs[VI_V_SYNC] = 0x20D;
        regs[VI_H_VIDEO] = 0x006C02EC;
        regs[VI_V_VIDEO] = 0x002501FF;
        regs[VI_X_SCALE] = 0x400;
        regs[VI_Y_SCALE] = 0x800;
        for (uint32_t origin : BUFFERS) {
            for (uint32_t r = 0; r < 480; ++r) {
                const uint32_t c = row_colour(r);
                for (uint32_t x = 0; x < 640; ++x) {
                    uint8_t* px = &m.bus.rdram[origin + r * ROW_BYTES + x * 4];
                    px[0] = uint8_t(c >> 16);
                    px[1] = uint8_t(c >> 8);
                    px[2] = uint8_t(c);
                }
            }
        }
    }
    // A field: its field bit, whether its lines start on the buffer's row 1 instead of row 0,
    // and which buffer it shows.
    struct Field {
        uint32_t bit;
        bool lower;
        uint32_t buffer;
    };
    void scan(Field f) {
        m.bus.vi.regs[VI_ORIGIN] = BUFFERS[f.buffer] + (f.lower ? ROW_BYTES : 0);
        test::set_vi_field(m, f.bit);
    }
    Machine& m;
};

TEST_F(ConsoleTest, InterlacedStillPictureIsWovenWholeAndSteady) {
    struct Case {
        const char* name;
        InterlacedStill::Field fields[4]; // repeated
    };
    const Case cases[] = {
        {"lines moved every field", {{0, false, 0}, {1, true, 0}, {0, false, 0}, {1, true, 0}}},
        // A game that moves its lines once a frame: two fields in a row show the same lines.
        {"lines moved once a frame from an odd field",
         {{1, false, 0}, {0, false, 0}, {1, true, 0}, {0, true, 0}}},
        {"lines moved once a frame from an even field",
         {{0, false, 0}, {1, false, 0}, {0, true, 0}, {1, true, 0}}},
        {"two frame buffers swapped once a frame",
         {{0, false, 0}, {1, true, 0}, {0, false, 1}, {1, true, 1}}},
    };
    for (const Case& c : cases) {
        Console tv{make_machine(), "/roms/game.z64"};
        tv.picture_source = PictureSource::Tv;
        InterlacedStill still(*tv.machine);
        std::vector<std::vector<uint32_t>> shown;
        for (uint32_t i = 0; i < 12; ++i) {
            still.scan(c.fields[i % 4]);
            tv.grab_picture();
            ASSERT_EQ(tv.picture.height, 474u) << c.name;
            if (i >= 4) shown.push_back(tv.picture.pixels);
        }
        // Every picture is the same, and holds the frame buffer's rows in order.
        for (size_t k = 1; k < shown.size(); ++k)
            EXPECT_EQ(shown[k], shown[0]) << c.name << ": picture " << k + 4 << " differs";
        for (uint32_t r = 0; r < 474; ++r) {
            EXPECT_EQ(shown[0][r * 640 + 320], InterlacedStill::row_colour(r))
                << c.name << ": row " << r;
            if (HasFailure()) break;
        }
    }
}

TEST_F(ConsoleTest, ThumbnailOfMissingOrShortPicturesIsBlack) {
    struct Case {
        uint32_t w, h;
        size_t pixels;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{0, 10, 10}, Case{10, 10, 99}}) {
        console.picture.width = c.w;
        console.picture.height = c.h;
        console.picture.pixels.assign(c.pixels, 0xFFFFFF);
        const auto t = console.thumbnail();
        ASSERT_EQ(t.size(), 49152u);
        EXPECT_EQ(std::count(t.begin(), t.end(), 0u), 49152) << c.w << "x" << c.h;
    }
}

TEST_F(ConsoleTest, ThumbnailAveragesCellsWithRounding) {
    // 640x474: cells of 2 or 3 columns and 2 or 3 rows. Red is x, green y (both mod 256), blue
    // alternates between 0 and 1 so the rounding of halves shows.
    const uint32_t w = 640, h = 474;
    console.picture.width = w;
    console.picture.height = h;
    console.picture.pixels.resize(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            console.picture.pixels[y * w + x] = (x % 256) << 16 | (y % 256) << 8 | ((x + y) & 1);
        }
    }
    const auto t = console.thumbnail();
    // Cell (0, 0): rows 0-1 (474 / 192 = 2.47), columns 0-1: red (0+1)*2/4 = 0.5 -> 1,
    // green (0+0+1+1)/4 -> 1, blue 2/4 -> 1.
    EXPECT_EQ(t[0], 0x010101u);
    // Cell (0, 1): columns 2-4 (floor(640 * 2 / 256) = 5), rows 0-1: red (2+3+4)*2/6 = 3,
    // green 3/6 -> 1 (0.5 rounds up), blue 3/6 -> 1.
    EXPECT_EQ(t[1], 0x030101u);
    // Cell (1, 0): rows 2-3 (floor(474 / 192) = 2 up to floor(474 * 2 / 192) = 4), columns
    // 0-1: green (2+3)*2/4 = 2.5 -> 3, red 1, blue 2/4 -> 1.
    EXPECT_EQ(t[256], 0x010301u);

    // The RGB bytes follow the words.
    const auto rgb = console.thumbnail_rgb();
    ASSERT_EQ(rgb.size(), 147456u);
    EXPECT_EQ(rgb[3], 0x03);
    EXPECT_EQ(rgb[4], 0x01);
    EXPECT_EQ(rgb[5], 0x01);
}

TEST_F(ConsoleTest, ThumbnailOfSmallPicturesRepeatsPixels) {
    console.picture.width = 2;
    console.picture.height = 1;
    console.picture.pixels = {0x112233, 0x445566};
    const auto t = console.thumbnail();
    for (uint32_t i : {0u, 191u}) {
        EXPECT_EQ(t[i * 256 + 0], 0x112233u);
        EXPECT_EQ(t[i * 256 + 127], 0x112233u);
        EXPECT_EQ(t[i * 256 + 128], 0x445566u);
        EXPECT_EQ(t[i * 256 + 255], 0x445566u);
    }

    // Same size: the picture itself.
    console.picture.width = 256;
    console.picture.height = 192;
    console.picture.pixels.resize(49152);
    for (uint32_t i = 0; i < 49152; ++i) console.picture.pixels[i] = i * 2654435761u & 0xFFFFFF;
    EXPECT_EQ(console.thumbnail(), console.picture.pixels);
}

TEST_F(ConsoleTest, ApplyPaksPlugsPaksAndRoutesInputs) {
    auto& ports = console.machine->controllers();
    console.pads.inputs = {0x00C0'8000u, 0x0102'0010u, 0x7F80'1000u, 0x0000'0001u};
    console.pads.ports_present = 0b0101; // port 3; bit 0 is not used
    console.pads.pak = PakKind::ControllerPak;
    console.apply_paks();

    EXPECT_TRUE(ports[0].connected);
    EXPECT_EQ(ports[0].buttons, 0x8000); // word 0 taken whole
    EXPECT_EQ(ports[0].stick_x, int8_t(0xC0));
    EXPECT_EQ(ports[0].stick_y, 0);
    EXPECT_EQ(ports[0].pak, PakKind::ControllerPak);
    EXPECT_TRUE(ports[0].pak_changed);
    EXPECT_EQ(ports[0].pak_memory.size(), 32768u);

    // Port 2 lacks its bit: no pak, no input.
    EXPECT_FALSE(ports[1].connected);
    EXPECT_EQ(ports[1].pak, PakKind::None);
    EXPECT_EQ(ports[1].buttons, 0);
    EXPECT_EQ(ports[1].stick_x, 0);
    EXPECT_EQ(ports[1].stick_y, 0);

    EXPECT_TRUE(ports[2].connected);
    EXPECT_EQ(ports[2].buttons, 0x1000);
    EXPECT_EQ(ports[2].stick_x, -128);
    EXPECT_EQ(ports[2].stick_y, 127);
    EXPECT_EQ(ports[2].pak, PakKind::ControllerPak);

    EXPECT_FALSE(ports[3].connected);
    EXPECT_EQ(ports[3].buttons, 0);

    // An unchanged pak keeps its flags and memory.
    ports[0].pak_changed = false;
    ports[0].rumble_armed = true;
    ports[0].pak_memory[5] = 0xAB;
    console.apply_paks();
    EXPECT_FALSE(ports[0].pak_changed);
    EXPECT_TRUE(ports[0].rumble_armed);

    // Out and back in: the Controller Pak keeps its contents.
    console.pads.pak = PakKind::None;
    console.apply_paks();
    EXPECT_EQ(ports[0].pak, PakKind::None);
    EXPECT_FALSE(ports[0].pak_changed);
    EXPECT_FALSE(ports[0].rumble_armed);
    EXPECT_EQ(ports[0].pak_memory.size(), 32768u);
    console.pads.pak = PakKind::ControllerPak;
    console.apply_paks();
    EXPECT_TRUE(ports[0].pak_changed);
    EXPECT_EQ(ports[0].pak_memory[5], 0xAB);

    // A Rumble Pak leaves the memory; a Controller Pak replaces a memory of the wrong size.
    ports[0].rumble_on = true;
    console.pads.pak = PakKind::RumblePak;
    console.apply_paks();
    EXPECT_FALSE(ports[0].rumble_on);
    EXPECT_EQ(ports[0].pak_memory[5], 0xAB);
    ports[0].pak_memory.assign(100, 0xEE);
    console.pads.pak = PakKind::ControllerPak;
    console.apply_paks();
    EXPECT_EQ(ports[0].pak_memory, std::vector<uint8_t>(32768, 0));
}

} // namespace
} // namespace orv
