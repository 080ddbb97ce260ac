#pragma once
// A fatal internal error: a broken invariant of the machine, never a fault of the guest. It is
// thrown with its exact message and ends the run; worker threads catch it in their guard and
// hand it on to the machine's thread.

#include <stdexcept>
#include <string>

namespace orv {

class Panic : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void panic(const std::string& message) {
    throw Panic(message);
}

} // namespace orv
