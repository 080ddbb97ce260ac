#pragma once
// Threads with a name and a stack size of their own, which std::thread cannot set.

#include "base/error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orv::platform {

class NamedThread {
  public:
    NamedThread();
    // Starts `body` on a new thread named `name` (at most 15 bytes are kept) with a stack of
    // `stack_bytes`. An exception escaping `body` is swallowed so the process never terminates
    // through it; bodies guard themselves and report their own failures.
    static Result<NamedThread> spawn(const std::string& name, size_t stack_bytes,
                                     std::function<void()> body);
    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    // Joins a thread that was not joined yet.
    ~NamedThread();

    bool joinable() const { return handle_ != nullptr; }
    // Waits for the thread to end; nothing happens when it was joined already.
    void join();

    struct Handle; // the thread's id and body, shared with its entry function

  private:
    std::unique_ptr<Handle> handle_;
};

} // namespace orv::platform
