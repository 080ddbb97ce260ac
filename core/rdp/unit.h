#pragma once
// The RDP unit: the machine's single door to the display processor. In serial mode every command
// word runs at once on the calling thread. In threaded mode the DP intake collects the words into
// a batch and the unit sends finished batches to the worker pool, keeping a record of the RDRAM
// ranges that queued batches will write. Every other RDRAM user asks the unit first and waits
// only for the batches that write the bytes it touches.
//
// The unit is used by the machine's thread only; the workers share the main RDP (under its
// lock), the sent batches, the statistics and RDRAM itself.

#include "core/rdp/rdp.h"
#include "core/rdp/workers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

constexpr uint32_t RDP_PAGE_SIZE = 4096;
constexpr uint32_t RDP_WORKERS_DEFAULT = 2;
constexpr uint32_t RDP_WORKERS_MAX = 8;
// The intake sends its batch at the end of an intake call once it holds more entries than this.
constexpr size_t RDP_BATCH_LIMIT = 511;
// The intake sends its batch as soon as the load snapshots in it reach this many bytes, so that
// a long display list of large loads cannot pile up copies of RDRAM.
constexpr size_t RDP_SNAPSHOT_BUDGET = 32u << 20;

// How a machine's RDP unit draws. The machine's owner fills it in (see MachineOptions).
struct RdpOptions {
    bool serial = false; // draw on the machine's thread instead of worker threads
    uint32_t workers = RDP_WORKERS_DEFAULT;
    bool trace = false;                                     // print every command of the main RDP
    std::optional<std::pair<int32_t, int32_t>> pixel_trace; // print every stage of this pixel
};

// ORVINTALE_RDP_WORKERS: an unsigned decimal number, 0 meaning 1 and at most 8; anything else
// (including no value) gives the default.
uint32_t parse_rdp_workers(const char* text);
// ORVINTALE_RDP_PIXEL: "x,y", each side trimmed and a signed decimal number.
std::optional<std::pair<int32_t, int32_t>> parse_rdp_pixel(const char* text);

// RDRAM [start, end) of the image at `base` that the batch numbered `seq` will write.
struct PendingWrite {
    uint64_t seq = 0;
    uint32_t base = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const PendingWrite&) const = default;
};

// What the DP intake keeps of the command stream in threaded mode: the command being assembled
// and the state that decides where commands write.
struct RdpIntakeState {
    uint64_t first_word = 0;
    uint64_t words_left = 0;
    std::array<uint32_t, 4> scissor{}; // xh, yh, xl, yl (10.2)
    bool scissor_field = false;        // always false
    bool scissor_odd = false;          // always false
    RdpImage color_image;
    uint32_t z_image = 0;
    RdpImage texture_image;
    OtherModes other_modes;
};

// The main RDP locked while no batch is in flight (save states read it this way).
struct RdpIdleLock {
    PoisonGuard guard;
    Rdp& rdp;
};

class RdpUnit {
  public:
    // Builds the main RDP for `rdram_size` bytes of RDRAM with the worker count and traces of
    // `options`. A new unit is serial whatever `options.serial` says; its machine sets the mode.
    explicit RdpUnit(size_t rdram_size, const RdpOptions& options = {});
    // Stops the pool: every channel closed, every worker joined.
    ~RdpUnit();
    RdpUnit(const RdpUnit&) = delete;
    RdpUnit& operator=(const RdpUnit&) = delete;

    // ---- Modes.
    // Sends and finishes all work, stops the pool and stays serial. `rdram` is needed only while
    // a batch is pending and no pool runs.
    void set_serial(RdramSpan rdram = {});
    void set_threaded() { threaded_ = true; }
    bool serial() const { return !threaded_; }
    bool threaded() const { return threaded_; }

    // ---- Write tracking.
    // True when some 4 KB RDRAM page is marked as written by unfinished work.
    bool any_page_marked() const { return !marked_pages_.empty(); }
    // True when the page is marked, or lies beyond the marks.
    bool page_marked(uint32_t index) const {
        return index >= page_marks_.size() || page_marks_[index] != 0;
    }
    // The batch under construction will write RDRAM [start, end) of the image at `base`.
    void record_write(uint32_t base, uint32_t start, uint32_t end);
    // The highest batch number among the records overlapping [start, end) when one of its pages
    // is marked.
    std::optional<uint64_t> pending_write(uint32_t start, uint32_t end) const;
    // Test without waiting for paths that must not wait: true when an unfinished batch may still
    // write [start, end).
    bool write_in_flight(uint32_t start, uint32_t end) const;
    // Drops the records of batches up to `progress`; clears all marks once none is left.
    void retire(uint64_t progress);
    const std::vector<PendingWrite>& pending_writes() const { return pending_; }

    // ---- Waits.
    // Makes sure no unfinished work will still write [start, end); sends the batch under
    // construction first when it writes there.
    void wait_range(uint32_t start, uint32_t end, RdramSpan rdram);
    // wait_range from its record lookup on, for callers that made the page test themselves.
    void settle_range(uint32_t start, uint32_t end, RdramSpan rdram);
    // The VI's variant: waits only for sent batches, panics when the batch under construction
    // writes the range, and changes nothing.
    void wait_range_sent(uint32_t start, uint32_t end) const;
    // Returns once every worker has finished `seq` batches.
    void wait_for(uint64_t seq) const;
    // Waits for every sent batch; panics when a batch is still pending in threaded mode.
    void drain() const;
    void wait_idle() const { drain(); }
    // drain(), then the main RDP under its lock.
    RdpIdleLock lock_idle();

    // Batches finished by every worker (the number sent when no pool runs).
    uint64_t progress() const;
    // Number of batches sent so far.
    uint64_t sent() const { return seq_; }

    // A copy of RDRAM [start, end) as it will be once every command taken in so far has drawn.
    // When nothing unfinished writes there it is copied at once; otherwise the workers copy it
    // when they reach it, and until then the range counts as written by the batch that copies
    // (sent at once), so the machine may run on and waits only when it touches the range.
    // `buffer` is reused for the copy's bytes.
    std::shared_ptr<RdpReadCopy> read_copy(uint32_t start, uint32_t end, RdramSpan rdram,
                                           std::vector<uint8_t> buffer = {});

    // ---- Batches.
    void append_word(uint64_t word);
    void append_load(uint64_t word, std::vector<uint8_t> snapshot, uint32_t base);
    // Command words and read copies in the batch under construction.
    size_t batch_entries() const { return batch_.words.size() + batch_copies_; }
    size_t batch_snapshot_bytes() const { return batch_bytes_; }
    // Sends the batch under construction to every worker, starting the pool when none runs.
    void submit(RdramSpan rdram);

    // ---- Pool.
    bool pool_running() const { return workers_ != nullptr; }
    // Closes every channel and joins every worker (the queued batches run first), then resets
    // the main RDP to one worker.
    void stop_workers();
    // As the destructor does: closes and joins, leaving the main RDP as it is.
    void stop() noexcept;
    // (busy ns of the slowest worker of the running pool, ns spent waiting for workers).
    std::pair<uint64_t, uint64_t> stats() const;

    // Runs one command word on the calling thread; true when it completed a Sync Full.
    bool run_serial(uint64_t word, RdramSpan rdram);

    // The display processor state. Only valid to touch while no batch is in flight.
    Rdp& main_rdp() { return main_->rdp; }
    const Rdp& main_rdp() const { return main_->rdp; }
    // Replaces the main RDP (installing a saved state); stops a running pool first.
    void replace_main_rdp(std::shared_ptr<Rdp> rdp);

    size_t rdram_size() const { return rdram_size_; }
    uint32_t worker_count() const { return worker_count_; }
    // Takes effect when the pool next starts.
    void set_worker_count(uint32_t n) { worker_count_ = n < 1 ? 1 : n > 8 ? 8 : n; }
    // Tests only: runs in every worker at the start of every batch.
    void set_worker_hook(RdpWorkerHook hook) {
        hook_ = std::make_shared<const RdpWorkerHook>(std::move(hook));
    }

    // Command assembly and shadow state of the DP intake (threaded mode).
    RdpIntakeState intake;

  private:
    void start_workers(RdramSpan rdram);
    uint32_t last_page() const { return uint32_t(page_marks_.size() - 1); }

    size_t rdram_size_;
    RdpBatchData batch_;
    size_t batch_copies_ = 0;
    size_t batch_bytes_ = 0;
    uint64_t seq_ = 0;
    std::vector<uint8_t> page_marks_;
    std::vector<uint32_t> marked_pages_;
    std::vector<PendingWrite> pending_;
    uint64_t last_write_seq_ = 0;
    uint64_t last_seen_progress_ = 0;
    // Shared with the read copies, whose waits count too.
    std::shared_ptr<std::atomic<uint64_t>> wait_ns_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::unique_ptr<RdpWorkers> workers_;
    std::shared_ptr<LockedRdp> main_;
    std::shared_ptr<const RdpWorkerHook> hook_;
    uint32_t worker_count_ = RDP_WORKERS_DEFAULT;
    bool threaded_ = false;
};

} // namespace orv
