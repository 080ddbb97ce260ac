#pragma once
// Error values with a chain of context texts, and Result<T>.
// An error prints as its texts from the outermost context inwards, joined with ": ".

#include <fmt/format.h>

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orv {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    template <typename... Args> static Error format(fmt::format_string<Args...> f, Args&&... args) {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    // Wraps the error in an outer context.
    Error& context(std::string text) & {
        chain_.insert(chain_.begin(), std::move(text));
        return *this;
    }
    Error&& context(std::string text) && {
        chain_.insert(chain_.begin(), std::move(text));
        return std::move(*this);
    }

    // Outermost context first; the root cause last.
    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& root() const { return chain_.back(); }
    std::string to_string() const;
    // What failed and why in one line for the player: the outermost text (the step, naming its
    // file) and the root cause, the contexts between them left out.
    std::string brief() const;

  private:
    std::vector<std::string> chain_;
};

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    Error& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const Error& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

    // Adds an outer context to a failure; a success passes through.
    Result context(std::string text) && {
        if (!ok()) std::get<1>(v_).context(std::move(text));
        return std::move(*this);
    }

  private:
    std::variant<T, Error> v_;
};

struct Unit {};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    Error& error() & { return err_; }
    const Error& error() const& { return err_; }
    Error&& error() && { return std::move(err_); }
    Result context(std::string text) && {
        if (failed_) err_.context(std::move(text));
        return std::move(*this);
    }

  private:
    Error err_;
    bool failed_ = false;
};

} // namespace orv

template <> struct fmt::formatter<orv::Error> : fmt::formatter<std::string_view> {
    auto format(const orv::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
