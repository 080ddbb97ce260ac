#pragma once
// The RDP unit: queues command batches and tracks the RDRAM bytes they will write.
// Until drawing lands the unit runs serially and never has queued work.

#include <cstddef>
#include <cstdint>

namespace orv {

class RdpUnit {
  public:
    explicit RdpUnit(size_t rdram_size) : rdram_size_(rdram_size) {}

    void set_serial() { serial_ = true; }
    void set_threaded() { serial_ = false; }
    bool serial() const { return serial_; }

    // True when some 4 KB RDRAM page is marked as written by queued work.
    bool any_page_marked() const { return false; }
    bool page_marked(uint32_t /*index*/) const { return false; }
    // Waits until no queued batch will write [begin, end).
    void wait_range(uint32_t /*begin*/, uint32_t /*end*/) {}
    // Waits for every sent batch.
    void wait_idle() {}
    // Stops and joins the workers.
    void stop() {}

    size_t rdram_size() const { return rdram_size_; }

  private:
    size_t rdram_size_;
    bool serial_ = false;
};

} // namespace orv
