// DP command intake: fetches command words from RDRAM or DMEM and hands them to the RDP unit. In
// threaded mode it assembles the commands itself, keeps a shadow of the state that decides where
// they write, records those ranges, copies the source bytes of texture loads and decides when the
// batch goes to the workers.

#include "base/endian.h"
#include "core/bus/bus.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv {

namespace {

constexpr uint32_t DMEM_SIZE = 0x1000;

uint64_t fetch_word(Bus& bus, uint32_t current) {
    if (bus.dp.status & DPC_XBUS) {
        static_assert(DMEM_SIZE <= SP_MEM_SIZE);
        return load_be64(&bus.sp.mem[current & (DMEM_SIZE - 8)]);
    }
    const uint32_t a = current & 0x00FFFFF8;
    if (bus.rdp.any_page_marked() && bus.rdp.page_marked(a / RDP_PAGE_SIZE))
        bus.rdp.settle_range(a, a + 8, RdramSpan(bus.rdram.data(), bus.rdram.size()));
    if (uint64_t(a) + 8 > bus.rdram.size()) return 0;
    return load_be64(&bus.rdram[a]);
}

// ---- Threaded mode: command assembly, write ranges and load snapshots.

inline uint32_t field(uint64_t w, unsigned lo, unsigned n) {
    return uint32_t((w >> lo) & ((uint64_t(1) << n) - 1));
}

inline int32_t sext14(uint64_t w, unsigned lo) {
    const int32_t v = int32_t(field(w, lo, 14));
    return v >= 0x2000 ? v - 0x4000 : v;
}

// Quarter lines or pixels to whole ones, rounding down (an arithmetic shift).
inline int32_t quarter(int32_t v) {
    return v >> 2;
}

// Records the color (and Z) bytes of lines top..bottom up to column right.
void record_lines(RdpUnit& unit, int32_t top, int32_t bottom, int32_t right) {
    if (bottom < 0 || right < 0 || top > bottom) return;
    top = std::max(top, 0);
    const RdpIntakeState& st = unit.intake;
    const uint32_t w = st.color_image.width, c = st.color_image.address;
    const uint32_t s = st.color_image.size;
    const uint32_t i0 = uint32_t(top) * w;
    const uint32_t i1 = uint32_t(bottom) * w + uint32_t(right) + 1;
    unit.record_write(c, c + ((i0 << s) >> 1), c + ((i1 << s) >> 1) + ((i1 << s) & 1));
    if (st.other_modes.z_compare || st.other_modes.z_update) {
        const uint32_t z = st.z_image;
        unit.record_write(z, z + 2 * i0, z + 2 * i1);
    }
}

void record_rectangle(RdpUnit& unit, uint64_t f) {
    const RdpIntakeState& st = unit.intake;
    const int32_t xl = int32_t(field(f, 44, 12)), yl = int32_t(field(f, 32, 12));
    const int32_t yh = int32_t(field(f, 0, 12));
    const int32_t top = std::max(int32_t(st.scissor[1]) >> 2, yh >> 2);
    const int32_t bottom = std::min(quarter(int32_t(st.scissor[3]) - 1), yl >> 2);
    const int32_t right = std::min(int32_t(st.scissor[2]) >> 2, xl >> 2);
    record_lines(unit, top, bottom, right);
}

void record_triangle(RdpUnit& unit, uint64_t f) {
    const RdpIntakeState& st = unit.intake;
    const int32_t yl = sext14(f, 32), yh = sext14(f, 0);
    const int32_t top = quarter(std::max(yh, int32_t(st.scissor[1])));
    const int32_t bottom = quarter(std::min(yl, int32_t(st.scissor[3])) - 1);
    const int32_t right = quarter(int32_t(st.scissor[2]) - 1);
    record_lines(unit, top, bottom, right);
}

inline RdpImage image_of(uint64_t f) {
    return RdpImage{uint8_t(field(f, 53, 3)), uint8_t(field(f, 51, 2)), field(f, 32, 10) + 1,
                    field(f, 0, 24)};
}

// 64-bit words that hold x bits.
inline uint32_t words64(uint32_t x) {
    return (x >> 6) + ((x & 63) ? 1 : 0);
}

// A TMEM load: waits for the RDP writes to its source, then copies the bytes it reads.
void take_load(Bus& bus, uint32_t id, uint64_t w, RdramSpan ram) {
    RdpUnit& unit = bus.rdp;
    const RdpImage& img = unit.intake.texture_image;
    const uint32_t width = img.width, a = img.address, b = 4u << img.size;
    uint32_t sl = field(w, 44, 12), tl = field(w, 32, 12), sh = field(w, 12, 12);
    uint32_t th = field(w, 0, 12);
    bool valid;
    uint32_t start, end;
    if (id == 0x33) {
        valid = sh >= sl && sh - sl < 2048;
        start = a + (((tl * width + sl) * b) >> 3);
        end = img.size == 3 ? start + 4 * (sh - sl + 1) : start + 8 * words64((sh - sl + 1) * b);
    } else {
        sl >>= 2, tl >>= 2, sh >>= 2, th >>= 2;
        valid = sh >= sl && th >= tl;
        start = a + (((tl * width + sl) * b) >> 3);
        end = id == 0x34 ? a + (((th * width + sh) * b) >> 3) + b / 8 + 4
                         : a + (((th * width + sl) * b) >> 3) + 8 * words64((sh - sl + 1) * b);
    }
    if (!valid) {
        unit.append_load(w, {}, 0);
        return;
    }
    constexpr uint32_t LIMIT = 0x1000000;
    const uint32_t len = end - start;
    if (len > LIMIT || end > LIMIT || (start % LIMIT) > (end % LIMIT)) {
        unit.submit(ram);
        unit.wait_for(unit.sent());
        unit.retire(unit.progress());
    } else {
        unit.wait_range(start, end, ram);
    }
    std::vector<uint8_t> snap;
    if (start != end) {
        const uint32_t n = std::min(len, LIMIT);
        snap.resize(n);
        const size_t size = bus.rdram.size();
        // Runs up to the 16 MB wrap; bytes beyond RDRAM stay 0.
        for (uint32_t i = 0; i < n;) {
            const uint32_t at = (start + i) % LIMIT;
            const uint32_t run = std::min(n - i, LIMIT - at);
            if (at < size) std::memcpy(&snap[i], &bus.rdram[at], std::min<size_t>(run, size - at));
            i += run;
        }
    }
    unit.append_load(w, std::move(snap), start);
    if (unit.batch_snapshot_bytes() >= RDP_SNAPSHOT_BUDGET) unit.submit(ram);
}

void sync_full(Bus& bus) {
    // The interrupt is raised as the command is taken in.
    bus.dp.status &= ~(DPC_START_CLOCK | DPC_PIPE_BUSY);
    bus.mi.intr |= MI_INTR_DP;
}

// The last word `w` of the command whose first word is `f` has arrived.
void complete_command(Bus& bus, uint64_t f, uint64_t w, RdramSpan ram) {
    RdpUnit& unit = bus.rdp;
    RdpIntakeState& st = unit.intake;
    const uint32_t id = uint32_t(f >> 56) & 0x3F;
    switch (id) {
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F: record_triangle(unit, f); break;
    case 0x24:
    case 0x25:
    case 0x36: record_rectangle(unit, f); break;
    case 0x2D:
        st.scissor = {field(f, 44, 12), field(f, 32, 12), field(f, 12, 12), field(f, 0, 12)};
        break;
    case 0x2F: st.other_modes = decode_other_modes(f); break;
    case 0x30:
    case 0x33:
    case 0x34: take_load(bus, id, w, ram); return;
    case 0x3D: st.texture_image = image_of(f); break;
    case 0x3E: st.z_image = field(f, 0, 24); break;
    case 0x3F: st.color_image = image_of(f); break;
    default: break;
    }
    unit.append_word(w);
    if (id == 0x29) sync_full(bus);
}

// Takes one word in threaded mode.
void take_threaded(Bus& bus, uint64_t word, RdramSpan ram) {
    RdpIntakeState& st = bus.rdp.intake;
    if (st.words_left > 0) {
        if (--st.words_left == 0) {
            complete_command(bus, st.first_word, word, ram);
        } else {
            bus.rdp.append_word(word);
        }
        return;
    }
    st.first_word = word;
    st.words_left = rdp_command_length(word) - 1;
    if (st.words_left == 0) {
        complete_command(bus, word, word, ram);
    } else {
        bus.rdp.append_word(word);
    }
}

} // namespace

// Takes in every command word from DPC_CURRENT up to DPC_END; nothing while frozen.
void Bus::run_dp_commands() {
    if (dp.status & DPC_FREEZE) return;
    const RdramSpan ram(rdram.data(), rdram.size());
    while (dp.current < dp.end) {
        const uint64_t word = fetch_word(*this, dp.current);
        dp.current += 8;
        if (!rdp.threaded()) {
            if (rdp.run_serial(word, ram)) sync_full(*this);
        } else {
            take_threaded(*this, word, ram);
        }
    }
    if (!rdp.threaded()) return;
    if (rdp.batch_entries() > RDP_BATCH_LIMIT ||
        (rdp.pool_running() && rdp.progress() < rdp.sent()))
        rdp.submit(ram);
}

} // namespace orv
