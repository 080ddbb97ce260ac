#pragma once
// A one-way gate for threads: waiters block until it is opened, and stay free afterwards.

#include <atomic>

namespace orv::test {

class Gate {
  public:
    ~Gate() { open(); }
    void wait() const {
        while (!open_.load()) open_.wait(false);
    }
    void open() {
        open_.store(true);
        open_.notify_all();
    }

  private:
    std::atomic<bool> open_{false};
};

} // namespace orv::test
