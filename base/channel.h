#pragma once
// An unbounded first-in first-out channel between threads: any number of senders, one receiver.
// Sending never waits. Each side learns that the other is gone at its next send or receive: a
// send fails once the receiver is dropped, and a receive reports the end once the channel is
// empty and every sender is dropped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orv {

template <typename T> class Sender;
template <typename T> class Receiver;

namespace channel_detail {

template <typename T> struct State {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver = true;
};

} // namespace channel_detail

// What a receive without waiting found.
enum class TryRecv { Value, Empty, Closed };

template <typename T> class Sender {
  public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (or this side was reset); the value is dropped then.
    bool send(T value) {
        if (!state_) return false;
        bool was_empty;
        {
            std::lock_guard g(state_->lock);
            if (!state_->receiver) return false;
            was_empty = state_->queue.empty();
            state_->queue.push_back(std::move(value));
        }
        // The one receiver only ever waits on an empty queue.
        if (was_empty) state_->ready.notify_one();
        return true;
    }

    void reset() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard g(state_->lock);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    explicit operator bool() const { return state_ != nullptr; }

  private:
    template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {
        attach();
    }
    void attach() {
        if (!state_) return;
        std::lock_guard g(state_->lock);
        ++state_->senders;
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T> class Receiver {
  public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // Waits for the next value; none once the channel is empty and every sender is gone.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock g(state_->lock);
        state_->ready.wait(g, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // Takes the next value without waiting.
    TryRecv try_recv(T& out) {
        if (!state_) return TryRecv::Closed;
        std::lock_guard g(state_->lock);
        std::optional<T> v = pop_locked();
        if (v) {
            out = std::move(*v);
            return TryRecv::Value;
        }
        return state_->senders == 0 ? TryRecv::Closed : TryRecv::Empty;
    }

    // Drops this side: later sends fail, and what is queued is released.
    void reset() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard g(state_->lock);
            state_->receiver = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    explicit operator bool() const { return state_ != nullptr; }

  private:
    template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {}
    std::optional<T> pop_locked() {
        if (state_->queue.empty()) return std::nullopt;
        T v = std::move(state_->queue.front());
        state_->queue.pop_front();
        return v;
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace orv
