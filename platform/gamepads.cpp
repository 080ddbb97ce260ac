/*
 * Serves gamepads through SDL's GameController subsystem, and provides a virtual SDL controller
 * for tests. SdlGamepads keeps open controllers in open_, keyed by SDL instance id. pads() calls
 * refresh() to drop detached controllers and open new ones, while axis, button, name and
 * create_effect only look in open_. Rumble effects live in effects_ and never reach SDL directly:
 * start, stop, set_gain and destroy go through drive(), which recombines every playing effect of
 * each affected pad into one motor call. VirtualGamepad attaches an SDL virtual joystick whose
 * rumble callback records the levels it receives in a heap State.
 */
#include "platform/gamepads.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace orv::platform {

namespace {

// Must be called right after the failing SDL call, before another SDL call can replace the
// message.
Error sdl_error() {
    return Error(SDL_GetError());
}

// open_ holds untyped pointers; this casts one back to the SDL controller it was stored as.
SDL_GameController* controller(void* p) {
    return static_cast<SDL_GameController*>(p);
}

SDL_GameControllerAxis sdl_axis(PadAxis axis) {
    switch (axis) {
    case PadAxis::LeftX: return SDL_CONTROLLER_AXIS_LEFTX;
    case PadAxis::LeftY: return SDL_CONTROLLER_AXIS_LEFTY;
    case PadAxis::RightX: return SDL_CONTROLLER_AXIS_RIGHTX;
    case PadAxis::RightY: return SDL_CONTROLLER_AXIS_RIGHTY;
    case PadAxis::LeftTrigger: return SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    case PadAxis::RightTrigger: return SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    }
    return SDL_CONTROLLER_AXIS_INVALID;
}

// Pad button codes 1-19 to SDL buttons; codes SDL has no button for give INVALID.
SDL_GameControllerButton sdl_button(int code) {
    // Codes 3, 6, 9 and 10 fall to default, so button() reads them as not held and
    // pad_code_from_sdl_button never returns them.
    switch (code) {
    case 1: return SDL_CONTROLLER_BUTTON_A;
    case 2: return SDL_CONTROLLER_BUTTON_B;
    case 4: return SDL_CONTROLLER_BUTTON_Y;
    case 5: return SDL_CONTROLLER_BUTTON_X;
    case 7: return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    case 8: return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    case 11: return SDL_CONTROLLER_BUTTON_BACK;
    case 12: return SDL_CONTROLLER_BUTTON_START;
    case 13: return SDL_CONTROLLER_BUTTON_GUIDE;
    case 14: return SDL_CONTROLLER_BUTTON_LEFTSTICK;
    case 15: return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    case 16: return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case 17: return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case 18: return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case 19: return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    default: return SDL_CONTROLLER_BUTTON_INVALID;
    }
}

// Longest rumble SDL keeps up by itself; the run loop refreshes well within it.
constexpr Uint32 RUMBLE_MS = 0xFFFF;

} // namespace

// Inverts sdl_button by trying every code from 1 to 19; e.g. SDL_CONTROLLER_BUTTON_START first
// matches at code 12. The INVALID check must come first, because unmapped codes also yield INVALID
// and code 3 would otherwise match it.
int pad_code_from_sdl_button(int button) {
    if (button == SDL_CONTROLLER_BUTTON_INVALID) return 0;
    for (int code = 1; code < 20; ++code) {
        if (sdl_button(code) == button) return code;
    }
    return 0;
}

// The constructor is private, so start is the only way to get an instance. Its subsystem init is
// paired with the SDL_QuitSubSystem in the destructor. No controller is opened here; the first
// pads() call opens them.
Result<std::unique_ptr<SdlGamepads>> SdlGamepads::start() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        return sdl_error().context("starting SDL game controllers");
    }
    return std::unique_ptr<SdlGamepads>(new SdlGamepads());
}

SdlGamepads::~SdlGamepads() {
    // Each pad's motors are set to zero before the pad is closed.
    for (auto& [id, c] : open_) {
        SDL_GameControllerRumble(controller(c), 0, 0, 0);
        SDL_GameControllerClose(controller(c));
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlGamepads::refresh() {
    // Updates SDL's controller state so that attachment and the axis and button values read later
    // are current, even without an event loop.
    SDL_GameControllerUpdate();
    // Detached controllers are closed and dropped first, so a reconnected pad gets a new instance
    // id and is opened fresh by the loop below.
    for (auto it = open_.begin(); it != open_.end();) {
        if (!SDL_GameControllerGetAttached(controller(it->second))) {
            SDL_GameControllerClose(controller(it->second));
            it = open_.erase(it);
        } else {
            ++it;
        }
    }
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        if (!SDL_IsGameController(i)) continue;
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        // Device indices shift as devices come and go, so pads are keyed by instance id. A
        // negative id means the query failed. An id already in open_ is skipped, so each
        // controller is opened once.
        if (id < 0 || open_.count(static_cast<uint32_t>(id))) continue;
        // A failed open is skipped; the next refresh tries again.
        if (SDL_GameController* c = SDL_GameControllerOpen(i)) open_[static_cast<uint32_t>(id)] = c;
    }
}

// Only this method refreshes, so a pad plugged in after the last call stays unseen by the other
// methods until pads() runs again.
std::vector<PadInfo> SdlGamepads::pads() {
    refresh();
    std::vector<PadInfo> out;
    for (auto& [id, c] : open_) {
        PadInfo info;
        info.index = id;
        SDL_JoystickGUID guid = SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(controller(c)));
        std::memcpy(info.id.data(), guid.data, 16);
        info.force_feedback = SDL_GameControllerHasRumble(controller(c)) == SDL_TRUE;
        out.push_back(info);
    }
    return out;
}

float SdlGamepads::axis(uint32_t index, PadAxis axis) {
    auto it = open_.find(index);
    if (it == open_.end()) return 0.0f;
    SDL_GameControllerAxis a = sdl_axis(axis);
    if (!SDL_GameControllerHasAxis(controller(it->second), a)) return 0.0f;
    Sint16 v = SDL_GameControllerGetAxis(controller(it->second), a);
    // SDL reports -32768..32767. Dividing by 32767 maps 32767 to 1.0 and -32768 to about -1.00003,
    // which the max raises to -1. Triggers only reach 0..32767, so they give 0..1.
    return std::max(-1.0f, static_cast<float>(v) / 32767.0f);
}

bool SdlGamepads::button(uint32_t index, int code) {
    auto it = open_.find(index);
    SDL_GameControllerButton b = sdl_button(code);
    // An unknown pad or a code without an SDL button reads as not held.
    if (it == open_.end() || b == SDL_CONTROLLER_BUTTON_INVALID) return false;
    return SDL_GameControllerGetButton(controller(it->second), b) != 0;
}

std::string SdlGamepads::name(uint32_t index) {
    auto it = open_.find(index);
    if (it == open_.end()) return {};
    const char* n = SDL_GameControllerName(controller(it->second));
    // SDL may return null for a pad without a name.
    return n ? std::string(n) : std::string();
}

// Every pad is checked before a handle is made, so one bad pad fails the whole request and nothing
// is recorded. The effect starts stopped, so no motor moves until start.
Result<EffectHandle> SdlGamepads::create_effect(RumbleKind kind,
                                                const std::vector<uint32_t>& pads) {
    for (uint32_t p : pads) {
        auto it = open_.find(p);
        if (it == open_.end()) return Error::format("gamepad {} is not connected", p);
        if (!SDL_GameControllerHasRumble(controller(it->second))) {
            return Error::format("gamepad {} has no rumble", p);
        }
    }
    // Handles count up from 1 and are not reused after destroy.
    EffectHandle h = next_effect_++;
    effects_[h] = Effect{kind, pads, 0.0f, false};
    return h;
}

// Rebuilds the full motor state of each listed pad from all effects, because SDL sets both motors
// in one call. Example: playing Strong effects at 0.3 and 0.8 plus a Weak one at 0.5 on a pad give
// strong 0.8 → 52428 and weak 0.5 → lround(32767.5) = 32768.
void SdlGamepads::drive(const std::vector<uint32_t>& pads) {
    for (uint32_t p : pads) {
        auto it = open_.find(p);
        // Pads that have since disconnected are skipped; their effects stay recorded.
        if (it == open_.end()) continue;
        float strong = 0, weak = 0;
        for (auto& [h, e] : effects_) {
            if (!e.playing || std::find(e.pads.begin(), e.pads.end(), p) == e.pads.end()) continue;
            float& level = e.kind == RumbleKind::Strong ? strong : weak;
            level = std::max(level, e.gain);
        }
        auto motor = [](float g) {
            // Gains are clamped only here, so effects_ may hold gains outside 0..1. A gain above 1
            // still wins the max above.
            return static_cast<Uint16>(std::lround(std::clamp(g, 0.0f, 1.0f) * 65535.0f));
        };
        // A zero duration when both levels are 0 stops the motors; otherwise the levels hold for
        // RUMBLE_MS unless a later call replaces them.
        SDL_GameControllerRumble(controller(it->second), motor(strong), motor(weak),
                                 strong > 0 || weak > 0 ? RUMBLE_MS : 0);
    }
}

bool SdlGamepads::update_effect(EffectHandle effect, float gain, bool playing) {
    auto it = effects_.find(effect);
    if (it == effects_.end()) return false;
    const bool was_driving = it->second.playing;
    it->second.gain = gain;
    it->second.playing = playing;
    // The pads are driven when the effect was or now is playing, since stopping must lower the
    // motors. A gain change on a stopped effect is only stored, sends nothing, and takes effect at
    // start.
    if (was_driving || playing) drive(it->second.pads);
    return true;
}

bool SdlGamepads::set_gain(EffectHandle effect, float gain) {
    auto it = effects_.find(effect);
    // Keeps the playing flag and replaces only the gain.
    return it != effects_.end() && update_effect(effect, gain, it->second.playing);
}

bool SdlGamepads::start(EffectHandle effect) {
    auto it = effects_.find(effect);
    // Keeps the stored gain, which is 0 unless set_gain ran first. Starting an effect that is
    // already playing drives its pads again.
    return it != effects_.end() && update_effect(effect, it->second.gain, true);
}

bool SdlGamepads::stop(EffectHandle effect) {
    auto it = effects_.find(effect);
    return it != effects_.end() && update_effect(effect, it->second.gain, false);
}

void SdlGamepads::destroy(EffectHandle effect) {
    auto it = effects_.find(effect);
    if (it == effects_.end()) return;
    // The pads are taken out before the erase because drive must run after the effect is gone, so
    // that its gain no longer counts.
    std::vector<uint32_t> pads = std::move(it->second.pads);
    bool was_playing = it->second.playing;
    effects_.erase(it);
    if (was_playing) drive(pads);
}

// Heap-held behind state_, so its address, given to SDL as the rumble callback's userdata, stays
// fixed when a VirtualGamepad is moved. The atomics let the callback's writes and the getters'
// reads go without a lock.
struct VirtualGamepad::State {
    int device_index = -1;
    SDL_Joystick* joystick = nullptr;
    std::atomic<uint16_t> strong{0}, weak{0};
    std::atomic<int> calls{0};

    // SDL passes the low-frequency level first. It is stored as strong, matching SdlGamepads,
    // which passes the strong level first. Returning 0 reports success to SDL.
    static int SDLCALL rumble(void* self, Uint16 low, Uint16 high) {
        auto* s = static_cast<State*>(self);
        s->strong = low;
        s->weak = high;
        s->calls++;
        return 0;
    }
};

// Each attach holds its own reference on the game controller subsystem. Every failure path below
// releases it, and so does the destructor.
Result<VirtualGamepad> VirtualGamepad::attach(uint16_t vendor, uint16_t product, bool rumble) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return sdl_error();
    auto state = std::make_unique<State>();
    SDL_VirtualJoystickDesc desc;
    // Zeroing leaves every callback except Rumble null and all other fields at zero.
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = 15;
    desc.vendor_id = vendor;
    desc.product_id = product;
    // 15 buttons with (1 << 15) - 1 = 0x7FFF sets one mask bit for each of SDL buttons 0 to 14.
    // The axis mask likewise covers every axis below SDL_CONTROLLER_AXIS_MAX.
    desc.button_mask = (1u << 15) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "Orvintale test pad";
    desc.userdata = state.get();
    // Without rumble no callback is set, so rumble requests have nothing to reach.
    if (rumble) desc.Rumble = &State::rumble;
    state->device_index = SDL_JoystickAttachVirtualEx(&desc);
    if (state->device_index < 0) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return sdl_error();
    }
    // Held open so that axis and button values can be set.
    state->joystick = SDL_JoystickOpen(state->device_index);
    if (!state->joystick) {
        // The message is read before the cleanup calls, which could replace it.
        Error e = sdl_error();
        SDL_JoystickDetachVirtual(state->device_index);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return e;
    }
    return VirtualGamepad(std::move(state));
}

VirtualGamepad::VirtualGamepad(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A move leaves the source's state_ null, which its destructor checks.
VirtualGamepad::VirtualGamepad(VirtualGamepad&&) noexcept = default;

VirtualGamepad::~VirtualGamepad() {
    if (!state_) return;
    // Detaching looks the device up by its current index.
    SDL_JoystickID id = SDL_JoystickInstanceID(state_->joystick);
    SDL_JoystickClose(state_->joystick);
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void VirtualGamepad::set_axis(PadAxis axis, int16_t value) {
    // Requires state_, so it must not be called on a moved-from object. The value goes to SDL raw;
    // SdlGamepads::axis scales it later.
    SDL_JoystickSetVirtualAxis(state_->joystick, sdl_axis(axis), value);
}

void VirtualGamepad::set_button(int sdl_button, bool down) {
    // Takes SDL's button number, not the pad code: pad code 1 is SDL button 0.
    SDL_JoystickSetVirtualButton(state_->joystick, sdl_button, down ? 1 : 0);
}

PadId VirtualGamepad::guid() const {
    SDL_JoystickGUID g = SDL_JoystickGetGUID(state_->joystick);
    PadId id;
    std::memcpy(id.data(), g.data, 16);
    return id;
}

uint16_t VirtualGamepad::strong() const {
    // The last value stored by State::rumble; 0 until SDL has sent one.
    return state_->strong;
}
uint16_t VirtualGamepad::weak() const {
    return state_->weak;
}
int VirtualGamepad::rumble_calls() const {
    return state_->calls;
}
void VirtualGamepad::update() {
    // SDL_JoystickUpdate runs for every joystick, not just this one.
    SDL_JoystickUpdate();
}

} // namespace orv::platform
