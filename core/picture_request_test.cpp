#include "core/picture_request.h"

#include "base/panic.h"
#include "core/machine.h"
#include "tests/support/cart.h"
#include "tests/support/gate.h"
#include "tests/support/options.h"
#include "tests/support/panic.h"
#include "tests/support/vi_regs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// ---- The bytes a picture reads

// Random VI registers that often show something: both pixel sizes, every filter, gamma, doubled
// lines, both rasters, origins anywhere in (or past) RDRAM, odd widths and scales.
Vi random_vi(std::mt19937& rng) {
    const auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    Vi vi;
    auto& r = vi.regs;
    r[VI_CONTROL] = pick(2, 3) | (pick(0, 1) << 3) | (pick(0, 1) << 6) | (pick(0, 3) << 8);
    r[VI_ORIGIN] = pick(0, 5) == 0 ? pick(0x3F0000, 0x420000) : pick(0, 0x3FFFFF);
    r[VI_WIDTH] = pick(0, 3) == 0 ? pick(1, 0xFFF) : pick(16, 700);
    r[VI_V_SYNC] = pick(0, 1) ? 525 : 625;
    const uint32_t h0 = pick(0, 800), v0 = pick(0, 600);
    r[VI_H_VIDEO] = h0 << 16 | std::min<uint32_t>(h0 + pick(0, 700), 0x3FF);
    r[VI_V_VIDEO] = v0 << 16 | std::min<uint32_t>(v0 + pick(0, 600), 0x3FF);
    r[VI_X_SCALE] = pick(0, 0x3FF) << 16 | pick(0, 0xFFF);
    r[VI_Y_SCALE] = pick(0, 0x3FF) << 16 | pick(0, 0xFFF);
    return vi;
}

// Every byte either picture reads lies in the range it names: with the bytes outside it changed,
// the pictures stay the same.
TEST(PictureReads, CoverEveryByteThePictureReads) {
    constexpr size_t SIZE = 0x400000;
    std::vector<uint8_t> rdram(SIZE), poisoned(SIZE);
    std::mt19937 rng(24);
    for (size_t i = 0; i < SIZE; ++i) {
        rdram[i] = uint8_t(rng());
        poisoned[i] = uint8_t(~rdram[i]);
    }
    size_t shown = 0;
    for (int n = 0; n < 300; ++n) {
        const Vi vi = random_vi(rng);
        SCOPED_TRACE("case " + std::to_string(n));
        for (bool tv : {true, false}) {
            const ReadRange read = tv ? tv_picture_reads(vi) : framebuffer_picture_reads(vi);
            ASSERT_LE(read.begin, read.end);
            const size_t b = std::min<uint64_t>(read.begin, SIZE);
            const size_t e = std::min<uint64_t>(read.end, SIZE);
            std::memcpy(poisoned.data() + b, rdram.data() + b, e - b);
            const auto draw = [&](const std::vector<uint8_t>& mem) {
                Picture p;
                if (tv) {
                    draw_tv_picture(vi, mem, p);
                } else {
                    draw_framebuffer_picture(vi, mem, p);
                }
                return p;
            };
            const Picture want = draw(rdram), got = draw(poisoned);
            ASSERT_EQ(want.frame_hash(), got.frame_hash()) << (tv ? "tv" : "framebuffer");
            for (size_t i = b; i < e; ++i) poisoned[i] = uint8_t(~rdram[i]);
            shown += b < e;
        }
    }
    EXPECT_GT(shown, 300u);
}

// ---- Pictures taken while the machine runs on

constexpr uint32_t FB = 0x100000; // 320 x 240, 16-bit
constexpr uint32_t LIST = 0x200000;

constexpr uint64_t cmd(uint64_t id) {
    return id << 56;
}
uint64_t fill_rect(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    return cmd(0x36) | uint64_t(x1 << 2) << 44 | uint64_t(y1 << 2) << 32 | uint64_t(x0 << 2) << 12 |
           (y0 << 2);
}
std::vector<uint64_t> fill_screen(uint32_t colour) {
    return {cmd(0x2F) | uint64_t(3) << 52,
            cmd(0x2D) | uint64_t(320 << 2) << 12 | 240 << 2,
            cmd(0x3F) | uint64_t(2) << 51 | uint64_t(319) << 32 | FB,
            cmd(0x37) | colour,
            fill_rect(0, 0, 319, 239),
            cmd(0x29)};
}

std::unique_ptr<Machine> showing_fb(bool threaded, uint32_t workers) {
    auto m = std::make_unique<Machine>(test::CartBuilder().image(), test::options_with_pak(false));
    m->bus.rdram_flat = true;
    m->bus.rdp.set_worker_count(workers);
    m->set_rdp_threaded(threaded);
    test::set_vi_320x240(m->bus.vi, FB);
    return m;
}

// Feeds a display list through the DP registers, as the end of a field does: then sent.
void run_list(Machine& m, const std::vector<uint64_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint64_t w : words)
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(w >> (56 - 8 * i)));
    m.bus.write_rdram_block(LIST, bytes.data(), bytes.size());
    m.bus.write_rcp(0x04100000, LIST);
    m.bus.write_rcp(0x04100004, LIST + uint32_t(bytes.size()));
    m.bus.rdp.submit(RdramSpan(m.bus.rdram.data(), m.bus.rdram.size()));
}

// The red of a 5551 fill colour as the picture shows it, for every visible pixel; -1 when they
// differ.
int uniform_red(const Picture& p) {
    const int red = p.pixels[0];
    for (size_t i = 0; i < p.pixels.size(); i += 4)
        if (p.pixels[i] != red) return -1;
    return red;
}

constexpr uint32_t RED = 0xF801F801, GREEN = 0x07C107C1;

// The request shows the field that asked, whatever the workers and the machine's thread do
// afterwards: later drawing waits behind the copy, and the machine's own writes to the frame
// buffer wait for it.
TEST(PictureRequest, ShowsTheFieldThatAskedWhileLaterWorkQueuesBehind) {
    for (uint32_t workers : {1u, 2u, 3u}) {
        for (bool tv : {true, false}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + (tv ? "tv" : "framebuffer"));
            auto m = showing_fb(true, workers);
            test::Gate gate;
            m->bus.rdp.set_worker_hook([&](uint32_t, uint64_t) { gate.wait(); });
            run_list(*m, fill_screen(RED));
            PictureRequest asked = m->request_picture(tv);
            EXPECT_FALSE(asked.copy->done.load());
            // The frame buffer counts as written until the copy is made.
            EXPECT_TRUE(m->bus.rdp.write_in_flight(FB, FB + 2));
            run_list(*m, fill_screen(GREEN));
            gate.open();
            const std::vector<uint8_t> white(320 * 2, 0xFF);
            m->bus.write_rdram_block(FB, white.data(), white.size());

            const Picture p = asked.take();
            EXPECT_EQ(uniform_red(p), 255);
            m->bus.rdp.wait_idle();
            EXPECT_EQ(m->bus.rdram[FB], 0xFF);           // the machine's write, after the copy
            EXPECT_EQ(m->bus.rdram[FB + 320 * 2], 0x07); // the later green fill
            const Picture now = tv ? m->tv_picture() : m->framebuffer_picture();
            EXPECT_EQ(uniform_red(now), -1);
            EXPECT_EQ(uniform_red(m->request_picture(tv).take()), -1);
        }
    }
}

// Serial drawing and frame buffers that nothing draws into: copied at once, the same picture.
TEST(PictureRequest, CopiedAtOnceWhenNothingDrawsThere) {
    for (bool threaded : {false, true}) {
        auto m = showing_fb(threaded, 2);
        run_list(*m, fill_screen(GREEN));
        m->bus.rdp.wait_idle();
        PictureRequest asked = m->request_picture(true);
        EXPECT_TRUE(asked.copy->done.load());
        EXPECT_EQ(asked.take().frame_hash(), m->tv_picture().frame_hash());
        // The buffer goes round to the next request.
        std::vector<uint8_t> buffer = asked.reclaim();
        const uint8_t* at = buffer.data();
        PictureRequest next = m->request_picture(true, std::move(buffer));
        EXPECT_EQ(next.copy->bytes.data(), at);
        EXPECT_EQ(next.take().frame_hash(), m->tv_picture().frame_hash());
        EXPECT_EQ(m->request_picture(false).take().frame_hash(),
                  m->framebuffer_picture().frame_hash());
    }
}

// A save state or a state load while the workers are still behind the copy: both finish the
// work first, so the request still shows its field, and the machine goes on as before.
TEST(PictureRequest, StateSaveAndLoadWhileTheWorkersAreBehind) {
    auto m = showing_fb(true, 2);
    test::Gate gate;
    m->bus.rdp.set_worker_hook([&](uint32_t, uint64_t) { gate.wait(); });
    run_list(*m, fill_screen(RED));
    PictureRequest before_save = m->request_picture(true);
    run_list(*m, fill_screen(GREEN));
    std::thread opener([&] { gate.open(); });
    const std::vector<uint8_t> state = m->save_state();
    opener.join();
    EXPECT_TRUE(before_save.copy->done.load());
    EXPECT_EQ(uniform_red(before_save.take()), 255);

    run_list(*m, fill_screen(RED));
    PictureRequest before_load = m->request_picture(true);
    ASSERT_TRUE(m->load_state(state));
    EXPECT_EQ(uniform_red(before_load.take()), 255);
    // The loaded state's frame buffer is the green one, and requests go on working.
    EXPECT_TRUE(m->rdp_threaded());
    EXPECT_EQ(uniform_red(m->request_picture(true).take()), 0);
    run_list(*m, fill_screen(RED));
    EXPECT_EQ(uniform_red(m->request_picture(true).take()), 255);
}

using test::panic_message;

// A worker that fails before the copy: taking the picture reports it instead of waiting forever.
TEST(PictureRequest, AFailedWorkerIsReportedWhenThePictureIsTaken) {
    for (uint32_t victim : {0u, 1u}) {
        SCOPED_TRACE("failing worker " + std::to_string(victim));
        auto m = showing_fb(true, 2);
        test::Gate gate;
        m->bus.rdp.set_worker_hook([&](uint32_t w, uint64_t batch) {
            gate.wait();
            if (w == victim && batch == 3) throw Panic("injected"); // the copy's batch
        });
        run_list(*m, fill_screen(RED));
        run_list(*m, fill_screen(GREEN));
        PictureRequest asked = m->request_picture(true);
        ASSERT_FALSE(asked.copy->done.load());
        gate.open();
        const std::string taken = panic_message([&] { (void)asked.take(); });
        if (victim == 0) {
            EXPECT_EQ(taken, "the RDP worker panicked");
        } else {
            // Worker 0 copies: the picture may be there before the failure is seen.
            EXPECT_TRUE(taken == "(no panic)" || taken == "the RDP worker panicked") << taken;
        }
        EXPECT_EQ(panic_message([&] { m->bus.rdp.wait_idle(); }), "the RDP worker panicked");
        m->bus.rdp.stop();
    }
}

} // namespace
} // namespace orv
