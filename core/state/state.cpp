// Save states: the writer, the sizer and the reader over the records' field lists, and the
// machine's save and load entries.

#include "core/state/state.h"

#include "base/panic.h"
#include "base/utf8.h"
#include "core/machine.h"
#include "core/machine.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace orv {

Error invalid_length(uint64_t length, std::string_view expected) {
    return Error::format("invalid length {}, expected {}", length, expected);
}

Error invalid_value(uint64_t value, std::string_view expected) {
    return Error::format("invalid value: integer `{}`, expected {}", value, expected);
}

namespace {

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

// After a load the RDP unit must know what the restored RDP will write: the intake's shadow of
// the RDP state that decides where commands write, and the command being assembled, come from the
// restored state. Left at zero, the first commands after a load would record their writes for
// an image at address 0 (or take a command's later words for new commands), and reads of the
// bytes they draw would not wait for the workers.
void restore_rdp_write_tracking(RdpUnit& unit) {
    const Rdp& rdp = unit.main_rdp();
    RdpIntakeState& st = unit.intake;
    st = RdpIntakeState{};
    if (!rdp.words.empty()) {
        st.first_word = rdp.words[0];
        st.words_left = rdp_command_length(rdp.words[0]) - rdp.words.size();
    }
    st.scissor = rdp.scissor;
    st.color_image = rdp.color_image;
    st.z_image = rdp.z_image;
    st.texture_image = rdp.texture_image;
    st.other_modes = rdp.other_modes;
}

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
        // Every batch that was sent has finished: the workers are idle while the lock is held.
        RdpIdleLock idle = unit.lock_idle();
        (*this)(idle.rdp);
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
        RdpIdleLock idle = unit.lock_idle();
        (*this)(idle.rdp);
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
        restore_rdp_write_tracking(unit);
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

// The address and type of every saved field of a record, in the field list's order.
class Collector : public FieldWalk<Collector> {
  public:
    struct Slot {
        void* at;
        const std::type_info* type;
    };
    std::vector<Slot> slots;

    template <class T> void scalar(T& x) { add(x); }
    template <class T> void optional(std::optional<T>& x) { add(x); }
    template <class B> void bytes(B& b) { add(b); }
    void shared_bytes(std::shared_ptr<std::vector<uint8_t>>& b) { add(b); }
    template <class T> void items(std::vector<T>& v) { add(v); }
    void text(std::string& s) { add(s); }
    void rdp(RdpUnit& unit) { add(unit); }

    template <class T> void check_mask(const T&, uint64_t, std::string_view) {}
    template <class T> void check_max(const T&, uint64_t, std::string_view) {}
    template <class T> void check_between(const T&, int64_t, int64_t, std::string_view) {}
    template <class Ok, class Err> void require(Ok&&, Err&&) {}

  private:
    template <class T> void add(T& x) { slots.push_back({&x, &typeid(T)}); }
};

// Moves every saved field of a collected record into the record it walks: a whole record is
// installed without moving the record itself (the bus holds the RDP unit, which stays put).
class Mover : public FieldWalk<Mover> {
  public:
    explicit Mover(std::vector<Collector::Slot> from) : from_(std::move(from)) {}

    template <class T> void scalar(T& x) { x = take<T>(); }
    template <class T> void optional(std::optional<T>& x) {
        x = std::move(take<std::optional<T>>());
    }
    template <class B> void bytes(B& b) { b = std::move(take<B>()); }
    void shared_bytes(std::shared_ptr<std::vector<uint8_t>>& b) {
        b = std::move(take<std::shared_ptr<std::vector<uint8_t>>>());
    }
    template <class T> void items(std::vector<T>& v) { v = std::move(take<std::vector<T>>()); }
    void text(std::string& s) { s = std::move(take<std::string>()); }
    // The unit takes over the other unit's main RDP; it must have no pool running.
    void rdp(RdpUnit& unit) {
        RdpUnit& from = take<RdpUnit>();
        unit.replace_main_rdp(std::make_shared<Rdp>(std::move(from.main_rdp())));
    }

    template <class T> void check_mask(const T&, uint64_t, std::string_view) {}
    template <class T> void check_max(const T&, uint64_t, std::string_view) {}
    template <class T> void check_between(const T&, int64_t, int64_t, std::string_view) {}
    template <class Ok, class Err> void require(Ok&&, Err&&) {}

  private:
    template <class T> T& take() {
        if (next_ >= from_.size() || *from_[next_].type != typeid(T)) {
            panic("save-state field lists out of step");
        }
        return *static_cast<T*>(from_[next_++].at);
    }
    std::vector<Collector::Slot> from_;
    size_t next_ = 0;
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
                                                      size_t* consumed,
                                                      const MachineOptions& options) {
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
    MachineOptions built = options;
    built.expansion_pak = payload_has_expansion(payload);
    auto machine = std::make_unique<Machine>(empty_cartridge(), built, Machine::Unbooted{});
    Reader in(payload);
    in(*machine);
    if (in.failed()) return in.take_error();
    if (consumed) *consumed = in.position();
    return machine;
}

Machine::Machine(RomImage rom, const MachineOptions& opts, Unbooted)
    : bus(std::move(rom), opts.expansion_pak, opts.rdp), options(opts) {}

std::vector<uint8_t> Machine::save_state() {
    std::vector<uint8_t> out;
    out.reserve(MachineState::encoded_size(*this));
    Result<void> done = MachineState::encode(*this, out);
    if (!done) panic(fmt::format("serialising the machine: {}", done.error()));
    return out;
}

Result<void> Machine::load_state(std::span<const uint8_t> payload) {
    Result<std::unique_ptr<Machine>> decoded = MachineState::decode(payload, nullptr, options);
    if (!decoded) return std::move(decoded).error();
    Machine& loaded = **decoded;
    if (loaded.bus.rdram.size() != bus.rdram.size()) {
        return Error("the state has a different RDRAM size (Expansion Pak)");
    }

    // Nothing fails from here on. This machine's RDP work finishes and its workers stop before
    // its RDRAM is replaced.
    const bool threaded = bus.rdp.threaded();
    bus.rdp.set_serial(RdramSpan(bus.rdram.data(), bus.rdram.size()));

    // Every saved field of the bus comes from the state, except the controllers. The cartridge
    // and its save memory are not saved (the FlashRAM's command state is) and stay as they are.
    std::array<Controller, 4> controllers = std::move(bus.controllers);
    Collector saved;
    saved(loaded.bus);
    Mover(std::move(saved.slots))(bus);
    bus.controllers = std::move(controllers);
    // What the state does not hold starts afresh.
    bus.ai.samples.clear();
    bus.sp.imem_decoded = false; // the RSP decodes the loaded IMEM before its next step
    if (threaded) bus.rdp.set_threaded();
    restore_rdp_write_tracking(bus.rdp);

    loaded.cpu.fast_paths = !reference;
    cpu = std::move(loaded.cpu);
    loaded.rsp.check = rsp.check;
    rsp = std::move(loaded.rsp);
    fields_run = loaded.fields_run;
    return {};
}

} // namespace orv
