#pragma once
// Gamepads as the program sees them: connected pads with a 16-byte identifier, a stable index and
// a force-feedback flag; mapped stick and trigger axes; held buttons; and rumble effects of a
// strong or weak kind bound to a list of pads, with a gain, start, stop and deletion.
// `SdlGamepads` serves them through SDL's GameController; tests may pass hosts of their own.

#include "base/error.h"
#include "platform/clock.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::platform {

using PadId = std::array<uint8_t, 16>;

struct PadInfo {
    PadId id{};
    uint32_t index = 0;
    bool force_feedback = false;
};

enum class PadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };
enum class RumbleKind { Strong, Weak };
using EffectHandle = uint32_t;

class GamepadHost {
  public:
    virtual ~GamepadHost() = default;
    // The connected pads in increasing index order.
    virtual std::vector<PadInfo> pads() = 0;
    // Sticks -1..1 with Y growing downwards as the mapping database reports it; triggers 0..1.
    // 0 for an axis the pad does not have.
    virtual float axis(uint32_t index, PadAxis axis) = 0;
    // Held state of a button by its code (1 South ... 19 D-pad right; 9 and 10, the triggers,
    // are axes and always read false here).
    virtual bool button(uint32_t index, int code) = 0;
    // The pad's name as the pad library reports it; empty when it has none.
    virtual std::string name(uint32_t /*index*/) { return {}; }

    virtual Result<EffectHandle> create_effect(RumbleKind kind,
                                               const std::vector<uint32_t>& pads) = 0;
    // These report whether the pad layer accepted the request.
    virtual bool set_gain(EffectHandle effect, float gain) = 0;
    virtual bool start(EffectHandle effect) = 0;
    virtual bool stop(EffectHandle effect) = 0;
    virtual void destroy(EffectHandle effect) = 0;
};

// The pad button code (1 to 19) of an SDL game controller button number, as reported by the
// button-down events of the window's event pump; 0 for a button without a code.
int pad_code_from_sdl_button(int sdl_button);

// SDL GameController. A pad's index is its SDL instance id, which grows with each connection.
// SDL drives both motors of a pad with one call, so the effects of a pad are combined: each motor
// runs at the largest gain of the playing effects of its kind.
class SdlGamepads : public GamepadHost {
  public:
    static Result<std::unique_ptr<SdlGamepads>> start();
    ~SdlGamepads() override;

    std::vector<PadInfo> pads() override;
    float axis(uint32_t index, PadAxis axis) override;
    bool button(uint32_t index, int code) override;
    std::string name(uint32_t index) override;
    Result<EffectHandle> create_effect(RumbleKind kind, const std::vector<uint32_t>& pads) override;
    bool set_gain(EffectHandle effect, float gain) override;
    bool start(EffectHandle effect) override;
    bool stop(EffectHandle effect) override;
    void destroy(EffectHandle effect) override;

  private:
    struct Effect {
        RumbleKind kind;
        std::vector<uint32_t> pads;
        float gain = 0;
        bool playing = false;
    };
    SdlGamepads() = default;
    // Opens newly attached controllers and closes removed ones; reads their state.
    void refresh();
    void drive(const std::vector<uint32_t>& pads);
    // Sets an effect's gain and playing flag and drives its pads when their motors change.
    bool update_effect(EffectHandle effect, float gain, bool playing);

    std::map<uint32_t, void*> open_; // instance id -> SDL_GameController*
    std::map<EffectHandle, Effect> effects_;
    EffectHandle next_effect_ = 1;
};

// A virtual SDL game controller for tests: set its axes and buttons, read what rumble reached it.
class VirtualGamepad {
  public:
    static Result<VirtualGamepad> attach(uint16_t vendor, uint16_t product, bool rumble = true);
    VirtualGamepad(VirtualGamepad&&) noexcept;
    VirtualGamepad& operator=(VirtualGamepad&&) = delete;
    ~VirtualGamepad();

    // Raw SDL values: sticks -32768..32767 (Y down), triggers 0..32767.
    void set_axis(PadAxis axis, int16_t value);
    // SDL button number (0 A, 1 B, 2 X, 3 Y, ..., 11-14 D-pad up, down, left, right).
    void set_button(int sdl_button, bool down);
    PadId guid() const;
    // The last motor levels SDL sent (strong = low frequency, weak = high frequency), and how
    // many sends there were.
    uint16_t strong() const;
    uint16_t weak() const;
    int rumble_calls() const;
    // Lets SDL run its joystick update (rumble expiry) without an event loop.
    static void update();

  private:
    struct State;
    explicit VirtualGamepad(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace orv::platform
