/*
 * Tests the pad helpers and Pads against fakes and, in the last test, against SDL with virtual
 * pads. FakePads records each platform call as a string and tracks live effects by handle, so the
 * rumble tests compare exact call sequences drained by take(). FakeClock moves only when a test
 * advances t, which lets a test land exactly on the 250 ms refresh boundary. The port and scaling
 * tests trace single cases through assign_ports, stick_value and trigger_pressed.
 */
#include "app/pads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace orv::app {
namespace {

using namespace std::chrono_literals;
using platform::PadAxis;
using platform::RumbleKind;

// Byte i is seed + i, wrapping modulo 256; seed 0xA0 gives a0 through af.
PadId make_id(uint8_t seed) {
    PadId id{};
    for (size_t i = 0; i < id.size(); i++) id[i] = static_cast<uint8_t>(seed + i);
    return id;
}

TEST(PadId, TextForms) {
    const PadId id = make_id(0xA0);
    const std::string text = pad_id_text(id);
    EXPECT_EQ(text, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    // The readable cases differ only in letter case and dashes. The others fail on length (33 or
    // 31 digits), on a non-hex 'g', on a space that counts toward the 32 but is no digit, and on
    // empty text.
    struct Case {
        std::string text;
        bool reads;
    } cases[] = {
        {text, true},
        {"A0a1A2a3-A4A5-a6a7-A8A9-AAABACADAEAF", true},
        {"-a0a1a2a3a4a5a6a7a8a9aaabacadaeaf---", true},
        {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf0", false},
        {"a0a1a2a3a4a5a6a7a8a9aaabacadaea", false},
        {"a0a1a2a3a4a5a6a7a8a9aaabacadaeag", false},
        {"a0a1a2a3a4a5a6a7a8a9aaabacadae f", false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto got = parse_pad_id(c.text);
        EXPECT_EQ(got.has_value(), c.reads) << c.text;
        if (c.reads && got) {
            EXPECT_EQ(*got, id) << c.text;
        }
    }
}

TEST(PadPorts, Assignment) {
    const PadId a = make_id(1), b = make_id(2), c = make_id(3), d = make_id(4), e = make_id(5);
    using Ports = std::vector<std::optional<uint8_t>>;
    // No map: every pad drives port 1 together with the keyboard.
    EXPECT_EQ(assign_ports(std::nullopt, std::vector<PadId>{a, b}), (Ports{0, 0}));
    // Nothing remembered: ports 1 to 4 in index order, the fifth pad none.
    PortMap empty;
    EXPECT_EQ(assign_ports(empty, std::vector<PadId>{a, b, c, d, e}),
              (Ports{0, 1, 2, 3, std::nullopt}));
    // A text that does not read moves the next identifier up to port 1.
    std::vector<std::string> texts = {"not an id", pad_id_text(b)};
    PortMap from_texts = port_map_from_texts(texts);
    // b sits at entry 0 and takes port 0 in the first pass; a is not remembered and gets the
    // lowest free port, 1.
    EXPECT_EQ(assign_ports(from_texts, std::vector<PadId>{a, b}), (Ports{1, 0}));
    // Two pads with one identifier remembered for port 3: the first gets it, the other the
    // lowest free port.
    PortMap twins{{a, b, c}, 4};
    // Pass one gives the first c port 2 and skips the second as taken; pass two gives d port 0 and
    // the second c port 1.
    EXPECT_EQ(assign_ports(twins, std::vector<PadId>{d, c, c}), (Ports{0, 2, 1}));
    // Entries from position 4 on never assign their port; the pad gets the lowest free one.
    PortMap long_map{{a, b, c, d, e}, 4};
    // e's entry is at position 4, not below ports = 4, so only a takes its port 0 in pass one and
    // e then gets port 1.
    EXPECT_EQ(assign_ports(long_map, std::vector<PadId>{e, a}), (Ports{1, 0}));
}

// 0.5 scales to 16383.5 and rounds away from zero to 16384; 2 and -3 are clamped to ±1 first. The
// trigger cases sit on each side of both thresholds.
TEST(PadSticks, Scaling) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{-1.0f, -32767}, {1.0f, 32767},   {0.5f, 16384}, {-0.5f, -16384},
                 {2.0f, 32767},   {-3.0f, -32767}, {0.0f, 0},     {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(stick_value(c.in), c.out) << c.in;
    EXPECT_FALSE(trigger_pressed(false, 0.49f));
    EXPECT_TRUE(trigger_pressed(false, 0.5f));
    EXPECT_TRUE(trigger_pressed(true, 0.3f));
    EXPECT_FALSE(trigger_pressed(true, 0.29f));
    EXPECT_FALSE(trigger_pressed(true, NAN));
}

// Time moves only through sleep_for or when a test steps t; pause does nothing.
struct FakeClock : platform::Clock {
    platform::TimePoint t{std::chrono::seconds(50)};
    platform::TimePoint now() override { return t; }
    void sleep_for(std::chrono::nanoseconds d) override { t += d; }
    void pause() override {}
};

// Records every platform call.
struct FakePads : platform::GamepadHost {
    std::vector<platform::PadInfo> list;
    // An axis that was never set reads as 0.
    std::map<std::pair<uint32_t, PadAxis>, float> axes;
    bool fail_weak = false;
    // Handles are given out from 1 in creation order; a failed weak creation uses none.
    platform::EffectHandle next = 1;
    // Effects created and not yet destroyed, with their kind and pad indexes.
    std::map<platform::EffectHandle, std::pair<RumbleKind, std::vector<uint32_t>>> alive;
    std::vector<std::string> calls;

    std::vector<platform::PadInfo> pads() override { return list; }
    float axis(uint32_t index, PadAxis a) override {
        auto it = axes.find({index, a});
        return it == axes.end() ? 0.0f : it->second;
    }
    bool button(uint32_t, int) override { return false; }
    Result<platform::EffectHandle> create_effect(RumbleKind kind,
                                                 const std::vector<uint32_t>& pads) override {
        // Fails before recording a call or taking a handle, so only the strong creation shows in
        // calls.
        if (kind == RumbleKind::Weak && fail_weak) return Error("no weak motor");
        calls.push_back(fmt::format("create {} {}", kind == RumbleKind::Strong ? "strong" : "weak",
                                    pads.size()));
        alive[next] = {kind, pads};
        return next++;
    }
    bool set_gain(platform::EffectHandle e, float g) override {
        calls.push_back(fmt::format("gain {} {}", e, g));
        return true;
    }
    bool start(platform::EffectHandle e) override {
        calls.push_back(fmt::format("start {}", e));
        return true;
    }
    bool stop(platform::EffectHandle e) override {
        calls.push_back(fmt::format("stop {}", e));
        return true;
    }
    void destroy(platform::EffectHandle e) override {
        calls.push_back(fmt::format("destroy {}", e));
        alive.erase(e);
    }
    // Returns the calls since the last take and clears them, so each check sees only its own step.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

TEST(PadSticks, ConnectedPadsNegateY) {
    FakePads host;
    host.list = {{make_id(1), 3, true}, {make_id(2), 7, false}};
    host.axes[{3, PadAxis::LeftY}] = 1.0f;
    host.axes[{3, PadAxis::RightX}] = 0.5f;
    host.axes[{7, PadAxis::RightY}] = -0.5f;
    host.axes[{7, PadAxis::LeftX}] = NAN;
    Pads pads(&host);
    ConnectedPads walk(pads);
    auto first = walk.next(), second = walk.next();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(walk.next());
    EXPECT_EQ(first->index, 3u);
    // LeftY 1.0 negated gives -32767; pad 7's RightY -0.5 becomes 16384 and its NaN LeftX 0.
    EXPECT_EQ(first->left_y, -32767);
    EXPECT_EQ(first->right_x, 16384);
    EXPECT_EQ(second->id, make_id(2));
    EXPECT_EQ(second->right_y, 16384);
    EXPECT_EQ(second->left_x, 0);
    // A null host must give no pads, and both rumble calls must return without touching a
    // platform.
    Pads none(nullptr);
    EXPECT_FALSE(ConnectedPads(none).next());
    none.set_rumble(0, 1.0f, 1.0f);
    none.stop_expired_rumble();
}

TEST(PadRumble, GainStepsStartsAndRefresh) {
    FakePads host;
    host.list = {{make_id(1), 0, true}, {make_id(2), 1, true}};
    FakeClock clock;
    Pads pads(&host, clock);
    // Handles 1 and 2 are the strong and weak effects; the number after create is the count of
    // pads.
    pads.set_rumble(0, 0.75f, 0.75f);
    // Without a port map both pads drive port 1.
    EXPECT_EQ(host.take(),
              (std::vector<std::string>{"create strong 2", "create weak 2", "gain 1 0.75",
                                        "start 1", "gain 2 0.75", "start 2"}));
    pads.set_rumble(0, 0.75f, 0.75f);
    // 0.76 differs from the stored 0.75 by 0.01, under GAIN_STEP (1/64), and both effects already
    // play, so no call is made.
    pads.set_rumble(0, 0.76f, 0.76f);
    EXPECT_TRUE(host.take().empty());
    pads.set_rumble(0, 0.8f, 0.0f);
    // Strong changes by 0.05 and gets a new gain; weak at 0 only stops handle 2.
    EXPECT_EQ(host.take(), (std::vector<std::string>{"gain 1 0.8", "stop 2"}));
    // Strengths out of range act as 1 and 0.
    pads.set_rumble(0, 2.0f, -1.0f);
    // The clamped weak 0 finds handle 2 already stopped, so only the strong gain changes, to 1.
    EXPECT_EQ(host.take(), (std::vector<std::string>{"gain 1 1"}));

    // Handle 1's expiry is the unchanged start time plus 250 ms: 249 ms falls short of it, and 250
    // ms reaches it because the check uses >=. Handle 2 is not playing and gets no stop.
    clock.t += 249ms;
    pads.stop_expired_rumble();
    EXPECT_TRUE(host.take().empty());
    clock.t += 1ms;
    pads.stop_expired_rumble();
    EXPECT_EQ(host.take(), (std::vector<std::string>{"stop 1"}));
    pads.set_rumble(0, 1.0f, 0.0f); // same gain: only a start
    EXPECT_EQ(host.take(), (std::vector<std::string>{"start 1"}));
    // Both zero stops the playing handle 1; the slot and its effects stay.
    pads.set_rumble(0, 0.0f, 0.0f);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"stop 1"}));
    pads.set_rumble(3, 0.0f, 0.0f); // no slot: nothing
    EXPECT_TRUE(host.take().empty());
}

TEST(PadRumble, WantedSetChangesRebuildAndFailuresWarn) {
    FakePads host;
    host.list = {{make_id(1), 0, true}, {make_id(2), 1, false}};
    FakeClock clock;
    Pads pads(&host, clock);
    // An empty map puts platform index 0 on port 0 and index 1 on port 1.
    pads.set_port_map(PortMap{});
    pads.set_rumble(1, 0.5f, 0.5f); // port 2's pad has no force feedback
    // No wanted pads leaves the slot empty, so nothing is created.
    EXPECT_TRUE(host.take().empty());
    pads.set_rumble(0, 0.5f, 0.5f);
    // One pad, index 0, is wanted for port 0.
    EXPECT_EQ(host.take().front(), "create strong 1");
    // A newly connected pad with rumble on port 1 changes nothing (it lands on port 3)...
    host.list.push_back({make_id(3), 2, true});
    pads.set_rumble(0, 0.5f, 0.5f);
    EXPECT_TRUE(host.take().empty());
    // ... but remembering it for port 1 rebuilds the effects for the new set.
    pads.set_port_map(PortMap{{make_id(3)}, 4});
    // Index 2 now takes port 0 from the map, index 0 moves to port 1 and index 1 to port 2. Port
    // 0's wanted set goes from {0} to {2}, so handles 1 and 2 are destroyed and handle 3 is made
    // for pad 2.
    pads.set_rumble(0, 0.5f, 0.5f);
    std::vector<std::string> calls = host.take();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "destroy 1");
    EXPECT_EQ(calls[1], "destroy 2");
    EXPECT_EQ(calls[2], "create strong 1");
    EXPECT_EQ(host.alive.at(3).second, std::vector<uint32_t>{2});

    host.fail_weak = true;
    testing::internal::CaptureStderr();
    // Port 1 now wants index 0: handle 5 is created as strong, the weak creation fails, and handle
    // 5 is destroyed on return, leaving handles 3 and 4 of port 0.
    pads.set_rumble(1, 0.5f, 0.5f); // pad 0 now on port 2
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: rumble unavailable (no weak motor)\n");
    EXPECT_EQ(host.alive.size(), 2u); // the strong effect made for port 2 was deleted again
}

// The first virtual pad has rumble; the second, attached with false, reports no force feedback.
TEST(PadSdl, VirtualPadThroughGameController) {
    auto host = platform::SdlGamepads::start();
    ASSERT_TRUE(host) << host.error().to_string();
    auto pad = platform::VirtualGamepad::attach(0x1234, 0x5678);
    ASSERT_TRUE(pad) << pad.error().to_string();
    auto quiet = platform::VirtualGamepad::attach(0x1234, 0x5679, false);
    ASSERT_TRUE(quiet) << quiet.error().to_string();
    pad->set_axis(PadAxis::LeftX, 32767);
    pad->set_axis(PadAxis::LeftY, -32768); // up on the stick
    pad->set_axis(PadAxis::RightY, 16384);
    pad->set_axis(PadAxis::LeftTrigger, 32767);
    pad->set_button(0, true);  // A, the south button
    pad->set_button(14, true); // D-pad right

    // Both pads are listed in attach order with increasing index, and an identifier survives a
    // text round trip.
    std::vector<platform::PadInfo> list = (*host)->pads();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, pad->guid());
    EXPECT_EQ(list[1].id, quiet->guid());
    EXPECT_LT(list[0].index, list[1].index);
    EXPECT_TRUE(list[0].force_feedback);
    EXPECT_FALSE(list[1].force_feedback);
    EXPECT_EQ(parse_pad_id(pad_id_text(list[0].id)), list[0].id);

    Pads pads(host->get());
    ConnectedPads walk(pads);
    auto s = walk.next();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->left_x, 32767);
    // The stick pushed fully up reads as a full positive left_y, and RightY 16384 reads negated as
    // -16384.
    EXPECT_EQ(s->left_y, 32767);
    EXPECT_EQ(s->right_y, -16384);
    const uint32_t index = list[0].index;
    EXPECT_TRUE(trigger_pressed(false, (*host)->axis(index, PadAxis::LeftTrigger)));
    EXPECT_FALSE(trigger_pressed(false, (*host)->axis(index, PadAxis::RightTrigger)));
    // The host numbers buttons differently from the virtual pad: button 0 reads as 1 and button 14
    // as 19.
    EXPECT_TRUE((*host)->button(index, 1));
    EXPECT_TRUE((*host)->button(index, 19));
    EXPECT_FALSE((*host)->button(index, 2));
    EXPECT_FALSE((*host)->button(index, 9)); // a trigger is no button in SDL

    // Both pads drive port 1; only the one with rumble gets the effects.
    pads.set_rumble(0, 0.75f, 0.25f);
    EXPECT_EQ(pad->strong(), 49151);
    EXPECT_EQ(pad->weak(), 16384);
    EXPECT_EQ(quiet->rumble_calls(), 0);
    // Repeating the same strengths must reach the pad with no further rumble calls, as the gain
    // and playing state are unchanged.
    const int calls = pad->rumble_calls();
    pads.set_rumble(0, 0.75f, 0.25f);
    EXPECT_EQ(pad->rumble_calls(), calls);
    // Zero strengths stop both effects, and both motors read 0.
    pads.set_rumble(0, 0.0f, 0.0f);
    EXPECT_EQ(pad->strong(), 0);
    EXPECT_EQ(pad->weak(), 0);
}

} // namespace
} // namespace orv::app
