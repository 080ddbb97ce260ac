#pragma once
// The RDP unit: the machine's single door to the display processor. In serial mode every command
// word runs at once on the calling thread. Until the worker pool lands threaded mode draws the
// same way, so the unit never has queued work and no RDRAM page is ever marked.

#include "core/rdp/rdp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace orv {

constexpr uint32_t RDP_PAGE_SIZE = 4096;
constexpr uint32_t RDP_WORKERS_DEFAULT = 2;
constexpr uint32_t RDP_WORKERS_MAX = 8;

// ORVINTALE_RDP_WORKERS: an unsigned decimal number, 0 meaning 1 and at most 8; anything else
// (including no value) gives the default.
uint32_t parse_rdp_workers(const char* text);
// ORVINTALE_RDP_PIXEL: "x,y", each side trimmed and a signed decimal number.
std::optional<std::pair<int32_t, int32_t>> parse_rdp_pixel(const char* text);

class RdpUnit {
  public:
    // Builds the main RDP for `rdram_size` bytes of RDRAM and reads the RDP environment variables.
    explicit RdpUnit(size_t rdram_size);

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

    // Runs one command word on the calling thread; true when it completed a Sync Full.
    bool run_serial(uint64_t word, RdramSpan rdram) { return main_->process_word(word, rdram); }

    // The display processor state. Only valid to touch while no batch is in flight.
    Rdp& main_rdp() { return *main_; }
    const Rdp& main_rdp() const { return *main_; }
    // Replaces the main RDP (installing a saved state).
    void replace_main_rdp(std::shared_ptr<Rdp> rdp) { main_ = std::move(rdp); }

    uint32_t worker_count() const { return worker_count_; }

  private:
    size_t rdram_size_;
    bool serial_ = false;
    std::shared_ptr<Rdp> main_;
    uint32_t worker_count_ = RDP_WORKERS_DEFAULT;
};

} // namespace orv
