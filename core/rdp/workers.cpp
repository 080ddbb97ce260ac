// The RDP worker pool: channels, the worker body, starting, waiting and stopping.

#include "core/rdp/workers.h"

#include "base/panic.h"
#include "core/rdp/unit.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace orv {

namespace {

uint64_t elapsed_ns(std::chrono::steady_clock::time_point t0) {
    const auto d = std::chrono::steady_clock::now() - t0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns > 0 ? uint64_t(ns) : 0;
}

void raise_to(std::atomic<uint64_t>& counter, uint64_t value) {
    uint64_t cur = counter.load();
    while (cur < value && !counter.compare_exchange_weak(cur, value)) {
    }
}

void name_thread(uint32_t index) {
#if defined(__linux__)
    const std::string name = fmt::format("orvintale-rdp{}", index);
    pthread_setname_np(pthread_self(), name.c_str());
#else
    (void)index;
#endif
}

void wake_all(RdpWorkerStats& stats) {
    stats.wake.fetch_add(1);
    stats.wake.notify_all();
}

// A read copy: every worker has finished what came before it; worker 0 copies while the others
// wait, so that no later drawing reaches the bytes first.
void take_copy(RdpReadCopy& copy, const RdpWorkerArgs& a) {
    if (a.barrier) a.barrier->arrive_and_wait();
    if (a.index == 0) {
        std::memcpy(copy.bytes.data() + copy.start, a.rdram.data() + copy.start,
                    copy.end - copy.start);
        copy.done.store(1);
    }
    if (a.barrier) a.barrier->arrive_and_wait();
}

// Sleeps until every worker has finished `seq` batches or one has failed, with the statistics
// lock held on entry and on return; the nanoseconds slept.
uint64_t sleep_until_done(RdpWorkerStats& stats, PoisonGuard& lock, uint64_t seq) {
    if (stats.min_done() >= seq || stats.panicked) return 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (stats.min_done() < seq && !stats.panicked) {
        stats.wanted = std::min(stats.wanted, seq);
        // Read under the lock: a batch that ends before the sleep changes the word.
        const uint32_t w = stats.wake.load();
        lock.unlock();
        stats.wake.wait(w);
        lock.relock(RDP_STATS_POISONED);
    }
    return elapsed_ns(t0);
}

} // namespace

// ---- Read copies

void RdpReadCopy::wait() const {
    if (done.load()) return;
    if (!stats) panic("RDP read copy never sent");
    PoisonGuard lock(stats->mutex, RDP_STATS_POISONED);
    const uint64_t slept = sleep_until_done(*stats, lock, batch);
    lock.unlock();
    if (wait_ns) wait_ns->fetch_add(slept);
    if (!done.load()) panic("the RDP worker panicked");
}

// ---- Locks

PoisonGuard::PoisonGuard(PoisonMutex& m, const char* what)
    : m_(&m), lock_(m.mutex), exceptions_(std::uncaught_exceptions()) {
    if (m.poisoned) panic(what);
}

PoisonGuard::PoisonGuard(PoisonGuard&& other) noexcept
    : m_(other.m_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

PoisonGuard::~PoisonGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) m_->poisoned = true;
}

void PoisonGuard::relock(const char* what) {
    lock_.lock();
    if (m_->poisoned) panic(what);
}

uint64_t RdpWorkerStats::min_done() const {
    if (batches_done.empty()) return 0;
    return *std::min_element(batches_done.begin(), batches_done.end());
}

// ---- Channels

bool RdpChannel::send(RdpBatch batch) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) return false;
        queue_.push_back(std::move(batch));
    }
    ready_.notify_one();
    return true;
}

bool RdpChannel::recv(RdpBatch& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void RdpChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

void RdpChannel::drop_receiver() {
    std::deque<RdpBatch> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(queue_);
}

// ---- Workers

void rdp_worker_main(RdpWorkerArgs a) {
    name_thread(a.index);
    RdpWorkerStats& stats = *a.stats;
    try {
        RdpBatch batch;
        uint64_t number = 0; // of the batch at hand
        while (a.channel->recv(batch)) {
            const auto t0 = std::chrono::steady_clock::now();
            {
                PoisonGuard lock(a.rdp->mutex, RDP_STATE_POISONED);
                Rdp& rdp = a.rdp->rdp;
                ++number;
                if (a.hook && *a.hook) (*a.hook)(a.index, number);
                const std::vector<uint64_t>& words = batch->words;
                size_t i = 0;
                for (const RdpBatchExtra& x : batch->extras) {
                    for (; i < x.at; ++i) rdp.process_word(words[i], a.rdram);
                    if (x.copy) {
                        take_copy(*x.copy, a);
                    } else {
                        const LoadSnapshot snap{x.base, x.snapshot};
                        rdp.process_word(words[i++], a.rdram, &snap);
                    }
                }
                for (; i < words.size(); ++i) rdp.process_word(words[i], a.rdram);
            }
            const uint64_t d = elapsed_ns(t0);
            bool wanted = false;
            {
                PoisonGuard lock(stats.mutex, RDP_STATS_POISONED);
                stats.batches_done[a.index] += 1;
                stats.busy_ns[a.index] += d;
                const uint64_t m = stats.min_done();
                raise_to(stats.progress, m);
                if (m >= stats.wanted) {
                    wanted = true;
                    stats.wanted = UINT64_MAX;
                }
            }
            // The word moves after every batch; sleepers are woken only when what they wait
            // for is done.
            stats.wake.fetch_add(1);
            if (wanted) stats.wake.notify_all();
            batch.reset();
        }
    } catch (...) {
        // The others may be waiting for this worker at the barrier, or will be: it leaves it.
        if (a.barrier) a.barrier->arrive_and_drop();
        {
            std::lock_guard lock(stats.mutex.mutex);
            if (!stats.mutex.poisoned) stats.panicked = true;
        }
        wake_all(stats);
        a.channel->drop_receiver();
    }
}

RdpWorkers::~RdpWorkers() {
    close_and_join();
}

void RdpWorkers::close_and_join() {
    for (auto& c : channels) c->close();
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    threads.clear();
    channels.clear();
}

// ---- The unit's side of the pool

void RdpUnit::start_workers(RdramSpan rdram) {
    const uint32_t n = worker_count_;
    auto pool = std::make_unique<RdpWorkers>();
    pool->stats = std::make_shared<RdpWorkerStats>(n);
    // Every batch sent before this pool was finished by the last one (a pool stops only after
    // its work is done), so the new workers count on from there.
    std::fill(pool->stats->batches_done.begin(), pool->stats->batches_done.end(), seq_);
    pool->stats->progress = seq_;
    pool->rdram = rdram;

    std::vector<std::shared_ptr<LockedRdp>> states{main_};
    std::shared_ptr<std::barrier<>> barrier;
    if (n >= 2) {
        barrier = std::make_shared<std::barrier<>>(std::ptrdiff_t(n));
        PoisonGuard lock(main_->mutex, RDP_STATE_POISONED);
        for (uint32_t t = 1; t < n; ++t) {
            Rdp copy = main_->rdp; // shares hidden_bits
            copy.worker_count = n;
            copy.worker_index = t;
            copy.barrier = barrier;
            states.push_back(std::make_shared<LockedRdp>(std::move(copy)));
        }
        main_->rdp.worker_count = n;
        main_->rdp.worker_index = 0;
        main_->rdp.barrier = barrier;
    }

    for (uint32_t i = 0; i < n; ++i) {
        auto channel = std::make_shared<RdpChannel>();
        RdpWorkerArgs args{channel, states[i], pool->stats, barrier, hook_, rdram, i};
        try {
            pool->threads.emplace_back(rdp_worker_main, std::move(args));
        } catch (const std::system_error& e) {
            pool->close_and_join();
            PoisonGuard lock(main_->mutex, RDP_STATE_POISONED);
            main_->rdp.worker_count = 1;
            main_->rdp.worker_index = 0;
            main_->rdp.barrier.reset();
            panic(fmt::format("spawning an RDP worker: {}", e.what()));
        }
        pool->channels.push_back(std::move(channel));
    }
    workers_ = std::move(pool);
}

void RdpUnit::wait_for(uint64_t seq) const {
    if (!workers_) return;
    RdpWorkerStats& stats = *workers_->stats;
    PoisonGuard lock(stats.mutex, RDP_STATS_POISONED);
    wait_ns_->fetch_add(sleep_until_done(stats, lock, seq));
    const bool panicked = stats.panicked;
    // Released first: the report is not a failure while holding the lock, so it poisons nothing.
    lock.unlock();
    if (panicked) panic("the RDP worker panicked");
}

void RdpUnit::stop_workers() {
    std::unique_ptr<RdpWorkers> pool = std::move(workers_);
    if (pool) pool->close_and_join();
    pool.reset();
    PoisonGuard lock(main_->mutex, RDP_STATE_POISONED);
    main_->rdp.worker_count = 1;
    main_->rdp.worker_index = 0;
    main_->rdp.barrier.reset();
}

void RdpUnit::stop() noexcept {
    workers_.reset();
}

std::pair<uint64_t, uint64_t> RdpUnit::stats() const {
    uint64_t busy = 0;
    if (workers_) {
        RdpWorkerStats& s = *workers_->stats;
        PoisonGuard lock(s.mutex, RDP_STATS_POISONED);
        for (uint64_t b : s.busy_ns) busy = std::max(busy, b);
    }
    return {busy, wait_ns_->load()};
}

} // namespace orv
