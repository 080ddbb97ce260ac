/*
 * Turns platform gamepad state into what the console sees: pad identifiers parsed from and printed
 * as hex text, each connected pad given a port from a remembered identifier list or else the
 * lowest free port, stick axes scaled to signed 16-bit values, and triggers read as buttons with
 * hysteresis. Pads holds the host, the clock, the optional port map and one RumbleSlot per port.
 * set_rumble builds a slot's two effects for the force-feedback pads that assign_ports puts on
 * that port, and restarts a 250 ms refresh window. stop_expired_rumble ends each effect whose
 * window has passed, so rumble lasts only while set_rumble keeps being called.
 */
#include "app/pads.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orv::app {

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// Dashes are removed first, so they may sit anywhere. Any other character still counts toward the
// 32 and then fails hex_digit, as a space or 'g' does. Byte k comes from digits 2k and 2k+1, so
// text starting "a0" gives byte 0 = 10*16+0 = 160.
std::optional<PadId> parse_pad_id(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c != '-') digits.push_back(c);
    }
    if (digits.size() != 32) return std::nullopt;
    PadId id{};
    for (size_t k = 0; k < 16; k++) {
        int hi = hex_digit(digits[2 * k]), lo = hex_digit(digits[2 * k + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return id;
}

// Two lower-case digits per byte and no dashes, so parse_pad_id reads the result back to the same
// bytes.
std::string pad_id_text(const PadId& id) {
    std::string out;
    for (uint8_t b : id) out += fmt::format("{:02x}", b);
    return out;
}

PortMap port_map_from_texts(std::span<const std::string> texts) {
    PortMap map;
    for (const std::string& t : texts) {
        if (auto id = parse_pad_id(t)) map.ids.push_back(*id);
    }
    return map;
}

// Without a map every pad shares port 0. Otherwise a first pass gives each pad whose identifier is
// found the port equal to its first entry's position, if that position is below ports and no
// earlier pad took it. A second pass hands the rest the lowest free port, and none once all are
// taken. With entries {a,b,c} and pads {d,c,c}, the first c takes port 2 and the second finds it
// taken; then d gets 0 and the second c gets 1.
std::vector<std::optional<uint8_t>> assign_ports(const std::optional<PortMap>& map,
                                                 std::span<const PadId> pads) {
    std::vector<std::optional<uint8_t>> out(pads.size());
    if (!map) {
        std::fill(out.begin(), out.end(), uint8_t{0});
        return out;
    }
    std::vector<bool> taken(map->ports, false);
    for (size_t p = 0; p < pads.size(); p++) {
        auto it = std::find(map->ids.begin(), map->ids.end(), pads[p]);
        if (it == map->ids.end()) continue;
        auto port = static_cast<size_t>(it - map->ids.begin());
        if (port < map->ports && !taken[port]) {
            taken[port] = true;
            out[p] = static_cast<uint8_t>(port);
        }
    }
    for (size_t p = 0; p < pads.size(); p++) {
        if (out[p]) continue;
        for (size_t port = 0; port < map->ports; port++) {
            if (!taken[port]) {
                taken[port] = true;
                out[p] = static_cast<uint8_t>(port);
                break;
            }
        }
    }
    return out;
}

// NaN is caught first because it would pass through clamp and round unchanged. Clamping to ±1
// before scaling keeps the range symmetric: -1 gives -32767, never -32768, and 0.5 gives 16383.5,
// which round takes away from zero to 16384.
int16_t stick_value(float axis) {
    if (std::isnan(axis)) return 0;
    double v = std::round(static_cast<double>(std::clamp(axis, -1.0f, 1.0f)) * 32767.0);
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// The threshold depends on the previous state: a released trigger needs 0.5, while a pressed one
// stays pressed down to 0.3, so 0.4 keeps whichever state it had. NaN always reads as released.
bool trigger_pressed(bool was_pressed, float value) {
    if (std::isnan(value)) return false;
    return was_pressed ? value >= TRIGGER_RELEASE : value >= TRIGGER_PRESS;
}

// The pad list is taken once here; next only walks this snapshot, while axis values are read from
// the host at each call.
ConnectedPads::ConnectedPads(const Pads& pads) : host_(pads.host()) {
    if (host_) list_ = host_->pads();
}

std::optional<PadSticks> ConnectedPads::next() {
    if (at_ >= list_.size()) return std::nullopt;
    const platform::PadInfo& pad = list_[at_++];
    using platform::PadAxis;
    PadSticks s;
    s.id = pad.id;
    s.index = pad.index;
    s.left_x = stick_value(host_->axis(pad.index, PadAxis::LeftX));
    // Platform Y is negated so that up gives a positive value: an axis of 1.0 becomes -32767.
    s.left_y = stick_value(-host_->axis(pad.index, PadAxis::LeftY));
    s.right_x = stick_value(host_->axis(pad.index, PadAxis::RightX));
    s.right_y = stick_value(-host_->axis(pad.index, PadAxis::RightY));
    return s;
}

RumbleEffect::RumbleEffect(platform::GamepadHost& h, platform::EffectHandle e,
                           std::vector<uint32_t> p, platform::TimePoint now)
    : host(&h), effect(e), pads(std::move(p)), refresh_at(now) {}

// Taking the host pointer leaves the moved-from object with null, so its destructor does not
// destroy the effect this one now owns.
RumbleEffect::RumbleEffect(RumbleEffect&& other) noexcept
    : host(std::exchange(other.host, nullptr)), effect(other.effect), pads(std::move(other.pads)),
      refresh_at(other.refresh_at), gain(other.gain), playing(other.playing) {}

RumbleEffect::~RumbleEffect() {
    if (host) host->destroy(effect);
}

Pads::Pads(platform::GamepadHost* host, platform::Clock& clock) : host_(host), clock_(&clock) {}

// A zero strength only stops a playing effect and leaves its gain alone. A gain of 0 marks an
// effect whose gain was never set, since zero strengths return before setting it; after that the
// gain is resent only on a change of at least GAIN_STEP (1/64), so 0.75 then 0.76 sends nothing.
// playing takes start's result, so a failed start is tried again on the next call.
void Pads::drive(RumbleEffect& e, float strength, platform::TimePoint now) {
    if (strength == 0.0f) {
        if (e.playing) {
            host_->stop(e.effect);
            e.playing = false;
        }
        return;
    }
    if (e.gain == 0.0f || std::fabs(e.gain - strength) >= GAIN_STEP) {
        host_->set_gain(e.effect, strength);
        e.gain = strength;
    }
    if (!e.playing) e.playing = host_->start(e.effect);
    e.refresh_at = now + RUMBLE_REFRESH;
}

void Pads::set_rumble(size_t port, float strong, float weak) {
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    strong = clamp01(strong);
    weak = clamp01(weak);
    if (!host_) return;
    // Silence only touches an existing slot and never creates one, so a port that never rumbled
    // costs no platform calls.
    if (strong == 0.0f && weak == 0.0f) {
        if (port < rumble_.size() && !rumble_[port].empty()) {
            for (auto* e : {&*rumble_[port].strong, &*rumble_[port].weak}) {
                if (e->playing) {
                    host_->stop(e->effect);
                    e->playing = false;
                }
            }
        }
        return;
    }
    if (rumble_.size() <= port) rumble_.resize(port + 1);
    RumbleSlot& slot = rumble_[port];

    std::vector<platform::PadInfo> pads = host_->pads();
    std::vector<PadId> ids;
    for (const auto& p : pads) ids.push_back(p.id);
    // wanted holds platform indexes in pad list order, the same order the slot's stored set was
    // built in, so the comparison below sees only real changes.
    std::vector<std::optional<uint8_t>> ports = assign_ports(port_map_, ids);
    std::vector<uint32_t> wanted;
    for (size_t i = 0; i < pads.size(); i++) {
        if (ports[i] && *ports[i] == port && pads[i].force_feedback)
            wanted.push_back(pads[i].index);
    }

    // A changed set of pads (plugged, unplugged or remapped) destroys both effects through their
    // destructors before new ones are built. When wanted is empty or creation fails the slot stays
    // empty, so each later nonzero call tries again and, on failure, warns again.
    if (slot.empty() || slot.strong->pads != wanted) {
        slot.strong.reset();
        slot.weak.reset();
        if (wanted.empty()) return;
        const platform::TimePoint now = clock_->now();
        Result<platform::EffectHandle> s =
            host_->create_effect(platform::RumbleKind::Strong, wanted);
        if (!s) {
            fmt::print(stderr, "warning: rumble unavailable ({})\n", s.error().to_string());
            return;
        }
        // Owning the strong effect before the weak one is asked for means its destructor deletes
        // it if the weak creation fails, leaving no half-built slot.
        RumbleEffect strong_effect(*host_, *s, wanted, now);
        Result<platform::EffectHandle> w = host_->create_effect(platform::RumbleKind::Weak, wanted);
        if (!w) {
            fmt::print(stderr, "warning: rumble unavailable ({})\n", w.error().to_string());
            return; // strong_effect is deleted on the way out
        }
        slot.strong.emplace(std::move(strong_effect));
        slot.weak.emplace(*host_, *w, wanted, now);
    }
    const platform::TimePoint now = clock_->now();
    drive(*slot.strong, strong, now);
    drive(*slot.weak, weak, now);
}

// Effects are only stopped here, not destroyed, so a later set_rumble needs just a start, plus a
// gain when the strength changed, to resume.
void Pads::stop_expired_rumble() {
    if (!host_) return;
    const platform::TimePoint now = clock_->now();
    for (RumbleSlot& slot : rumble_) {
        if (slot.empty()) continue;
        for (auto* e : {&*slot.strong, &*slot.weak}) {
            if (e->playing && now >= e->refresh_at) {
                host_->stop(e->effect);
                e->playing = false;
            }
        }
    }
}

} // namespace orv::app
