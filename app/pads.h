#pragma once
// Gamepad ports, sticks and rumble: which of the console's four ports each connected pad drives
// (remembered identifiers first, then the lowest free port), the sticks as signed 16-bit values
// with Y growing upwards, the triggers as presses, and the rumble motors of a port's pads.

#include "platform/clock.h"
#include "platform/gamepads.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::app {

using platform::PadId;

// 32 hexadecimal digits, either case, the first pair giving byte 0; every "-" is ignored.
std::optional<PadId> parse_pad_id(std::string_view text);
// The text form settings store: 32 lower-case digits.
std::string pad_id_text(const PadId& id);

struct PortMap {
    std::vector<PadId> ids; // entry i remembers the pad of port i + 1
    size_t ports = 4;
};

// Texts that do not read are left out; the entries behind them move up a port.
PortMap port_map_from_texts(std::span<const std::string> texts);

// One port index (0-3) or none per pad, in the order given (increasing platform index).
std::vector<std::optional<uint8_t>> assign_ports(const std::optional<PortMap>& map,
                                                 std::span<const PadId> pads);

// A mapped axis value -1..1 as a signed 16-bit stick value; not-a-number reads 0.
int16_t stick_value(float axis);

struct PadSticks {
    PadId id{};
    uint32_t index = 0;
    int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};

// A trigger axis (0..1) as a button: pressed from TRIGGER_PRESS on, released below
// TRIGGER_RELEASE, so a trigger resting near the threshold does not chatter.
inline constexpr float TRIGGER_PRESS = 0.5f;
inline constexpr float TRIGGER_RELEASE = 0.3f;
bool trigger_pressed(bool was_pressed, float value);

class Pads;

// Walks the connected pads in increasing index order; nothing without a platform.
class ConnectedPads {
  public:
    explicit ConnectedPads(const Pads& pads);
    std::optional<PadSticks> next();

  private:
    platform::GamepadHost* host_;
    std::vector<platform::PadInfo> list_;
    size_t at_ = 0;
};

// Owns a port's pair of effects; dropping it deletes them on the platform.
struct RumbleEffect {
    RumbleEffect(platform::GamepadHost& host, platform::EffectHandle effect,
                 std::vector<uint32_t> pads, platform::TimePoint now);
    RumbleEffect(RumbleEffect&& other) noexcept;
    RumbleEffect& operator=(RumbleEffect&&) = delete;
    ~RumbleEffect();

    platform::GamepadHost* host;
    platform::EffectHandle effect;
    std::vector<uint32_t> pads;
    platform::TimePoint refresh_at;
    float gain = 0;
    bool playing = false;
};

struct RumbleSlot {
    std::optional<RumbleEffect> strong, weak;
    bool empty() const { return !strong; }
};

class Pads {
  public:
    static constexpr std::chrono::milliseconds RUMBLE_REFRESH{250};
    static constexpr float GAIN_STEP = 1.0f / 64.0f;

    // `host` may be null: the platform failed to start, and every operation does nothing.
    explicit Pads(platform::GamepadHost* host, platform::Clock& clock = platform::system_clock());

    void set_port_map(std::optional<PortMap> map) { port_map_ = std::move(map); }
    const std::optional<PortMap>& port_map() const { return port_map_; }
    platform::GamepadHost* host() const { return host_; }

    void set_rumble(size_t port, float strong, float weak);
    void stop_expired_rumble();

  private:
    void drive(RumbleEffect& effect, float strength, platform::TimePoint now);

    platform::GamepadHost* host_;
    platform::Clock* clock_;
    // Declared after the host pointer and dropped before the host goes.
    std::vector<RumbleSlot> rumble_;
    std::optional<PortMap> port_map_;
};

} // namespace orv::app
