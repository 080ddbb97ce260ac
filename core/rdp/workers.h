#pragma once
// The RDP worker pool: every worker runs every command of every batch on its own copy of the RDP
// state and draws only its own interleaved bands of 8 scanlines. A batch is finished when every
// worker has finished it.

#include "core/rdp/rdp.h"

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orv {

struct RdpWorkerStats;

// RDRAM bytes that the machine's thread reads later (the VI's picture of a field), copied by the
// workers once every batch sent before the copy has drawn. Until then the unit keeps [start, end)
// recorded as written, so the machine runs on and waits only when it touches those bytes.
struct RdpReadCopy {
    uint32_t start = 0;
    uint32_t end = 0;
    // RDRAM [0, end) in shape: bytes [start, end) are RDRAM's once `done`, the others unused.
    std::vector<uint8_t> bytes;
    std::atomic<uint32_t> done{0};
    // The pool that copies and the number of the batch that holds the copy; no pool when the
    // copy was taken at once.
    std::shared_ptr<RdpWorkerStats> stats;
    uint64_t batch = 0;
    // The unit's count of nanoseconds spent waiting for the workers.
    std::shared_ptr<std::atomic<uint64_t>> wait_ns;

    // Returns once the bytes are there; panics with "the RDP worker panicked" when a worker
    // failed before copying them.
    void wait() const;
};

// What a batch holds besides plain command words: a TMEM load with the RDRAM bytes it reads
// (copied when the command was taken in), or a read copy taken when the workers reach it.
struct RdpBatchExtra {
    // A load is the batch's word number `at`; a read copy comes before that word.
    uint32_t at = 0;
    uint32_t base = 0; // RDRAM address of snapshot[0]
    std::vector<uint8_t> snapshot;
    std::shared_ptr<RdpReadCopy> copy; // set: a read copy, not a load
};

// The command words of a batch in order, packed so that the workers read 8 bytes a word, and its
// loads and copies in order.
struct RdpBatchData {
    std::vector<uint64_t> words;
    std::vector<RdpBatchExtra> extras;
};

// A sent batch: immutable, shared by every worker; the last reference frees it.
using RdpBatch = std::shared_ptr<const RdpBatchData>;

// A mutex that remembers a holder that left it by an exception; taking it afterwards panics.
struct PoisonMutex {
    std::mutex mutex;
    bool poisoned = false; // guarded by `mutex`
};

// Holds a PoisonMutex; poisons it when it is released while an exception unwinds.
class PoisonGuard {
  public:
    // Locks; panics with `what` when the lock is poisoned.
    PoisonGuard(PoisonMutex& m, const char* what);
    ~PoisonGuard();
    PoisonGuard(PoisonGuard&& other) noexcept;
    PoisonGuard(const PoisonGuard&) = delete;
    PoisonGuard& operator=(const PoisonGuard&) = delete;
    PoisonGuard& operator=(PoisonGuard&&) = delete;

    void unlock() { lock_.unlock(); }
    // Locks again; panics with `what` when the lock was poisoned meanwhile.
    void relock(const char* what);

  private:
    PoisonMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

constexpr const char* RDP_STATE_POISONED = "the RDP state lock is poisoned";
constexpr const char* RDP_STATS_POISONED = "the RDP statistics lock is poisoned";

// An RDP behind its own lock: the main RDP (worker 0) and each worker's copy.
struct LockedRdp {
    explicit LockedRdp(Rdp r) : rdp(std::move(r)) {}
    PoisonMutex mutex;
    Rdp rdp;
};

// Shared by all workers and the unit.
struct RdpWorkerStats {
    explicit RdpWorkerStats(uint32_t workers) : batches_done(workers, 0), busy_ns(workers, 0) {}

    PoisonMutex mutex;
    std::vector<uint64_t> batches_done; // per worker, guarded by `mutex`
    std::vector<uint64_t> busy_ns;      // per worker, guarded by `mutex`
    bool panicked = false;              // guarded by `mutex`
    // The smallest batch count a sleeping waiter needs, guarded by `mutex`; the workers wake the
    // waiters only when every worker has reached it (or one failed).
    uint64_t wanted = UINT64_MAX;
    // Raised after every finished batch and after a worker's failure; waiters sleep on it.
    std::atomic<uint32_t> wake{0};
    // Batches finished by every worker; only grows.
    std::atomic<uint64_t> progress{0};

    // The smallest batch count; `mutex` must be held.
    uint64_t min_done() const;
};

// An unbounded single-consumer queue of batches.
class RdpChannel {
  public:
    // False when the receiver is gone (its worker has ended).
    bool send(RdpBatch batch);
    // Waits for the next batch; false when the channel is closed and empty.
    bool recv(RdpBatch& out);
    // The sending side is dropped: the receiver ends after the queued batches.
    void close();
    // The receiving side is dropped: queued batches are freed, later sends fail.
    void drop_receiver();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<RdpBatch> queue_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

// Called by each worker at the start of every batch, with its index and the batch's number.
// Tests use it to hold workers back or to make one fail.
using RdpWorkerHook = std::function<void(uint32_t worker, uint64_t batch)>;

struct RdpWorkerArgs {
    std::shared_ptr<RdpChannel> channel;
    std::shared_ptr<LockedRdp> rdp;
    std::shared_ptr<RdpWorkerStats> stats;
    std::shared_ptr<std::barrier<>> barrier;
    std::shared_ptr<const RdpWorkerHook> hook;
    RdramSpan rdram;
    uint32_t index = 0;
};

// The body of a worker thread. A failure inside it ends the thread normally with the panicked
// flag set; the worker drops out of the barrier first so that the others never wait for it.
void rdp_worker_main(RdpWorkerArgs args);

// The running pool, owned by the RDP unit.
struct RdpWorkers {
    std::vector<std::shared_ptr<RdpChannel>> channels; // in worker order
    std::vector<std::thread> threads;                  // in worker order
    std::shared_ptr<RdpWorkerStats> stats;
    RdramSpan rdram;

    RdpWorkers() = default;
    RdpWorkers(const RdpWorkers&) = delete;
    RdpWorkers& operator=(const RdpWorkers&) = delete;
    // Closes every channel and joins every thread.
    ~RdpWorkers();

    // Closes every channel first, then joins the threads in worker order. The workers finish
    // every batch still queued before they end.
    void close_and_join();
};

} // namespace orv
