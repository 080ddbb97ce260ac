#pragma once
// A decoder fuzz case shared by the libFuzzer target (state_fuzz.cpp) and the seeded mutation
// test (state_test.cpp).
//
// Payloads are megabytes of RDRAM and hidden bits, which mutations rarely need to touch, so a
// case is a change to a base payload: the case's bytes are XORed in order onto the payload's
// skeleton (every byte outside the contents of RDRAM, the SP memory, TMEM, the hidden bits and
// the debug port), bytes beyond the skeleton are appended after the payload, and bit 0 of the
// first byte cuts the payload right after the last skeleton byte the case reached. The empty
// case is the base payload itself.

#include "core/machine.h"
#include "core/state/state.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::state_fuzz {

// A machine without the Expansion Pak, running its RSP, with every optional field present and
// every variable part non-empty; `fill` is the byte of its big buffers.
inline std::unique_ptr<Machine> base_machine(uint8_t fill) {
    RomImage rom;
    rom.data.assign(RomImage::MIN_SIZE, 0);
    const uint8_t zeros[RomHeader::SIZE] = {};
    rom.header = RomHeader::parse(zeros);
    MachineOptions options;
    options.expansion_pak = false;
    auto m = std::make_unique<Machine>(std::move(rom), options);
    Bus& b = m->bus;
    std::fill(b.rdram.begin(), b.rdram.end(), fill);
    std::fill(b.sp.mem.begin(), b.sp.mem.end(), fill);
    std::fill(b.debug_port.begin(), b.debug_port.end(), fill);
    Rdp& rdp = b.rdp.main_rdp();
    std::fill(rdp.tmem.begin(), rdp.tmem.end(), fill);
    std::fill(rdp.hidden_bits->begin(), rdp.hidden_bits->end(), fill);

    m->rsp.branch_target = 0x40;
    b.sp.status = 0; // running
    b.ai.dma_enabled = true;
    b.ai.current = AiBuffer{0x1000, 0x100, 0, 5000};
    b.ai.next = AiBuffer{0x2000, 0x80, 0, 0};
    b.pi.latch = CartLatch{0x12345678, 40};
    b.save.flash.erase = std::pair<uint64_t, uint64_t>{0x4000, 0x4000};
    rdp.words = {uint64_t(0x24) << 56}; // the first word of a texture rectangle
    b.pif_commands = {{0, 0}, {4, 10}};
    b.debug_text = "ok";
    b.rdram_flat = true;
    m->fields_run = 7;
    return m;
}

struct Base {
    std::vector<uint8_t> payload;
    std::vector<uint32_t> skeleton; // payload offsets of the skeleton bytes, in order
};

inline const Base& base() {
    static const Base built = [] {
        Base out;
        auto a = base_machine(0x00);
        auto b = base_machine(0xFF);
        std::vector<uint8_t> other;
        (void)MachineState::encode(*a, out.payload);
        (void)MachineState::encode(*b, other);
        for (size_t i = 0; i < out.payload.size(); ++i) {
            if (out.payload[i] == other[i]) out.skeleton.push_back(uint32_t(i));
        }
        return out;
    }();
    return built;
}

// Calls `use` with the payload of a case. The base payload is changed in place and restored
// afterwards, so a case copies megabytes only when it lengthens the payload.
template <class F> auto with_payload(std::span<const uint8_t> change, F&& use) {
    static std::vector<uint8_t> work = base().payload;
    const std::vector<uint32_t>& skeleton = base().skeleton;
    const size_t n = std::min(change.size(), skeleton.size());
    for (size_t i = 0; i < n; ++i) work[skeleton[i]] ^= change[i];
    struct Restore {
        std::span<const uint8_t> change;
        size_t n;
        ~Restore() {
            for (size_t i = 0; i < n; ++i) work[base().skeleton[i]] ^= change[i];
        }
    } restore{change, n};
    if (!change.empty() && (change[0] & 1)) {
        const size_t end = n == 0 ? 0 : size_t(skeleton[n - 1]) + 1;
        return use(std::span<const uint8_t>(work.data(), end));
    }
    if (change.size() > n) {
        std::vector<uint8_t> longer = work;
        longer.insert(longer.end(), change.begin() + ptrdiff_t(n), change.end());
        return use(std::span<const uint8_t>(longer));
    }
    return use(std::span<const uint8_t>(work));
}

// Checks one payload; returns an empty text when every property holds, else what failed.
//  - decoding fails with one of the decoder's error texts, or succeeds;
//  - a decoded machine encodes to exactly the bytes it was decoded from;
//  - a decoded machine runs a little and shows its pictures without faults.
inline std::string check(std::span<const uint8_t> payload) {
    size_t consumed = 0;
    auto decoded = MachineState::decode(payload, &consumed);
    if (!decoded) {
        const std::string text = decoded.error().to_string();
        for (std::string_view known :
             {"io error: ", "invalid u8 while decoding bool, expected 0 or 1, found ",
              "tag for enum is not valid, found ", "invalid value: integer `", "invalid length ",
              "string is not valid utf8: "}) {
            if (text.starts_with(known)) return {};
        }
        return "unexpected error text: " + text;
    }
    Machine& m = **decoded;
    static std::vector<uint8_t> again; // kept: its pages are touched once, not for every case
    again.clear();
    (void)MachineState::encode(m, again);
    if (again.size() != consumed || consumed > payload.size() ||
        !std::equal(again.begin(), again.end(), payload.begin())) {
        return "re-encoding differs from the decoded bytes";
    }
    if (m.bus.cycles < UINT64_MAX / 2) {
        const uint64_t deadline = m.bus.cycles + 20'000;
        for (int i = 0; i < 64 && m.bus.cycles < deadline && !m.bus.field_done; ++i) {
            m.run_iteration(deadline);
        }
    }
    (void)m.framebuffer_picture();
    (void)m.tv_picture();
    return {};
}

// Runs one case.
inline std::string run_case(std::span<const uint8_t> change) {
    return with_payload(change, [](std::span<const uint8_t> payload) { return check(payload); });
}

} // namespace orv::state_fuzz
