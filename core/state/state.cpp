// Save states: the writer, the sizer and the reader over the field list of fields.h, and the
// machine's save and load entries.

#include "core/state/state.h"

#include "core/base/utf8.h"
#include "core/machine.h"
#include "core/state/fields.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orv {

Error invalid_length(uint64_t length, std::string_view expected) {
    return Error::format("invalid length {}, expected {}", length, expected);
}

Error invalid_value(uint64_t value, std::string_view expected) {
    return Error::format("invalid value: integer `{}`, expected {}", value, expected);
}

namespace {

[[noreturn]] void panic(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

template <class T> struct IsArray : std::false_type {};
template <class T, size_t N> struct IsArray<std::array<T, N>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsPair : std::false_type {};
template <class A, class B> struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
constexpr bool is_scalar_field =
    std::is_integral_v<std::remove_const_t<T>> || std::is_enum_v<std::remove_const_t<T>>;

// The walk over a field's type that every visitor shares; `D` supplies the leaves.
template <class D> class FieldWalk {
  public:
    template <class T> void operator()(T& x) {
        using U = std::remove_const_t<T>;
        if constexpr (is_scalar_field<U>) {
            self().scalar(x);
        } else if constexpr (IsArray<U>::value) {
            for (auto& item : x) (*this)(item);
        } else if constexpr (IsOptional<U>::value) {
            self().optional(x);
        } else if constexpr (IsPair<U>::value) {
            (*this)(x.first);
            (*this)(x.second);
        } else {
            visit(self(), x);
        }
    }

    template <class T> void masked(T& x, uint64_t mask, std::string_view what) {
        (*this)(x);
        self().check_mask(x, mask, what);
    }
    template <class T> void at_most(T& x, uint64_t max, std::string_view what) {
        (*this)(x);
        self().check_max(x, max, what);
    }
    template <class T> void between(T& x, int64_t lo, int64_t hi, std::string_view what) {
        (*this)(x);
        self().check_between(x, lo, hi, what);
    }

  private:
    D& self() { return static_cast<D&>(*this); }
};

// Bytes one item of a fixed-size record takes.
template <class T> size_t fixed_size();

// Appends the payload.
class Writer : public FieldWalk<Writer> {
  public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

    template <class T> void scalar(const T& x) {
        if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(x ? 1 : 0);
        } else if constexpr (std::is_enum_v<T>) {
            put(uint32_t(x));
        } else {
            put(x);
        }
    }
    template <class T> void optional(const std::optional<T>& x) {
        out_.push_back(x ? 1 : 0);
        if (x) (*this)(*x);
    }
    template <class B> void bytes(const B& b) {
        put(uint64_t(b.size()));
        out_.insert(out_.end(), b.begin(), b.end());
    }
    void shared_bytes(const std::shared_ptr<std::vector<uint8_t>>& b) {
        static const std::vector<uint8_t> none;
        bytes(b ? *b : none);
    }
    template <class T> void items(const std::vector<T>& v) {
        put(uint64_t(v.size()));
        for (const T& item : v) (*this)(item);
    }
    void text(const std::string& s) { bytes(s); }
    void rdp(RdpUnit& unit) {
        unit.wait_idle(); // every batch that was sent has finished: the workers are idle
        (*this)(unit.main_rdp());
    }

    template <class T> void check_mask(const T&, uint64_t, std::string_view) {}
    template <class T> void check_max(const T&, uint64_t, std::string_view) {}
    template <class T> void check_between(const T&, int64_t, int64_t, std::string_view) {}
    template <class Ok, class Err> void require(Ok&&, Err&&) {}

  private:
    template <class T> void put(T v) {
        auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(uint8_t(uint64_t(u) >> (8 * i)));
    }
    std::vector<uint8_t>& out_;
};

// Counts the payload's bytes.
class Sizer : public FieldWalk<Sizer> {
  public:
    size_t size = 0;

    template <class T> void scalar(const T&) {
        if constexpr (std::is_enum_v<T>) {
            size += 4;
        } else {
            size += sizeof(T);
        }
    }
    template <class T> void optional(const std::optional<T>& x) {
        size += 1;
        if (x) (*this)(*x);
    }
    template <class B> void bytes(const B& b) { size += 8 + b.size(); }
    void shared_bytes(const std::shared_ptr<std::vector<uint8_t>>& b) {
        size += 8 + (b ? b->size() : 0);
    }
    template <class T> void items(const std::vector<T>& v) {
        size += 8 + v.size() * fixed_size<T>();
    }
    void text(const std::string& s) { size += 8 + s.size(); }
    void rdp(RdpUnit& unit) {
        unit.wait_idle();
        (*this)(unit.main_rdp());
    }

    template <class T> void check_mask(const T&, uint64_t, std::string_view) {}
    template <class T> void check_max(const T&, uint64_t, std::string_view) {}
    template <class T> void check_between(const T&, int64_t, int64_t, std::string_view) {}
    template <class Ok, class Err> void require(Ok&&, Err&&) {}
};

template <class T> size_t fixed_size() {
    Sizer s;
    const T item{};
    s(item);
    return s.size;
}

// Reads a payload in one forward pass. The first failure is kept and every later read does
// nothing, so a visit runs to its end without touching anything past the failing field.
class Reader : public FieldWalk<Reader> {
  public:
    explicit Reader(std::span<const uint8_t> in) : in_(in) {}

    bool failed() const { return error_.has_value(); }
    Error take_error() { return std::move(*error_); }
    size_t position() const { return pos_; }

    template <class T> void scalar(T& x) {
        if constexpr (std::is_same_v<T, bool>) {
            uint8_t b = 0;
            if (!get(b)) return;
            if (b > 1) {
                fail(Error::format("invalid u8 while decoding bool, expected 0 or 1, found {}", b));
                return;
            }
            x = b != 0;
        } else if constexpr (std::is_enum_v<T>) {
            uint32_t index = 0;
            if (!get(index)) return;
            const uint32_t count = variant_count(T{});
            if (index >= count) {
                fail(invalid_value(index, fmt::format("variant index 0 <= i < {}", count)));
                return;
            }
            x = static_cast<T>(index);
        } else {
            get(x);
        }
    }

    template <class T> void optional(std::optional<T>& x) {
        uint8_t tag = 0;
        if (!get(tag)) return;
        if (tag == 0) {
            x.reset();
        } else if (tag == 1) {
            x.emplace();
            (*this)(*x);
        } else {
            fail(Error::format("tag for enum is not valid, found {}", tag));
        }
    }

    void bytes(std::vector<uint8_t>& b) {
        uint64_t count = 0;
        if (!get(count) || !available(count, 1)) return;
        b.assign(in_.begin() + ptrdiff_t(pos_), in_.begin() + ptrdiff_t(pos_ + count));
        pos_ += count;
    }
    template <size_t N> void bytes(std::array<uint8_t, N>& b) {
        uint64_t count = 0;
        if (!get(count) || !available(count, 1)) return;
        const size_t at = pos_;
        pos_ += count;
        if (count != N) {
            fail(invalid_length(count, "the array's length"));
            return;
        }
        std::memcpy(b.data(), in_.data() + at, N);
    }
    void shared_bytes(std::shared_ptr<std::vector<uint8_t>>& b) {
        auto fresh = std::make_shared<std::vector<uint8_t>>();
        bytes(*fresh);
        if (!failed()) b = std::move(fresh);
    }
    template <class T> void items(std::vector<T>& v) {
        uint64_t count = 0;
        if (!get(count) || !available(count, fixed_size<T>())) return;
        v.clear();
        v.resize(size_t(count));
        for (T& item : v) (*this)(item);
    }
    void text(std::string& s) {
        uint64_t count = 0;
        if (!get(count)) return;
        if (count > in_.size() - pos_) {
            fail(Error("io error: "));
            return;
        }
        const uint8_t* p = in_.data() + pos_;
        if (auto bad = utf8_error(p, size_t(count))) {
            fail(Error("string is not valid utf8: " + *bad));
            return;
        }
        s.assign(reinterpret_cast<const char*>(p), size_t(count));
        pos_ += count;
    }
    void rdp(RdpUnit& unit) {
        auto fresh = std::make_shared<Rdp>(0);
        (*this)(*fresh);
        if (failed()) return;
        // The drawing state that is not saved: derived modes and the trace settings.
        fresh->resolve_modes();
        fresh->trace = false;
        fresh->pixel_trace.reset();
        unit.replace_main_rdp(std::move(fresh));
    }

    template <class T> void check_mask(const T& x, uint64_t mask, std::string_view what) {
        if constexpr (IsOptional<T>::value) {
            if (x) check_mask(*x, mask, what);
        } else {
            if (!failed() && (uint64_t(x) & ~mask) != 0) fail(invalid_value(uint64_t(x), what));
        }
    }
    template <class T> void check_max(const T& x, uint64_t max, std::string_view what) {
        if (!failed() && uint64_t(x) > max) fail(invalid_value(uint64_t(x), what));
    }
    template <class T>
    void check_between(const T& x, int64_t lo, int64_t hi, std::string_view what) {
        if (!failed() && (int64_t(x) < lo || int64_t(x) > hi)) {
            fail(Error::format("invalid value: integer `{}`, expected {}", int64_t(x), what));
        }
    }
    template <class Ok, class Err> void require(Ok&& ok, Err&& error) {
        if (!failed() && !ok()) fail(error());
    }

  private:
    void fail(Error e) {
        if (!error_) error_ = std::move(e);
    }

    // True when `count` items of `size` bytes remain; else the end-of-data failure.
    bool available(uint64_t count, size_t size) {
        if (failed()) return false;
        if (count > (in_.size() - pos_) / size) {
            fail(Error("io error: unexpected end of file"));
            return false;
        }
        return true;
    }

    template <class T> bool get(T& x) {
        if (!available(sizeof(T), 1)) return false;
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(in_[pos_ + i]) << (8 * i);
        pos_ += sizeof(T);
        x = static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
        return true;
    }

    // Where the bytes stop being UTF-8, in the words of the standard library's error.
    static std::optional<std::string> utf8_error(const uint8_t* p, size_t n) {
        size_t i = 0;
        while (i < n) {
            size_t bad = 0;
            const size_t len = utf8_sequence(p + i, n - i, bad);
            if (len != 0) {
                i += len;
                continue;
            }
            const bool lead = p[i] >= 0xC2 && p[i] <= 0xF4;
            if (lead && i + bad == n) {
                return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            }
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
        }
        return std::nullopt;
    }

    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    std::optional<Error> error_;
};

// True when the payload's RDRAM count is that of the Expansion Pak. The count follows the CPU
// and the RSP, whose size depends only on the branch tag.
bool payload_has_expansion(std::span<const uint8_t> payload) {
    const size_t tag_at = fixed_size<Cpu>() + sizeof(Rsp::scalar);
    if (payload.size() <= tag_at) return false;
    const size_t at = fixed_size<Cpu>() + fixed_size<Rsp>() + (payload[tag_at] == 1 ? 4 : 0);
    if (payload.size() < at + 8) return false;
    uint64_t count = 0;
    for (size_t i = 0; i < 8; ++i) count |= uint64_t(payload[at + i]) << (8 * i);
    return count == 2 * RDRAM_BASE_SIZE;
}

RomImage empty_cartridge() {
    const uint8_t zeros[RomHeader::SIZE] = {};
    RomImage rom;
    rom.header = RomHeader::parse(zeros);
    return rom;
}

// After a load the RDP unit must know what the restored RDP will write: the intake's shadow of
// the RDP registers (scissor, colour, Z and texture images, other modes) and the command being
// assembled must come from the restored state. Otherwise the first commands after the load
// compute their write ranges from zeros, record the wrong RDRAM ranges, and reads of the bytes
// they draw do not wait for them. The unit keeps no shadow yet (every word is drawn when it is
// taken in), so there is nothing to seed; this is where the threaded unit gets it.
void restore_rdp_write_tracking(RdpUnit& unit) {
    (void)unit;
}

} // namespace

Result<void> MachineState::encode(Machine& machine, std::vector<uint8_t>& out) {
    Writer w(out);
    w(machine);
    return {};
}

size_t MachineState::encoded_size(Machine& machine) {
    Sizer s;
    s(machine);
    return s.size;
}

Result<std::unique_ptr<Machine>> MachineState::decode(std::span<const uint8_t> payload,
                                                      size_t* consumed) {
    {
        // The CPU and the RSP come first and are small: a payload that fails inside them fails
        // before megabytes of machine are built.
        Reader head(payload);
        auto cpu = std::make_unique<Cpu>();
        auto rsp = std::make_unique<Rsp>();
        head(*cpu);
        head(*rsp);
        if (head.failed()) return head.take_error();
    }
    auto machine = std::make_unique<Machine>(empty_cartridge(), payload_has_expansion(payload),
                                             Machine::Unbooted{});
    Reader in(payload);
    in(*machine);
    if (in.failed()) return in.take_error();
    if (consumed) *consumed = in.position();
    return machine;
}

Machine::Machine(RomImage rom, bool expansion_pak, Unbooted) : bus(std::move(rom), expansion_pak) {}

std::vector<uint8_t> Machine::save_state() {
    std::vector<uint8_t> out;
    out.reserve(MachineState::encoded_size(*this));
    Result<void> done = MachineState::encode(*this, out);
    if (!done) panic(fmt::format("serialising the machine: {}", done.error()));
    return out;
}

Result<void> Machine::load_state(std::span<const uint8_t> payload) {
    Result<std::unique_ptr<Machine>> decoded = MachineState::decode(payload);
    if (!decoded) return std::move(decoded).error();
    Machine& loaded = **decoded;
    if (loaded.bus.rdram.size() != bus.rdram.size()) {
        return Error("the state has a different RDRAM size (Expansion Pak)");
    }

    // Nothing fails from here on. What a state never replaces comes from this machine.
    Bus& into = loaded.bus;
    into.rom = std::move(bus.rom);
    into.save.data = std::move(bus.save.data);
    into.save.kind = bus.save.kind;
    into.save.dirty = bus.save.dirty;
    into.save.detected = bus.save.detected;
    into.controllers = std::move(bus.controllers);
    if (bus.rdp.serial()) {
        into.rdp.set_serial();
    } else {
        into.rdp.set_threaded();
    }
    restore_rdp_write_tracking(into.rdp);

    loaded.cpu.fast_paths = !reference;
    cpu = std::move(loaded.cpu);
    loaded.rsp.check = rsp.check;
    rsp = std::move(loaded.rsp);
    // The old bus leaves with the decoded machine, whose destructor stops its RDP workers
    // before its RDRAM goes.
    std::swap(bus, loaded.bus);
    fields_run = loaded.fields_run;
    return {};
}

} // namespace orv
